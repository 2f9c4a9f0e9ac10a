#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12 or 13 as root; quick
# when everything is there already. Its messages and apt's go to standard
# error. Package names hold on both releases: libclang-rt-dev is the default
# clang's run-time (sanitizers, libFuzzer), whatever that clang's version.
set -euo pipefail
exec >&2

packages=(
  g++ cmake ninja-build pkg-config python3 dpkg-dev file
  libgtest-dev libgmock-dev libbenchmark-dev libgmp-dev
  libmpfr-dev
  qt6-base-dev libgl-dev
  clang libclang-rt-dev
  xvfb xauth xdotool x11-utils imagemagick valgrind libx11-6 libxtst6
  lintian appstream desktop-file-utils man-db librsvg2-bin
  libx11-dev libxcb1-dev libxtst-dev libxdamage-dev util-linux
  git wixl msitools
)

# One query for the lot; a package never seen at all is missing too.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "ii" { print $2 }') || true
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi
