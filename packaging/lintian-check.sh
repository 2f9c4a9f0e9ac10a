#!/usr/bin/env bash
# Holds a Debian package of Kelvara to Debian's checker, whatever its
# architecture: lintian's informational tags may stay, nothing worse.
#   packaging/lintian-check.sh PACKAGE.deb
# Prints lintian's findings; exits 1 on an error or a warning.
#
# A package that names no home page (KELVARA_HOMEPAGE) draws one warning
# from AppStream 1.0 and later, url-homepage-missing, which lintian passes on
# as appstream-metadata-validation-failed; that one alone is let through
# (tests/packaging/test_package.sh makes sure, with AppStream's own
# validator, that it is the only thing AppStream finds).
set -euo pipefail
deb=${1:?usage: packaging/lintian-check.sh PACKAGE.deb}
report=$(mktemp)
trap 'rm -f "$report"' EXIT

allowed='^$'
[[ -n $(dpkg-deb -f "$deb" Homepage) ]] || allowed='^W: kelvara(:[a-z0-9]+)?: appstream-metadata-validation-failed '

set +e
lintian --pedantic --display-info --fail-on error "$deb" >"$report" 2>&1
rc=$?
set -e
grep -v '^running with root privileges' "$report" || true
if ((rc != 0)) || grep -E '^[EW]: ' "$report" | grep -Evq "$allowed"; then
  echo "lintian: $(basename "$deb"): an error or a warning (exit $rc)"
  exit 1
fi
