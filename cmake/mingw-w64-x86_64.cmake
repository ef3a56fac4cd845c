# Cross-builds the programs without a window for 64-bit Windows with Debian's mingw-w64, in its
# posix-threads flavour (std::thread and std::mutex need it), linked statically so that the
# programs need no DLL beside them:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVO_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs the build runs and the tests run under Wine (WINEPREFIX from the environment).
find_program(KORVO_WINE wine)
if(KORVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVO_WINE})
endif()
