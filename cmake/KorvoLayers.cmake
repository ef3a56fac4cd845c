# Each library exposes its own headers, and only those, under its folder's name: a source sees
# "serial/async64.h" only when its target links korvo_serial. The build thereby refuses an
# include that runs against the layers instead of letting it compile by accident.
#
# korvo_public_headers(TARGET FOLDER HEADER...): HEADER (relative to the calling folder)
# becomes reachable as "FOLDER/HEADER" for TARGET and whatever links it.
function(korvo_public_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  foreach(header ${ARGN})
    get_filename_component(dir ${root}/${folder}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
