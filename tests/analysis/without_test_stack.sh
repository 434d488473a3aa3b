#!/usr/bin/env bash
# A build of just the utility, the kit and the samples, as a packager or a
# vendor makes it: configured with -DBUILD_TESTING=OFF on a machine that has
# no GoogleTest and no Python, hidden here in a mount namespace of its own.
# It must configure, build everything it names, and hold no test.
#
#   without_test_stack.sh SOURCE_DIR BUILD_DIR [CMAKE_OPTION ...]
set -euo pipefail

if [[ $1 != --hidden ]]; then
  exec unshare --mount --propagation private "$0" --hidden "$@"
fi
shift
source=$1
build=$2
shift 2
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

shopt -s nullglob
for entry in /usr/include/g{test,mock} /usr/src/g{oogletest,test,mock} /usr/lib/*/cmake/G{Test,Mock} \
  /usr/lib/*/libg{test,mock}* /usr/lib/*/pkgconfig/g{test,mock}* /usr/bin/python*; do
  [[ -e $entry ]] || continue
  if [[ -d $entry ]]; then
    mount -t tmpfs none "$entry"
  else
    mount --bind /dev/null "$entry"
  fi
done
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
! python3 -c pass 2>/dev/null || fail "Python still runs"

rm -rf "$build"
cmake -S "$source" -B "$build" -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 || fail "configure: $(cat "$build.log")"
cmake --build "$build" -j2 >>"$build.log" 2>&1 || fail "build: $(tail -20 "$build.log")"
for built in app/Varnica_Upgrade_Utility.exe kit/libvarnica_handover.a demo/varnica_sample_v1 demo/varnica_sample_v2; do
  [[ -f $build/$built ]] || fail "$built was not built"
done
[[ ! -e $build/tests ]] || fail "the build holds the tests' tree"
(cd "$build" && ctest -N) | grep -qx 'Total Tests: 0' || fail "the build holds tests"
echo "built the utility, the kit and the samples without GoogleTest and Python"
