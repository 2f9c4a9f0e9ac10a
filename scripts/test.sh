#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build, once in the software configuration, once in the Windows build under
# wine, once in the web build in headless chromium, once more with
# AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded run of each
# fuzz target (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "test.sh: $*" >&2
  exit 1
}

# first_bytes N FILE COMMAND...: the first N bytes of COMMAND's standard
# output into FILE. trailstep never ends by itself, so head takes its bytes
# and leaves, and the program then ends on the broken pipe with its own code
# for that, 32 (141, SIGPIPE, for anything that does not catch it); any other
# end, or fewer than N bytes, is a failure, so that neither a command that
# failed nor two empty outputs can pass a comparison.
first_bytes() {
  local n=$1 file=$2
  shift 2
  set +e
  "$@" | head -c "$n" >"$file"
  local codes=("${PIPESTATUS[@]}")
  set -e
  ((codes[1] == 0)) || fail "head, reading $*: exit ${codes[1]}"
  case ${codes[0]} in
    0 | 32 | 141) ;;
    *) fail "$* failed: exit ${codes[0]}" ;;
  esac
  local got
  got=$(stat -c %s "$file")
  ((got == n)) || fail "$* wrote $got bytes to standard output, not the $n expected"
}

scripts/build.sh build
# The run command's standard output is the program's alone, from its first
# byte: its first three lines are the program's.
first_bytes 153 "$tmp/run.out" scripts/run.sh </dev/null
first_bytes 153 "$tmp/trailstep.out" build/bin/trailstep </dev/null
cmp -s "$tmp/run.out" "$tmp/trailstep.out" ||
  fail "scripts/run.sh writes more than the program's output to standard output: $(cmp "$tmp/run.out" "$tmp/trailstep.out")"
ctest --test-dir build --output-on-failure -j "$jobs" -LE soak

# The software configuration: the run-time's own integer extended arithmetic
# instead of the x87, the configuration every other machine builds (and,
# in test_floatenv_narrow, the way a 32-bit machine builds it). The whole suite
# holds it to the same pictures and lines, and trailstep's bytes must equal
# the native program's.
scripts/build.sh build-soft -DKELVARA_SOFT_EXTENDED=ON -DKELVARA_BENCHMARKS=OFF
ctest --test-dir build-soft --output-on-failure -j "$jobs" -LE soak
lines=200000
first_bytes $((51 * lines)) "$tmp/native.out" build/bin/trailstep </dev/null
first_bytes $((51 * lines)) "$tmp/soft.out" build-soft/bin/trailstep </dev/null
cmp -s "$tmp/native.out" "$tmp/soft.out" ||
  fail "software configuration: trailstep's output differs from the native one's: $(cmp "$tmp/native.out" "$tmp/soft.out")"
echo "software configuration: the first $lines trailstep lines equal the native ones"
# Each configuration's route_points tests hold its points to MPFR; the two
# must also print the same bytes for the same arc lengths.
if ! diff -r build/route_points build-soft/route_points >/dev/null; then
  echo "software configuration: route_points differs from the native one:" >&2
  diff -r build/route_points build-soft/route_points | head -20 >&2
  exit 1
fi
echo "software configuration: route_points prints the native points ($(cat build/route_points/*.points | wc -l) of them)"

# Windows: trailstep.exe and the run-time over Win32, cross-built with
# MinGW-w64 into build-windows/ and tested under wine, its bytes held to
# build/bin/trailstep's; writes the Windows archive (README, Windows).
scripts/cross-test.sh windows

# The web: both programs' pages built with emscripten into build-web/site/
# and the window program's page tested in headless chromium over the
# DevTools protocol, its pictures held to build/'s; writes the web archive.
scripts/cross-test.sh web

scripts/build.sh build-sanitize -DKELVARA_SANITIZE=ON -DKELVARA_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE soak

scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
