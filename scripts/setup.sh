#!/usr/bin/env bash
# Brings a fresh Debian machine to the point where the utility builds and every
# test runs. Installs only what is missing; does nothing when all is there.
set -euo pipefail

packages=(
  g++ cmake make libgtest-dev       # build
  clang dpkg-dev                    # the Clang build, Debian's hardening flags
  libgtk-3-dev                      # message box headers (GTK is loaded at run time)
  xvfb xauth xdotool x11-utils imagemagick  # real boxes on a virtual display
  twm                               # title bars on the boxes, so their pictures show the caption
  xfonts-base xfonts-75dpi          # the fonts of those title bars: without them twm does not start
  strace                            # fault injection in the tests
  libcap2-bin                       # file capabilities on a delivery (setcap, getcap)
  clang-tidy cppcheck valgrind      # static analysis and memory checks
  clang-format                      # the sources' style (.clang-format)
  hyperfine time jq                 # benchmark (jq reads the exit statuses of its runs)
  e2fsprogs xfsprogs btrfs-progs    # file systems on loop devices for the power-cut tests; chattr
  exfat-fuse exfatprogs             # exFAT through FUSE: no rename that refuses to replace, no links
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # the Windows executable
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686  # the 32-bit Windows executable
  gcc-i686-linux-gnu                # 32-bit x86 programs: a library preloaded into the 32-bit Windows executable under Wine, a delivery for another machine
  googletest                        # its sources, built for the Windows and the cross builds' tests
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user  # the cross builds for ARM, their tests under qemu-user
  wine wine64 python3-pefile        # the Windows executable run under Wine, its headers read back
  graphviz                          # the design's pictures (docs/render.sh)
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  ((EUID == 0)) || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine for 32-bit Windows programs, which no package of this machine's
# architecture brings (see the script).
"$(dirname "$0")/wine-i386.sh" >/dev/null
