#!/usr/bin/env bash
# Every test: sets the machine up, then builds and runs the whole suite twice,
# as built for users and under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

run_suite() {
  local dir=$1
  shift
  echo "== Building $dir"
  "$root/scripts/build.sh" "$dir" "$@"
  echo "== Testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$(($(nproc) + 1))"
}

run_suite "$root/build"
run_suite "$root/build-asan" -DVARNICA_SANITIZE=ON
