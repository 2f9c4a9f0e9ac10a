#!/usr/bin/env bash
# The software configuration against the native one, in one run on one
# core: FollowStep, a division and a square root stored as doubles, and a
# whole picture, each measured alternately in build/ and build-soft/ three
# times; the medians and their ratios beside their goals (FollowStep and
# the picture at most 3 times native; the division and the square root
# have none of their own).
#   bench/soft_ratio.sh [NATIVE_DIR] [SOFT_DIR]   (default: build build-soft)
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build} soft=${2:-build-soft}
for d in "$native" "$soft"; do
  [[ -x $d/bench/bench_core && -x $d/bench/bench_picture ]] ||
    { echo "soft_ratio.sh: $d/bench lacks bench_core or bench_picture (build with KELVARA_BENCHMARKS=ON)" >&2; exit 2; }
done
core=$(($(nproc) - 1))
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for round in 1 2 3; do
  for d in "$native" "$soft"; do
    tag=$([[ $d == "$native" ]] && echo native || echo soft)
    taskset -c "$core" "$d/bench/bench_core" --benchmark_filter='FollowStep|DivideStored|SqrtStored' \
      --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null | grep '^"BM_' >>"$out/$tag.csv"
    taskset -c "$core" "$d/bench/bench_picture" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
      grep '^"BM_' >>"$out/$tag.csv"
  done
done
python3 - "$out" <<'PY'
import csv, statistics, sys
def medians(tag):
    rows = {}
    for r in csv.reader(open(f"{sys.argv[1]}/{tag}.csv")):
        rows.setdefault(r[0], []).append(float(r[3]) * {"ns": 1, "us": 1e3, "ms": 1e6}[r[4]])
    return {k: statistics.median(v) for k, v in rows.items()}
n, s = medians("native"), medians("soft")
goal = lambda k: "  (goal: at most 3)" if k.startswith(("BM_FollowStep", "BM_Picture")) else ""
print(f"{'benchmark':28} {'native':>12} {'software':>12} {'ratio':>7}")
for k in n:
    print(f"{k:28} {n[k]:10.1f}ns {s[k]:10.1f}ns {s[k] / n[k]:7.2f}{goal(k)}")
PY
