#!/usr/bin/env bash
# scripts/cross-test.sh web leaves no scratch file behind when its check of
# the pages' arithmetic fails: in a copy of the tree (a folder whose path
# holds spaces, scripts/spaced-path-check.sh) whose extended_records writes
# part of its records and fails, the stage fails and its temporary folder
# stays empty.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
command -v em++ >/dev/null || { echo "SKIPPED: no emscripten here (scripts/deps.sh installs it)"; exit 77; }
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
mkdir "$temp/tmp"
# The stage's native reference, as scripts/test.sh leaves it, but for the
# records, which fail after 1 MB.
stage='mkdir -p build/bin build/tests build/route_points &&
  ln -s /bin/true build/bin/trailstep && ln -s /bin/true build/tests/render_picture &&
  printf "#!/bin/sh\nhead -c 1000000 /dev/zero >\"\$2\"\nexit 1\n" >build/tests/extended_records &&
  chmod +x build/tests/extended_records &&
  TMPDIR=$1 scripts/cross-test.sh web'
set +e
"$source_dir/scripts/spaced-path-check.sh" bash -c "$stage" stage "$temp/tmp" >"$temp/log" 2>&1
rc=$?
set -e
((rc != 0)) || { cat "$temp/log"; fail "the web stage passed with failing records"; }
grep -q '^web: the site' "$temp/log" || { cat "$temp/log"; fail "the stage did not get to the records"; }
left=$(find "$temp/tmp" -mindepth 1)
[[ -z $left ]] || fail "the stage left behind: $left"
echo "the failed stage left nothing in its temporary folder"
