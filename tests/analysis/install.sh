#!/usr/bin/env bash
# Installs the build into a scratch prefix, stripped as packagers install it,
# and fails unless the utility alone lands in bin/, with the same resources
# as the built one, and still completes an upgrade of an application that
# lies beside it there.
#
#   install.sh BUILD_DIR BUILT_UTILITY
set -euo pipefail

build=$1
built=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
installed=$(cd "$prefix" && find . -not -type d | sort)
[[ $installed == ./bin/Varnica_Upgrade_Utility.exe ]] || fail "installed more or less than the utility: $installed"
utility=$prefix/bin/Varnica_Upgrade_Utility.exe

for name in TFORM1 MAINICON VERSIONINFO; do
  objcopy -O binary --only-section=".rsrc.$name" "$built" "$prefix/built.$name"
  objcopy -O binary --only-section=".rsrc.$name" "$utility" "$prefix/installed.$name"
  [[ -s $prefix/built.$name ]] && cmp -s "$prefix/built.$name" "$prefix/installed.$name" ||
    fail "the installed utility lacks the resource $name"
done

echo 'old version' >"$prefix/bin/Varnica.exe"
cp /bin/true "$prefix/bin/Varnica.new"
env -u DISPLAY -u WAYLAND_DISPLAY "$utility" 2>"$prefix/stderr" || fail "the installed utility ended with status $?"
[[ ! -s $prefix/stderr && ! -e $prefix/bin/Varnica.new ]] && cmp -s /bin/true "$prefix/bin/Varnica.exe" ||
  fail "the installed utility did not complete the upgrade: $(cat "$prefix/stderr")"
echo "installed: bin/Varnica_Upgrade_Utility.exe alone, complete"
