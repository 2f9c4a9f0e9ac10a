#!/usr/bin/env python3
"""Builds the Windows installer from its staged folder with wixl, the same
bytes from the same content:

- the programs are stripped into STAGE with SOURCE_DATE_EPOCH as their
  header time (strip stamps the time it runs otherwise);
- every staged file's time, which the installer's cabinet records, is
  SOURCE_DATE_EPOCH;
- the product code, which kelvara.wxs leaves to wixl (Id="*": a new one for
  every build), is a name-based UUID of the version, of every staged
  file's name and bytes and of the dialog tables: new whenever the content
  is, the same for the same content; the resolved source goes to
  STAGE/kelvara-build.wxs, kelvara.wxs stays as it was;
- the dialogs, which wixl 0.101 cannot build (it rejects <UI>), are tables
  written as IDT files in msi-ui/ and imported into wixl's database with
  msibuild -i: the licence page, the maintenance page (repair or remove),
  progress, and the last pages, with the user interface sequence that shows
  them; the licence control gets STAGE/LICENSE.txt as RTF;
- a build of the same version replaces an installed one rather than
  standing beside it: the upgrade row that wixl writes for older versions
  is made to take the same version too (wixl 0.101 has no
  AllowSameVersionUpgrades and ignores IncludeMaximum), so the product code
  may follow the content;
- wixl's random package code and clock times in the summary information
  are fixed by msi_reproducible.py.

SOURCE_DATE_EPOCH defaults as in windows_zip.py (the last commit's date,
else 1980-01-01). The strip tool is $STRIP, else x86_64-w64-mingw32-strip;
wixl is $WIXL, else wixl; msibuild and msiinfo are $MSIBUILD and $MSIINFO,
else found on the path. Without programs, the ones already in STAGE are
packed as they are.

Usage: packaging/windows_msi.py STAGE OUT.msi [PROGRAM.exe...]
"""
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import uuid

sys.dont_write_bytecode = True  # nothing written into the source folder
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import msi_reproducible  # noqa: E402
import windows_zip  # noqa: E402

# Names the product codes of Kelvara's installers; fixed for good.
PRODUCT_NAMESPACE = uuid.UUID("b2d64c1f-0e7a-4f58-8c21-93a5d07e6b14")
TABLES = HERE / "msi-ui"
# Upgrade table attributes (Windows Installer's msidbUpgradeAttributes...).
VERSION_MAX_INCLUSIVE = 0x200
ONLY_DETECT = 0x2


def licence_rtf(text):
    """Plain text as RTF on one line (an IDT field holds no line break):
    blank lines part paragraphs, other line breaks are spaces."""
    paragraphs = [" ".join(p.split()) for p in re.split(r"\r?\n\s*\r?\n", text.strip())]
    def escape(t):
        return "".join("\\" + c if c in "\\{}" else "\\u%d?" % ord(c) if ord(c) > 127 else c for c in t)
    return r"{\rtf1\ansi\deff0{\fonttbl{\f0 Tahoma;}}\fs16 " + r"\par\par ".join(map(escape, paragraphs)) + "}"


def same_version_replaces(upgrade_idt):
    """The Upgrade table exported by msiinfo with the row that finds older
    versions to remove taking the same version as well."""
    lines = upgrade_idt.split("\r\n") if "\r\n" in upgrade_idt else upgrade_idt.split("\n")
    columns = lines[0].split("\t")
    at_max, at_attributes = columns.index("VersionMax"), columns.index("Attributes")
    changed = 0
    for i in range(3, len(lines)):
        fields = lines[i].split("\t")
        if len(fields) != len(columns) or not fields[at_max] or int(fields[at_attributes]) & ONLY_DETECT:
            continue
        fields[at_attributes] = str(int(fields[at_attributes]) | VERSION_MAX_INCLUSIVE)
        lines[i] = "\t".join(fields)
        changed += 1
    if changed != 1:
        sys.exit("windows_msi.py: wixl wrote no single upgrade row for older versions")
    return "\r\n".join(line for line in lines if line) + "\r\n"


def add_tables(msi, stage):
    """Imports the dialog tables and the same-version upgrade row into MSI."""
    msibuild = os.environ.get("MSIBUILD", "msibuild")
    licence = licence_rtf((stage / "LICENSE.txt").read_text())
    with tempfile.TemporaryDirectory() as tmp:
        tables = []
        for idt in sorted(TABLES.glob("*.idt")):
            text = idt.read_bytes().decode("ascii").replace("@LICENCE_RTF@", licence)
            (pathlib.Path(tmp) / idt.name).write_bytes(text.encode("ascii"))
            tables.append(idt.name)
        upgrade = subprocess.run([os.environ.get("MSIINFO", "msiinfo"), "export", str(msi), "Upgrade"], check=True,
                                 stdout=subprocess.PIPE).stdout.decode("ascii")
        (pathlib.Path(tmp) / "Upgrade.idt").write_bytes(same_version_replaces(upgrade).encode("ascii"))
        for name in tables + ["Upgrade.idt"]:
            subprocess.run([msibuild, str(msi), "-i", name], cwd=tmp, check=True)


def main():
    if len(sys.argv) < 3:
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
    for idt in sorted(TABLES.glob("*.idt")):
        digest.update(b"\0" + idt.name.encode() + b"\0" + idt.read_bytes())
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
    add_tables(partial, stage)
    data = partial.read_bytes()
    zeroed = msi_reproducible.rewrite(data, epoch, msi_reproducible.ZERO_CODE)
    partial.write_bytes(msi_reproducible.rewrite(zeroed, epoch, msi_reproducible.package_code(zeroed)))
    partial.replace(out)
    print(f"{out.name}: product code {{{product}}}, {', '.join(p.name for p in payload)}")


if __name__ == "__main__":
    main()
