#!/usr/bin/env bash
# Installs what is missing, builds, and runs a program: trailstep (the
# default, in this console) or trailplot (needs a display).
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-trailstep}
scripts/deps.sh
scripts/build.sh build
exec "build/bin/$program"
