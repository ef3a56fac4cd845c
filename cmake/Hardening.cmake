# The hardening Debian builds its packages with (dpkg-buildflags, DEB_BUILD_MAINT_OPTIONS=
# hardening=+all), for every target: the programs read image files and serial input from outside.
#   stack protector, stack clash protection, format security, _FORTIFY_SOURCE=2,
#   control-flow protection (x86), read-only relocations and immediate binding; position
#   independent executables are the compiler's default on Debian and are asked for here as well.
# hardening-check (devscripts) verifies the result on the packaged programs.
#
# _FORTIFY_SOURCE needs optimisation (glibc warns without it) and gets in the way of the
# sanitizers' own checks of the same functions: it is left out of unoptimised, sanitizer and fuzz
# builds. KORVO_HARDEN=OFF turns all of it off.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(KORVO_HARDEN "Compile and link with the distribution's hardening flags" ON)
if(NOT KORVO_HARDEN)
  return()
endif()

add_compile_options(-Wformat -Werror=format-security)
if(WIN32)
  # Windows programs: address space randomisation (64-bit too) and no execution from data pages.
  # The stack protector would need mingw's libssp, which the static link leaves out.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

add_compile_options(-fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "KORVO_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(LINKER:-z,relro LINKER:-z,now)

if(NOT KORVO_SANITIZE AND NOT KORVO_FUZZ)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
