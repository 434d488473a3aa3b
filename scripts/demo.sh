#!/usr/bin/env bash
# A demonstration upgrade in a scratch folder: version 1 of a sample
# application delivers version 2 and hands over to the utility, which
# replaces it and starts the new version. A second run of the utility then
# finds no new version and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build -- Varnica_Upgrade_Utility varnica_sample_v1 varnica_sample_v2 >/dev/null

scratch=$(mktemp -d /tmp/varnica-demo-XXXXXX)
cp "$root/build/app/Varnica_Upgrade_Utility.exe" "$scratch/"
cp "$root/build/demo/varnica_sample_v1" "$scratch/Varnica.exe"
cd "$scratch"

step() { printf '\n== %s\n' "$*"; }
wait_for_version() {
  for _ in $(seq 100); do
    cmp -s Varnica.exe "$root/build/demo/varnica_sample_v$1" && [ ! -e Varnica.new ] && return 0
    sleep 0.1
  done
  echo "the upgrade did not finish" >&2
  return 1
}

step "Scratch folder $scratch"
ls -l
step "The installed application, version 1, delivers version 2 and hands over"
./Varnica.exe --install "$root/build/demo/varnica_sample_v2"
wait_for_version 2
sleep 0.3
step "After the upgrade: Varnica.exe is version 2, Varnica.new is gone"
ls -l
./Varnica.exe
step "A second run of the utility finds no new version (a box on a desktop, standard error elsewhere)"
./Varnica_Upgrade_Utility.exe
echo "exit status: $?"
