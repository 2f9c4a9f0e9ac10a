#!/usr/bin/env bash
# Every release artifact of the committed HEAD, into dist/, on Debian 12 or
# 13 as root (what is missing is installed, as by the other scripts):
#
#   kelvara-VERSION.tar.gz                the commit's source (git archive)
#   kelvara_VERSION_amd64.deb             built from that source
#   kelvara_VERSION_arm64.deb             the arm64 cross build of it
#   kelvara-VERSION-windows-x86_64.zip    the Windows build's archive and
#   kelvara-VERSION-windows-x86_64.msi    installer (scripts/cross-test.sh windows)
#   kelvara-VERSION-web.zip               the web pages' site (scripts/cross-test.sh web)
#   SHA256SUMS                            sha256sum of each of them
#
# The same commit gives the same bytes whatever the folder, the clock, the
# user, the umask, the environment or the order of files on disk: the build
# works on the source archive unpacked into a fresh folder with a clean
# environment, build paths are mapped out of the programs, every time stamp
# is SOURCE_DATE_EPOCH (from the commit's date unless set), archives are
# sorted with fixed owners and modes.
#
#   scripts/release.sh [ARTIFACT...]
#   scripts/release.sh --check [--gap SECONDS] [ARTIFACT...]
#   scripts/release.sh --compare DIST-A DIST-B
#
# ARTIFACT is source, amd64, arm64, windows or web (all of them when none is
# named). A tree with uncommitted changes is refused. Set-up and build
# output go to standard error; standard output gets SHA256SUMS at the end.
# The packages are held to lintian and their programs run (the arm64 ones
# under qemu) before anything reaches dist/.
#
# --check makes the artifacts twice, from two clones of HEAD in different
# folders, the second on a file system that shuffles the order of directory
# entries (disorderfs, where FUSE is there), at least SECONDS (61) later,
# with another umask, time zone and language; then compares them (--compare).
# --compare says which artifacts differ and, inside each archive, which
# members; it exits 1 when anything differs.
set -euo pipefail
# An interrupt ends the run at once, with 130 (143 for TERM), even where the
# command it stopped caught it and ended as if nothing had happened (wine
# does, for a console program): the way out removes the work folder, and
# dist/ is only ever swapped in whole.
trap 'exit 130' INT
trap 'exit 143' TERM
src=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "release: $*" >&2; }
die() { echo "release: $*" >&2; exit 1; }
usage() { sed -n 's/^#   \(scripts\/release.sh.*\)/usage: \1/p' "$0" >&2; exit 2; }

mode=build gap=61
artifacts=()
while (($#)); do
  case $1 in
    --check) mode=check ;;
    --gap) gap=${2:?}; shift; [[ $gap =~ ^[0-9]+$ ]] || usage ;;
    --compare) mode=compare; shift; (($# == 2)) || usage; break ;;
    source | amd64 | arm64 | windows | web) artifacts+=("$1") ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
  shift
done
((${#artifacts[@]})) || artifacts=(source amd64 arm64 windows web)
wants() { [[ " ${artifacts[*]} " == *" $1 "* ]]; }

# --- comparing two dist folders -------------------------------------------------

# members KIND FILE DIR: unpacks an archive into DIR and prints one line per
# member with what the archive says of it besides its bytes (mode, owner,
# time), so that two listings show what differs.
members() {
  local file=$2 dir=$3
  mkdir -p "$dir"
  case $1 in
    deb)
      dpkg-deb -R "$file" "$dir"
      echo "== ar members"; ar tv "$file" | sed 's/^/  /'
      echo "== control"; dpkg-deb --ctrl-tarfile "$file" | tar -tv --full-time | sed 's/^/  /'
      echo "== data"; dpkg-deb --fsys-tarfile "$file" | tar -tv --full-time | sed 's/^/  /' ;;
    tar.gz)
      tar -xzf "$file" -C "$dir"
      echo "== gzip header"; head -c 10 "$file" | od -An -tx1 | sed 's/^/  /'
      tar -tvz --full-time -f "$file" | sed 's/^/  /' ;;
    zip)
      python3 - "$file" "$dir" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(f"  {i.filename} {i.date_time} mode {i.external_attr >> 16:o} system {i.create_system} "
              f"method {i.compress_type} crc {i.CRC:08x} extra {i.extra.hex()} comment {i.comment!r}")
    z.extractall(sys.argv[2])
EOF
      ;;
    msi)
      echo "== summary"; msiinfo suminfo "$file" | sed 's/^/  /'
      echo "== streams"; msiinfo streams "$file" | sed 's/^/  /'
      mkdir -p "$dir/db" "$dir/files"
      msidump -d "$dir/db" -t -s "$file" >/dev/null
      msiextract -C "$dir/files" "$file" >/dev/null ;;
  esac
}

