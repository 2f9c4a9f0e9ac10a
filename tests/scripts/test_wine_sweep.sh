#!/usr/bin/env bash
# The throwaway wine prefixes of runs killed hard go at the next run
# (cmake/wine-run.sh --sweep, which a throwaway run, tests/win32/wineprefix.py
# and scripts/release.sh call): in a temporary folder of its own, one
# prefix whose maker is gone, its wineserver still up and its lock beside it;
# one that names no maker, is old and has no process; a lock without its
# folder. They go, the server ended. Those that stay: one whose maker runs
# (this shell), one that names none and is young, one that names none but
# has a server up (a run of an older script, maybe still going).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
server=
for c in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver || true)"; do
  [[ -n $c && -x $c ]] && { server=$c; break; }
done
[[ -n $server ]] || { echo "SKIPPED: no wineserver here (scripts/deps.sh installs wine)"; exit 77; }
tmp=$(mktemp -d)
cleanup() {
  local d
  for d in "$tmp"/kelvara-wine*; do
    [[ ! -d $d/prefix ]] || WINEPREFIX=$d/prefix "$server" -k 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# prefix NAME [OWNER]: a prefix folder, its owner file when one is given.
prefix() {
  mkdir -p "$tmp/$1/prefix" "$tmp/$1/home"
  [[ -z ${2:-} ]] || echo "$2" >"$tmp/$1/owner"
}
# serve NAME: a wineserver for it, as a run leaves one (persistent); its pid.
serve() {
  WINEPREFIX=$tmp/$1/prefix "$server" -p600 </dev/null >/dev/null 2>&1
  local p
  for p in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$tmp/$1/prefix"; then echo "${p#/proc/}"; return; fi
  done
  fail "no wineserver came up for $1"
}

prefix kelvara-wine.killed "999999999 1"
touch "$tmp/kelvara-wine.killed.lock"
killed_server=$(serve kelvara-wine.killed)
prefix kelvara-wine-gui.killed "999999998 1"
prefix kelvara-wine.unnamed
touch -d '-2 minutes' "$tmp/kelvara-wine.unnamed"
touch "$tmp/kelvara-wine.orphan.lock"
prefix kelvara-wine.running "$$ $(awk '{ print $22 }' /proc/$$/stat)"
prefix kelvara-wine.young
prefix kelvara-wine.served
touch -d '-2 minutes' "$tmp/kelvara-wine.served"
served_server=$(serve kelvara-wine.served)

TMPDIR=$tmp "$source_dir/cmake/wine-run.sh" --sweep 2>"$tmp/sweep.log" || { cat "$tmp/sweep.log"; fail "--sweep failed"; }
cat "$tmp/sweep.log"
for gone in kelvara-wine.killed kelvara-wine.killed.lock kelvara-wine-gui.killed kelvara-wine.unnamed \
  kelvara-wine.orphan.lock; do
  [[ ! -e $tmp/$gone ]] || fail "$gone is still there"
done
for i in $(seq 100); do [[ -e /proc/$killed_server ]] || break; sleep 0.1; done
[[ ! -e /proc/$killed_server ]] || fail "the wineserver of the killed run is still up"
for kept in kelvara-wine.running kelvara-wine.young kelvara-wine.served; do
  [[ -d $tmp/$kept ]] || fail "$kept was removed"
done
[[ -e /proc/$served_server ]] || fail "the wineserver of a prefix that names no maker was ended"
echo "the prefixes of runs that are gone are removed, with their servers and locks; the others stay"
