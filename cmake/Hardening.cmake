# The hardening every program of this build is compiled and linked with, set once for all targets
# (the window, the scan program, the simulator, the libraries they link, and the tests and
# benchmarks that measure them): Debian's default hardening (dpkg-buildflags) and a little more.
#
# Linux (GCC or Clang):
#   -fstack-protector-strong            a canary in every function with a local array or address
#   -D_FORTIFY_SOURCE=2                 glibc's checked string and stdio calls; it needs optimisation,
#                                       so a Debug build (-O0) goes without it
#   -fstack-clash-protection            stack probes for frames and allocas beyond the guard page
#   -fcf-protection                     x86 control-flow marks (endbr64, shadow-stack notes)
#   -Wformat -Werror=format-security    no printf-style call whose format is not a literal
#   -Wl,-z,relro -Wl,-z,now             relocations read-only after start, every symbol bound at start
#   (PIE comes with Debian's compilers, and with Qt, which asks for position-independent code.)
#
# Windows (mingw-w64, Debian 12: GCC 12, mingw-w64 10, binutils 2.40):
#   -fstack-protector-strong and -D_FORTIFY_SOURCE=2, whose checks (__stack_chk_fail, __memcpy_chk,
#   ...) come from GCC's libssp: linked in statically, so the programs need no libssp-0.dll beside
#   them. mingw-w64's headers fortify string.h, stdio.h and io.h at level 2.
#   -Wl,--dynamicbase,--nxcompat,--high-entropy-va: ASLR, DEP and 64-bit ASLR, binutils' defaults
#   for PE32+ since 2.36, stated so that no linker default can drop them.
#   Left out: -fstack-clash-protection (Windows probes every stack page itself through ___chkstk_ms,
#   which GCC calls for any frame beyond a page), -fcf-protection (Windows has no indirect-branch
#   tracking, and its shadow stack needs the image's CETCOMPAT bit, which binutils 2.40 cannot
#   set), and Control Flow Guard (no GNU toolchain of Debian 12 emits it).
#
# Sanitizer and fuzzing builds (SEEKWELL_SANITIZE, SEEKWELL_BUILD_FUZZ) go without: their runtimes
# intercept the very calls that _FORTIFY_SOURCE replaces, and their own checks cover what the rest
# guards. SEEKWELL_HARDENING=OFF leaves everything out.
#
# Sets SEEKWELL_HARDENED (ON when the flags apply) for the packaging checks.
include(CheckCXXCompilerFlag)

option(SEEKWELL_HARDENING "Compile and link with the platform's hardening flags" ON)
set(SEEKWELL_HARDENED OFF)
if(NOT SEEKWELL_HARDENING)
  return()
endif()
if(SEEKWELL_SANITIZE OR SEEKWELL_BUILD_FUZZ)
  message(STATUS "Hardening left out: a sanitizer or fuzzing build")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(STATUS "Hardening left out: not GCC or Clang")
  return()
endif()

# _FORTIFY_SOURCE only where the build optimises (glibc warns at -O0; mingw-w64 ignores it there).
set(optimised "$<NOT:$<CONFIG:Debug>>")
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_compile_definitions($<${optimised}:_FORTIFY_SOURCE=2>)

if(SEEKWELL_WINDOWS)
  add_link_options(LINKER:--dynamicbase,--nxcompat,--high-entropy-va)
  # GCC adds -lssp itself after everything else, which would import libssp-0.dll: the static archive
  # given last among the standard libraries resolves the checks first.
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -Wl,-Bstatic -lssp -Wl,-Bdynamic")
else()
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "SEEKWELL_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      add_compile_options(${flag})
    endif()
  endforeach()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
set(SEEKWELL_HARDENED ON)
