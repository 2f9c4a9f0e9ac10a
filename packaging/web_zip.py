#!/usr/bin/env python3
"""Writes BUILD_DIR/kelvara-VERSION-web.zip, the web build's archive: the
site, every file of BUILD_DIR/site (the pages, their scripts with the
modules inside, the manifest, its icons and the service worker), and
LICENSE.txt, in one folder kelvara-VERSION-web/ that any static web server
serves as it is, and whose pages open as files too.

The same inputs give the same bytes, as windows_zip.py's archive: entries
in name order, every time stamp SOURCE_DATE_EPOCH (else the last commit's
date), fixed permissions, no extra fields.

Usage: packaging/web_zip.py BUILD_DIR
"""
import pathlib
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import windows_zip  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    build = pathlib.Path(sys.argv[1]).resolve()
    name = f"kelvara-{windows_zip.project_version(build)}-web"
    entries = {f.name: (f.read_bytes(), 0o644) for f in sorted((build / "site").iterdir()) if f.is_file()}
    if "index.html" not in entries:
        sys.exit(f"web_zip.py: no site in {build / 'site'}")
    entries["LICENSE.txt"] = ((windows_zip.ROOT / "LICENSE").read_bytes(), 0o644)
    windows_zip.write_zip(build / f"{name}.zip", name, entries, windows_zip.source_epoch())


if __name__ == "__main__":
    main()
