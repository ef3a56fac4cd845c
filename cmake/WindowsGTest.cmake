# GoogleTest for a Windows build, compiled from source with the project's compiler: Debian's
# libgtest-dev ships the source in /usr/src/googletest, and a Linux library cannot be linked.
set(KORVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  if(NOT EXISTS ${KORVO_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest for this compiler, and no source in ${KORVO_GTEST_SOURCE} "
                        "(apt-get install libgtest-dev, or set KORVO_GTEST_SOURCE)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KORVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest names its targets GTest::gtest and GTest::gtest_main itself.
endif()
