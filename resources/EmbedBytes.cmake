# Writes a C++ source that holds the bytes of a file, for a program that carries the file
# without reading it at run time. Run as a script at build time:
#
#   cmake -DINPUT=file -DTEMPLATE=source.in -DOUTPUT=source.cpp -P EmbedBytes.cmake
#
# TEMPLATE is configured with @EMBEDDED_BYTES@ replaced by the bytes as "0x4B, 0x56, ...", 16 to
# a line. The output depends on nothing but the two files, so every build writes the same source.
foreach(name INPUT TEMPLATE OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "EmbedBytes.cmake needs -D${name}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
if(hex STREQUAL "")
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(TOUPPER "${hex}" hex)
string(REGEX REPLACE "([0-9A-F][0-9A-F])" "0x\\1, " bytes "${hex}")
string(REPEAT "0x[0-9A-F][0-9A-F], " 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
string(REPLACE " \n" "\n    " bytes "${bytes}")
string(STRIP "${bytes}" EMBEDDED_BYTES)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
