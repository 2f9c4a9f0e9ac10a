#!/usr/bin/env bash
# The soak: both programs for a long while, then each briefly under valgrind.
#
#   tests/soak/soak.sh [BUILD_DIR]
#
# 1. trailstep runs free into a pipe for SOAK_LINES lines (10,000,000); the
#    checker holds every line against its own sequence and then closes the
#    pipe, after which trailstep must end with exit code 32. Its VmRSS and
#    VmHWM are read every second; neither may rise more than 1 MiB above
#    the first reading.
# 2. trailplot in its own Xvfb: SOAK_PRESSES key presses (5,000) among
#    SOAK_RESIZES resizes (200), covering windows, unmapping and moving off
#    the screen, with pictures and memory checked (soak_trailplot.py).
# 3. valgrind memcheck over a short run of each program; any error, or a
#    definite leak not covered by valgrind.supp, fails. Each such record is
#    shown whole, and the log is kept as BUILD_DIR/soak-valgrind-NAME.log.
#
# Binaries come from $TRAILSTEP, $CHECK_TRAILSTEP, $TRAILPLOT and
# $RENDER_PICTURE (CTest sets them), else from BUILD_DIR (default build/).
# SOAK_NO_WINDOW=1 leaves out everything that needs trailplot,
# SOAK_NO_VALGRIND=1 the valgrind runs; SOAK_SANITIZED=1 (a sanitizer build)
# means both no valgrind and no memory bounds, since the sanitizer's shadow
# memory and quarantine grow by design. SOAK_SEED fixes the key and size
# sequence of part 2. A figures table comes at the end; the exit code is 0
# only if every part passed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build}
TRAILSTEP=${TRAILSTEP:-$build/bin/trailstep}
CHECK_TRAILSTEP=${CHECK_TRAILSTEP:-$build/tests/check_trailstep}
TRAILPLOT=${TRAILPLOT:-$build/bin/trailplot}
RENDER_PICTURE=${RENDER_PICTURE:-$build/tests/render_picture}
PYTHON=${PYTHON:-python3}
lines=${SOAK_LINES:-10000000}
presses=${SOAK_PRESSES:-5000}
resizes=${SOAK_RESIZES:-200}
rss_bound_kib=1024
memory_bounds=1
if [[ ${SOAK_SANITIZED:-} == 1 ]]; then
  SOAK_NO_VALGRIND=1
  memory_bounds=0
fi

tmp=$(mktemp -d /tmp/soak.XXXXXX)
children=()
cleanup() {
  local p
  for p in "${children[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

failed=0
declare -A fig
fail() {
  echo "FAIL: $*"
  failed=1
}
section() { printf '\n=== %s ===\n' "$*"; }

need() {
  local f
  for f in "$@"; do
    if [[ ! -x $f ]]; then
      echo "missing $f (build first: ninja -C $build)" >&2
      exit 2
    fi
  done
}
need "$TRAILSTEP" "$CHECK_TRAILSTEP"
[[ ${SOAK_NO_WINDOW:-} == 1 ]] || need "$TRAILPLOT" "$RENDER_PICTURE"

# status_kib PID FIELD: a VmRSS/VmHWM reading in KiB, empty if gone.
status_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null; }

# running PID: the process is there and not a zombie.
running() { [[ -e /proc/$1 && $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) != Z ]]; }

# wait_for PID SECONDS: waits for a child to end; its exit code, or 124 after
# killing it when it did not end in time.
wait_for() {
  local pid=$1 left=$(($2 * 10))
  while running "$pid" && ((left-- > 0)); do sleep 0.1; done
  if running "$pid"; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 124
  fi
  wait "$pid"
}

started=$SECONDS

# --- 1. trailstep, free running -------------------------------------------------

section "trailstep: $lines lines into a pipe"
mkfifo "$tmp/lines"
"$TRAILSTEP" </dev/null >"$tmp/lines" 2>"$tmp/trailstep.err" &
ts_pid=$!
children+=("$ts_pid")
"$CHECK_TRAILSTEP" "$lines" <"$tmp/lines" >"$tmp/check.out" 2>&1 &
ck_pid=$!
children+=("$ck_pid")

# The shell that starts trailstep only becomes it once the pipe is open.
first_rss= first_hwm= peak_rss=0 peak_hwm=0 last_rss= last_hwm= samples=0
deadline=$((SECONDS + 900))
while running "$ck_pid" && ((SECONDS < deadline)); do
  sleep 1
  [[ $(cat "/proc/$ts_pid/comm" 2>/dev/null) == trailstep ]] || continue
  rss=$(status_kib "$ts_pid" VmRSS) hwm=$(status_kib "$ts_pid" VmHWM)
  [[ -n $rss && -n $hwm ]] || continue
  running "$ck_pid" || break  # the checker is done: trailstep may be on its way out
  if [[ -z $first_rss ]]; then first_rss=$rss first_hwm=$hwm; fi
  ((rss > peak_rss)) && peak_rss=$rss
  ((hwm > peak_hwm)) && peak_hwm=$hwm
  last_rss=$rss last_hwm=$hwm
  samples=$((samples + 1))