# compare_dists A B: every file of both, byte for byte; for an archive that
# differs, the members whose bytes differ and the listing lines that do.
compare_dists() {
  local a=$1 b=$2 name kind differ=0 tmp
  tmp=$(mktemp -d)
  local names
  names=$({ (cd "$a" && ls -A); (cd "$b" && ls -A); } | LC_ALL=C sort -u)
  for name in $names; do
    if [[ ! -f $a/$name || ! -f $b/$name ]]; then
      echo "only in $([[ -f $a/$name ]] && echo "$a" || echo "$b"): $name"
      differ=1
      continue
    fi
    if cmp -s "$a/$name" "$b/$name"; then
      echo "same: $name"
      continue
    fi
    differ=1
    echo "DIFFERENT: $name: $(cmp "$a/$name" "$b/$name" 2>&1 | sed 's/.*differ: //'), $(cmp -l "$a/$name" "$b/$name" 2>/dev/null | wc -l) bytes differ; sizes $(stat -c %s "$a/$name") and $(stat -c %s "$b/$name")"
    case $name in
      *.deb) kind=deb ;;
      *.tar.gz) kind=tar.gz ;;
      *.zip) kind=zip ;;
      *.msi) kind=msi ;;
      *) diff "$a/$name" "$b/$name" | sed 's/^/  /' | head -40; continue ;;
    esac
    rm -rf "$tmp/a" "$tmp/b"
    members $kind "$a/$name" "$tmp/a" >"$tmp/a.list" 2>&1 || true
    members $kind "$b/$name" "$tmp/b" >"$tmp/b.list" 2>&1 || true
    echo "  members whose bytes differ:"
    (cd "$tmp" && diff -rq a b | sed -E 's/^Files a\/(.*) and b\/.* differ$/    \1/; s/^Only in /    only in /') || true
    echo "  what the listings say differently (- first, + second):"
    if cmp -s "$tmp/a.list" "$tmp/b.list"; then
      echo "    nothing: names, modes, owners and times are the same"
    else
      diff "$tmp/a.list" "$tmp/b.list" | grep '^[<>]' | sed 's/^</    -/; s/^>/    +/' | head -60 || true
    fi
  done
  rm -rf "$tmp"
  return $differ
}

if [[ $mode == compare ]]; then
  [[ -d $1 && -d $2 ]] || die "--compare takes two folders"
  compare_dists "$1" "$2"
  exit
fi
cd "$src"

# --- the tree ---------------------------------------------------------------------

[[ -d .git || -f .git ]] || die "not a git work tree: $src"
changes=$(git status --porcelain --untracked-files=normal)
if [[ -n $changes ]]; then
  echo "release: the work tree has uncommitted changes; commit or stash them first:" >&2
  sed 's/^/  /' <<<"$changes" >&2
  exit 1
fi
((EUID == 0)) || die "needs root: it installs what the builds need, as scripts/deps.sh does"
commit=$(git rev-parse --verify "HEAD^{commit}")

# --- the check: two releases, compared --------------------------------------------------

