# The resources of a Windows program: a version resource (the project's version, the program's
# name and what it is), and where given its icon, its application manifest and further lines of
# resource script. One resource script per program, from WindowsResources.rc.in.
#
# korvo_windows_resources(TARGET DESCRIPTION <text> [ICON <file>] [MANIFEST <file>]
#                         [EXTRA <resource script lines>])
#   TARGET's output name is the file name the version resource names (<name>.exe).
file(READ ${CMAKE_SOURCE_DIR}/LICENSE korvo_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${korvo_licence}")
set(KORVO_RC_COPYRIGHT "Copyright (c) ${CMAKE_MATCH_1}")

function(korvo_windows_resources target)
  cmake_parse_arguments(arg "" "DESCRIPTION;ICON;MANIFEST;EXTRA" "" ${ARGN})
  get_target_property(KORVO_RC_NAME ${target} OUTPUT_NAME)
  if(NOT KORVO_RC_NAME)
    set(KORVO_RC_NAME ${target})
  endif()
  set(KORVO_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(KORVO_RC_ICON "")
  if(arg_ICON)
    set(KORVO_RC_ICON "1 ICON \"${arg_ICON}\"")
  endif()
  # The manifest is resource 1 of type RT_MANIFEST (24): the one Windows reads when it starts a
  # program.
  set(KORVO_RC_MANIFEST "")
  if(arg_MANIFEST)
    set(KORVO_RC_MANIFEST "1 24 \"${arg_MANIFEST}\"")
  endif()
  set(KORVO_RC_EXTRA "${arg_EXTRA}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/WindowsResources.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS ${arg_ICON} ${arg_MANIFEST})
endfunction()

# A command-line program's resources: the version resource, the icon of the utility and the
# manifest of cmake/ConsoleProgram.manifest.in.
function(korvo_console_program_resources target description)
  get_target_property(KORVO_MANIFEST_NAME ${target} OUTPUT_NAME)
  if(NOT KORVO_MANIFEST_NAME)
    set(KORVO_MANIFEST_NAME ${target})
  endif()
  set(KORVO_MANIFEST_DESCRIPTION "${description}")
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/ConsoleProgram.manifest.in ${manifest} @ONLY)
  korvo_windows_resources(${target} DESCRIPTION "${description}"
    ICON ${CMAKE_SOURCE_DIR}/resources/korvo-update.ico MANIFEST ${manifest})
endfunction()
