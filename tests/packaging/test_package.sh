#!/usr/bin/env bash
# Builds the Debian package from the install rules and holds it to Debian's
# checkers (lintian, appstreamcli, desktop-file-validate), checks what it
# carries against its sources, installs it with apt into a scratch root, runs
# and reads the installed programs and manual pages there, and removes it
# again. The host's own package database is only read, never changed.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

"$source_dir/scripts/deps.sh" >"$scratch/deps.log" 2>&1 || { cat "$scratch/deps.log"; fail "scripts/deps.sh failed"; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 ]] || fail "expected one package, got: ${debs[*]##*/}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "kelvara_${version}_amd64.deb" ]] || fail "package file name: $(basename "$deb")"

# A build that names no home page (KELVARA_HOMEPAGE) draws one warning from
# AppStream 1.0 and later, url-homepage-missing; the AppStream checks below
# make sure that it is the only one. lintian passes it on, and
# packaging/lintian-check.sh lets that one through and nothing else above
# the informational tags.
no_homepage='^$'
if [[ -z $(dpkg-deb -f "$deb" Homepage) ]]; then
  no_homepage='^ *W: [^ ]+: url-homepage-missing$'
fi
"$source_dir/packaging/lintian-check.sh" "$deb" || fail "lintian"

depends=$(dpkg-deb -f "$deb" Depends)
# The names alone, one a line; Debian 13 renamed some libraries for its
# 64-bit time_t (libqt6core6t64).
depends_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/')
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
  grep -Eqx "${lib//+/\\+}(t64)?" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done
description=$(dpkg-deb -f "$deb" Description)
for program in trailstep trailplot; do
  tail -n +2 <<<"$description" | grep -q "^ $program, the " || fail "extended description says nothing of $program"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"
for f in usr/bin/trailstep usr/bin/trailplot usr/share/doc/kelvara/copyright usr/share/doc/kelvara/changelog.gz \
         usr/share/man/man1/trailstep.1.gz usr/share/man/man1/trailplot.1.gz \
         usr/share/applications/trailplot.desktop usr/share/metainfo/invalid.kelvara.trailplot.metainfo.xml \
         usr/share/icons/hicolor/{32x32,48x48,256x256}/apps/trailplot.png usr/share/icons/hicolor/scalable/apps/trailplot.svg; do
  [[ -f "$root/$f" ]] || fail "missing from the package: $f"
done
for program in trailstep trailplot; do
  file -b "$root/usr/bin/$program" | grep -q ', stripped$' || fail "$program is not stripped: $(file -b "$root/usr/bin/$program")"
done

# Manual pages and changelog: gzip -9n (maximum compression flag, no name,
# no time stamp), holding exactly their sources.
for gz in man/man1/trailstep.1.gz:packaging/trailstep.1 man/man1/trailplot.1.gz:packaging/trailplot.1 \
          doc/kelvara/changelog.gz:packaging/changelog; do
  packed=$share/${gz%%:*}
  header=$(head -c 10 "$packed" | od -An -tu1 | tr -s ' ')
  [[ $header == " 31 139 8 0 0 0 0 0 2 3" ]] || fail "${gz%%:*} is not gzip -9n: header$header"
  cmp <(gzip -dc "$packed") "$source_dir/${gz#*:}" || fail "${gz%%:*} differs from ${gz#*:}"
done
[[ $(gzip -dc "$share/doc/kelvara/changelog.gz" | dpkg-parsechangelog -l - -S Version) == "$version" ]] ||
  fail "the changelog's latest entry is not version $version"

# The copyright file is machine-readable and carries the licence of LICENSE, word for word.
python3 - "$share/doc/kelvara/copyright" "$source_dir/LICENSE" <<'EOF' || fail "copyright file"
import sys
copyright, licence = (open(p, encoding="utf-8").read() for p in sys.argv[1:])
paragraphs = [dict(line.split(": ", 1) for line in p.splitlines() if line[:1] != " ")
              for p in copyright.strip().split("\n\n")]
