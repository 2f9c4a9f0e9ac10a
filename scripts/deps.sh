#!/usr/bin/env bash
# Installs what is missing, on Debian 12 or 13 as root; quick when it is all
# there. Its messages and apt's go to standard error.
#
#   scripts/deps.sh [GROUP...]     the groups named, or every group
#
# programs: build and run trailstep and trailplot (scripts/run.sh)
# web:      build the web pages (scripts/run.sh web)
# package:  make the Debian package from build/ (cpack -G DEB) and read its pages
# tests:    the native tests, the benchmarks, the package and release checks
# checkers: the sanitizers and the fuzz targets (clang)
# windows:  the Windows build and its tests under wine
# browsers: the web pages' tests, in the three engines Debian ships: chromium
#           and firefox-esr, headless, and WebKitGTK's MiniBrowser (in
#           libwebkit2gtk-4.1-0, outside PATH) under WebKitWebDriver
#           (webkit2gtk-driver) in Xvfb
#
# Package names hold on both releases: libclang-rt-dev is the default clang's
# run-time, whatever its version; the Windows cross compiler is
# g++-mingw-w64-x86-64-posix (the POSIX thread model); wine64, the 64-bit
# loader, counts as there when one is, whatever package brought it
# (cmake/wine-run.sh finds either), and is left out where it is no package of
# its own. Debian's emscripten is 3.1.6 on Debian 12, 3.1.69 on Debian 13; no
# browser or toolchain is downloaded.
set -euo pipefail
exec >&2

# One package a line, with the groups that need it.
table='
g++                         programs
cmake                       programs web
ninja-build                 programs web
pkg-config                  programs
python3                     programs web
qt6-base-dev                programs
libgl-dev                   programs
libxcb1-dev                 programs
libwayland-dev              programs
qt6-wayland                 programs
emscripten                  web
libgtest-dev                tests
libgmock-dev                tests
libbenchmark-dev            tests
libgmp-dev                  tests
libmpfr-dev                 tests
dpkg-dev                    tests package
file                        tests package
xvfb                        tests
xauth                       tests
xdotool                     tests
x11-utils                   tests
imagemagick                 tests
valgrind                    tests
libx11-6                    tests
libxtst6                    tests
libx11-dev                  tests
libxtst-dev                 tests
libxdamage-dev              tests
util-linux                  tests
weston                      tests
lintian                     tests
appstream                   tests
desktop-file-utils          tests
man-db                      tests package
librsvg2-bin                tests
git                         tests
zip                         tests
clang                       checkers
libclang-rt-dev             checkers
g++-mingw-w64-x86-64-posix  windows
wine                        windows
wine64                      windows
fonts-wine                  windows
wixl                        windows
msitools                    windows
chromium                    browsers
firefox-esr                 browsers
webkit2gtk-driver           browsers
libwebkit2gtk-4.1-0         browsers
'

mapfile -t known < <(awk 'NF { for (i = 2; i <= NF; i++) print $i }' <<<"$table" | sort -u)
(($#)) || set -- "${known[@]}"
for g; do
  [[ " ${known[*]} " == *" $g "* ]] || { echo "deps.sh: no group $g; the groups: ${known[*]}"; exit 2; }
done
mapfile -t packages < <(awk -v want=" $* " \
  'NF { for (i = 2; i <= NF; i++) if (index(want, " " $i " ")) { print $1; next } }' <<<"$table")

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
    for i in "${!missing[@]}"; do [[ ${missing[i]} != wine64 ]] || unset 'missing[i]'; done
  fi
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi
