#!/usr/bin/env python3
"""The Windows installer under wine, in a prefix of its own: msiexec /i
/qn puts both programs and the licence into Program Files\\Kelvara, a
Start-menu shortcut that points at trailplot.exe, and an Apps & features
entry with name, version and publisher; a newer version built with the same
upgrade code replaces it (one entry, the new version); msiexec /x /qn
leaves no file, no shortcut and no registry key behind.

Wine 8 puts a per-machine shortcut in the installing user's Start menu
rather than the common one; either counts, but exactly one must be there.

Files: $MSI (CTest sets it) and $MSI_SOURCE, the installer's staged source
(kelvara.wxs beside its files), from which the newer version is built.
"""

import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "pyutil"))
import suite_main  # noqa: E402
from wineprefix import Prefix  # noqa: E402

MSI = os.environ.get("MSI", "")
MSI_SOURCE = os.environ.get("MSI_SOURCE", "")
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def shortcut_target(data):
    """The target path and working folder of a shell link (.lnk)."""
    flags = struct.unpack_from("<I", data, 20)[0]
    pos, found = 76, {}
    if flags & 0x1:  # a target ID list
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x2:  # link info: the local base path
        size, _, _, _, base = struct.unpack_from("<IIIII", data, pos)
        found["target"] = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")
        pos += size
    wide = 2 if flags & 0x80 else 1
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
        if flags & bit:
            n = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            found[name] = data[pos:pos + n * wide].decode("utf-16-le" if wide == 2 else "latin-1").rstrip("\0")
            pos += n * wide
    return found


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not MSI or not os.path.isfile(MSI):
            raise AssertionError("no installer at %r" % MSI)
        cls.prefix = Prefix(None)
        cls.drive = pathlib.Path(cls.prefix.env["WINEPREFIX"]) / "drive_c"

    @classmethod
    def tearDownClass(cls):
        cls.prefix.end()

    def files(self):
        return {str(p.relative_to(self.drive)) for p in self.drive.rglob("*")}

    def msiexec(self, *args):
        deadline = time.monotonic() + 30
        # The installer service may still be finishing after the msiexec
        # that asked it has returned.
        while self.prefix.processes("msiexec") and time.monotonic() < deadline:
            time.sleep(0.1)
        log = pathlib.Path(self.prefix.dir) / "msiexec.log"
        r = self.prefix.run("msiexec", *args, "/l*", "Z:" + str(log).replace("/", "\\"))
        text = ""
        if log.exists():
            data = log.read_bytes()
            text = data.decode("utf-16", "replace") if data[:2] == b"\xff\xfe" else data.decode("latin-1")
        self.assertEqual(r.returncode, 0, "msiexec %s: %r\n%s" % (" ".join(args), r, text[-3000:]))

    def entries(self):
        """The Apps & features entries called Kelvara: key -> values."""
        r = self.prefix.run("reg.exe", "query", UNINSTALL, "/s")
        found, key = {}, None
        for line in r.stdout.splitlines():
            if line.startswith("HKEY_"):
                key = line.strip()
                found[key] = {}
            elif key and line.strip():
                parts = line.strip().split(None, 2)
                found[key][parts[0]] = parts[2] if len(parts) > 2 else ""
        return {k: v for k, v in found.items() if v.get("DisplayName") == "Kelvara"}

    def shortcuts(self):
        return [p for p in self.drive.rglob("Kelvara.lnk") if "Start Menu" in str(p)]

    def newer_installer(self, folder):
        """The same installer at the next patch version: the product code new,
        the upgrade code the same."""
        source = pathlib.Path(MSI_SOURCE)
        work = pathlib.Path(folder) / "src"
        shutil.copytree(source, work)
        wxs = (work / "kelvara.wxs").read_text()
        version = re.search(r'<Product [^>]*Version="([0-9.]+)"', wxs).group(1)
        parts = version.split(".")
        newer = ".".join(parts[:-1] + [str(int(parts[-1]) + 1)])
        (work / "kelvara.wxs").write_text(wxs.replace('Version="%s"' % version, 'Version="%s"' % newer, 1))
        out = pathlib.Path(folder) / "newer.msi"
        subprocess.run(["wixl", "-a", "x64", "-o", str(out), "kelvara.wxs"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        return version, newer, out

    def test_install_upgrade_and_uninstall(self):
        before = self.files()
        self.assertEqual(self.entries(), {})
        self.msiexec("/i", "Z:" + MSI.replace("/", "\\"), "/qn")

        folder = self.drive / "Program Files" / "Kelvara"
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["LICENSE.txt", "trailplot.exe", "trailstep.exe"])
        self.assertTrue((folder / "LICENSE.txt").read_bytes().startswith(b"MIT License") or
                        b"Permission is hereby granted" in (folder / "LICENSE.txt").read_bytes())
        links = self.shortcuts()
        self.assertEqual(len(links), 1, links)
        link = shortcut_target(links[0].read_bytes())
        self.assertEqual(link.get("target"), r"C:\Program Files\Kelvara\trailplot.exe")
        self.assertEqual(link.get("workdir", "").rstrip("\\"), r"C:\Program Files\Kelvara")
        entries = self.entries()
        self.assertEqual(len(entries), 1, entries)
        entry = next(iter(entries.values()))
        with tempfile.TemporaryDirectory() as tmp:
            version, newer, newer_msi = self.newer_installer(tmp)
            self.assertEqual(entry.get("DisplayVersion"), version)
            self.assertEqual(entry.get("Publisher"), "Kelvara developers")
            self.assertIn("MsiExec.exe /X", entry.get("UninstallString", ""))

            # A newer version takes the older one's place.
            self.msiexec("/i", "Z:" + str(newer_msi).replace("/", "\\"), "/qn")
            entries = self.entries()
            self.assertEqual([e.get("DisplayVersion") for e in entries.values()], [newer])
            self.assertEqual(len(self.shortcuts()), 1)
            self.assertTrue((folder / "trailplot.exe").is_file())

            self.msiexec("/x", "Z:" + str(newer_msi).replace("/", "\\"), "/qn")
        self.assertEqual(self.entries(), {})
        self.assertEqual(self.shortcuts(), [])
        self.assertNotEqual(self.prefix.run("reg.exe", "query", r"HKLM\Software\Kelvara").returncode, 0)
        # The Windows Installer's own cache folder stays, empty.
        left = sorted(self.files() - before)
        installer = self.drive / "windows" / "Installer"
        if "windows/Installer" in left and not any(installer.iterdir()):
            left.remove("windows/Installer")
        self.assertEqual(left, [], "left behind")


if __name__ == "__main__":
    suite_main.main()
