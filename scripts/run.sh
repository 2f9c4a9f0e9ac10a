#!/usr/bin/env bash
# Installs what is missing, builds, and runs a program: trailstep (the
# default, in this console) or trailplot (needs a display); or, with `web`,
# builds the web pages (build-web/site/) and serves them on
# http://127.0.0.1:PORT/ until interrupted (PORT: the second argument, else
# a free one), printing that address on standard error. It installs what
# that takes and no more (scripts/deps.sh programs, or web); a first build
# into build/ is of the programs alone, without the tests and benchmarks,
# which scripts/test.sh adds.
#
# Standard output is the program's alone, from its first byte: the set-up
# (apt, cmake, ninja) reports on standard error, so `scripts/run.sh > steps`
# or `scripts/run.sh | head` sees only the program's lines, and a reader that
# leaves during the set-up cannot break it.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-trailstep}
case $program in
  trailstep | trailplot) ;;
  web)
    port=${2:-0}
    [[ $port =~ ^[0-9]+$ ]] || { echo "usage: scripts/run.sh web [PORT]" >&2; exit 2; }
    scripts/cross-test.sh web --build-only >&2
    echo "the pages: open this address in a browser (Ctrl+C ends the server)" >&2
    exec python3 tests/web/cdp.py serve build-web/site "$port"
    ;;
  *)
    echo "usage: scripts/run.sh [trailstep|trailplot|web [PORT]]" >&2
    exit 2
    ;;
esac
{
  scripts/deps.sh programs
  if [[ -e build/CMakeCache.txt ]]; then
    scripts/build.sh build
  else
    scripts/build.sh build -DKELVARA_TESTS=OFF -DKELVARA_BENCHMARKS=OFF
  fi
} >&2
exec "build/bin/$program"
