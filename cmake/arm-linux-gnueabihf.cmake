# Builds the utility and its tests for 32-bit ARM Linux (armhf) with Debian's
# cross compiler, the tests run under qemu-user:
#
#   cmake -S . -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake
set(VARNICA_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VARNICA_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
