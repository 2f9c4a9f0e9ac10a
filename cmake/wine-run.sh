#!/usr/bin/env bash
# Runs a Windows program under wine for the Windows build's tests:
#
#   cmake/wine-run.sh PROGRAM.exe [ARGS...]   run it; its exit code is the program's
#   cmake/wine-run.sh --end [BUILD_DIR]        end the test run: stop its wineserver
#                                              and remove its prefix
#   cmake/wine-run.sh --sweep                  remove the throwaway prefixes that runs
#                                              killed hard left in the temporary folder
#
# CTest starts every test program through this script (the toolchain file,
# cmake/x86_64-w64-mingw32.cmake, makes it the CMAKE_CROSSCOMPILING_EMULATOR).
# All programs of one test run share one throwaway wine prefix: BUILD_DIR/wine/
# for a program inside a build folder (the nearest folder above it that holds
# CMakeCache.txt), or $KELVARA_WINE_DIR when that is set. The first program
# creates it (a few seconds, under a lock, so parallel tests wait for it);
# --end, which the test run's last test calls, removes it again. A program
# outside any build folder gets a prefix of its own, removed after it.
#
# A throwaway prefix (kelvara-wine.* in the temporary folder; kelvara-wine-gui.*
# of tests/win32/wineprefix.py) names the process that made it (its file
# owner: pid and start time). One whose process is gone, left by a run killed
# hard with its lock and a wineserver that would stay ten minutes, is removed
# (server, processes, folder, lock) before a new one is made, and by --sweep;
# so is one that names none (made by an older script), is older than a minute
# and has no process at all.
#
# What the prefix is made with, and why:
# - WINEDEBUG=-all (unless KELVARA_WINEDEBUG says otherwise): wine's own
#   messages would mix with what the tests read on standard error.
# - HOME and the XDG folders inside the run folder, mono, gecko and the menu
#   builder off: nothing is written to the user's home or desktop menus,
#   nothing is fetched.
# - The crash debugger off (AeDebug Debugger ""): an unhandled exception ends
#   the program with its exception code, never 0 through winedbg.
# - A wineserver that stays (until ten minutes without a program, when it
#   ends by itself should nothing end it) and the prefix's service processes
#   (services.exe, winedevice.exe, plugplay...) started at creation with
#   their standard streams on /dev/null. Started later by a test, they would
#   inherit that test's pipes and keep them open, and CTest would wait for
#   ever; so a prefix whose server has ended gets them again the same way.
# - DISPLAY as the caller has it: the prefix's desktop process takes the
#   display of the program that made the prefix (console programs need none).
# - The loader: /usr/lib/wine/wine64 (Debian 12, no wine32 needed), else
#   /usr/lib/wine/wine, else wine64 or wine on PATH ($KELVARA_WINE first).
set -euo pipefail

die() {
  echo "wine-run.sh: $*" >&2
  exit 125
}

