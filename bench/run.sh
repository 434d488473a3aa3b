#!/usr/bin/env bash
# Measures the built utility against its targets and prints each figure with
# its target and PASS or FAIL; exits non-zero when a target is missed.
#
#   bench/run.sh [UTILITY]
#
# Without an argument it builds the utility in build/ (as `cmake -S . -B build`
# makes it) and measures that one. Every figure is a ratio or a share taken
# within one run, because the machines it runs on are shared and noisy.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if (($# > 0)); then
  utility=$(realpath "$1")
else
  [[ -f $repo/build/CMakeCache.txt ]] || cmake -S "$repo" -B "$repo/build" >/dev/null
  cmake --build "$repo/build" -j2 --target Varnica_Upgrade_Utility >/dev/null
  utility=$repo/build/app/Varnica_Upgrade_Utility.exe
fi
[[ -x $utility ]] || { echo "no utility at $utility" >&2; exit 2; }

rounds=15
runs_per_round=40
source "$repo/tests/analysis/running_old_version.sh"
source "$repo/bench/common.sh"

# The stand-ins for the application are coreutils programs, so that the
# figures do not depend on the test build: `true` is a new version that ends
# at once, `sleep` an old version that goes on running.
cp /bin/true "$scratch/new_version"

# 1. The happy path, whole process, against the shell lines a user would
# write instead: the durable one, which flushes the new version before the
# old one goes and the folder after the rename as the utility does, is the
# reference; the plain one, which flushes nothing, is a second row. The two
# shell lines take turns in one folder, the utility has its own, all on the
# same disk. All run without hyperfine's shell (-N), so a shell line pays
# for its own sh, as it would in a script, and the utility for nothing else.
# The folder is reset before every run of every side. The load of a shared
# machine drifts within seconds, so the sides take turns in short rounds,
# and each figure is the median of the rounds' ratios. Within a round each
# side is taken at its fastest run: what a run spends waiting for a
# processor that other builds hold is their cost, not the side's, and the
# fastest run waited least. The ratio of the medians is printed beside it.
durable_shell_line="sh -c 'sync Varnica.new && rm -f Varnica.exe && mv Varnica.new Varnica.exe && sync . && (./Varnica.exe &)'"
plain_shell_line="sh -c 'rm -f Varnica.exe && mv Varnica.new Varnica.exe && (./Varnica.exe &)'"
happy_path_round() {
  local csv=$scratch/round.csv
  (cd "$scratch/shell" && timed_runs "$csv" --warmup 5 --runs "$runs_per_round" \
    --prepare "$(reset_folder_command "$scratch/utility")" -n utility "$scratch/utility/Varnica_Upgrade_Utility.exe" \
    --prepare "$(reset_folder_command "$scratch/shell")" -n durable "$durable_shell_line" \
    --prepare "$(reset_folder_command "$scratch/shell")" -n plain "$plain_shell_line")
  # fastest (ms) of utility, durable and plain line; the utility's ratio to
  # each at the fastest runs, then at the medians
  awk -F, '$1 == "utility" { u = $7; um = $4 } $1 == "durable" { d = $7; dm = $4 } $1 == "plain" { p = $7; pm = $4 }
           END { printf "%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", u * 1000, d * 1000, p * 1000, u / d, u / p, um / dm, um / pm }' "$csv"
}
happy_path_ratio() {
  make_folder "$scratch/utility"
  make_folder "$scratch/shell"
  local figures=$scratch/rounds
  : >"$figures"
  for ((round = 0; round < rounds; ++round)); do happy_path_round >>"$figures"; done
  echo "happy path, $rounds rounds of $runs_per_round runs; fastest run, median over the rounds:" \
    "utility $(column_median "$figures" 1) ms, durable shell line $(column_median "$figures" 2) ms," \
    "plain shell line $(column_median "$figures" 3) ms"
  echo "  ratio to the durable line per round: $(cut -d' ' -f4 "$figures" | tr '\n' ' ')"
  echo "  ratio of the rounds' medians, median over the rounds:" \
    "durable $(column_median "$figures" 6), plain $(column_median "$figures" 7)"
  local durable plain
  durable=$(column_median "$figures" 4)
  plain=$(column_median "$figures" 5)
  report "happy path: utility / durable shell line" "$durable" "" "<= 0.50" at_most "$durable" 0.5
  printf '%-44s %10s     %s\n' "happy path: utility / plain shell line" "$plain" "no target: that line flushes nothing"
}

# 2. Peak resident memory of the happy path, the largest of a few runs.
happy_path_peak_memory() {
  local folder=$scratch/memory peak=0 kilobytes
  make_folder "$folder"
  for _ in 1 2 3 4 5; do
    eval "$(reset_folder_command "$folder")"
    kilobytes=$(/usr/bin/time -f %M "$folder/Varnica_Upgrade_Utility.exe" 2>&1 >/dev/null | tail -n 1)
    if ((kilobytes > peak)); then peak=$kilobytes; fi
  done
  report "happy path: peak memory (max RSS)" "$peak" "KB" "<= 4096 KB" at_most "$peak" 4096
}

