#!/usr/bin/env bash
# The utility built for another processor, run under its emulator in a
# scratch folder: an upgrade whose new version is a shell script (the kernel
# starts that, where the emulator could not follow a program of the target)
# dated after 2038, and a folder without a delivery, whose notice goes to
# standard error.
#   upgrade.sh UTILITY EMULATOR [EMULATOR_ARGUMENT ...]
set -euo pipefail
utility=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
cp "$utility" "$scratch/Varnica_Upgrade_Utility.exe"
run() { env -u DISPLAY -u WAYLAND_DISPLAY "$@" "$scratch/Varnica_Upgrade_Utility.exe" 2>"$scratch/stderr"; }

echo old >"$scratch/Varnica.exe"
printf '#!/bin/sh\necho "$0" >"%s/started.partial" && mv "%s/started.partial" "%s/started"\n' \
  "$scratch" "$scratch" "$scratch" >"$scratch/Varnica.new"
chmod 755 "$scratch/Varnica.new"
# Dated after 2038, as a delivery made then will be: a 32-bit time could not
# tell its date, and the delivery would not be found.
touch -d 2040-01-01 "$scratch/Varnica.new"
run "$@" || fail "the upgrade ended with status $?"
# The new version runs on after the utility has ended.
for _ in $(seq 600); do
  [[ -f $scratch/started ]] && break
  sleep 0.1
done
[[ $(cat "$scratch/started" 2>/dev/null) == "$scratch/Varnica.exe" ]] || fail "the new version was not started as Varnica.exe"
[[ ! -e $scratch/Varnica.new ]] || fail "Varnica.new is still there"
grep -q '^echo' "$scratch/Varnica.exe" || fail "Varnica.exe is not the new version"
[[ ! -s $scratch/stderr ]] || fail "the upgrade wrote: $(cat "$scratch/stderr")"

rm "$scratch/Varnica.exe" "$scratch/started"
echo old >"$scratch/Varnica.exe"
run "$@" || fail "the run without a delivery ended with status $?"
expected="Software Update: The Varnica upgrade program '$scratch/Varnica.new' does not exist !!!"
[[ $(cat "$scratch/stderr") == "$expected" ]] || fail "standard error held: $(cat "$scratch/stderr")"
[[ $(cat "$scratch/Varnica.exe") == old ]] || fail "the old version was touched"
echo "upgraded, and notice 1 without a delivery"
