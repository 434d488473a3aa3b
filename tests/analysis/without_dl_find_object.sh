#!/usr/bin/env bash
# The utility as it is built where <dlfcn.h> declares no _dl_find_object
# (glibc before 2.35): the configure check's answer is forced to "absent" in
# a build of its own, which must still link and run, the unwinder then
# finding the frames without the program's own lookup. An error thrown while
# the form is built (no timer to be had) must still reach the error box.
# BUILT is the utility of this build, where the check found the declarations
# and the program defines the lookup itself.
#
#   without_dl_find_object.sh SOURCE_DIR BUILD_DIR BUILT [CMAKE_OPTION ...]
set -euo pipefail

source=$1
build=$2
built=$3
shift 3
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# The symbol's kind in the program: t where the program defines it, U where
# the unwinder asks glibc for it, nothing where it is not used at all.
lookup_in() { nm "$1" | awk '$NF ~ /^_dl_find_object(@|$)/ { print $(NF - 1) }'; }

[[ $(lookup_in "$built") == t ]] || fail "the build beside this one does not define _dl_find_object itself"

cmake -S "$source" -B "$build" -DVARNICA_HAVE_DL_FIND_OBJECT=OFF "$@" >/dev/null
cmake --build "$build" --target Varnica_Upgrade_Utility -j2 >/dev/null
utility=$build/app/Varnica_Upgrade_Utility.exe
[[ $(lookup_in "$utility") != t ]] || fail "the build without the declarations still defines _dl_find_object"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
run_in_folder() { (cd "$folder" && env -u DISPLAY -u WAYLAND_DISPLAY "$@" 2>"$folder/stderr"); }
cp "$utility" "$folder/Varnica_Upgrade_Utility.exe"
echo 'old version' >"$folder/Varnica.exe"
cp /bin/true "$folder/Varnica.new"

run_in_folder strace -f -o /dev/null -e inject=timerfd_create:error=EMFILE ./Varnica_Upgrade_Utility.exe ||
  fail "the utility without a timer ended with status $?"
[[ $(cat "$folder/stderr") == 'Varnica Upgrade Utility: Not enough timers available.' ]] ||
  fail "the error thrown without a timer did not reach the error box: $(cat "$folder/stderr")"

run_in_folder ./Varnica_Upgrade_Utility.exe || fail "the utility ended with status $?"
[[ ! -s $folder/stderr && ! -e $folder/Varnica.new ]] && cmp -s /bin/true "$folder/Varnica.exe" ||
  fail "the utility did not complete the upgrade: $(cat "$folder/stderr")"
echo "built and ran without the program's own _dl_find_object"
