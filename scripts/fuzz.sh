#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time
# (seconds, default 60) from its committed corpus; a finding fails the run
# and leaves its crash file in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CXX=clang++ scripts/build.sh build-fuzz -DKELVARA_FUZZ=ON -DKELVARA_WINDOW=OFF -DKELVARA_TESTS=OFF \
  -DKELVARA_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p build-fuzz/findings
# New inputs go to scratch copies of the corpora, removed at the end: the
# committed corpus changes only by hand. Background jobs of a script ignore
# Ctrl+C, so an interrupted run stops the fuzzers still running (jobs -p: no
# process of another's) before their copies go.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'kill $(jobs -p) 2>/dev/null; wait; exit 130' INT TERM
pids=()
for target in build-fuzz/fuzz/*; do
  name=$(basename "$target")
  work=$scratch/$name
  mkdir "$work"
  cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  "$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix="build-fuzz/findings/$name-" \
    -print_final_stats=1 "$work" >"build-fuzz/findings/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  name=${entry#*:}
  if wait "$pid"; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/findings/$name.log" | awk '{print $2}') runs, no finding"
  else
    echo "$name: FINDING (see build-fuzz/findings/$name.log)"
    tail -n 30 "build-fuzz/findings/$name.log"
    status=1
  fi
done
exit $status
