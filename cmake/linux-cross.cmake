# What the cross builds for Linux on other processors share, with Debian's
# cross compilers; each toolchain file names its triple and processor first:
#
#   set(VARNICA_CROSS_TRIPLE aarch64-linux-gnu)
#   set(CMAKE_SYSTEM_PROCESSOR aarch64)
#   set(VARNICA_QEMU qemu-aarch64)
#
# The test programs run under qemu-user, with the cross libraries as the
# loader's prefix. qemu-user does not follow a program into another one it
# starts, so only what runs in process is meaningful there.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VARNICA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VARNICA_CROSS_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${VARNICA_CROSS_TRIPLE}-gcc)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNICA_QEMU} -L /usr/${VARNICA_CROSS_TRIPLE})

# Libraries come from the cross tree only (GoogleTest is then built from its
# sources); programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNICA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GTK is loaded at run time, so the box needs only its headers, which are the
# same on every processor but for GLib's glibconfig.h: the build machine's
# say so. The box hands GTK no type whose width that file sets but gsize,
# which is as wide as size_t on each of these processors.
# The build machine's own system headers are left out of the flags, as
# the target's stand in their place.
execute_process(COMMAND pkg-config --variable pc_path pkg-config OUTPUT_VARIABLE build_machine_pc_path
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE build_machine_multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ENV{PKG_CONFIG_LIBDIR} "${build_machine_pc_path}")
set(ENV{PKG_CONFIG_SYSTEM_INCLUDE_PATH} "/usr/include:/usr/include/${build_machine_multiarch}")
