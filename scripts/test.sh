#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, in six stages:
#   native      the normal build and its tests, and the run command's output
#   software    the software configuration, its bytes held to the native ones
#   windows     the Windows build under wine
#   web         the web build: its arithmetic under node, both pages in
#               the browsers
#   sanitizers  AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz        a bounded run of each fuzz target (FUZZ_SECONDS, default 60)
# A failing stage does not stop the others, but for the native build's: every
# later stage compares with it. The end is one line per stage (its tests
# passed, failed and skipped, and its time) and the whole result:
#   N passed, N failed, N skipped
# The exit status is 1 when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A check of this script's own counts as a test of its stage: ok WHAT when it
# passes; fail WHAT ends the stage.
ok() { echo "test.sh: ok: $*"; }
fail() {
  echo "test.sh: FAILED: $*" >&2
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

# --- The stages ------------------------------------------------------------

native() {
  scripts/deps.sh
  scripts/build.sh build -DKELVARA_TESTS=ON -DKELVARA_BENCHMARKS=ON
  touch "$tmp/native-built"
  # The run command's standard output is the program's alone, from its first
  # byte: its first three lines are the program's.
  first_bytes 153 "$tmp/run.out" scripts/run.sh </dev/null
  first_bytes 153 "$tmp/trailstep.out" build/bin/trailstep </dev/null
  cmp -s "$tmp/run.out" "$tmp/trailstep.out" ||
    fail "scripts/run.sh writes more than the program's output to standard output: $(cmp "$tmp/run.out" "$tmp/trailstep.out")"
  ok "the run command's standard output is the program's alone"
  ctest --test-dir build --output-on-failure -j "$jobs" -LE soak
}

# The run-time's own integer extended arithmetic instead of the x87, the
# configuration every other machine builds (and, in test_floatenv_narrow, the
# way a 32-bit machine builds it). The whole suite holds it to the same
# pictures and lines, and trailstep's bytes must equal the native program's.
# With the benchmarks, for bench/soft_ratio.sh.
software() {
  scripts/build.sh build-soft -DKELVARA_SOFT_EXTENDED=ON -DKELVARA_TESTS=ON -DKELVARA_BENCHMARKS=ON
  ctest --test-dir build-soft --output-on-failure -j "$jobs" -LE soak
  local lines=200000
  first_bytes $((51 * lines)) "$tmp/native.out" build/bin/trailstep </dev/null
  first_bytes $((51 * lines)) "$tmp/soft.out" build-soft/bin/trailstep </dev/null
  cmp -s "$tmp/native.out" "$tmp/soft.out" ||
    fail "trailstep's output differs from the native one's: $(cmp "$tmp/native.out" "$tmp/soft.out")"
  ok "the first $lines trailstep lines equal the native ones"
  # Each configuration's route_points tests hold its points to MPFR; the two
  # must also print the same bytes for the same arc lengths.
  if ! diff -r build/route_points build-soft/route_points >/dev/null; then
    diff -r build/route_points build-soft/route_points | head -20
    fail "route_points differs from the native one"
  fi
  ok "route_points prints the native points ($(cat build/route_points/*.points | wc -l) of them)"
}

# trailstep.exe and the run-time over Win32, cross-built with MinGW-w64 into
# build-windows/ and tested under wine, its bytes held to build/bin/trailstep's;
# writes the Windows archive (README, Windows).
windows() { scripts/cross-test.sh windows; }

# Both programs' pages built with emscripten into build-web/site/, the pages'
# arithmetic held to the x87 under node, both pages tested in the browsers
# Debian ships, the window page's pictures held to build/'s and the console
# page's bytes to build/bin/trailstep's; writes the web archive. Then the web
# build once more from a folder whose path holds spaces, as a user's clone's
# may.
web() {
  scripts/cross-test.sh web
  scripts/spaced-path-check.sh || fail "the web build fails from a folder whose path holds spaces"
  ok "the web build works from a folder whose path holds spaces"
}

sanitizers() {
  scripts/build.sh build-sanitize -DKELVARA_SANITIZE=ON -DKELVARA_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE soak
}

fuzz() { scripts/fuzz.sh "${FUZZ_SECONDS:-60}"; }

# --- Running them, and the verdict -----------------------------------------

# counts STAGE: "PASSED FAILED SKIPPED" from what the stage printed: CTest's
# summaries and their lists of skipped tests, unittest's summaries (the
# Python tests that run without CTest), the fuzz targets' lines and this
# script's own checks. What a CTest run shows between its head and its
# summary is its tests' own output, and counts for nothing.
counts() {
  awk '
    /^Test project / { in_ctest = 1; next }
    in_ctest && /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/ {
      ctest_failed += $4; ctest_total += $9; in_ctest = 0; next
    }
    in_ctest && /^No tests were found/ { in_ctest = 0; next }
    in_ctest { next }
    /^The following tests did not run:$/ { not_run = 1; next }
    not_run && /^\t/ { if (/\(Skipped\)$/) ctest_skipped++; next }
    { not_run = 0 }
    /^Ran [0-9]+ tests? in / { ran += $2 }
    /^(OK|FAILED)( \(.*\))?$/ {
      n = split($0, kv, /[(), =]+/)
      for (i = 2; i < n; i += 2) {
        if (kv[i] == "failures" || kv[i] == "errors") py_failed += kv[i + 1]
        if (kv[i] == "skipped") py_skipped += kv[i + 1]
      }
    }
    /^[A-Za-z0-9_]+: [0-9]+ runs, no finding$/ { fuzz_passed++ }
    /^[A-Za-z0-9_]+: FINDING / { fuzz_failed++ }
    /^test\.sh: ok: / { own_passed++ }
    /^test\.sh: FAILED: / { own_failed++ }
    END {
      failed = ctest_failed + py_failed + fuzz_failed + own_failed
      skipped = ctest_skipped + py_skipped
      passed = ctest_total - ctest_failed - ctest_skipped + ran - py_failed - py_skipped + fuzz_passed + own_passed
      print passed, failed, skipped
    }' "$tmp/$1.log"
}

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

verdicts=()
total_passed=0 total_failed=0 total_skipped=0
# stage NAME: runs the stage's function, its output shown and kept, and
# records its verdict. A stage that fails with no failed test to show for
# it (a build that breaks, say) counts as one failed test.
stage() {
  local name=$1 t=$SECONDS status passed failed skipped verdict
  echo "=== test.sh: stage $name"
  set +e
  (set -e; "$name") 2>&1 </dev/null | tee "$tmp/$name.log"
  status=${PIPESTATUS[0]}
  set -e
  read -r passed failed skipped < <(counts "$name")
  if ((status != 0 && failed == 0)); then failed=1; fi
  if ((failed)); then verdict=failed
  elif ((passed == 0 && skipped)); then verdict=skipped
  else verdict=passed; fi
  verdicts+=("$(printf '%-11s %-8s %6d passed, %d failed, %d skipped  %s' "$name" "$verdict" \
    "$passed" "$failed" "$skipped" "$(elapsed $((SECONDS - t)))")")
  total_passed=$((total_passed + passed)) total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
}

started=$SECONDS
stage native
for name in software windows web sanitizers fuzz; do
  if [[ -e $tmp/native-built ]]; then
    stage "$name"
  else
    verdicts+=("$(printf '%-11s %-8s (the native build failed)' "$name" "not run")")
  fi
done

echo
echo "test.sh: the stages, in $(elapsed $((SECONDS - started)))"
printf '  %s\n' "${verdicts[@]}"
echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
((total_failed == 0))
