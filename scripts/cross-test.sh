#!/usr/bin/env bash
# Cross build and test for another machine, on Debian as root:
#   scripts/cross-test.sh arm64
# installs what is missing (Debian's cross compiler, the target's libraries
# and Qt through multiarch, qemu-user), builds both programs into
# build-arm64/ with cmake/aarch64-linux-gnu.cmake, runs every test that needs
# no X server under qemu (trailstep's end-to-end tests, the picture
# checksums and the offscreen window tests included), and holds the emulated
# trailstep's bytes and route points against the native program's.
#   scripts/cross-test.sh windows
# installs what is missing (MinGW-w64's cross compiler, wine), builds the
# Windows side into build-windows/ with cmake/x86_64-w64-mingw32.cmake
# (64-bit console programs, linked statically, GoogleTest from Debian's
# sources), checks that the programs import no DLL but the system's, runs the
# tests under wine (cmake/wine-run.sh: one throwaway prefix for the run),
# holds trailstep.exe's bytes against the native program's, and writes
# build-windows/kelvara-VERSION-windows-x86_64.zip.
#   scripts/cross-test.sh web
# installs what is missing (Debian's emscripten and chromium), builds the
# web pages into build-web/ with cmake/wasm32-emscripten.cmake (the site:
# build-web/site/, served as it is by any static web server) and tests them
# in headless chromium over the DevTools protocol (tests/web/), against this
# machine's pictures; writes build-web/kelvara-VERSION-web.zip.
#   scripts/cross-test.sh ARCH --build-only [CMAKE-OPTION...]
# installs what is missing and builds the programs alone, without the tests,
# with the CMake options given (scripts/release.sh packs that build).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-arm64}
shift || true
build_only=0
if [[ ${1:-} == --build-only ]]; then
  build_only=1
  shift
fi
if ((build_only)); then
  configure=(-DKELVARA_TESTS=OFF "$@")
elif (($#)); then
  echo "usage: scripts/cross-test.sh ARCH [--build-only [CMAKE-OPTION...]]" >&2
  exit 2
else
  # Tests on, whatever a build-only run left in the folder's cache.
  configure=(-DKELVARA_TESTS=ON -DKELVARA_GTEST_SOURCE=/usr/src/googletest)
fi
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  windows) triplet=x86_64-w64-mingw32 ;;
  web) triplet=wasm32-emscripten ;;
  *) echo "unknown architecture: $arch (known: arm64, windows, web)" >&2; exit 2 ;;
esac
dir=build-$arch
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)

# The tests below hold the cross-built programs to this machine's own: its
# trailstep's bytes, its route_points' points (build/route_points/, which its
# route_points tests write) and, for the Windows window, the pictures its
# render_picture draws. scripts/test.sh has built them by the time it gets
# here; run alone, this builds them first, so that no comparison is left out.
native_reference() {
  [[ -x build/bin/trailstep && -x build/tests/render_picture && -x build/tests/extended_records &&
    -d build/route_points ]] && return 0
  echo "building this machine's programs into build/ to compare with" >&2
  scripts/deps.sh
  scripts/build.sh build -DKELVARA_TESTS=ON -DKELVARA_BENCHMARKS=ON
  ctest --test-dir build -R '^route_points\.' >/dev/null ||
    { echo "build/'s route_points tests fail; see ctest --test-dir build -R route_points" >&2; exit 1; }
}
((build_only)) || native_reference

# first_bytes N FILE CODES COMMAND...: the first N bytes of COMMAND's
# output into FILE; the program never ends by itself, so head takes its
# bytes and leaves, and the program must then end with one of CODES (its
# code for the reader gone); fewer bytes or another end is a failure.
first_bytes() {
  local n=$1 file=$2 codes=$3
  shift 3
  set +e
  "$@" 2>/dev/null | head -c "$n" >"$file"
  local status=("${PIPESTATUS[@]}")
  set -e
  ((status[1] == 0)) || { echo "head, reading $*: exit ${status[1]}" >&2; exit 1; }
  [[ " $codes " == *" ${status[0]} "* ]] ||
    { echo "$* ended with ${status[0]}, not one of: $codes" >&2; exit 1; }
  (($(stat -c %s "$file") == n)) || { echo "$* wrote fewer than $n bytes" >&2; exit 1; }
}

