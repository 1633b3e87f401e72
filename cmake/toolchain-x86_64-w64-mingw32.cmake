# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers. The -posix
# thread model is named explicitly: the -win32 one (what the unsuffixed names
# point to when both are installed) lacks std::thread and std::mutex.
# Executables are static, so they need no DLL beside the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORTA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Tests run under Wine's 64-bit loader (Debian's wine64 package; never the
# 32-bit one), through scripts/wine-test-run.sh, which starts a program again
# when Wine failed to start it.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test-run.sh)
endif()
