#!/usr/bin/env bash
# scripts/release.sh on a snapshot of this tree (its files as they are now,
# committed into a scratch repository): it refuses uncommitted changes, its
# comparison names the member that differs inside a package, and two
# releases of the source and the amd64 package, from two clones in different
# folders, give the same bytes (scripts/release.sh --check). The arm64 and
# Windows builds are left to the release itself, as they take minutes.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  echo "SKIPPED: $source_dir is not a git work tree, so there is no commit to release"
  exit 77
fi
scratch=$(mktemp -d /var/tmp/kelvara-test-release.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

repo=$scratch/repo
mkdir -p "$repo"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ ! -e $f ]] || printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -xf - -C "$repo"
git -C "$repo" init -q
git -C "$repo" add -A
GIT_COMMITTER_DATE='2026-01-02T03:04:05Z' git -C "$repo" -c user.name=test -c user.email=test@kelvara.invalid \
  commit -q --date='2026-01-02T03:04:05Z' -m snapshot

# --- uncommitted changes are refused before anything is built ------------------
refused() { # refused WHAT: release.sh must refuse the tree, naming the change
  set +e
  (cd "$repo" && scripts/release.sh source) >"$scratch/out" 2>"$scratch/err"
  local rc=$?
  set -e
  ((rc != 0)) || fail "release.sh made a release of a tree with $1"
  grep -q 'uncommitted changes' "$scratch/err" || { cat "$scratch/err"; fail "no word of uncommitted changes ($1)"; }
  grep -q "$2" "$scratch/err" || { cat "$scratch/err"; fail "the refusal does not name $2"; }
  [[ ! -e $repo/dist ]] || fail "release.sh wrote dist/ for a tree with $1"
}
echo >>"$repo/README.md"
refused "a changed file" README.md
git -C "$repo" checkout -q README.md
echo stray >"$repo/stray.txt"
refused "a file not committed" stray.txt
rm "$repo/stray.txt"
echo "refuses a changed file and a file not committed"

# --- a folder left by a release killed hard goes at the next run ----------------
# One whose process is gone, one that names no process and is old, and one
# of a release still running (this shell stands for it), which stays; and
# the wine prefix of a killed Windows check, in the temporary folder the
# release's clean environment has (cmake/wine-run.sh sweeps it).
mkdir -p "$repo/.release.killed" "$repo/.release.unnamed" "$repo/.release.running"
echo "999999999 1" >"$repo/.release.killed/owner"
prefix=$(mktemp -d /tmp/kelvara-wine.XXXXXX)
trap 'rm -rf "$scratch" "$prefix" "$prefix.lock"' EXIT
mkdir "$prefix/prefix"
touch "$prefix.lock"
echo "999999999 1" >"$prefix/owner"
touch -d '-2 minutes' "$repo/.release.unnamed"
echo "$$ $(awk '{ print $22 }' /proc/$$/stat)" >"$repo/.release.running/owner"
(cd "$repo" && scripts/release.sh source) >"$scratch/out" 2>"$scratch/err" ||
  { cat "$scratch/err"; fail "release.sh source beside a stale folder"; }
[[ ! -e $repo/.release.killed && ! -e $repo/.release.unnamed ]] || fail "the folders of dead releases are still there"
[[ ! -e $prefix && ! -e $prefix.lock ]] || fail "the wine prefix of a killed release is still there"
[[ -d $repo/.release.running ]] || fail "the folder of a running release was removed"
leftover=$(find "$repo" -maxdepth 1 -name '.release.*' ! -name .release.running)
[[ -z $leftover ]] || fail "the release left $leftover"
[[ -s $repo/dist/SHA256SUMS ]] || fail "no release beside the stale folders"
rm -rf "$repo/.release.running" "$repo/dist"
echo "removes the folders of releases that did not finish, and only those"

# --- the comparison finds and names what differs --------------------------------
deb_of() { # deb_of DIR TEXT: a small package whose one file holds TEXT
  local tree=$scratch/tree-$RANDOM
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/kelvara-test" "$1"
  printf 'Package: kelvara-test\nVersion: 1\nArchitecture: all\nMaintainer: t <t@kelvara.invalid>\nDescription: t\n' >"$tree/DEBIAN/control"
  echo same >"$tree/usr/share/kelvara-test/same.txt"
  echo "$2" >"$tree/usr/share/kelvara-test/changed.txt"
  touch -d @1700000000 "$tree"/usr/share/kelvara-test/* "$tree/DEBIAN/control"
  SOURCE_DATE_EPOCH=1700000000 dpkg-deb --root-owner-group -Zgzip -b "$tree" "$1/kelvara-test.deb" >/dev/null
}
deb_of "$scratch/dist-a" one
deb_of "$scratch/dist-b" one
deb_of "$scratch/dist-c" two
"$repo/scripts/release.sh" --compare "$scratch/dist-a" "$scratch/dist-b" >"$scratch/same.txt" ||
  { cat "$scratch/same.txt"; fail "--compare finds two equal packages different"; }
grep -qx 'same: kelvara-test.deb' "$scratch/same.txt" || { cat "$scratch/same.txt"; fail "--compare does not say the package is the same"; }
set +e
"$repo/scripts/release.sh" --compare "$scratch/dist-a" "$scratch/dist-c" >"$scratch/differ.txt"
rc=$?
set -e
cat "$scratch/differ.txt"
((rc == 1)) || fail "--compare of two different packages: exit $rc"
grep -q '^DIFFERENT: kelvara-test.deb' "$scratch/differ.txt" || fail "--compare does not name the package"
members=$(sed -n '/members whose bytes differ/,/what the listings say/p' "$scratch/differ.txt")
grep -qx '    usr/share/kelvara-test/changed.txt' <<<"$members" || fail "--compare does not name the changed member"
! grep -q 'same.txt' <<<"$members" || fail "--compare names a member that is the same"

# --- two releases, the same bytes -------------------------------------------------
set +e
(cd "$repo" && scripts/release.sh --check --gap 0 source amd64) >"$scratch/check.txt" 2>"$scratch/check.err"
rc=$?
set -e
cat "$scratch/check.txt"
((rc == 0)) || { tail -n 60 "$scratch/check.err"; fail "scripts/release.sh --check: exit $rc"; }
grep -q '^REPRODUCIBLE: identical SHA256SUMS' "$scratch/check.txt" || fail "the check did not say so"
version=$(sed -nE 's/^project\(kelvara VERSION ([0-9.]+).*/\1/p' "$repo/CMakeLists.txt")
for artifact in "kelvara-$version.tar.gz" "kelvara_${version}_amd64.deb"; do
  grep -Eq "^  [0-9a-f]{64}  $artifact\$" "$scratch/check.txt" || fail "SHA256SUMS does not list $artifact"
done
echo "release ok"
