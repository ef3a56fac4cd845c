# SOURCE_DATE_EPOCH for the whole build, so that two checkouts of one commit, made at different
# times, build the same bytes: Qt's resource compiler stamps the files it embeds with it instead
# of their checkout times, scdoc dates the manual pages with it, and cpack gives it to every file
# in the packages.
#
# The time is SOURCE_DATE_EPOCH from the environment of the configure run when it has one, else
# the last commit's time, else (a source tarball) the date of packaging/changelog's first entry.
# A new commit configures the build again, so the time follows the checkout.
#
# For other CMake code: KORVO_SOURCE_DATE_EPOCH (the seconds) and KORVO_SOURCE_DATE_EPOCH_FILE,
# which holds them and changes only when they do: outputs that carry the time depend on it. Every
# compile, link and custom command of the build runs with SOURCE_DATE_EPOCH set from that file
# (a launcher that reads it), so that a new time changes no command line and rebuilds only what
# carries it.

set(epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH \"${epoch}\" is not a number of seconds")
  endif()
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      set(epoch "")
    endif()
    # HEAD's log grows with every commit, checkout and reset of this checkout.
    foreach(name logs/HEAD HEAD)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --git-path
                              ${name}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0)
        get_filename_component(path "${path}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        if(EXISTS "${path}")
          set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                       "${path}")
        endif()
      endif()
    endforeach()
  endif()
  if(epoch STREQUAL "")
    # The trailer line of the first entry: " -- NAME <MAIL>  DATE" (RFC 5322).
    file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^.*>  " "" date "${trailer}")
    execute_process(COMMAND date -d "${date}" +%s OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "No time for SOURCE_DATE_EPOCH from git or packaging/changelog")
    endif()
  endif()
endif()
set(KORVO_SOURCE_DATE_EPOCH ${epoch})
set(KORVO_SOURCE_DATE_EPOCH_FILE ${CMAKE_BINARY_DIR}/source-date-epoch)
# Written only when the time changes, so that what depends on it is made again only then.
file(CONFIGURE OUTPUT ${KORVO_SOURCE_DATE_EPOCH_FILE} CONTENT "${epoch}\n")

if(CMAKE_HOST_UNIX)
  set(launcher ${CMAKE_BINARY_DIR}/generated/with-source-date-epoch)
  file(CONFIGURE OUTPUT ${launcher} @ONLY CONTENT
"#!/bin/sh
# Runs a command of the build with SOURCE_DATE_EPOCH (cmake/SourceDateEpoch.cmake).
read -r SOURCE_DATE_EPOCH < \"@KORVO_SOURCE_DATE_EPOCH_FILE@\" || exit 1
export SOURCE_DATE_EPOCH
exec \"$@\"
")
  file(CHMOD ${launcher} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  foreach(rule COMPILE LINK CUSTOM)
    set_property(GLOBAL PROPERTY RULE_LAUNCH_${rule} ${launcher})
  endforeach()
endif()
