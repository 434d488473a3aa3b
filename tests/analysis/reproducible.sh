#!/usr/bin/env bash
# Builds the utility twice from one tree, copied into two folders of
# different names and built one after the other, for Linux and for 64-bit
# and 32-bit Windows, installs each build stripped, as packagers and vendors
# ship it, and fails unless each pair of installed executables is byte for
# byte the same: a vendor can then check a shipped executable against one
# built from the same commit. The second install comes a build later than
# the first, so a time written into the file would tell them apart.
#
#   reproducible.sh SOURCE_DIR [CMAKE_OPTION ...]
#   (the options are those of the Linux build, its compilers among them)
set -euo pipefail

source=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# The tree as a commit holds it: no build folders, no repository.
copy_tree() {
  mkdir -p "$2"
  tar -C "$1" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$2" -xf -
}

# installed_utility TREE BUILD [CMAKE_OPTION ...]: the path of the utility
# built and installed stripped.
installed_utility() {
  local tree=$1 build=$2
  shift 2
  cmake -S "$tree" -B "$build" "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target Varnica_Upgrade_Utility >/dev/null
  cmake --install "$build" --prefix "$build/installed" --strip >/dev/null
  echo "$build/installed/bin/Varnica_Upgrade_Utility.exe"
}

first=$scratch/tree
second=$scratch/another-tree-of-the-same-commit
copy_tree "$source" "$first"
copy_tree "$source" "$second"

# same_executable NAME [CMAKE_OPTION ...]
same_executable() {
  local name=$1
  shift
  local one other
  one=$(installed_utility "$first" "$first/build-$name" "$@")
  other=$(installed_utility "$second" "$second/b-$name" "$@")
  if cmp "$one" "$other"; then
    echo "the $name executable: the same in both folders"
  else
    echo "FAILED: two builds of the $name executable differ" >&2
    failed=1
  fi
}

same_executable linux "$@"
# Relative to each tree: CMake looks for it in the source folder.
same_executable windows --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
same_executable windows-x86 --toolchain cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
exit "$failed"
