#!/usr/bin/env bash
# Every test: sets the machine up, builds the whole tree five ways with
# warnings as errors, and tests each build (docs/testing.md says what each one is
# for). The first two run every test, the first also the Windows
# executable's under Wine; the other three the unit and upgrade tests and
# what a packager installs.
#   build-windows/   the Windows executable (mingw-w64, Release)
#   build/           as built for users (GCC, RelWithDebInfo)
#   build-asan/      under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-release/   Release with GCC
#   build-clang/     Release with Clang
#   build-hardened/  with the flags of a Debian package
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

# build_and_test DIR LABELS [CMAKE_OPTION ...]: LABELS is a ctest label
# expression; empty runs every test.
build_and_test() {
  local dir=$1 labels=$2
  shift 2
  echo "== Building $dir"
  "$root/scripts/build.sh" "$dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
  echo "== Testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$(($(nproc) + 1))" ${labels:+--label-regex "$labels"}
}

# dpkg-buildflags NAME for a Debian package built with every hardening
# feature: stack protector, format checks, read-only relocations, -z now.
hardening() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# The compiler's flags of that package, with its preprocessor's flags
# (CMake has no variable for those), fortified at level 3 instead of 2.
hardened_compiler_flags() {
  echo "$(hardening "$1") $(hardening CPPFLAGS | sed -E 's/-D_FORTIFY_SOURCE=[0-9]+//') -D_FORTIFY_SOURCE=3"
}

packaged='^(unit|upgrade|package)$'
# The Windows executable and the fixtures its tests start; the first Linux
# build runs those tests under Wine.
echo "== Building $root/build-windows"
"$root/scripts/build.sh" "$root/build-windows" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
build_and_test "$root/build" "" -DVARNICA_WINDOWS_BUILD="$root/build-windows" -DVARNICA_REQUIRE_ANALYSIS_TOOLS=ON
build_and_test "$root/build-asan" "" -DVARNICA_SANITIZE=ON
build_and_test "$root/build-release" "$packaged" -DCMAKE_BUILD_TYPE=Release
build_and_test "$root/build-clang" "$packaged" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
build_and_test "$root/build-hardened" "$packaged" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$(hardened_compiler_flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(hardened_compiler_flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(hardening LDFLAGS)"
