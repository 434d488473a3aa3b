#!/usr/bin/env bash
# The running-image probe's figures as the machine grows, run by bench/run.sh
# as the first process of a PID namespace of its own, so that the processes
# in sight are the ones it starts. For each count of added idle processes it
# prints one line:
#   processes COUNT HELD_CPU_MS WAITING_SHARE_PERCENT WAITING_WALL_S
# after, beside one process with many mappings and no added processes:
#   mappings COUNT HELD_CPU_MS
# HELD_CPU_MS: user + system time of a happy path whose old version a reader
# holds open, so that the lease is refused and the mappings are looked
# through; mean of the runs. The waiting run: 20 failing removals against an
# old version started through the loader, its CPU share and wall time.
#   bench/probe.sh UTILITY SCRATCH IDLE_PROCESSES MANY_MAPPINGS
set -euo pipefail
utility=$1 scratch=$2 idle_processes=$3 many_mappings=$4
source "$(dirname "$0")/common.sh"
loader=/lib64/ld-linux-x86-64.so.2

make_folder "$scratch/held"
# The reader that each run's old version is held by is started before the
# run, and ends with the namespace.
prepare_command() {
  echo "sh -c '$(reset_folder_line "$1") && (exec sleep 3600 < $1/Varnica.exe &)'"
}
held_cpu_ms() {
  local csv=$scratch/held.csv
  timed_runs "$csv" --warmup 2 --runs 15 --prepare "$(prepare_command "$scratch/held")" -n held \
    "$scratch/held/Varnica_Upgrade_Utility.exe"
  awk -F, '$1 == "held" { printf "%.2f\n", ($5 + $6) * 1000 }' "$csv"
}

waiting_figures() {
  local folder=$scratch/loaded wall user system
  make_folder "$folder"
  cp "$scratch/new_version" "$folder/Varnica.new"
  cp "$(command -v sleep)" "$folder/Varnica.exe"
  "$loader" "$folder/Varnica.exe" 3600 &
  local old_version=$!
  until grep -q " r-xp .*$folder/Varnica.exe\$" "/proc/$old_version/maps" 2>/dev/null; do sleep 0.01; done
  /usr/bin/time -f '%e %U %S' -o "$scratch/loaded.time" "$folder/Varnica_Upgrade_Utility.exe" 2>"$scratch/loaded.err"
  kill "$old_version"
  wait "$old_version" 2>/dev/null || true
  grep -q "Could not delete old version" "$scratch/loaded.err" ||
    { echo "bench: the waiting run did not fail its removals:" >&2; cat "$scratch/loaded.err" >&2; exit 1; }
  read -r wall user system <"$scratch/loaded.time"
  awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { printf "%.2f %.2f\n", 100 * (u + s) / w, w }'
}

# start_and_wait PROGRAM ARGUMENTS... READY: returns once READY is made.
start_and_wait() {
  local ready=${*: -1}
  "$@" &
  until [[ -e $ready ]]; do sleep 0.05; done
}

start_and_wait "$many_mappings" 60000 "$scratch/mapped"
echo "mappings 60000 $(held_cpu_ms)"
kill %1
wait %1 2>/dev/null || true
started=0
for count in 0 1000 5000 10000; do
  if ((count > started)); then
    start_and_wait "$idle_processes" $((count - started)) "$scratch/idle.$count"
    started=$count
  fi
  echo "processes $count $(held_cpu_ms) $(waiting_figures)"
done
