# Builds the utility for 32-bit Windows (x86, which Windows on ARM runs
# too) with Debian's mingw-w64:
#
#   cmake -S . -B build-windows-x86 --toolchain cmake/mingw-w64-i686.cmake
#
# Its compilers unwind C++ exceptions by DWARF-2 tables, which Windows' own
# frames lack: no exception may leave a window procedure or a callback that
# the system calls.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VARNICA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
