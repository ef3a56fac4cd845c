# Run by the build (cmake -P): INPUT compressed with gzip -9n (no name, no time stamp) into
# OUTPUT; with SCDOC set, INPUT is a manual page's scdoc source and is turned into roff first.
#   cmake -DGZIP=... [-DSCDOC=...] -DINPUT=... -DOUTPUT=... -P Compress.cmake
set(source ${INPUT})
if(SCDOC)
  string(REGEX REPLACE "\\.gz$" "" source ${OUTPUT})
  execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${source}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scdoc failed on ${INPUT}: ${status}")
  endif()
endif()
execute_process(COMMAND ${GZIP} -9n -c ${source} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip failed on ${source}: ${status}")
endif()
