#!/usr/bin/env bash
# Measures the Windows executable's happy path under Wine against its floor,
# a bare Win32 program built with the same toolchain (bench/floor_windows.c),
# and prints the figure with its target and PASS or FAIL; exits non-zero
# when the target is missed. Beside it, without a target: the same against
# the floor with the hidden window and timer of the utility's design, and
# the peak memory of both.
#
#   bench/wine.sh [WINDOWS_UTILITY]
#
# Without an argument it builds the Windows executable in build-windows/ (as
# the README's command makes it) and measures that one. Both programs run in
# a Wine prefix of the benchmark's own, made at its start, with its
# wineserver kept running, so that no run pays for starting Wine's services.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if (($# > 0)); then
  utility=$(realpath "$1")
else
  [[ -f $repo/build-windows/CMakeCache.txt ]] ||
    cmake -S "$repo" -B "$repo/build-windows" --toolchain "$repo/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$repo/build-windows" -j2 --target Varnica_Upgrade_Utility >/dev/null
  utility=$repo/build-windows/app/Varnica_Upgrade_Utility.exe
fi
[[ -f $utility ]] || { echo "no Windows utility at $utility" >&2; exit 2; }

source "$repo/tests/analysis/running_old_version.sh"
source "$repo/bench/common.sh"

loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Ends this prefix's wineserver, and with it every Wine process of the prefix.
trap '"$server" -k 2>/dev/null || true; remove_scratch' EXIT
echo "making a Wine prefix..."
"$loader" wineboot --init >"$scratch/wineboot.log" 2>&1
"$server" --wait
# Nothing started here may hold this script's output open.
"$server" --persistent </dev/null >/dev/null 2>&1
"$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1

compile() { x86_64-w64-mingw32-gcc -O2 -mwindows -static -o "$@"; }
# On Windows the user's desktop is there before any program starts. Wine
# closes its desktop a second after the last program with a window has
# ended, and starts it anew (explorer.exe /desktop) for the next one, which
# would charge the utility, and not the floor, which has no window, with
# that start at almost every run. A program of the benchmark's own keeps a
# window, and so the desktop, for the whole run; the wineserver's end ends it.
cat >"$scratch/desktop_keeper.c" <<'EOF'
#include <windows.h>
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  (void)previous, (void)arguments, (void)show;
  CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL);
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0)
    DispatchMessageA(&message);
  return 0;
}
EOF
compile "$scratch/desktop_keeper.exe" "$scratch/desktop_keeper.c"
"$loader" "$scratch/desktop_keeper.exe" </dev/null >/dev/null 2>&1 &
# The new version, a GUI program that ends at once, like coreutils' `true`
# for the Linux benchmark.
echo 'int main(void) { return 0; }' >"$scratch/new_version.c"
compile "$scratch/new_version.exe" "$scratch/new_version.c"
mv "$scratch/new_version.exe" "$scratch/new_version"
make_folder "$scratch/utility"
mkdir -p "$scratch/floor"
compile "$scratch/floor/floor.exe" "$repo/bench/floor_windows.c"

# Each run starts the new version and ends without waiting for it; under
# Wine that is another process starting for a while. Before every run the
# one that the run before started in the folder has ended, so that no run
# shares the processor with it. Wine shows a process by its Windows name.
prepare_command() {
  local started="^Z:.*.$(basename "$1").Varnica.exe\$"
  echo "sh -c 'for _ in \$(seq 500); do pgrep -f \"$started\" >/dev/null || break; sleep 0.01; done; $(reset_folder_line "$1")'"
}
launcher="$loader "

# largest maximum resident size (KB) of 5 runs of FOLDER/PROGRAM
peak_memory() {
  local peak=0 kilobytes
  for _ in 1 2 3 4 5; do
    eval "$(prepare_command "$1")"
    kilobytes=$(/usr/bin/time -f %M "$loader" "$1/$2" 2>&1 >/dev/null | tail -n 1)
    if ((kilobytes > peak)); then peak=$kilobytes; fi
  done
  echo "$peak"
}

# floor_figures NAME: the rounds against the floor built as it is now, into
# $scratch/rounds.NAME, and their summary
floor_figures() {
  local rounds=$scratch/rounds.$1
  floor_rounds "$rounds"
  echo "happy path under Wine against the $1 floor, $floor_rounds_count rounds of $floor_runs_per_round runs;" \
    "fastest run, median over the rounds: utility $(column_median "$rounds" 1) ms, floor $(column_median "$rounds" 2) ms"
  echo "  ratio per round: $(cut -d' ' -f3 "$rounds" | sort -n | tr '\n' ' ')"
}
floor_figures bare
bare_ratio=$(column_median "$scratch/rounds.bare" 3)
compile "$scratch/floor/floor.exe" -DWINDOW_AND_TIMER "$repo/bench/floor_windows.c"
floor_figures windowed
windowed_ratio=$(column_median "$scratch/rounds.windowed" 3)
report "Wine happy path: utility / floor program" "$bare_ratio" "" "<= 1.20" at_most "$bare_ratio" 1.2
printf '%-44s %10s     %s\n' "Wine happy path: utility / floor with window" "$windowed_ratio" \
  "no target: the floor with the design's window and timer"
printf '%-44s %10s KB  floor with window %s KB, no target: most of both is Wine\n' "Wine happy path: peak memory (max RSS)" \
  "$(peak_memory "$scratch/utility" Varnica_Upgrade_Utility.exe)" "$(peak_memory "$scratch/floor" floor.exe)"

((failures == 0)) || { echo "$failures target(s) missed"; exit 1; }
echo "all targets met"
