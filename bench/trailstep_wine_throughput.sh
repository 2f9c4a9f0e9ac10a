#!/usr/bin/env bash
# Throughput of trailstep.exe's console output under wine, when it runs free.
#
#   bench/trailstep_wine_throughput.sh [BUILD_DIR] [LINES] [REPEATS]
#
# BUILD_DIR defaults to build-windows under the repository root (made by
# scripts/cross-test.sh windows), LINES to 2000000, REPEATS to 5. Nothing is
# built here.
#
# trailstep.exe runs with its input at an end (/dev/null), so it prints
# without pause, into a pipe read by `head -c` until LINES lines (51 bytes
# each) have passed; then head leaves and the program ends on the failed
# write. The baseline is bench/win32_blocks.exe, a bare Win32 program that
# writes the same bytes in 128-byte blocks (trailstep's buffer) with
# WriteFile, through the same kind of pipe into the same reader, under the
# same wine. Beside it, for comparison with bench/trailstep_throughput.sh's
# dd on Linux, the same program reading each block from /dev/zero first (dd's
# two calls a block). All run in one throwaway prefix (cmake/wine-run.sh), warm: a
# first untimed run of each starts wine's services. Each is timed REPEATS
# times and the best run is reported.
# Goal: trailstep.exe moves at least 0.9 of the baseline's bytes per second.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build-windows}
lines=${2:-2000000}
repeats=${3:-5}
exe=$build/bin/trailstep.exe
floor=$build/bench/win32_blocks.exe
for f in "$exe" "$floor"; do
  if [[ ! -f $f ]]; then
    echo "no $f (build it first: scripts/cross-test.sh windows)" >&2
    exit 2
  fi
done

export KELVARA_WINE_DIR
KELVARA_WINE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-bench-wine.XXXXXX")
trap '"$repo/cmake/wine-run.sh" --end' EXIT
run=("$repo/cmake/wine-run.sh")

line_bytes=51
bytes=$((line_bytes * lines))
blocks=$(((bytes + 127) / 128))

. "$repo/bench/throughput_timing.sh"

run_trailstep() { "${run[@]}" "$exe" </dev/null 2>/dev/null || true; }
run_baseline() { "${run[@]}" "$floor" "$blocks" </dev/null 2>/dev/null || true; }
run_ddlike() { "${run[@]}" "$floor" --read "$blocks" </dev/zero 2>/dev/null || true; }

# Warm-up: the prefix is made and its services started, untimed.
"${run[@]}" "$floor" 1 </dev/null >/dev/null 2>&1 || true

ts_ns=$(best_ns run_trailstep)
bl_ns=$(best_ns run_baseline)
dd_ns=$(best_ns run_ddlike)

awk -v lines="$lines" -v bytes="$bytes" -v ts="$ts_ns" -v bl="$bl_ns" -v dd="$dd_ns" -v reps="$repeats" 'BEGIN {
  ts_s = ts / 1e9; bl_s = bl / 1e9; dd_s = dd / 1e9
  printf "%d lines (%d bytes) under wine, best of %d\n", lines, bytes, reps
  printf "trailstep.exe:    %8.3f s  %12.0f lines/s  %8.1f MB/s\n", ts_s, lines / ts_s, bytes / ts_s / 1e6
  printf "win32_blocks.exe: %8.3f s  %12.0f lines/s  %8.1f MB/s\n", bl_s, lines / bl_s, bytes / bl_s / 1e6
  printf "  --read (dd):    %8.3f s  %12.0f lines/s  %8.1f MB/s\n", dd_s, lines / dd_s, bytes / dd_s / 1e6
  ratio = bl_s / ts_s
  printf "ratio trailstep.exe/baseline: %.2f (goal >= 0.90): %s\n", ratio, (ratio >= 0.9 ? "met" : "NOT met")
  printf "ratio trailstep.exe/dd-like:  %.2f\n", dd_s / ts_s
}'
