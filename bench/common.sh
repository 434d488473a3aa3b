# Shell helpers that the benchmarks share: printing a figure against its
# target, the medians of the rounds' figures ($failures counts the targets
# missed), the scratch folders and the rounds against the floor program.
failures=0
# The pace the utility keeps, read from where it is set.
pace() { sed -n "s/^inline constexpr [a-z:_0-9]* $1 = \([0-9]*\);.*/\1/p" "$repo/platform/pace.h"; }
attempts=$(pace AttemptsPerOperation)
pause_ms=$(($(pace TicksPerPause) * $(pace TickMilliseconds)))
# A command that fails ends the benchmark (set -e): it says which, where and
# with what exit status, in functions too.
set -o errtrace
trap 'status=$?; echo "bench: \"$BASH_COMMAND\" failed with exit status $status (${BASH_SOURCE[0]##*/}:$LINENO)" >&2' ERR
# report NAME MEASURED UNIT TARGET_TEXT CHECK...: runs CHECK to decide.
report() {
  local verdict=PASS
  "${@:5}" || { verdict=FAIL; failures=$((failures + 1)); }
  printf '%-44s %10s %-3s target %-11s %s\n' "$1" "$2" "$3" "$4" "$verdict"
}
# hyperfine_failed STATUS: what hyperfine said and its exit status; ends the
# benchmark.
hyperfine_failed() {
  cat "$scratch/hyperfine.err" >&2
  echo "bench: hyperfine failed with exit status $1" >&2
  exit "$1"
}
# timed_runs CSV HYPERFINE_ARGUMENTS...: the runs, their times into CSV. A
# side whose command failed in any run is named with its exit statuses, and
# ends the benchmark: its times would not be those of the run intended.
timed_runs() {
  local csv=$1 json=$scratch/hyperfine.json failed
  shift
  hyperfine -N --style none --ignore-failure --export-csv "$csv" --export-json "$json" "$@" \
    >/dev/null 2>"$scratch/hyperfine.err" || hyperfine_failed $?
  failed=$(jq -r '.results[] | select(any(.exit_codes[]; . != 0))
    | "bench: \"\(.command)\" failed, exit status \([.exit_codes[] | select(. != 0)] | unique | map(tostring) | join(", "))"' "$json")
  [[ -z $failed ]] || { echo "$failed" >&2; exit 1; }
}
# at_most VALUE LIMIT: 0 when VALUE <= LIMIT (decimal numbers).
at_most() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# column_median FILE N: column N of the rounds in FILE, median over them
column_median() { cut -d' ' -f"$2" "$1" | median; }
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# A scratch folder with a copy of the utility in it.
make_folder() {
  mkdir -p "$1"
  cp "$utility" "$1/Varnica_Upgrade_Utility.exe"
}
# The shell line that gives FOLDER an old version and a delivered new one,
# both copies of $scratch/new_version, and the command that runs it.
reset_folder_line() {
  echo "rm -f $1/Varnica.exe $1/Varnica.new && cp $scratch/new_version $1/Varnica.new && cp $scratch/new_version $1/Varnica.exe"
}
reset_folder_command() { echo "sh -c '$(reset_folder_line "$1")'"; }
# The command run before each run in FOLDER; a benchmark may redefine it.
prepare_command() { reset_folder_command "$1"; }

# The happy path against its floor, a bare program that makes just the calls
# the exchange needs, in $scratch/floor/floor.exe: both flush to the disk,
# whose time drifts with what the other users of the machine write, so the
# two take turns in many short rounds of a few runs each. Which side runs
# first changes from round to round: on a loaded machine the side that runs
# second in a round was seen to come out up to a sixth faster, whichever it
# was. Each program runs under $launcher (empty: by itself).
floor_rounds_count=40
floor_runs_per_round=3
launcher=
# floor_round FIRST: utility fastest, floor fastest (ms), their ratio; the
# utility runs first where FIRST is "utility".
floor_round() {
  local csv=$scratch/floor_round.csv
  local -a utility=(--prepare "$(prepare_command "$scratch/utility")" -n utility
    "$launcher$scratch/utility/Varnica_Upgrade_Utility.exe")
  local -a floor=(--prepare "$(prepare_command "$scratch/floor")" -n floor "$launcher$scratch/floor/floor.exe")
  local -a sides=("${utility[@]}" "${floor[@]}")
  [[ $1 == utility ]] || sides=("${floor[@]}" "${utility[@]}")
  timed_runs "$csv" --warmup 1 --runs "$floor_runs_per_round" "${sides[@]}"
  awk -F, '$1 == "utility" { u = $7 } $1 == "floor" { f = $7 }
           END { printf "%.3f %.3f %.3f\n", u * 1000, f * 1000, u / f }' "$csv"
}
# floor_rounds FILE: the rounds' figures into FILE
floor_rounds() {
  : >"$1"
  for ((round = 0; round < floor_rounds_count; ++round)); do
    floor_round "$( ((round % 2)) && echo floor || echo utility)" >>"$1"
  done
}
