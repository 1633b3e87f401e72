# Cross-builds for 32-bit Windows with Debian's MinGW-w64 compilers (-posix
# thread model, static executables). These machines cannot run 32-bit code:
# the build is compiled and linked, not run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VORTA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
