#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build, once in the software configuration, once more with AddressSanitizer
# and UndefinedBehaviorSanitizer, then a bounded run of each fuzz target
# (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

scripts/build.sh build
# The run command's standard output is the program's alone, from its first byte.
cmp <(scripts/run.sh </dev/null | head -c 153) <(build/bin/trailstep </dev/null | head -c 153) ||
  { echo "scripts/run.sh writes more than the program's output to standard output" >&2; exit 1; }
ctest --test-dir build --output-on-failure -j "$jobs" -LE soak

# The software configuration: extended arithmetic through MPFR instead of
# the x87, the configuration every other machine builds. The whole suite
# holds it to the same pictures and lines, and trailstep's bytes must equal
# the native program's.
scripts/build.sh build-soft -DKELVARA_SOFT_EXTENDED=ON -DKELVARA_BENCHMARKS=OFF
ctest --test-dir build-soft --output-on-failure -j "$jobs" -LE soak
lines=200000
cmp <(build/bin/trailstep </dev/null 2>/dev/null | head -c $((51 * lines))) \
  <(build-soft/bin/trailstep </dev/null 2>/dev/null | head -c $((51 * lines)))
echo "software configuration: the first $lines trailstep lines equal the native ones"
# Each configuration's route_points tests hold its points to MPFR; the two
# must also print the same bytes for the same arc lengths.
if ! diff -r build/route_points build-soft/route_points >/dev/null; then
  echo "software configuration: route_points differs from the native one:" >&2
  diff -r build/route_points build-soft/route_points | head -20 >&2
  exit 1
fi
echo "software configuration: route_points prints the native points ($(cat build/route_points/*.points | wc -l) of them)"

scripts/build.sh build-sanitize -DKELVARA_SANITIZE=ON -DKELVARA_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE soak

scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
