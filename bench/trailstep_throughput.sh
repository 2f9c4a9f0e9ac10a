#!/usr/bin/env bash
# Throughput of trailstep's console output when it runs free (no input).
#
#   bench/trailstep_throughput.sh [BINARY] [LINES] [REPEATS] [CORE]
#
# BINARY defaults to build/bin/trailstep under the repository root, LINES to
# 2000000, REPEATS to 3, CORE to the last processor. Nothing is built here
# (the bare writer is build/bench/posix_blocks, beside the binary's build).
#
# trailstep runs with stdin from /dev/null, so it prints without pause, into
# a pipe read by `head -c` until LINES lines (51 bytes each) have passed;
# then head leaves and trailstep ends on the broken pipe. The baseline is
# dd writing the same number of bytes in 128-byte blocks (the size of
# trailstep's output buffer) through the same kind of pipe into the same
# reader. Each is timed REPEATS times and the best run is reported.
# Goal: trailstep moves at least half the baseline's bytes per second.
#
# With the reader on another processor the figures swing with the pipe's
# wake-ups; so the two are timed once more with writer and reader on one
# processor (CORE, taskset), trailstep beside posix_blocks, a bare program
# doing nothing but write(2) of 128-byte blocks: the difference is then
# the program's own work per line, and the ratio is stable.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$repo/build/bin/trailstep}
lines=${2:-2000000}
repeats=${3:-3}
core=${4:-$(($(nproc) - 1))}
floor=$(dirname "$(dirname "$bin")")/bench/posix_blocks

for f in "$bin" "$floor"; do
  if [[ ! -x $f ]]; then
    echo "no $f (build it first)" >&2
    exit 2
  fi
done

line_bytes=51
bytes=$((line_bytes * lines))
blocks=$(((bytes + 127) / 128))

. "$repo/bench/throughput_timing.sh"

run_trailstep() { "$bin" </dev/null 2>/dev/null || true; }
run_baseline() { dd if=/dev/zero bs=128 count="$blocks" status=none 2>/dev/null || true; }
run_floor() { "$floor" "$blocks" 2>/dev/null || true; }
# best_ns with the whole pipeline (writer, head, wc) on one processor.
one_core_ns() { (taskset -cp "$core" "$BASHPID" >/dev/null && best_ns "$@"); }

ts_ns=$(best_ns run_trailstep)
dd_ns=$(best_ns run_baseline)
ts1_ns=$(one_core_ns run_trailstep)
fl1_ns=$(one_core_ns run_floor)

awk -v lines="$lines" -v bytes="$bytes" -v ts="$ts_ns" -v dd="$dd_ns" -v reps="$repeats" \
  -v ts1="$ts1_ns" -v fl1="$fl1_ns" -v core="$core" 'BEGIN {
  ts_s = ts / 1e9; dd_s = dd / 1e9; ts1_s = ts1 / 1e9; fl1_s = fl1 / 1e9
  printf "%d lines (%d bytes), best of %d\n", lines, bytes, reps
  printf "trailstep: %8.3f s  %12.0f lines/s  %8.1f MB/s\n", ts_s, lines / ts_s, bytes / ts_s / 1e6
  printf "dd bs=128: %8.3f s  %12.0f lines/s  %8.1f MB/s\n", dd_s, lines / dd_s, bytes / dd_s / 1e6
  ratio = dd_s / ts_s
  printf "ratio trailstep/baseline: %.2f (goal >= 0.50): %s\n", ratio, (ratio >= 0.5 ? "met" : "NOT met")
  printf "on processor %d alone, writer and reader:\n", core
  printf "trailstep:    %8.3f s  %12.0f lines/s  %8.1f MB/s\n", ts1_s, lines / ts1_s, bytes / ts1_s / 1e6
  printf "posix_blocks: %8.3f s  %12.0f lines/s  %8.1f MB/s\n", fl1_s, lines / fl1_s, bytes / fl1_s / 1e6
  printf "ratio trailstep/bare writer, one processor: %.2f\n", fl1_s / ts1_s
}'
