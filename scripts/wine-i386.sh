#!/usr/bin/env bash
# Makes a private root in which Wine runs 32-bit Windows programs on a
# kernel that refuses 32-bit processes: Debian's i386 Wine of the installed
# wine64's version, unpacked (never installed), its 32-bit programs run by
# qemu-i386, beside a copy of wine64 that starts them. Nothing of the
# system changes: apt works on a state of its own, with the system's
# sources and none of its settings or hooks. Kept between runs; made again
# when missing or of another Wine version. Prints the loader to run.
#   wine-i386.sh [FOLDER]    (default /var/cache/varnica-wine-i386)
set -euo pipefail
cache=${1:-/var/cache/varnica-wine-i386}
version=$(dpkg-query -W -f='${Version}' wine64)
# Bumped when the root is made differently, so that an older one is made again.
layout=1
stamp="$version layout $layout"
loader=$cache/root/usr/lib/wine/wine64

if [[ $(cat "$cache/stamp" 2>/dev/null) == "$stamp" ]]; then
  echo "$loader"
  exit 0
fi

sudo=""
((EUID == 0)) || sudo=sudo
$sudo mkdir -p "$cache"
$sudo chown "$(id -u):$(id -g)" "$cache"
rm -rf "$cache/stamp" "$cache/new"
mkdir -p "$cache/new/root" "$cache/apt/state/lists/partial" "$cache/apt/archives/partial" "$cache/apt/parts"
: >"$cache/apt/status"
cat >"$cache/apt/apt.conf" <<EOF
Dir::Etc::Main "/dev/null";
Dir::Etc::Parts "$cache/apt/parts";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$cache/apt/parts";
Dir::State "$cache/apt/state";
Dir::State::status "$cache/apt/status";
Dir::Cache "$cache/apt";
Dir::Cache::archives "$cache/apt/archives";
APT::Architecture "i386";
APT::Architectures { "i386"; };
APT::Install-Recommends "false";
EOF
# The status is empty, so that every package the i386 Wine needs is fetched.
export APT_CONFIG=$cache/apt/apt.conf
apt-get update -qq
apt-get install -y -qq --download-only "wine32=$version" "wine32-preloader=$version" >/dev/null
root=$cache/new/root
for package in "$cache"/apt/archives/*.deb; do
  dpkg-deb -x "$package" "$root"
done

# What libwine's installation does: zlib from the MinGW builds, marked as
# one of Wine's builtin DLLs.
for arch in i686:i386 x86_64:x86_64; do
  in=$root/usr/${arch%%:*}-w64-mingw32/lib/zlib1.dll
  out=$root/usr/lib/i386-linux-gnu/wine/${arch##*:}-windows/zlib1.dll
  {
    head -c 64 "$in"
    printf 'Wine builtin DLL'
    printf '\0%.0s' {1..16}
    tail -c +97 "$in"
  } >"$out"
done
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
ldconfig -r "$root"

# wine64 finds its own libraries, and the 32-bit loader it starts, beside
# itself; it starts that loader through the preloader, which qemu-i386 runs
# with the root's libraries.
final=$cache/root
cp /usr/lib/wine/wine64 "$root/usr/lib/wine/wine64"
mkdir -p "$root/usr/lib/x86_64-linux-gnu"
ln -s /usr/lib/x86_64-linux-gnu/wine "$root/usr/lib/x86_64-linux-gnu/wine"
rm "$root/usr/lib/wine/wine-preloader"
cat >"$root/usr/lib/wine/wine-preloader" <<EOF
#!/bin/sh
exec /usr/bin/qemu-i386 -L $final $final/usr/lib/wine/wine-preloader.static "\$@"
EOF
chmod +x "$root/usr/lib/wine/wine-preloader"

rm -rf "$final"
mv "$root" "$final"
rm -rf "$cache/new" "$cache/apt/archives"
echo "$stamp" >"$cache/stamp"
echo "$loader"
