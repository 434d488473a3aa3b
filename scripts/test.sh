#!/usr/bin/env bash
# Every test: sets the machine up, builds the tree in each of the ways below
# with warnings as errors, and tests each build (docs/testing.md says what
# each one is for). build/ and build-asan/ run every test, build/ also the
# 64-bit Windows executable's under Wine, and build-wine-x86/ the 32-bit
# one's; the Release, Clang and hardened builds the unit and upgrade tests
# and what a packager installs; the ARM builds theirs under qemu-user.
#   build-windows/   the Windows executable (mingw-w64, Release)
#   build-windows-x86/  the 32-bit Windows executable
#   build/           as built for users (GCC, RelWithDebInfo)
#   build-wine-x86/  the tests under Wine, run on the 32-bit executable
#   build-asan/      under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-release/   Release with GCC
#   build-clang/     Release with Clang
#   build-hardened/  with the flags of a Debian package
#   build-aarch64/   for 64-bit ARM, the in-process tests under qemu-user
#   build-armhf/     for 32-bit ARM (armhf), alike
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
echo "== Building $root/build-windows-x86"
"$root/scripts/build.sh" "$root/build-windows-x86" --toolchain "$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
build_and_test "$root/build" "" -DVARNICA_WINDOWS_BUILD="$root/build-windows" \
  -DVARNICA_READ_BACK_WINDOWS_BUILDS="$root/build-windows-x86" -DVARNICA_REQUIRE_ANALYSIS_TOOLS=ON
# The 32-bit Windows executable's tests under Wine, on the Wine for 32-bit
# programs that the set-up keeps outside the clone (scripts/wine-i386.sh):
# the Linux side of those tests only.
echo "== Building $root/build-wine-x86"
"$root/scripts/build.sh" "$root/build-wine-x86" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DVARNICA_WINDOWS_BUILD="$root/build-windows-x86" -DWINE_LOADER="$("$root/scripts/wine-i386.sh")" \
  -- wine_upgrade_tests wine_concurrent_tests wine_paced_tests wine_denied_open_tests wine_flush_fault_tests \
  wine_kill_tests wine_notice_tests wine_session_end_tests wine_box_tests refused_timers_x86_64 refused_timers_i386
# Left out, as they do not yet pass there: a fork failed in the 32-bit
# utility is made again by Wine under qemu, so no notice 8 comes; and the
# tests that time twenty attempts, two runs at once, a kill at every step or
# a session's end during the exchange against process starts of seconds.
x86_not_yet='^(StartFailureUnderWine\.|Moments/SessionEndUnderWine\..*/DuringTheExchangeEndedAllTheSame|Folders/WhileAnOldVersionStillRunsUnderWine\.TwoRunsAtOnce|PacedAttemptsUnderWine\.AnOldVersionStillRunningIsAwaitedInEveryAttempt|Holdings/HeldDeliveryUnderWine\.NeverClosed|KilledUnderWine\.)'
echo "== Testing $root/build-wine-x86 under Wine for 32-bit programs"
ctest --test-dir "$root/build-wine-x86" --output-on-failure -j"$(($(nproc) + 1))" --label-regex '^wine$' \
  --exclude-regex "$x86_not_yet"
build_and_test "$root/build-asan" "" -DVARNICA_SANITIZE=ON
build_and_test "$root/build-release" "$packaged" -DCMAKE_BUILD_TYPE=Release
build_and_test "$root/build-clang" "$packaged" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
build_and_test "$root/build-hardened" "$packaged" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$(hardened_compiler_flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(hardened_compiler_flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(hardening LDFLAGS)"
# The cross builds for 64-bit and 32-bit ARM: the utility and the programs
# of the tests that run in process (unit, platform), those run under
# qemu-user, and the utility itself there on an upgrade (cross). qemu-user follows no program into another one it starts, and a
# program it runs is no running image to the kernel, so the tests that start
# one or judge a running image say nothing there and are left out, and so
# is the bound on the time of one attempt, which code that qemu translates
# on its first run does not meet.
cross_build_and_test() {
  local dir=$1 toolchain=$2
  echo "== Building $dir"
  "$root/scripts/build.sh" "$dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON --toolchain "$toolchain" \
    -- Varnica_Upgrade_Utility upgrade_unit_tests show_notice_tests main_form_tests platform_test
  echo "== Testing $dir under qemu-user"
  ctest --test-dir "$dir" --output-on-failure -j"$(($(nproc) + 1))" --label-regex '^(unit|platform|cross)$' \
    --exclude-regex "$native_only"
}
# Under qemu-user /proc/self/exe is the emulator, so the program check's
# tests, which judge their own program, are left out there too.
native_only='^(RunningImageTest\.|SpawnTest\.|PacedAttempts\.FirstAttemptThatSucceedsNeedsNoPause$|Contents/ProgramCheckTest\.)'
cross_build_and_test "$root/build-aarch64" "$root/cmake/aarch64-linux-gnu.cmake"
cross_build_and_test "$root/build-armhf" "$root/cmake/arm-linux-gnueabihf.cmake"
