#!/usr/bin/env bash
# Builds the Debian package from the install rules, unpacks it into a
# scratch root and runs the installed programs once.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/kelvara_*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6; do
  [[ $depends == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; exit 1; }
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/trailstep usr/bin/trailplot usr/share/man/man1/trailstep.1 usr/share/man/man1/trailplot.1 \
         usr/share/applications/trailplot.desktop usr/share/icons/hicolor/32x32/apps/trailplot.png; do
  [[ -e "$root/$f" ]] || { echo "missing from the package: $f"; exit 1; }
done
grep -qx 'Exec=trailplot' "$root/usr/share/applications/trailplot.desktop"
grep -qx 'Icon=trailplot' "$root/usr/share/applications/trailplot.desktop"
for page in trailstep trailplot; do
  head -n 1 "$root/usr/share/man/man1/$page.1" | grep -q "^\.TH ${page^^} 1 "
done

# The installed console program: its first line, then 21 for a directory as input.
# (Free-running into a closed pipe, it ends with 32 once head has gone.)
first=$( ("$root/usr/bin/trailstep" </dev/null || true) | head -c 51 | od -An -c | tr -s ' ')
[[ $first == *"( 1 . 1 0 0"*") \r \n" ]] || { echo "first line: $first"; exit 1; }
set +e
"$root/usr/bin/trailstep" </ >/dev/null
rc=$?
set -e
[[ $rc -eq 21 ]] || { echo "trailstep with a directory as input: exit $rc"; exit 1; }

# The installed window program loads its libraries and reports a missing display.
set +e
report=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/trailplot" 2>/dev/null)
rc=$?
set -e
[[ $rc -eq 1 ]] || { echo "trailplot without a display: exit $rc"; exit 1; }
[[ $report == "Exception EPlatformError in module trailplot at "*"."$'\n'"Could not connect to display." ]] ||
  { echo "trailplot report: $report"; exit 1; }
echo "package ok: $(basename "$deb")"