if [[ $mode == check ]]; then
  base=$(mktemp -d /var/tmp/kelvara-release-check.XXXXXX)
  first=$base/first/kelvara
  second=$base/second-run/in/a/longer/folder/kelvara-again
  shuffled=''
  cleanup() {
    if [[ -n $shuffled ]]; then umount "$shuffled" 2>/dev/null || umount -l "$shuffled" 2>/dev/null || true; fi
  }
  trap cleanup EXIT
  mkdir -p "$(dirname "$first")" "$(dirname "$second")"
  order_note="shuffled by disorderfs"
  if [[ -e /dev/fuse ]]; then
    if ! command -v disorderfs >/dev/null; then
      say "installing: disorderfs"
      { apt-get -o DPkg::Lock::Timeout=600 update -q &&
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends disorderfs; } >&2
    fi
    mkdir -p "$base/second-raw" "$second"
    if disorderfs --shuffle-dirents=yes --reverse-dirents=no "$base/second-raw" "$second" >&2; then
      shuffled=$second
    else
      order_note="NOT shuffled: disorderfs could not mount here (SKIPPED)"
    fi
  else
    order_note="NOT shuffled: no /dev/fuse here, so no disorderfs (SKIPPED)"
  fi
  for clone in "$first" "$second"; do
    git clone -q --no-local --no-checkout "$src" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
  done

  started=$SECONDS
  say "check 1 of 2: $first"
  (cd "$first" && scripts/release.sh "${artifacts[@]}") >"$base/first.sums" || die "the first release failed"
  first_took=$((SECONDS - started))
  wait=$((gap - first_took))
  if ((wait > 0)); then say "waiting ${wait}s, so that the second starts ${gap}s after the first"; sleep "$wait"; fi
  apart=$((SECONDS - started))
  say "check 2 of 2: $second (file order $order_note; umask 077, TZ Pacific/Kiritimati, LANG de_DE.UTF-8, another HOME, 3 jobs)"
  mkdir -p "$base/home"
  (cd "$second" && umask 077 && HOME=$base/home TZ=Pacific/Kiritimati LANG=de_DE.UTF-8 LC_ALL='' KELVARA_JOBS=3 \
    scripts/release.sh "${artifacts[@]}") >"$base/second.sums" || die "the second release failed"

  echo "commit $commit; the second release started ${apart}s after the first began (${first_took}s for the first)"
  echo "first:  $first/dist"
  echo "second: $second/dist (file order $order_note)"
  status=0
  compare_dists "$first/dist" "$second/dist" || status=1
  if cmp -s "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" && ((status == 0)); then
    listed=$(awk '{ print $2 }' "$first/dist/SHA256SUMS" | LC_ALL=C sort)
    present=$(cd "$first/dist" && find . -mindepth 1 -maxdepth 1 ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
    [[ $listed == "$present" ]] || { echo "SHA256SUMS does not list every artifact"; status=1; }
    (cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || status=1
  else
    status=1
  fi
  if ((status == 0)); then
    echo "REPRODUCIBLE: identical SHA256SUMS, every artifact listed:"
    sed 's/^/  /' "$first/dist/SHA256SUMS"
    cleanup
    shuffled=''
    rm -rf "$base"
  else
    echo "NOT REPRODUCIBLE; both kept under $base"
  fi
  exit $status
fi

# --- a release --------------------------------------------------------------------

# A clean environment: nothing of the caller's (compiler flags, CMake's
# variables, a toolchain file, pkg-config paths, the language, the time
# zone) reaches the builds; only what names the release passes through.
if [[ ${KELVARA_RELEASE_ENV:-} != "$commit" ]]; then
  keep=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="${HOME:-/root}"
        TZ=UTC LC_ALL=C.UTF-8 KELVARA_RELEASE_ENV="$commit")
  for v in SOURCE_DATE_EPOCH KELVARA_HOMEPAGE KELVARA_JOBS; do
    [[ -z ${!v:-} ]] || keep+=("$v=${!v}")
  done
  exec env -i "${keep[@]}" bash "$0" "${artifacts[@]}"
fi
umask 022

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH"
version=$(git show "$commit:CMakeLists.txt" | sed -nE 's/^project\(kelvara VERSION ([0-9][0-9.]*)[ )].*/\1/p')
[[ -n $version ]] || die "no project version in CMakeLists.txt"
# At most six compile jobs, fewer on a smaller machine.
jobs=${KELVARA_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "KELVARA_JOBS is not a number of jobs: $jobs"
((jobs <= 6)) || jobs=6
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
say "kelvara $version, commit $commit, SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC')), ${artifacts[*]}"

scripts/deps.sh

# In a fresh folder inside the tree, so that the check's shuffled file
# system holds the builds too. A run killed hard leaves its folder behind:
# each folder names the process that made it, and one whose process is gone
# (or that names none and is older than a minute, made before the name was
# written) is removed here.
for old in "$src"/.release.*/; do
  [[ -d $old ]] || continue
  owner=$(cat "$old/owner" 2>/dev/null || true)
  if [[ $owner =~ ^[0-9]+\ [0-9]+$ ]]; then
    pid=${owner% *}
    [[ $(awk '{ print $22 }' "/proc/$pid/stat" 2>/dev/null) != "${owner#* }" ]] || continue
  elif [[ -z $(find "$old" -maxdepth 0 -mmin +1) ]]; then
    continue
  fi
  say "removing ${old%/}, left behind by a release that did not finish"
  rm -rf "$old"
done
# Likewise the wine prefixes of its Windows check, their servers and locks.
cmake/wine-run.sh --sweep
work=$(mktemp -d "$src/.release.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$$ $(awk '{ print $22 }' /proc/$$/stat)" >"$work/owner"
out=$work/dist
mkdir -p "$out"
name=kelvara-$version
tree=$work/$name
homepage=()
[[ -z ${KELVARA_HOMEPAGE:-} ]] || homepage=(-DKELVARA_HOMEPAGE="$KELVARA_HOMEPAGE")

# The source: the commit's files alone, through a clone of its own, so that
# neither this tree's git configuration nor its attributes can change them
# (line ends, modes); owner root, every time the commit's, gzip without a
# name or time. The builds below work on this archive, unpacked.
git clone -q --no-local --no-checkout "$src" "$work/git"
GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null \
  git -C "$work/git" -c core.autocrlf=false -c core.eol=lf -c tar.umask=0022 \
  archive --format=tar --prefix="$name/" "$commit" | gzip -9n >"$work/$name.tar.gz"
tar -xzf "$work/$name.tar.gz" -C "$work"
! wants source || cp "$work/$name.tar.gz" "$out/"

# pack_deb BUILD-DIR: the Debian package of a build, into $out.
pack_deb() {
  local build=$1 pack
  pack=$work/pack-$(basename "$1")
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$pack" >&2
  local debs=("$pack"/*.deb)
  ((${#debs[@]} == 1)) || die "cpack made ${#debs[@]} packages in $pack"
  cp "${debs[0]}" "$out/"
}

# --- amd64 ------------------------------------------------------------------------

if wants amd64; then
  say "amd64: building"
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVARA_TESTS=OFF -DKELVARA_BENCHMARKS=OFF "${homepage[@]}" >&2
  cmake --build "$tree/build" >&2
  pack_deb "$tree/build"
fi

# --- arm64 ------------------------------------------------------------------------

if wants arm64; then
  say "arm64: building (scripts/cross-test.sh arm64 --build-only)"
  (cd "$tree" && scripts/cross-test.sh arm64 --build-only -DCMAKE_BUILD_TYPE=RelWithDebInfo "${homepage[@]}") >&2
  pack_deb "$tree/build-arm64"
fi

# --- Windows ----------------------------------------------------------------------

# windows_artifacts: the Windows build's archive and installer, from
# scripts/cross-test.sh windows in the unpacked source; both hold the same
# stripped programs.
windows_artifacts() {
  say "windows: building (scripts/cross-test.sh windows --build-only)"
  (cd "$tree" && scripts/cross-test.sh windows --build-only -DCMAKE_BUILD_TYPE=RelWithDebInfo) >&2
  local ext
  for ext in zip msi; do
    [[ -f $tree/build-windows/$name-windows-x86_64.$ext ]] || die "windows: no $name-windows-x86_64.$ext"
    cp "$tree/build-windows/$name-windows-x86_64.$ext" "$out/"
  done
}
! wants windows || windows_artifacts

# --- the web ----------------------------------------------------------------------

if wants web; then
  say "web: building (scripts/cross-test.sh web --build-only)"
  (cd "$tree" && scripts/cross-test.sh web --build-only) >&2
  [[ -f $tree/build-web/$name-web.zip ]] || die "web: no $name-web.zip"
  cp "$tree/build-web/$name-web.zip" "$out/"
fi

# --- the packages, before they are published --------------------------------------

# first_bytes N FILE COMMAND...: the first N bytes of a trailstep's output,
# which never ends by itself: head leaves, and the program ends on the
# broken pipe with its own code, 32 (141 for SIGPIPE); trailstep.exe under
# wine with 232 or 109, or 233 (ERROR_PIPE_NOT_CONNECTED), which is how wine
# reports a write to a Linux pipe whose reader has gone.
first_bytes() {
  local n=$1 file=$2 codes
  shift 2
  set +e
  "$@" </dev/null 2>/dev/null | head -c "$n" >"$file"
  codes=("${PIPESTATUS[@]}")
  set -e
  case ${codes[0]} in 0 | 32 | 141 | 109 | 232 | 233) ;; *) die "$*: exit ${codes[0]}" ;; esac
  (($(stat -c %s "$file") == n)) || die "$*: $(stat -c %s "$file") bytes, not $n"
}
expected=$work/expected.out
for x in 1 2 3; do printf '( 1.%d0000000000000E+0000, 0.00000000000000E+0000)\r\n' "$x"; done >"$expected"
lines=10000

for arch in amd64 arm64; do
  wants $arch || continue
  deb=$out/kelvara_${version}_$arch.deb
  [[ -f $deb ]] || die "no $(basename "$deb")"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || die "$(basename "$deb"): Architecture $(dpkg-deb -f "$deb" Architecture)"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || die "$(basename "$deb"): Version $(dpkg-deb -f "$deb" Version)"
  # dpkg-shlibdeps found the libraries of the package's own architecture.
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6 libqt6widgets6; do
    grep -Eq "(^|, )${lib//+/\\+}(t64)?( |,|$)" <<<"$depends" || die "$(basename "$deb"): Depends lacks $lib: $depends"
  done
  packaging/lintian-check.sh "$deb" >&2 || die "$(basename "$deb") fails lintian"
  root=$work/unpacked-$arch
  dpkg-deb -x "$deb" "$root"
  run=()
  if [[ $arch == arm64 ]]; then
    file -b "$root/usr/bin/trailstep" | grep -q 'ARM aarch64' || die "arm64 trailstep: $(file -b "$root/usr/bin/trailstep")"
    # qemu finds the arm64 C, C++, MPFR and Qt libraries where the arm64
    # loader looks, /usr/lib/aarch64-linux-gnu (multiarch).
    run=(qemu-aarch64)
  fi
  first_bytes $((51 * lines)) "$work/$arch.out" "${run[@]}" "$root/usr/bin/trailstep"
  cmp -s <(head -c 153 "$work/$arch.out") "$expected" ||
    die "$arch trailstep's first lines: $(head -c 153 "$work/$arch.out" | od -c | head -5)"
  set +e
  report=$(env -u DISPLAY -u WAYLAND_DISPLAY "${run[@]}" "$root/usr/bin/trailplot" 2>/dev/null)
  rc=$?
  set -e
  [[ $rc == 1 && $report == *"Could not connect to display." ]] ||
    die "$arch trailplot without a display: exit $rc, $report"
  say "$arch: lintian passes; trailstep's first lines right, trailplot loads its libraries"
done
if wants amd64 && wants arm64; then
  cmp -s "$work/amd64.out" "$work/arm64.out" || die "arm64 trailstep's lines differ from amd64's: $(cmp "$work/amd64.out" "$work/arm64.out")"
  say "arm64 under qemu: the first $lines trailstep lines equal amd64's"
fi

if wants windows; then
  zip=$out/$name-windows-x86_64.zip msi=$out/$name-windows-x86_64.msi
  mkdir -p "$work/win-zip" "$work/win-msi"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/win-zip"
  msiextract -C "$work/win-msi" "$msi" >/dev/null
  folder=$work/win-zip/$name-windows-x86_64
  [[ $(cd "$folder" && ls | tr '\n' ' ') == "LICENSE.txt README.txt trailplot.exe trailstep.exe " ]] ||
    die "windows: the archive holds $(cd "$work/win-zip" && find . -type f | sort | tr '\n' ' ')"
  for f in trailstep.exe trailplot.exe LICENSE.txt; do
    cmp -s "$folder/$f" "$work/win-msi/Kelvara/$f" || die "windows: $f differs between the archive and the installer"
  done
  summary=$(packaging/msi_reproducible.py --show "$msi")
  grep -qx "created: $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%dT%H:%M:%S')+00:00" <<<"$summary" ||
    die "windows: the installer's summary: $summary"
  # A wine prefix of its own, removed after it (cmake/wine-run.sh).
  first_bytes $((51 * lines)) "$work/windows.out" "$tree/cmake/wine-run.sh" "$folder/trailstep.exe"
  cmp -s <(head -c 153 "$work/windows.out") "$expected" ||
    die "windows trailstep.exe's first lines: $(head -c 153 "$work/windows.out" | od -c | head -5)"
  if wants amd64; then
    cmp -s "$work/amd64.out" "$work/windows.out" || die "trailstep.exe's lines differ from amd64's: $(cmp "$work/amd64.out" "$work/windows.out")"
  fi
  say "windows: archive and installer hold the same programs; trailstep.exe under wine gives the first $lines lines$(wants amd64 && echo " of amd64's")"
fi

if wants web; then
  mkdir -p "$work/web-zip"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$out/$name-web.zip" "$work/web-zip"
  folder=$work/web-zip/$name-web
  for f in index.html kelvara.js site.js trailplot.js console.html console.js trailstep.js service-worker.js \
    manifest.webmanifest LICENSE.txt; do
    [[ -f $folder/$f ]] || die "web: the archive lacks $f: $(cd "$work/web-zip" && find . -type f | sort | tr '\n' ' ')"
  done
  # Each program's script carries its module: "\0asm" in base64 begins it.
  for f in trailplot.js trailstep.js; do
    grep -q 'data:application/octet-stream;base64,AGFzbQ' "$folder/$f" || die "web: $f holds no WebAssembly module"
  done
  say "web: the archive holds the site ($(cd "$folder" && ls | tr '\n' ' '))"
fi

# --- dist/ ---------------------------------------------------------------------------

(cd "$out" && LC_ALL=C && files=(*) && sha256sum -- "${files[@]}" >"$work/SHA256SUMS")
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
# The old dist/ aside and the new one in its place, two renames on one file
# system that no interrupt parts (the run still ends with 130 after them).
(
  trap '' INT TERM
  [[ ! -e $src/dist ]] || mv "$src/dist" "$work/dist.old"
  mv "$out" "$src/dist"
)
say "dist/: $(($(wc -l <"$src/dist/SHA256SUMS"))) artifacts of commit ${commit:0:12}"
cat "$src/dist/SHA256SUMS"