find_first() {
  local c
  for c in "$@"; do
    [[ -z $c ]] && continue
    if [[ $c == */* ]]; then
      [[ -x $c && ! -d $c ]] && { echo "$c"; return 0; }
    elif command -v "$c" >/dev/null 2>&1; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}

loader=$(find_first "${KELVARA_WINE:-}" /usr/lib/wine/wine64 /usr/lib/wine/wine wine64 wine) ||
  die "no wine loader found (install wine and wine64: scripts/deps.sh)"
server=$(find_first "${KELVARA_WINESERVER:-}" "$(dirname "$loader")/wineserver64" \
  "$(dirname "$loader")/wineserver" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver) ||
  die "no wineserver found beside $loader"

# The run folder of a build folder, or nothing.
run_dir_of() {
  local d
  d=$(cd "$1" 2>/dev/null && pwd -P) || return 1
  while [[ $d != / ]]; do
    if [[ -f $d/CMakeCache.txt ]]; then
      echo "$d/wine"
      return 0
    fi
    d=$(dirname "$d")
  done
  return 1
}

setup_env() {
  local dir=$1
  export WINEPREFIX=$dir/prefix
  export WINESERVER=$server
  export WINELOADER=$loader
  export WINEDEBUG=${KELVARA_WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  export WINEARCH=win64
  export HOME=$dir/home
  export XDG_CONFIG_HOME=$dir/home/.config XDG_CACHE_HOME=$dir/home/.cache
  export XDG_DATA_HOME=$dir/home/.local/share XDG_RUNTIME_DIR=$dir/home/run
}

# The pid of the prefix's wineserver, when it runs.
server_alive() {
  local dir=$1 pid
  [[ -f $dir/server.pid ]] || return 1
  pid=$(<"$dir/server.pid")
  [[ -n $pid && -r /proc/$pid/environ ]] || return 1
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$dir/prefix"
}

# Starts the persistent wineserver and the prefix's services, every stream
# on /dev/null; wineboot -i first makes the prefix when there is none.
start_prefix() {
  local dir=$1 pid p
  mkdir -p "$dir/home/run" "$dir/prefix"
  chmod 700 "$dir/home/run"
  "$server" -p600 </dev/null >/dev/null 2>&1 || die "$server -p600 failed"
  pid=
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == "$(readlink -f "$server")" ]] || continue
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$dir/prefix"; then
      pid=${p#/proc/}
      break
    fi
  done
  [[ -n $pid ]] || die "the wineserver for $dir/prefix did not stay up"
  echo "$pid" >"$dir/server.pid"
  if [[ ! -f $dir/ready ]]; then
    "$loader" wineboot.exe -i </dev/null >"$dir/create.log" 2>&1 ||
      { cat "$dir/create.log" >&2; die "wineboot -i failed in $dir/prefix"; }
    "$loader" reg.exe add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d '' /f </dev/null >>"$dir/create.log" 2>&1 ||
      { cat "$dir/create.log" >&2; die "the crash debugger could not be turned off in $dir/prefix"; }
    touch "$dir/ready"
  else
    # A prefix whose server had ended: its services start again, here.
    "$loader" wineboot.exe </dev/null >/dev/null 2>&1 || true
  fi
}

ensure_prefix() {
  local dir=$1
  setup_env "$dir"
  if [[ -f $dir/ready ]] && server_alive "$dir"; then return 0; fi
  mkdir -p "$dir"
  exec 9>"$dir.lock"
  flock 9
  if ! [[ -f $dir/ready ]] || ! server_alive "$dir"; then
    start_prefix "$dir"
  fi
  flock -u 9
  exec 9>&-
}

# The pids of the processes of this run's prefix (they carry its WINEPREFIX).
prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$1/prefix"; then echo "${p#/proc/}"; fi
  done
}

end_run() {
  local dir=$1 pids
  if [[ -d $dir/prefix ]]; then
    setup_env "$dir"
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -w </dev/null >/dev/null 2>&1 || true
  fi
  # Whatever is left of the run (its prefix removed under a running server,
  # say): ended by its own pids.
  pids=$(prefix_pids "$dir")
  if [[ -n $pids ]]; then
    kill $pids 2>/dev/null || true
    sleep 0.5
    pids=$(prefix_pids "$dir")
    [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
  fi
  rm -rf "$dir" "$dir.lock"
}

# The start time of a process (field 22 of its stat), or nothing.
started() { awk '{ print $22 }' "/proc/$1/stat" 2>/dev/null || true; }

sweep() {
  local dir owner lock tmp=${TMPDIR:-/tmp}
  for dir in "$tmp"/kelvara-wine.* "$tmp"/kelvara-wine-gui.*; do
    [[ -d $dir && ! -L $dir ]] || continue
    owner=$(cat "$dir/owner" 2>/dev/null || true)
    if [[ $owner =~ ^[0-9]+\ [0-9]+$ ]]; then
      [[ $(started "${owner% *}") != "${owner#* }" ]] || continue
    elif [[ -z $(find "$dir" -maxdepth 0 -mmin +1) || -n $(prefix_pids "$dir") ]]; then
      continue
    fi
    echo "wine-run.sh: removing $dir, left behind by a run that did not finish" >&2
    (end_run "$dir")
  done
  for lock in "$tmp"/kelvara-wine.*.lock; do
    [[ ! -f $lock || -d ${lock%.lock} ]] || rm -f "$lock"
  done
}

if [[ ${1:-} == --sweep ]]; then
  sweep
  exit 0
fi

if [[ ${1:-} == --end ]]; then
  if [[ -n ${KELVARA_WINE_DIR:-} ]]; then
    dir=$KELVARA_WINE_DIR
  else
    build=${2:-.}
    [[ -f $build/CMakeCache.txt ]] || die "--end: $build is no build folder"
    dir=$(cd "$build" && pwd -P)/wine
  fi
  end_run "$dir"
  exit 0
fi

(($# >= 1)) || die "usage: wine-run.sh PROGRAM.exe [ARGS...] | --end [BUILD_DIR]"
program=$1
shift

if [[ -n ${KELVARA_WINE_DIR:-} ]]; then
  dir=$KELVARA_WINE_DIR
elif dir=$(run_dir_of "$(dirname "$program")"); then
  :
else
  # A program of no build folder: a prefix for this run alone.
  sweep
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-wine.XXXXXX")
  trap 'end_run "$dir"' EXIT
  echo "$$ $(started $$)" >"$dir/owner"
  ensure_prefix "$dir"
  status=0
  "$loader" "$program" "$@" || status=$?
  exit "$status"
fi

ensure_prefix "$dir"
exec "$loader" "$program" "$@"
