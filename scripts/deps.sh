#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12 as root; quick when
# everything is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3 dpkg-dev file
  libgtest-dev libgmock-dev libbenchmark-dev libgmp-dev
  qt6-base-dev libgl-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick valgrind libx11-6 libxtst6
  libmpfr-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
