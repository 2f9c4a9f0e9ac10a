#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12 or 13 as root; quick
# when everything is there already. Its messages and apt's go to standard
# error. Package names hold on both releases: libclang-rt-dev is the default
# clang's run-time (sanitizers, libFuzzer), whatever that clang's version;
# the Windows stage's cross compiler is g++-mingw-w64-x86-64-posix (the POSIX
# thread model) and wine runs its programs: `wine` on both releases, `wine64`
# for the 64-bit loader (/usr/lib/wine/wine64 on Debian 12, which runs
# 64-bit programs without wine32), taken as there when a 64-bit loader is,
# whatever package brought it (cmake/wine-run.sh finds either), and left
# out where it is no package of its own. The web stage builds with Debian's
# emscripten (3.1.6 on Debian 12, 3.1.69 on Debian 13) and tests the pages
# in the three engines Debian ships: chromium and firefox-esr, headless, and
# WebKitGTK's MiniBrowser (in libwebkit2gtk-4.1-0, outside PATH) under
# WebKitWebDriver (webkit2gtk-driver) in Xvfb; no browser or toolchain is
# downloaded.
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
  libwayland-dev qt6-wayland weston
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine zip
  git wixl msitools
  emscripten chromium firefox-esr webkit2gtk-driver libwebkit2gtk-4.1-0
)

# 64-bit wine is there when its 64-bit Unix side is, whichever package
# brought it and whatever the loader is called (cmake/wine-run.sh finds it).
have_wine64() {
  [[ -x /usr/lib/wine/wine64 || -e /usr/lib/x86_64-linux-gnu/wine/x86_64-unix/ntdll.so ]]
}

# One query for the lot; a package never seen at all is missing too.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "ii" { print $2 }') || true
missing=()
for p in "${packages[@]}"; do
  if [[ $p == wine64 ]] && have_wine64; then continue; fi
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -q
  # A release where wine64 is no package of its own: wine brings the loader.
  if [[ " ${missing[*]} " == *" wine64 "* ]] && ! apt-cache show wine64 >/dev/null 2>&1; then
    missing=("${missing[@]/wine64/}")
  fi
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends ${missing[@]}
fi