assert paragraphs[0]["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", paragraphs[0]
files = paragraphs[1]
assert files["Files"] == "*" and files["License"] == "Expat", files
holder = licence.splitlines()[2]
assert holder == "Copyright (c) 2026 The Kelvara developers", holder
assert "Copyright (c) " + files["Copyright"] == holder, files["Copyright"]
body = copyright.split("License: Expat\n", 1)[1].splitlines()
text = "\n".join("" if line == " ." else line[1:] for line in body)
permission = licence[licence.index("Permission is hereby granted"):].strip()
assert text.strip() == permission, "the licence text differs from LICENSE"
EOF

desktop="$share/applications/trailplot.desktop"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[[ -z $report ]] || fail "desktop-file-validate: $report"
grep -qx 'Exec=trailplot' "$desktop"
grep -qx 'Icon=trailplot' "$desktop"

# AppStream: the validator passes tags it finds merely informational, such as
# a missing content rating, so the parts a software centre relies on are
# checked here as well.
metainfo="$share/metainfo/invalid.kelvara.trailplot.metainfo.xml"
for check in "validate --no-net --pedantic $metainfo" "validate-tree --no-net --pedantic $root"; do
  set +e
  # shellcheck disable=SC2086
  appstreamcli $check >"$scratch/appstream.txt" 2>&1
  rc=$?
  set -e
  cat "$scratch/appstream.txt"
  ! grep -E '^ *[EW]: ' "$scratch/appstream.txt" | grep -Evq "$no_homepage" ||
    fail "appstreamcli ${check%% *}: exit $rc"
  [[ $rc -eq 0 ]] || grep -Eq "$no_homepage" "$scratch/appstream.txt" || fail "appstreamcli ${check%% *}: exit $rc"
done
# A home page given at configure time goes into the metainfo, escaped, and
# AppStream then has nothing to warn of.
cmake -S "$source_dir" -B "$scratch/homepage" -DKELVARA_HOMEPAGE='https://example.org/kelvara?a=1&b=2' \
  -DKELVARA_TESTS=OFF -DKELVARA_BENCHMARKS=OFF >"$scratch/homepage.log" 2>&1 || { cat "$scratch/homepage.log"; fail "configure with a home page"; }
with_homepage="$scratch/homepage/packaging/invalid.kelvara.trailplot.metainfo.xml"
grep -qF '<url type="homepage">https://example.org/kelvara?a=1&amp;b=2</url>' "$with_homepage" ||
  fail "the configured home page is not in the metainfo"
appstreamcli validate --no-net --pedantic "$with_homepage" >"$scratch/appstream.txt" 2>&1 ||
  { cat "$scratch/appstream.txt"; fail "appstreamcli validate with a home page"; }
! grep -Eq '^ *[EW]: ' "$scratch/appstream.txt" || { cat "$scratch/appstream.txt"; fail "appstreamcli warns with a home page"; }
python3 - "$metainfo" "$root" "$version" <<'EOF' || fail "metainfo"
import os, sys
import xml.etree.ElementTree as ET
path, root, version = sys.argv[1:]
c = ET.parse(path).getroot()
assert c.tag == "component" and c.get("type") == "desktop-application", c.attrib
assert c.findtext("id") + ".metainfo.xml" == os.path.basename(path), c.findtext("id")
assert c.findtext("metadata_license") == "CC0-1.0" and c.findtext("project_license") == "MIT"
assert c.findtext("name") and c.findtext("summary") and len(c.findall("description/p")) >= 2
rating = c.find("content_rating")
assert rating is not None and rating.get("type") == "oars-1.1", "no OARS content rating"
launchables = [l.text for l in c.findall("launchable") if l.get("type") == "desktop-id"]
assert launchables == ["trailplot.desktop"], launchables
assert os.path.isfile(os.path.join(root, "usr/share/applications", launchables[0]))
binaries = sorted(b.text for b in c.findall("provides/binary"))
assert binaries == ["trailplot", "trailstep"], binaries
for b in binaries:
    assert os.access(os.path.join(root, "usr/bin", b), os.X_OK), b
releases = [r.get("version") for r in c.findall("releases/release")]
assert releases[:1] == [version], f"latest release {releases[:1]}, package {version}"
EOF

# Icons: every size shows the window's own 32x32 design pixel for pixel,
# as whole-pixel blocks; the SVG, rendered, gives the same pixels.
icons="$share/icons/hicolor"
same() { # same A B: both pictures hold the same pixels, transparency included
  local differ
  differ=$(compare -metric AE "$1" "$2" null: 2>&1) || true
  [[ $differ == 0 ]] || fail "$3: $differ pixels differ"
}
for size in 32 48 256; do
  [[ $(identify -format '%wx%h' "$icons/${size}x$size/apps/trailplot.png") == "${size}x$size" ]] ||
    fail "the ${size}x$size icon is $(identify -format '%wx%h' "$icons/${size}x$size/apps/trailplot.png")"
done
same "$source_dir/trailplot/MAINICON.xpm" "$icons/32x32/apps/trailplot.png" "32x32 icon against MAINICON.xpm"
convert "$source_dir/trailplot/MAINICON.xpm" -sample 800% "$scratch/x8.png"
same "$scratch/x8.png" "$icons/256x256/apps/trailplot.png" "256x256 icon against MAINICON.xpm times 8"
convert "$source_dir/trailplot/MAINICON.xpm" -background none -gravity center -extent 48x48 "$scratch/pad.png"
same "$scratch/pad.png" "$icons/48x48/apps/trailplot.png" "48x48 icon against MAINICON.xpm centred"
for size in 32 256; do
  rsvg-convert -w $size -h $size "$icons/scalable/apps/trailplot.svg" -o "$scratch/svg$size.png"
  same "$scratch/svg$size.png" "$icons/${size}x$size/apps/trailplot.png" "the SVG at $size against the PNG"
done

# apt installs the package into a root of its own: a copy of the host's
# package database (so the libraries count as there), apt's and dpkg's
# state, lock, cache and logs inside the scratch folder, and none of the
# host's apt configuration (its hooks would run on the host).
[[ $(id -u) -eq 0 ]] || fail "installing with apt needs root, as scripts/deps.sh does"
sysroot="$scratch/sysroot"
admin="$sysroot/var/lib/dpkg"
mkdir -p "$admin"/{info,updates,triggers} "$scratch"/apt/{parts,state,cache,log}
cp /var/lib/dpkg/status "$admin/status"
touch "$admin/available"
dpkg-query --admindir="$admin" -W -f='${binary:Package}\n' | while read -r p; do : >"$admin/info/$p.list"; done
cat >"$scratch/apt/apt.conf" <<EOF
Dir::Etc::main "/dev/null";
Dir::Etc::parts "$scratch/apt/parts";
Dir::State "$scratch/apt/state";
Dir::State::lists "/var/lib/apt/lists";
Dir::State::status "$admin/status";
Dir::Cache "$scratch/apt/cache";
Dir::Log "$scratch/apt/log";
DPkg::Options { "--root=$sysroot"; "--log=$scratch/apt/log/dpkg.log"; };
EOF
apt_in_root() {
  APT_CONFIG="$scratch/apt/apt.conf" DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log"; fail "apt-get $*"; }
}
apt_in_root install "$deb"
[[ $(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' kelvara) == "install ok installed $version" ]] ||
  fail "apt did not install kelvara $version"
dpkg-query --admindir="$admin" -L kelvara >"$scratch/owned"
for f in $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'); do
  [[ -f "$sysroot$f" ]] || fail "apt install left out $f"
  grep -qx "$f" "$scratch/owned" || fail "dpkg does not list $f as kelvara's"
done

for page in trailstep trailplot; do
  text=$(MANPAGER=cat MANWIDTH=200 man -M "$sysroot/usr/share/man" "$page" 2>&1) || fail "man $page: $text"
  [[ $(head -n 1 <<<"$text") == "${page^^}(1)"*"User Commands"*"${page^^}(1)" ]] || fail "man $page heading: $(head -n 1 <<<"$text")"
  grep -q "^ *$page - " <<<"$text" || fail "man $page has no NAME line"
done

# The installed console program: its first line, then 21 for a directory as input.
# (Free-running into a closed pipe, it ends with 32 once head has gone.)
first=$( ("$sysroot/usr/bin/trailstep" </dev/null || true) | head -c 51 | od -An -c | tr -s ' ')
[[ $first == *"( 1 . 1 0 0"*") \r \n" ]] || fail "first line: $first"
set +e
"$sysroot/usr/bin/trailstep" </ >/dev/null
rc=$?
set -e
[[ $rc -eq 21 ]] || fail "trailstep with a directory as input: exit $rc"

# The installed window program loads its libraries and reports a missing display.
set +e
report=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$sysroot/usr/bin/trailplot" 2>/dev/null)
rc=$?
set -e
[[ $rc -eq 1 ]] || fail "trailplot without a display: exit $rc"
[[ $report == "Exception EPlatformError in module trailplot at "*"."$'\n'"Could not connect to display." ]] ||
  fail "trailplot report: $report"

# Removing leaves nothing of it: the root holds only the package database again.
apt_in_root remove kelvara
[[ -z $(dpkg-query --admindir="$admin" -W -f='${Status}' kelvara 2>/dev/null | grep -v '^unknown ok not-installed$\|^deinstall ok not-installed$') ]] ||
  fail "kelvara is still known after removal: $(dpkg-query --admindir="$admin" -W -f='${Status}' kelvara)"
left=$(cd "$sysroot" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')
[[ -z $left ]] || fail "left behind after apt-get remove: $left"
echo "package ok: $(basename "$deb")"
