#!/usr/bin/env bash
# One native picture against the same picture in another build, usually
# the code before a change (goal: at most 0.6 of the picture before the
# plots shared their work), in one run; it asserts nothing. Usage:
#
#   bench/picture_ratio.sh BASE_BUILD [BUILD] [ROUNDS] [CORE]
#                                        (defaults: build, 5, the last core)
#
# For a base build of an earlier commit, in a scratch worktree:
#   git worktree add --detach ../base COMMIT && (cd ../base && scripts/build.sh)
#   bench/picture_ratio.sh ../base/build
#
# Needs each build's bench/bench_picture and tests/render_picture, taskset,
# and valgrind for the instruction counts. What it measures:
#
#  time          bench_picture (both rules), one build after the other on
#                one core, ROUNDS times; the median of each build's rounds
#                and their ratio.
#  instructions  callgrind's count inside the key handler over 20 presses
#                of render_picture (rules 0 and 1 alternating, a clear
#                every other press), a press's share; the ratio. Steady on
#                a busy machine, but blind to latency: the x87's divisions
#                and roots and the stores that round to double cost far
#                more than their count, the checks of shared work less.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { sed -n '2,10p' "$0" >&2; exit 2; }
base=$1 build=${2:-build} rounds=${3:-5} core=${4:-$(($(nproc) - 1))}
for d in "$base" "$build"; do
  for f in bench/bench_picture tests/render_picture; do
    [[ -x $d/$f ]] || { echo "picture_ratio.sh: missing $d/$f (build with the tests and benchmarks)" >&2; exit 2; }
  done
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((round = 1; round <= rounds; round++)); do
  for d in "$base" "$build"; do
    tag=$([[ $d == "$base" ]] && echo base || echo build)
    taskset -c "$core" "$d/bench/bench_picture" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
      grep '^"BM_' >>"$out/$tag.csv"
  done
done
if command -v valgrind >/dev/null; then
  for d in "$base" "$build"; do
    tag=$([[ $d == "$base" ]] && echo base || echo build)
    valgrind --tool=callgrind --toggle-collect='TForm1::tekenen*' --callgrind-out-file="$out/$tag.cg" \
      "$d/tests/render_picture" 700 299 20 >/dev/null 2>"$out/$tag.vg"
    grep -o 'Collected : [0-9]*' "$out/$tag.vg" | grep -o '[0-9]*$' >"$out/$tag.ir"
  done
fi
python3 - "$out" "$base" "$build" "$rounds" "$core" <<'PY'
import csv, os, statistics, sys
out, base, build, rounds, core = sys.argv[1:]
def rounds_of(tag):
    rows = {}
    for r in csv.reader(open(f"{out}/{tag}.csv")):
        rows.setdefault(r[0], []).append(float(r[3]) * {"ns": 1e-3, "us": 1, "ms": 1e3}[r[4]])
    return rows
b, n = rounds_of("base"), rounds_of("build")
print(f"one picture, bench_picture, median (and range) of {rounds} rounds in turn on core {core}:")
for k in b:
    mb, mn = statistics.median(b[k]), statistics.median(n[k])
    print(f"  {k:22} {base}: {mb:7.1f} us ({min(b[k]):.1f}-{max(b[k]):.1f})"
          f"   {build}: {mn:7.1f} us ({min(n[k]):.1f}-{max(n[k]):.1f})   ratio {mn / mb:.2f} (goal: at most 0.60)")
if os.path.exists(f"{out}/base.ir"):
    ib, ii = (int(open(f"{out}/{t}.ir").read()) / 20 for t in ("base", "build"))
    print(f"instructions in the key handler, a press of 20 (callgrind): {base}: {ib:,.0f}   {build}: {ii:,.0f}"
          f"   ratio {ii / ib:.2f}")
PY
