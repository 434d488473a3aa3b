#!/usr/bin/env bash
# Runs the built utility under valgrind's memcheck in a scratch folder, in the
# situation that CASE names, and fails on any memory error, on memory lost for
# good, or when the run did not end as that situation should.
#
#   memcheck.sh UTILITY CASE
#
#   upgrade          old and new version there: the new one replaces the old
#                    one and is started
#   no-new-version   nothing delivered: notice 1 on standard error
#   old-version-runs the old version keeps running: 20 paced removal
#                    attempts, then notice 2
set -euo pipefail

utility=$1
case_name=$2
source "$(dirname "$0")/running_old_version.sh"

cp "$utility" "$scratch/Varnica_Upgrade_Utility.exe"
case $case_name in
upgrade)
  echo 'old version' >"$scratch/Varnica.exe"
  cp /bin/true "$scratch/Varnica.new"
  expected_notice=
  ;;
no-new-version)
  expected_notice="Software Update: The Varnica upgrade program '$scratch/Varnica.new' does not exist !!!"
  ;;
old-version-runs)
  cp /bin/true "$scratch/Varnica.new"
  start_running_old_version "$scratch" 120
  expected_notice="Software Update: Could not delete old version of Varnica program '$scratch/Varnica.exe' !!!"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

# Without a display every notice goes to standard error, which is what is
# checked here; the box itself is the box tests' concern.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY valgrind --quiet --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --log-file="$scratch/valgrind.log" \
  "$scratch/Varnica_Upgrade_Utility.exe" 2>"$scratch/stderr" || status=$?
cat "$scratch/valgrind.log"

fail() {
  echo "FAILED: $*" >&2
  echo "standard error of the utility:" >&2
  cat "$scratch/stderr" >&2
  exit 1
}
((status == 0)) || fail "valgrind found errors or the utility ended with status $status"
if [[ -n $expected_notice ]]; then
  grep -qxF "$expected_notice" "$scratch/stderr" || fail "expected the notice: $expected_notice"
else
  [[ ! -s $scratch/stderr && ! -e $scratch/Varnica.new ]] &&
    cmp -s /bin/true "$scratch/Varnica.exe" || fail "the new version did not replace the old one"
fi
echo "memcheck clean: $case_name"
