#!/usr/bin/env python3
"""Writes BUILD_DIR/kelvara-VERSION-windows-x86_64.zip, the Windows build's
archive: the programs of BUILD_DIR/bin (stripped of their debugging
information; the unstripped ones stay in bin/), LICENSE.txt and README.txt,
text with CR LF line ends, in one folder kelvara-VERSION-windows-x86_64/.

The same inputs give the same bytes: entries in name order, every time
stamp SOURCE_DATE_EPOCH (else the last commit's date, else 1980-01-01),
the programs' header time too, fixed permissions, no extra fields. VERSION is the CMake project's version
(CMakeCache.txt). The strip tool is $STRIP, else x86_64-w64-mingw32-strip.

Usage: packaging/windows_zip.py BUILD_DIR
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]


def project_version(build):
    cache = (build / "CMakeCache.txt").read_text()
    m = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", cache, re.M)
    if not m:
        sys.exit(f"windows_zip.py: no project version in {build / 'CMakeCache.txt'}")
    return m.group(1)


def source_epoch():
    """SOURCE_DATE_EPOCH, else the last commit's date, else 1980-01-01."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        try:
            epoch = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                                   capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            epoch = ""
    return max(int(epoch), 315532800) if epoch else 315532800


def zip_time(epoch):
    return time.gmtime(epoch)[:6]


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    build = pathlib.Path(sys.argv[1]).resolve()
    version = project_version(build)
    name = f"kelvara-{version}-windows-x86_64"
    strip = os.environ.get("STRIP", "x86_64-w64-mingw32-strip")
    epoch = source_epoch()

    entries = {}
    with tempfile.TemporaryDirectory() as tmp:
        for exe in sorted((build / "bin").glob("*.exe")):
            out = pathlib.Path(tmp) / exe.name
            # strip writes a time into the image header: the archive's own.
            subprocess.run([strip, "--strip-debug", "-o", str(out), str(exe)], check=True,
                           env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
            entries[exe.name] = (out.read_bytes(), 0o755)
    if not entries:
        sys.exit(f"windows_zip.py: no program in {build / 'bin'}")
    readme = (ROOT / "packaging" / "README-windows.txt").read_text().replace("@VERSION@", version)
    entries["README.txt"] = (crlf(readme), 0o644)
    entries["LICENSE.txt"] = (crlf((ROOT / "LICENSE").read_text()), 0o644)

    write_zip(build / f"{name}.zip", name, entries, epoch)


def write_zip(target, folder, entries, epoch):
    """The archive of entries ({name: (bytes, mode)}) in one folder, in name
    order, every time stamp epoch's; written whole or not at all."""
    when = zip_time(epoch)
    partial = target.with_suffix(".zip.part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for entry in sorted(entries):
            data, mode = entries[entry]
            info = zipfile.ZipInfo(f"{folder}/{entry}", date_time=when)
            info.create_system = 3  # the permissions below are Unix's
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    partial.replace(target)
    print(f"{target.relative_to(pathlib.Path.cwd()) if target.is_relative_to(pathlib.Path.cwd()) else target}: "
          + ", ".join(sorted(entries)))


if __name__ == "__main__":
    main()