# A delivered new version beside an old version that keeps running for the
# whole of the utility's removal attempts, so that every one of them fails.
make_waiting_folder() {
  make_folder "$1"
  cp "$scratch/new_version" "$1/Varnica.new"
  start_running_old_version "$1" 60
}
# Fails the figure at once when the run did not give notice 2, since then
# the run measured was not the one intended.
expect_removal_notice() {
  grep -q "Could not delete old version of Varnica program" "$1" ||
    { echo "the run did not fail its removal attempts:" >&2; cat "$1" >&2; return 1; }
}

# 3. Processor share of a run whose removal attempts all fail: its user and
# system time against its wall time.
#   waiting_run_cpu_share FOLDER_NAME FIGURE_NAME LIMIT_PERCENT
waiting_run_cpu_share() {
  local folder=$scratch/$1 figures share wall user system
  make_waiting_folder "$folder"
  figures=$(/usr/bin/time -f '%e %U %S' -o "$scratch/waiting.time" \
    "$folder/Varnica_Upgrade_Utility.exe" 2>"$scratch/waiting.err"; cat "$scratch/waiting.time")
  stop_old_version
  expect_removal_notice "$scratch/waiting.err"
  read -r wall user system <<<"$figures"
  share=$(awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", 100 * (u + s) / w }')
  echo "waiting run ($1): ${wall} s wall, ${user} s user, ${system} s system"
  report "$2" "$share" "%" "<= $3 %" at_most "$share" "$3"
}

# 4. Spacing of the removal attempts. The old version runs, so the removal
# refuses before it ever calls unlink: each attempt asks whether the file
# runs by opening it for writing, once per attempt and nowhere else in the
# run. That opening, relative to the folder the utility works in (-y shows
# the folder's path), marks the attempt. (Injecting an unlink failure instead
# would measure an old version that is not running, which is not the case
# the pause is for.)
attempt_spacing() {
  local folder=$scratch/spaced trace=$scratch/spaced.trace
  make_waiting_folder "$folder"
  strace -f --seccomp-bpf -ttt -y -e trace=openat -o "$trace" \
    "$folder/Varnica_Upgrade_Utility.exe" 2>"$scratch/spaced.err"
  stop_old_version
  expect_removal_notice "$scratch/spaced.err"
  local gaps
  gaps=$(awk -v attempts="$attempts" -v probe="<$folder>, \"Varnica.exe\", O_WRONLY" 'index($0, probe) { if (n++) printf "%d ", ($2 - last) * 1000; last = $2 }
              END { if (n != attempts) print "attempts:" n }' "$trace")
  echo "gaps between removal attempts (ms): $gaps"
  if [[ $gaps == *attempts:* ]]; then
    report "removal attempts seen" "${gaps##*:}" "" "$attempts" false
    return
  fi
  local -a gap=($gaps)
  local shortest later_out_of_band
  shortest=$(printf '%s\n' "${gap[@]}" | sort -n | head -n 1)
  # gap[0] is between the first and second attempt; the band holds from the
  # third attempt on.
  later_out_of_band=$(printf '%s\n' "${gap[@]:1}" | awk -v p="$pause_ms" '$1 < 0.9 * p || $1 > 1.1 * p' | wc -l)
  report "attempts 3-$attempts: gaps outside $pause_ms ms +-10%" "$later_out_of_band" "" "0" at_most "$later_out_of_band" 0
  report "shortest gap between attempts" "$shortest" "ms" ">= 100 ms" at_most 100 "$shortest"
}

# 5. The floor of the happy path, and a machine crowded with processes. The
# floor is bench/floor.c, built here: a bare program that makes just the
# calls the exchange needs, run as the utility is from a folder of its own.
# Both flush to the disk, whose time drifts with what the other users of the
# machine write, so the two take turns in many short rounds of a few runs
# each: per round the ratio of the fastest runs, the median over the rounds.
# The rounds run first on the machine as it is, then with 3,000 more
# sleeping processes on it, which the bench starts and ends itself by their
# ids. The floor does nothing per process on the machine, so what the crowd
# costs the utility is its ratio to the floor with the crowd against the
# same ratio without; the utility's own times are printed beside.
crowd_size=3000
crowd=()
start_crowd() {
  for ((i = 0; i < crowd_size; ++i)); do
    sleep 3600 &
    crowd+=($!)
  done
}
stop_crowd() {
  ((${#crowd[@]} > 0)) || return 0
  kill "${crowd[@]}" 2>/dev/null || true
  wait "${crowd[@]}" 2>/dev/null || true
  crowd=()
}
trap 'stop_crowd; remove_scratch' EXIT

floor_and_crowd() {
  make_folder "$scratch/utility"
  mkdir -p "$scratch/floor"
  cc -O2 -o "$scratch/floor/floor.exe" "$repo/bench/floor.c"
  local alone=$scratch/rounds.alone crowded=$scratch/rounds.crowded
  floor_rounds "$alone"
  start_crowd
  floor_rounds "$crowded"
  waiting_run_cpu_share waiting.crowded "$attempts failing removals, 3,000 more processes" 1
  stop_crowd
  local floor_ratio crowded_floor_ratio crowd_ratio
  floor_ratio=$(column_median "$alone" 3)
  crowded_floor_ratio=$(column_median "$crowded" 3)
  crowd_ratio=$(quotient "$crowded_floor_ratio" "$floor_ratio")
  echo "happy path against the floor, $floor_rounds_count rounds of $floor_runs_per_round runs; fastest run, median over the rounds:"
  echo "  alone: utility $(column_median "$alone" 1) ms, floor $(column_median "$alone" 2) ms, ratio $floor_ratio;" \
    "with $crowd_size more processes: utility $(column_median "$crowded" 1) ms, floor $(column_median "$crowded" 2) ms, ratio $crowded_floor_ratio"
  echo "  utility with the processes / without: $(quotient "$(column_median "$crowded" 1)" "$(column_median "$alone" 1)")," \
    "the floor's: $(quotient "$(column_median "$crowded" 2)" "$(column_median "$alone" 2)")"
  report "happy path: utility / floor program" "$floor_ratio" "" "<= 1.10" at_most "$floor_ratio" 1.1
  report "happy path: 3,000 more processes / none" "$crowd_ratio" "" "<= 1.30" at_most "$crowd_ratio" 1.3
}

# 6. The running-image probe as the machine grows: bench/probe.sh in a PID
# namespace of its own (unshare needs root), with 0 to 10,000 added idle
# processes of about two dozen mappings each (tests/fixtures/idle_processes.c),
# and with one process of 60,000 mappings (bench/many_mappings.c). What a
# figure is compared with is the same run with nothing added.
probe_rows() {
  cc -O2 -o "$scratch/idle_processes" "$repo/tests/fixtures/idle_processes.c"
  cc -O2 -o "$scratch/many_mappings" "$repo/bench/many_mappings.c"
  unshare --pid --fork --mount-proc --kill-child "$repo/bench/probe.sh" "$utility" "$scratch" \
    "$scratch/idle_processes" "$scratch/many_mappings" >"$scratch/probe.figures"
  local base mapped kind count held share wall
  base=$(awk '$1 == "processes" && $2 == 0 { print $3 }' "$scratch/probe.figures")
  while read -r kind count held share wall; do
    echo "probe, $count added $kind: held happy path ${held} ms CPU${share:+; waiting run ${share} % of a core, ${wall} s}"
  done <"$scratch/probe.figures"
  mapped=$(awk '$1 == "mappings" { print $3 }' "$scratch/probe.figures")
  printf '%-44s %10s     %s
' "probe: held, 60,000 mappings / none" "$(quotient "$mapped" "$base")" "no target"
  read -r _ _ held share wall < <(grep '^processes 10000 ' "$scratch/probe.figures")
  local ratio
  ratio=$(quotient "$held" "$base")
  report "probe: held, 10,000 more processes / none" "$ratio" "" "<= 1.30" at_most "$ratio" 1.3
  report "probe: waiting, 10,000 more, CPU share" "$share" "%" "<= 2 %" at_most "$share" 2
  local attempts_s
  attempts_s=$(awk -v a="$attempts" -v p="$pause_ms" 'BEGIN { print a * p / 1000 }')
  report "probe: waiting, 10,000 more, wall time" "$wall" "s" "$attempts_s s +-10%" \
    awk -v w="$wall" -v t="$attempts_s" 'BEGIN { exit !(w >= 0.9 * t && w <= 1.1 * t) }'
}

# 7. A failing run where no display can be reached (no delivery: notice 1
# on standard error): its CPU time, and its peak memory, the largest of 5
# runs.
failing_run_without_display() {
  local folder=$scratch/failing peak=0 cpu kilobytes
  make_folder "$folder"
  for _ in 1 2 3 4 5; do
    kilobytes=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/time -f %M "$folder/Varnica_Upgrade_Utility.exe" 2>&1 >/dev/null | tail -n 1)
    if ((kilobytes > peak)); then peak=$kilobytes; fi
  done
  # user + system time, mean of the runs
  (unset DISPLAY WAYLAND_DISPLAY && timed_runs "$scratch/failing.csv" --warmup 2 --runs 20 -n failing \
    "$folder/Varnica_Upgrade_Utility.exe")
  cpu=$(awk -F, '$1 == "failing" { printf "%.2f", ($5 + $6) * 1000 }' "$scratch/failing.csv")
  report "failing run without a display: peak memory" "$peak" "KB" "<= 2048 KB" at_most "$peak" 2048
  report "failing run without a display: CPU" "$cpu" "ms" "<= 15 ms" at_most "$cpu" 15
}

happy_path_ratio
happy_path_peak_memory
waiting_run_cpu_share waiting "$attempts failing removals: CPU share of wall time" 2
attempt_spacing
floor_and_crowd
probe_rows
failing_run_without_display

((failures == 0)) || { echo "$failures target(s) missed"; exit 1; }
echo "all targets met"
