#!/usr/bin/env bash
# Runs a Windows program in the tests' Wine session (see wine_session.sh),
# its output passed on.
#   run_in_session.sh STATE_DIR WINE_LOADER PROGRAM [ARGUMENT ...]
set -euo pipefail
state=$(realpath -m "$1") loader=$2
shift 2
export WINEPREFIX=$state/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY=$(cat "$state/display") exec "$loader" "$@"
