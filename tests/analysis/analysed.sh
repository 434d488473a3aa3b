#!/usr/bin/env bash
# Runs an analysis of one source only where the build compiles it: both
# analysers take the file's flags from the compile commands, and pass
# without a word on a file that is not among them.
# Usage: analysed.sh COMPILE_COMMANDS SOURCE COMMAND [ARGUMENT ...]
set -euo pipefail
compile_commands=$1
source=$2
shift 2
if ! grep -qF "\"file\": \"$source\"" "$compile_commands"; then
  echo "$source is not compiled by this build, so nothing would analyse it" >&2
  exit 1
fi
exec "$@"
