#!/usr/bin/env bash
# Runs a command of this tree from a copy of it in a folder whose path holds
# spaces, as a user's clone may be: the scripts and the builds must work
# there as anywhere else.
#   scripts/spaced-path-check.sh [COMMAND [ARG...]]   (default: scripts/cross-test.sh web --build-only)
# The copy holds the tree's files as they are now, committed or not (none
# that git ignores, so no build folder), as the one commit of a repository
# of its own, for the scripts that want one (scripts/release.sh); it is
# removed afterwards, whatever happens.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
(($#)) || set -- scripts/cross-test.sh web --build-only
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvara spaced.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
tree="$scratch/a folder with spaces/kelvara"
mkdir -p "$tree"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
  tar -xf - -C "$tree"
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=kelvara -c user.email=check@kelvara.invalid commit -q -m "the tree as it is"
echo "spaced-path-check: $* in '$tree'" >&2
(cd "$tree" && "$@")
echo "spaced-path-check: $* works from a folder whose path holds spaces" >&2