if [[ $arch == web ]]; then
  # The pages alone need emscripten; their tests, the browsers and the rest.
  if ((build_only)); then scripts/deps.sh web; else scripts/deps.sh; fi
  # emcc's own tools run on node and need its acorn module, which Debian
  # keeps where only Debian's node looks by itself.
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  # No tests or benchmarks inside the module: the pages are tested as a
  # user meets them, in the browser. Release: no debugging information in
  # the site's modules.
  web_configure=()
  ((!build_only)) || web_configure=("${configure[@]}")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triplet.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKELVARA_WINDOW=ON -DKELVARA_BENCHMARKS=OFF -DKELVARA_TESTS=OFF "${web_configure[@]}" >/dev/null
  cmake --build "$dir"
  echo "web: the site, $(du -cb "$dir"/site/* | tail -1 | cut -f1) bytes:" >&2
  ls -l "$dir/site" >&2
  python3 packaging/web_zip.py "$dir"
  ((!build_only)) || exit 0
  # The arithmetic the pages run on, held to the x87: 200,000 operations of
  # each of the 11 kinds as this machine's x87 does them, done again under node.
  # The records (about 94 MB) go whatever happens.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  build/tests/extended_records 200000 "$scratch/records"
  node "$dir/tests/check_extended.js" "$scratch/records"
  rm -rf "$scratch"
  status=0
  SITE=$PWD/$dir/site RENDER_PICTURE=$PWD/build/tests/render_picture \
    python3 tests/web/test_trailplot_page.py -v || status=$?
  # The console page, against this machine's trailstep; a failure of either
  # is the stage's, else a skip.
  console_status=0
  SITE=$PWD/$dir/site TRAILSTEP=$PWD/build/bin/trailstep python3 tests/web/test_console_page.py -v || console_status=$?
  ((status != 0 && status != 77)) || ((console_status == 0)) || status=$console_status
  # The same checks in each engine Debian ships, served and as files (ctest's
  # web_page_ENGINE[_file], tests/web/test_engines.py); one after another, as
  # each starts a browser. A missing browser is a skip; a failure, the stage's.
  RENDER_PICTURE=$PWD/build/tests/render_picture TRAILSTEP=$PWD/build/bin/trailstep \
    ctest --test-dir "$dir" --output-on-failure -R '^web_page_' || exit 1
  if ((status == 77)); then
    echo "web: the page tests were skipped (see above)" >&2
  elif ((status != 0)); then
    exit "$status"
  fi
  exit 0
fi

