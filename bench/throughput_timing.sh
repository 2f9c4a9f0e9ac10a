# What the throughput scripts share (sourced, not run): the best of
# $repeats runs of a producer whose first $bytes bytes a reader takes.

now() { date +%s%N; }

# best_ns CMD...: runs the pipeline CMD | head -c $bytes REPEATS times and
# prints the fastest wall time in nanoseconds. The reader checks it got
# every byte.
best_ns() {
  local best= start end got
  for ((i = 0; i < repeats; i++)); do
    start=$(now)
    got=$("$@" | head -c "$bytes" | wc -c)
    end=$(now)
    if ((got != bytes)); then
      echo "short output: $got of $bytes bytes from: $*" >&2
      exit 1
    fi
    local t=$((end - start))
    if [[ -z $best ]] || ((t < best)); then best=$t; fi
  done
  echo "$best"
}