done
wait_for "$ck_pid" 5
ck_status=$?
wait_for "$ts_pid" 30
ts_status=$?
children=()
cat "$tmp/check.out"
fig[lines]=$(awk '$1 == "lines" { print $2 }' "$tmp/check.out")
fig[lines]=${fig[lines]:-0}
fig[ts_exit]=$ts_status
fig[ts_rss]="${first_rss:-?}/${peak_rss}/${last_rss:-?}"
fig[ts_hwm]="${first_hwm:-?}/${peak_hwm}/${last_hwm:-?}"
echo "trailstep exit code $ts_status; memory samples $samples;" \
  "VmRSS first/peak/last ${fig[ts_rss]} KiB; VmHWM ${fig[ts_hwm]} KiB"
ts_ok=1
if ((ck_status == 124)); then
  fail "the checker was still reading after 15 minutes (trailstep hung?)"
  ts_ok=0
elif ((ck_status != 0)); then
  fail "the checker found a fault (exit $ck_status)"
  ts_ok=0
fi
if ((ts_status != 32)); then
  fail "trailstep ended with $ts_status after its reader left, expected 32"
  [[ -s $tmp/trailstep.err ]] && sed 's/^/  stderr: /' "$tmp/trailstep.err" | head -5
  ts_ok=0
fi
if ((samples < 2)); then
  fail "fewer than two memory readings of trailstep"
  ts_ok=0
elif ((memory_bounds && (peak_rss - first_rss > rss_bound_kib || peak_hwm - first_hwm > rss_bound_kib))); then
  fail "trailstep's memory grew by more than $rss_bound_kib KiB"
  ts_ok=0
fi
fig[ts_verdict]=$([[ $ts_ok == 1 ]] && echo pass || echo FAIL)

# --- 2. trailplot, many presses -------------------------------------------------

plot_figure() { awk -F= -v k="$1" '$1 == k { print $2 }' "$tmp/plot.out"; }
if [[ ${SOAK_NO_WINDOW:-} == 1 ]]; then
  fig[tp_verdict]=skipped
else
  section "trailplot: $presses presses, $resizes resizes"
  plot_args=()
  [[ -n ${SOAK_SEED:-} ]] && plot_args=(--seed "$SOAK_SEED")
  ((memory_bounds)) || plot_args+=(--growth-kib 1000000000)
  timeout 900 "$PYTHON" "$here/soak_trailplot.py" --trailplot "$TRAILPLOT" --render "$RENDER_PICTURE" \
    --presses "$presses" --resizes "$resizes" "${plot_args[@]}" >"$tmp/plot.out" 2>&1
  tp_status=$?
  cat "$tmp/plot.out"
  ((tp_status == 0)) || fail "the trailplot soak failed (exit $tp_status)"
  fig[tp_verdict]=$([[ $tp_status == 0 ]] && echo pass || echo FAIL)
  for k in presses resizes covers covered_batches hides offscreen checkpoints final_picture exit_code \
    mem_mark_presses rss_kib_mark rss_kib_end hwm_kib_mark hwm_kib_end seed slowest_ping_s; do
    fig[tp_$k]=$(plot_figure "$k")
  done
fi

# --- 3. valgrind ----------------------------------------------------------------

# vg_verdict LOG: "clean", or what valgrind counted.
vg_verdict() {
  local errors definite
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$1" | tail -1 | tr -d ,)
  definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$1" | tail -1 | tr -d ,)
  if [[ -z $errors ]]; then
    echo "no summary"
  elif [[ $errors == 0 ]]; then
    echo "clean"
  else
    echo "$errors errors, ${definite:-0} bytes definitely lost"
  fi
}
# vg_records LOG: every record of LOG that carries a stack, whole: each
# error and each definite leak that memcheck counted (suppressed ones are not
# in the log), and the signal that ended the program, if one did.
vg_records() {
  awk '
    function flush() {
      if (stack) printf "%s\n", record
      record = ""
      stack = 0
    }
    /^==[0-9]+== $/ { flush(); next }
    { record = record $0 "\n" }
    /^==[0-9]+== +(at|by) 0x/ { stack = 1 }
    END { flush() }' "$1"
}
# vg_failed LOG NAME: shows those records and keeps the whole log in the
# build folder.
vg_failed() {
  vg_records "$1"
  if cp "$1" "$build/soak-valgrind-$2.log" 2>/dev/null; then
    echo "the whole log: $build/soak-valgrind-$2.log"
  fi
}
vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-leak-kinds=definite --suppressions="$here/valgrind.supp" --num-callers=30
  # A child forked to look for a session bus (libdbus's autolaunch) leaves
  # at once; its view of the parent's heap is no leak.
  --child-silent-after-fork=yes)

if [[ ${SOAK_NO_VALGRIND:-} == 1 ]]; then
  fig[vg_ts]=skipped fig[vg_tp]=skipped
