#!/usr/bin/env bash
# Installs what is missing, builds, and runs a program: trailstep (the
# default, in this console) or trailplot (needs a display).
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
  *)
    echo "usage: scripts/run.sh [trailstep|trailplot]" >&2
    exit 2
    ;;
esac
{
  scripts/deps.sh
  scripts/build.sh build
} >&2
exec "build/bin/$program"
