#!/usr/bin/env bash
# Cross build and test for another architecture (so far: arm64), on Debian as
# root:
#   scripts/cross-test.sh arm64
# installs what is missing (Debian's cross compiler, the target's libraries
# and Qt through multiarch, qemu-user), builds both programs into
# build-arm64/ with cmake/aarch64-linux-gnu.cmake, runs every test that needs
# no X server under qemu (trailstep's end-to-end tests, the picture
# checksums and the offscreen window tests included), and holds the emulated
# trailstep's bytes against the native program's.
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
  configure=(-DKELVARA_GTEST_SOURCE=/usr/src/googletest)
fi
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  *) echo "unknown architecture: $arch (known: arm64)" >&2; exit 2 ;;
esac
dir=build-$arch
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)

# --- what the cross build needs ---------------------------------------------
packages=(g++-$triplet libc6:$arch libstdc++6:$arch libmpfr-dev:$arch libgmp-dev:$arch qt6-base-dev:$arch
  libgl-dev:$arch libxcb1-dev:$arch googletest cmake ninja-build python3 file pkg-config)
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
# All but the two that need this machine's own programs: the X server test
# (Xvfb and xdotool drive the window) and the Debian package test.
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE '^(soak|x11)$' -E '^package_installs$'

# The same bytes as the program built for this machine, when there is one.
if [[ -x build/bin/trailstep ]]; then
  lines=200000
  cmp <(build/bin/trailstep </dev/null 2>/dev/null | head -c $((51 * lines))) \
    <("$qemu" "$dir/bin/trailstep" </dev/null 2>/dev/null | head -c $((51 * lines)))
  echo "$arch: the first $lines trailstep lines equal those of build/bin/trailstep"
fi
# With its standard output closed the program reports nothing and ends with 105.
status=0
"$qemu" "$dir/bin/trailstep" </dev/null >&- 2>/dev/null || status=$?
if ((status != 105)); then
  echo "$arch: trailstep with standard output closed ended with $status, not 105" >&2
  exit 1
fi
echo "$arch: trailstep with standard output closed ends with 105"
