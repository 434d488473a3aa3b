#!/usr/bin/env bash
# Fails, naming each symbol, when PROGRAM needs a glibc newer than NEWEST: the
# utility must start on the oldest systems its application runs on.
#
#   glibc_versions.sh PROGRAM NEWEST
set -euo pipefail

program=$1
newest=$2
objdump -T "$program" | awk -v newest="$newest" '
  # 1 when version a is newer than version b (both as in "2.3.4").
  function newer(a, b,   x, y, i, n) {
    n = split(a, x, ".")
    split(b, y, ".")
    for (i = 1; i <= n; ++i) {
      if (x[i] + 0 != y[i] + 0) return x[i] + 0 > y[i] + 0
    }
    return 0
  }
  match($0, /GLIBC_[0-9][0-9.]*/) {
    version = substr($0, RSTART + 6, RLENGTH - 6)
    seen = 1
    if (newer(version, newest)) {
      print $NF " needs GLIBC_" version " (newer than GLIBC_" newest ")"
      failed = 1
    }
  }
  END {
    if (!seen) print "no glibc symbol version found: is this a dynamically linked program?"
    exit failed || !seen
  }'
echo "nothing newer than GLIBC_$newest"