if [[ $arch == windows ]]; then
  # --- what the Windows build needs -------------------------------------------
  # The same names on Debian 12 and 13 (see scripts/deps.sh); wine64 counts
  # as there when a 64-bit loader is.
  packages=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine googletest cmake ninja-build python3 file util-linux
    xvfb xdotool x11-utils msitools wixl)
  have_wine64() {
    [[ -x /usr/lib/wine/wine64 || -e /usr/lib/x86_64-linux-gnu/wine/x86_64-unix/ntdll.so ]]
  }
  missing=()
  for p in "${packages[@]}"; do
    if [[ $p == wine64 ]] && have_wine64; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -q >&2
    # A release where wine64 is no package of its own: wine brings the loader.
    if [[ " ${missing[*]} " == *" wine64 "* ]] && ! apt-cache show wine64 >/dev/null 2>&1; then
      missing=("${missing[@]/wine64/}")
    fi
    "${apt[@]}" install ${missing[@]} >&2
  fi

  # --- build ------------------------------------------------------------------
  # Of the benchmarks only those that need no Google Benchmark (it is not
  # there for MinGW) are built: the output floor (bench/win32_blocks.cpp) and
  # the window's (bench/win32/).
  if ((build_only)); then windows_configure=(-DKELVARA_BENCHMARKS=OFF "${configure[@]}")
  else windows_configure=(-DKELVARA_BENCHMARKS=ON "${configure[@]}"); fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triplet.cmake" \
    -DKELVARA_WINDOW=ON "${windows_configure[@]}" >/dev/null
  cmake --build "$dir"
  programs=("$dir"/bin/*.exe)
  file "${programs[@]}"

  # --- what the programs need of Windows --------------------------------------
  # 64-bit images importing only DLLs that every Windows has: the C run-time
  # (msvcrt, or the UCRT and its api-ms-win-crt sets) and the system's own.
  system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|imm32|winmm|ws2_32|uxtheme|dwmapi|shlwapi|version|msvcrt|ucrtbase|ntdll|bcrypt|crypt32|secur32|rpcrt4|userenv|netapi32|setupapi|mpr|wtsapi32|dwrite|d2d1|d3d9|d3d11|d3d12|dxgi|opengl32|authz|api-ms-win-[a-z0-9-]+)\.dll$'
  for exe in "${programs[@]}"; do
    headers=$(x86_64-w64-mingw32-objdump -p "$exe")
    grep -q '^Magic.*PE32+' <<<"$headers" || { echo "$exe is no 64-bit image" >&2; exit 1; }
    dlls=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
    foreign=$(grep -viE "$system_dlls" <<<"$dlls" || true)
    if [[ -n $foreign ]]; then
      echo "$exe needs DLLs that Windows does not ship: $foreign" >&2
      exit 1
    fi
    echo "$(basename "$exe"): imports $(tr '\n' ' ' <<<"$dlls")"
  done
  # trailplot.exe too: its window is the system's, its failure reports go
  # to the console it was started from.
  for exe in trailstep.exe trailplot.exe; do
    grep -q 'Subsystem.*Windows CUI' < <(x86_64-w64-mingw32-objdump -p "$dir/bin/$exe") ||
      { echo "$exe is not a console program" >&2; exit 1; }
  done

  if ((build_only)); then
    python3 packaging/windows_zip.py "$dir"
    exit 0
  fi

  # --- tests under wine -------------------------------------------------------
  # One prefix for everything below; the test run's last test removes it,
  # and so does the way out, whatever happens before.
  export KELVARA_WINE_DIR=$PWD/$dir/wine
  tmp=$(mktemp -d)
  trap 'cmake/wine-run.sh --end; rm -rf "$tmp"' EXIT
  # The same bytes as the program built for this machine. Under wine, whose
  # pipe to head is a Unix one, the reader's going is
  # ERROR_PIPE_NOT_CONNECTED (233), wine's name for EPIPE.
  lines=200000
  first_bytes $((51 * lines)) "$tmp/linux.out" "32 141" build/bin/trailstep </dev/null
  first_bytes $((51 * lines)) "$tmp/windows.out" "232 233 109" cmake/wine-run.sh "$dir/bin/trailstep.exe" </dev/null
  cmp "$tmp/linux.out" "$tmp/windows.out"
  echo "windows: the first $lines trailstep.exe lines equal those of build/bin/trailstep"
  # The same route points as the native tool's, which its tests hold to
  # MPFR; Windows ends the tool's lines with CR LF.
  for lengths in build/route_points/*.lengths; do
    name=$(basename "$lengths" .lengths)
    shape=${name#shape}; shape=${shape%%_*}
    radius=${name#*_radius}
    cmake/wine-run.sh "$dir/bench/route_points.exe" "$shape" "$radius" <"$lengths" 2>/dev/null |
      tr -d '\r' >"$tmp/$name.points"
    cmp -s "build/route_points/$name.points" "$tmp/$name.points" ||
      { echo "windows: route_points.exe $shape $radius differs from build/bench/route_points" >&2; exit 1; }
  done
  echo "windows: route_points.exe prints the points of build/bench/route_points"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE '^(soak|x11)$'

  # --- the archive ------------------------------------------------------------
  python3 packaging/windows_zip.py "$dir"
  exit 0
fi

# --- what the cross build needs ---------------------------------------------
packages=(g++-$triplet libc6:$arch libstdc++6:$arch libmpfr-dev:$arch libgmp-dev:$arch qt6-base-dev:$arch
  libgl-dev:$arch libxcb1-dev:$arch libwayland-dev:$arch googletest cmake ninja-build python3 file pkg-config)
if apt-cache show qemu-user >/dev/null 2>&1; then packages+=(qemu-user); else packages+=(qemu-user-static); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
  apt-get -o DPkg::Lock::Timeout=600 update -q >&2
  # The target's libraries must sit beside the host's: never let apt remove
  # a host package to make room for them. (Multiarch keeps a library's
  # versions equal across architectures, so apt may upgrade the host's copy.)
  plan=$("${apt[@]}" -s install "${missing[@]}")
  if grep -q '^Remv' <<<"$plan"; then
    echo "installing ${missing[*]} would remove packages; not going on:" >&2
    grep '^Remv' <<<"$plan" >&2
    exit 1
  fi
  "${apt[@]}" install "${missing[@]}" >&2
fi

# --- build ------------------------------------------------------------------
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triplet.cmake" \
  -DKELVARA_WINDOW=ON -DKELVARA_BENCHMARKS=OFF "${configure[@]}" >/dev/null
cmake --build "$dir"
file "$dir/bin/trailstep" "$dir/bin/trailplot"
((!build_only)) || exit 0

# --- tests under qemu -------------------------------------------------------
# All but those that need this machine's own programs: the X server tests
# (Xvfb and xdotool drive the window), the Wayland ones (the toolkit's
# Wayland plugin, weston) and the Debian package test.
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE '^(soak|x11|wayland)$' -E '^package_installs$'

# The same bytes as the program built for this machine: under qemu, too, the
# reader's going is EPIPE, which trailstep reports as 32.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lines=200000
first_bytes $((51 * lines)) "$tmp/native.out" "32 141" build/bin/trailstep </dev/null
first_bytes $((51 * lines)) "$tmp/$arch.out" "32 141" "$qemu" "$dir/bin/trailstep" </dev/null
cmp "$tmp/native.out" "$tmp/$arch.out"
echo "$arch: the first $lines trailstep lines equal those of build/bin/trailstep"
# The same route points as the program built for this machine (both held
# to MPFR by their tests).
diff -r build/route_points "$dir/route_points" >/dev/null ||
  { echo "$arch: route_points differs from build/'s:" >&2; diff -r build/route_points "$dir/route_points" | head -20 >&2; exit 1; }
echo "$arch: route_points prints the points of build/bench/route_points"
# With its standard output closed the program reports nothing and ends with 105.
status=0
"$qemu" "$dir/bin/trailstep" </dev/null >&- 2>/dev/null || status=$?
if ((status != 105)); then
  echo "$arch: trailstep with standard output closed ended with $status, not 105" >&2
  exit 1
fi
echo "$arch: trailstep with standard output closed ends with 105"
