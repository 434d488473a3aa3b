#!/usr/bin/env bash
# The Wine session that the tests under Wine share, so that Wine's start-up
# is paid once: a prefix of their own (made on the first run), a persistent
# wineserver with the prefix's services up, and one virtual display on which
# their boxes appear.
#   wine_session.sh start STATE_DIR WINE_LOADER WINESERVER
#   wine_session.sh stop  STATE_DIR WINE_LOADER WINESERVER
# A start that fails is tried once more from the beginning: on a loaded
# machine the prefix's first start was seen to fail once, and then every test
# under Wine would fail with it.
set -euo pipefail
action=$1 state=$(realpath -m "$2") loader=$3 server=$4
export WINEPREFIX=$state/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

stop() {
  "$server" -k 2>/dev/null || true
  if [[ -f $state/xvfb.pid ]]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
}

start_once() {
  stop
  mkdir -p "$state"
  # Nothing started here may hold CTest's output open, or the set-up would
  # never end.
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    "$loader" wineboot --init >"$state/wineboot.log" 2>&1
    "$server" --wait
  fi
  setsid Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$state/display.tmp" 2>"$state/xvfb.log" </dev/null &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do
    [[ -s $state/display.tmp ]] && break
    sleep 0.1
  done
  echo ":$(cat "$state/display.tmp")" >"$state/display"
  "$server" --persistent >"$state/wineserver.log" 2>&1 </dev/null
  # The prefix's services and desktop start with the first program.
  DISPLAY=$(cat "$state/display") "$loader" cmd.exe /c exit >/dev/null 2>&1 </dev/null
}

start() {
  if ! "$0" start_once "$@"; then
    echo "the Wine session did not start; trying once more" >&2
    "$0" start_once "$@"
  fi
}

if [[ $action == start ]]; then
  start "${@:2}"
else
  "$action"
fi
