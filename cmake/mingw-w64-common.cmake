# What both Windows toolchain files share, once each has set
# CMAKE_SYSTEM_PROCESSOR and VARNICA_MINGW_TRIPLE. The posix variant of
# Debian's compilers is the one that carries the whole C++ thread library;
# -static links its runtime into the executable.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VARNICA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNICA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNICA_MINGW_TRIPLE}-windres)

# Headers and libraries come from the toolchain's tree only; programs run on
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNICA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
