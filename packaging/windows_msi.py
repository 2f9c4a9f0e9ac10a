#!/usr/bin/env python3
"""Builds the Windows installer from its staged folder with wixl, the same
bytes from the same content:

- the programs are stripped into STAGE with SOURCE_DATE_EPOCH as their
  header time (strip stamps the time it runs otherwise);
- every staged file's time, which the installer's cabinet records, is
  SOURCE_DATE_EPOCH;
- the product code, which kelvara.wxs leaves to wixl (Id="*": a new one for
  every build), is a name-based UUID of the version and of every staged
  file's name and bytes: new whenever the content is, the same for the
  same content; the resolved source goes to STAGE/kelvara-build.wxs,
  kelvara.wxs stays as it was;
- wixl's random package code and clock times in the summary information
  are fixed by msi_reproducible.py.

SOURCE_DATE_EPOCH defaults as in windows_zip.py (the last commit's date,
else 1980-01-01). The strip tool is $STRIP, else x86_64-w64-mingw32-strip;
wixl is $WIXL, else wixl.

Usage: packaging/windows_msi.py STAGE OUT.msi PROGRAM.exe...
"""
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import uuid

sys.dont_write_bytecode = True  # nothing written into the source folder
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import msi_reproducible  # noqa: E402
import windows_zip  # noqa: E402

# Names the product codes of Kelvara's installers; fixed for good.
PRODUCT_NAMESPACE = uuid.UUID("b2d64c1f-0e7a-4f58-8c21-93a5d07e6b14")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    stage = pathlib.Path(sys.argv[1]).resolve()
    out = pathlib.Path(sys.argv[2]).resolve()
    programs = [pathlib.Path(p) for p in sys.argv[3:]]
    epoch = windows_zip.source_epoch()
    strip = os.environ.get("STRIP", "x86_64-w64-mingw32-strip")
    for program in programs:
        subprocess.run([strip, "--strip-debug", "-o", str(stage / program.name), str(program)], check=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))

    source = (stage / "kelvara.wxs").read_text()
    payload = sorted(p for p in stage.iterdir() if p.is_file() and p.suffix not in (".wxs", ".msi"))
    digest = hashlib.sha256(source.encode())
    for p in payload:
        os.utime(p, (epoch, epoch))
        digest.update(b"\0" + p.name.encode() + b"\0" + p.read_bytes())
    version = re.search(r'<Product [^>]*Version="([^"]+)"', source).group(1)
    product = str(uuid.uuid5(PRODUCT_NAMESPACE, f"{version} {digest.hexdigest()}")).upper()
    resolved, n = re.subn(r'(<Product\s+Id=)"\*"', rf'\1"{product}"', source)
    if n != 1:
        sys.exit('windows_msi.py: kelvara.wxs has no <Product Id="*" for the product code')
    (stage / "kelvara-build.wxs").write_text(resolved)

    partial = out.with_suffix(".msi.part")
    subprocess.run([os.environ.get("WIXL", "wixl"), "-a", "x64", "-o", str(partial), "kelvara-build.wxs"], cwd=stage, check=True)
    data = partial.read_bytes()
    zeroed = msi_reproducible.rewrite(data, epoch, msi_reproducible.ZERO_CODE)
    partial.write_bytes(msi_reproducible.rewrite(zeroed, epoch, msi_reproducible.package_code(zeroed)))
    partial.replace(out)
    print(f"{out.name}: product code {{{product}}}, {', '.join(p.name for p in payload)}")


if __name__ == "__main__":
    main()