elif ! command -v valgrind >/dev/null; then
  fail "valgrind is not installed (scripts/deps.sh installs it)"
  fig[vg_ts]="not installed" fig[vg_tp]="not installed"
else
  section "valgrind: trailstep"
  # Three lines of input, then free running; the reader leaves after 3000.
  vg_lines=3000
  printf 'one\ntwo\nthree\n' | timeout 600 "${vg[@]}" --log-file="$tmp/vg-trailstep.log" "$TRAILSTEP" \
    2>"$tmp/vg-trailstep.err" | head -c $((51 * vg_lines)) >"$tmp/vg-trailstep.out"
  codes=("${PIPESTATUS[@]}")
  got=$(wc -c <"$tmp/vg-trailstep.out")
  verdict=$(vg_verdict "$tmp/vg-trailstep.log")
  echo "exit code ${codes[1]}, $got bytes read, memcheck: $verdict"
  fig[vg_ts]=$verdict
  if [[ $verdict != clean || ${codes[1]} != 32 ]]; then
    fail "trailstep under valgrind: exit ${codes[1]} (expected 32), memcheck: $verdict"
    vg_failed "$tmp/vg-trailstep.log" trailstep
    fig[vg_ts]="FAIL: $verdict, exit ${codes[1]}"
  fi
  ((got == 51 * vg_lines)) || fail "trailstep under valgrind gave $got bytes, expected $((51 * vg_lines))"

  if [[ ${SOAK_NO_WINDOW:-} == 1 ]]; then
    fig[vg_tp]=skipped
  else
    section "valgrind: trailplot"
    # Pictures are not compared here: valgrind works the x87's extended
    # arithmetic in double precision, so pixels may land elsewhere.
    timeout 900 "$PYTHON" "$here/soak_trailplot.py" --trailplot "$TRAILPLOT" --render "$RENDER_PICTURE" \
      --presses 10 --resizes 2 --seed 7 --no-pictures --no-memory --timeout 240 \
      --wrapper "${vg[*]} --log-file=$tmp/vg-trailplot.log" >"$tmp/vg-plot.out" 2>&1
    vp_status=$?
    cat "$tmp/vg-plot.out"
    verdict=$(vg_verdict "$tmp/vg-trailplot.log")
    vp_exit=$(awk -F= '$1 == "exit_code" { print $2 }' "$tmp/vg-plot.out")
    echo "exit code ${vp_exit:-none}, memcheck: $verdict"
    fig[vg_tp]=$verdict
    if [[ $verdict != clean || $vp_status != 0 ]]; then
      fail "trailplot under valgrind: exit ${vp_exit:-none} (expected 0), memcheck: $verdict"
      vg_failed "$tmp/vg-trailplot.log" trailplot
      fig[vg_tp]="FAIL: $verdict, exit ${vp_exit:-none}"
    fi
  fi
fi

# --- Figures --------------------------------------------------------------------

section "soak figures ($((SECONDS - started)) s)"
row() { printf '%-44s %s\n' "$1" "$2"; }
row "trailstep lines checked" "${fig[lines]} of $lines"
row "trailstep exit code after the reader left" "${fig[ts_exit]}"
row "trailstep VmRSS first/peak/last (KiB)" "${fig[ts_rss]}"
row "trailstep VmHWM first/peak/last (KiB)" "${fig[ts_hwm]}"
row "trailstep verdict" "${fig[ts_verdict]}"
if [[ ${fig[tp_verdict]} != skipped ]]; then
  row "trailplot presses" "${fig[tp_presses]} of $presses"
  row "trailplot resizes" "${fig[tp_resizes]}"
  row "trailplot covers (batches typed while covered)" "${fig[tp_covers]} (${fig[tp_covered_batches]})"
  row "trailplot unmaps / off-screen moves" "${fig[tp_hides]} / ${fig[tp_offscreen]}"
  row "trailplot picture checkpoints (final)" "${fig[tp_checkpoints]} (${fig[tp_final_picture]:-none})"
  row "trailplot VmRSS at ${fig[tp_mem_mark_presses]:-?} presses / end (KiB)" \
    "${fig[tp_rss_kib_mark]:-?} / ${fig[tp_rss_kib_end]:-?}"
  row "trailplot VmHWM at ${fig[tp_mem_mark_presses]:-?} presses / end (KiB)" \
    "${fig[tp_hwm_kib_mark]:-?} / ${fig[tp_hwm_kib_end]:-?}"
  row "trailplot slowest ping answer (s)" "${fig[tp_slowest_ping_s]}"
  row "trailplot exit code on close" "${fig[tp_exit_code]:-none}"
  row "trailplot seed" "${fig[tp_seed]}"
fi
row "trailplot verdict" "${fig[tp_verdict]}"
row "valgrind trailstep" "${fig[vg_ts]}"
row "valgrind trailplot" "${fig[vg_tp]}"
if ((failed)); then
  echo "soak: FAILED"
  exit 1
fi
echo "soak: passed"
