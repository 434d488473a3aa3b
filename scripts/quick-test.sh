#!/usr/bin/env bash
# The inner loop: sets the machine up, builds the tree once for Linux
# (build/, warnings as errors) and runs the unit, platform and upgrade tests,
# a few minutes in all. ./scripts/test.sh runs every test of every build.
# Further arguments go to ctest, for instance -R NAME for one test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j"$(($(nproc) + 1))" --label-regex '^(unit|platform|upgrade)$' "$@"
