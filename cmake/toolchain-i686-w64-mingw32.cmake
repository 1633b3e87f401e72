# Cross-builds for 32-bit Windows with Debian's MinGW-w64 compilers (-posix
# thread model, static executables). The test command compiles and links this
# build but runs none of it: its Wine is wine64, which runs 64-bit programs
# only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VORTA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
