#!/usr/bin/env bash
# Every C and C++ source of the project is in the style that .clang-format
# states: the clang-format given puts nothing else in its place.
# Usage: format.sh CLANG_FORMAT SOURCE_DIR
set -euo pipefail
clang_format=$1
source_dir=$2
cd "$source_dir"
find app bench demo kit platform selftest tests -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 "$clang_format" --dry-run -Werror
