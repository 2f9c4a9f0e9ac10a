#!/usr/bin/env python3
"""The Windows installer under wine, in an X server and a prefix of their
own.

- Its tables hold the dialogs: the licence page first, the maintenance
  page (repair, remove), progress and the last pages, each reached by the
  user interface sequence, every control and event where it belongs.
- msiexec /i /qn shows no window and needs no key: it puts both programs
  and the licence into Program Files\\Kelvara, a Start-menu shortcut that
  points at trailplot.exe, and an Apps & features entry with name, version
  and publisher; a newer version built with the same upgrade code replaces
  it (one entry, the new version); msiexec /x /qn leaves no file, no
  shortcut and no registry key behind.
- A build of the same version with other content (another product code)
  replaces the installed one: one entry, the second's files; removing it
  leaves nothing.
- Without /qn, clicked through with real key presses (xdotool): the
  licence page's Install stays disabled until the licence is accepted,
  then the last page says it is installed; run again, the maintenance page
  repairs a deleted file, and then removes it all; msiexec /x (Apps &
  features' Uninstall) shows progress and the last page, and nothing is
  left.

What is on a page comes from winprobe, a Windows program of ours. Wine 8
puts a per-machine shortcut in the installing user's Start menu rather than
the common one; either counts, but exactly one must be there.

Files: $MSI and $WINPROBE (CTest sets them) and $MSI_SOURCE, the
installer's staged source (kelvara.wxs beside its files), from which the
other builds are made with packaging/windows_msi.py.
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
sys.path.insert(0, str(HERE.parent / "x11"))
import suite_main  # noqa: E402
import xsession  # noqa: E402
from wineprefix import close_session, open_session  # noqa: E402

MSI = os.environ.get("MSI", "")
MSI_SOURCE = os.environ.get("MSI_SOURCE", "")
WINPROBE = os.environ.get("WINPROBE") or str(HERE.parents[1] / "build-windows" / "tests" / "winprobe.exe")
WINDOWS_MSI = HERE.parents[1] / "packaging" / "windows_msi.py"
LICENCE = HERE.parents[1] / "LICENSE"
TIMEOUT = 60.0  # longest wait for one msiexec run or one page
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


def table(msi, name):
    """The rows of one table of MSI as dictionaries, by msiinfo."""
    lines = subprocess.run(["msiinfo", "export", str(msi), name], stdout=subprocess.PIPE, check=True,
                           timeout=TIMEOUT).stdout.decode().replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def prop(msi, name):
    return next(p["Value"] for p in table(msi, "Property") if p["Property"] == name)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def build(folder, version=None, change=None):
    """An installer built from the staged source as the build makes it, at
    VERSION (the same when None); CHANGE(stage) may alter the staged files
    first. Returns the MSI and its stage."""
    stage = pathlib.Path(folder) / "stage"
    shutil.copytree(MSI_SOURCE, stage)
    if version:
        wxs = (stage / "kelvara.wxs").read_text()
        old = re.search(r'<Product [^>]*Version="([0-9.]+)"', wxs).group(1)
        (stage / "kelvara.wxs").write_text(wxs.replace('Version="%s"' % old, 'Version="%s"' % version, 1))
    if change:
        change(stage)
    out = pathlib.Path(folder) / "kelvara.msi"
    subprocess.run([sys.executable, str(WINDOWS_MSI), str(stage), str(out)], check=True, stdout=subprocess.DEVNULL,
                   timeout=120)
    return out, stage


SESSION = {}


def setUpModule():
    if not MSI or not os.path.isfile(MSI):
        raise AssertionError("no installer at %r" % MSI)
    for tool in ("Xvfb", "xdotool", "msiinfo"):
        if not shutil.which(tool):
            raise AssertionError("%s is missing (scripts/deps.sh installs it)" % tool)
    open_session(SESSION, xsession.XServer(timeout=20))


def tearDownModule():
    close_session(SESSION)


class TablesTest(unittest.TestCase):
    def test_tables_hold_the_dialogs(self):
        dialogs = {d["Dialog"]: d for d in table(MSI, "Dialog")}
        self.assertEqual(set(dialogs), {"LicenceDlg", "MaintenanceDlg", "ProgressDlg", "ExitDlg", "UserExitDlg",
                                        "FatalErrorDlg"})
        controls = {(c["Dialog_"], c["Control"]): c for c in table(MSI, "Control")}
        for name, d in dialogs.items():
            for column in ("Control_First", "Control_Default", "Control_Cancel"):
                with self.subTest(dialog=name, column=column):
                    self.assertIn((name, d[column]), controls)
        for event in table(MSI, "ControlEvent"):
            self.assertIn((event["Dialog_"], event["Control_"]), controls, event)
        for condition in table(MSI, "ControlCondition"):
            self.assertIn((condition["Dialog_"], condition["Control_"]), controls, condition)
        # Each page where the sequence shows it: (dialog, condition, after,
        # before). The maintenance page sets REMOVE or REINSTALL, which the
        # costing reads, as a command line would; the licence page names
        # the folder the costing has chosen; progress is modeless, so the
        # work goes on under it.
        sequence = {a["Action"]: (a["Condition"], int(a["Sequence"])) for a in table(MSI, "InstallUISequence")}
        for name, condition, after, before in (
                ("MaintenanceDlg", "Installed AND NOT RESUME AND NOT REMOVE AND NOT REINSTALL", "LaunchConditions",
                 "CostInitialize"),
                ("LicenceDlg", "NOT Installed", "CostFinalize", "ExecuteAction"),
                ("ProgressDlg", "", "LicenceDlg", "ExecuteAction"),
                ("ExitDlg", "", -1, None), ("UserExitDlg", "", -2, None), ("FatalErrorDlg", "", -3, None)):
            with self.subTest(dialog=name):
                self.assertEqual(sequence[name][0], condition)
                if before:
                    self.assertTrue(sequence[after][1] < sequence[name][1] < sequence[before][1], sequence[name])
                else:
                    self.assertEqual(sequence[name][1], after)
        self.assertEqual(int(dialogs["ProgressDlg"]["Attributes"]) & 2, 0, "the progress page is modeless")
        for name in set(dialogs) - {"ProgressDlg"}:
            self.assertEqual(int(dialogs[name]["Attributes"]) & 3, 3, name)
        # The licence page shows the licence, and Install waits for it.
        licence = controls[("LicenceDlg", "Licence")]
        self.assertEqual(licence["Type"], "ScrollableText")
        self.assertTrue(licence["Text"].startswith("{\\rtf1"))
        for line in LICENCE.read_text().splitlines():
            if line.strip():
                self.assertIn(" ".join(line.split()[:4]), licence["Text"])
        conditions = {(c["Control_"], c["Action"]): c["Condition"] for c in table(MSI, "ControlCondition")
                      if c["Dialog_"] == "LicenceDlg"}
        self.assertEqual(conditions[("Install", "Disable")], 'LicenceAccepted <> "1"')
        # The same version is replaced, newer ones are not.
        upgrade = {u["ActionProperty"]: u for u in table(MSI, "Upgrade")}
        self.assertEqual(int(upgrade["WIX_UPGRADE_DETECTED"]["Attributes"]) & 0x202, 0x200)
        self.assertEqual(int(upgrade["WIX_DOWNGRADE_DETECTED"]["Attributes"]) & 0x102, 0x2)

    def test_same_content_same_bytes(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            self.assertEqual(build(a)[0].read_bytes(), build(b)[0].read_bytes())


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.server, self.prefix = SESSION["server"], SESSION["prefix"]
        self.drive = pathlib.Path(self.prefix.env["WINEPREFIX"]) / "drive_c"
        self.folder = self.drive / "Program Files" / "Kelvara"
        self.before = self.files()
        self.assertEqual(self.entries(), {})
        self.addCleanup(self.remove_left)

    def remove_left(self):
        """What a failed test left installed goes, so the next starts clean."""
        for key in self.entries():
            self.wait_for_installer()
            self.prefix.run("msiexec", "/x", key.rsplit("\\", 1)[1], "/qn")

    def files(self):
        return {str(p.relative_to(self.drive)) for p in self.drive.rglob("*")}

    def wait_for_installer(self):
        # The installer service may still be finishing after the msiexec
        # that asked it has returned.
        deadline = time.monotonic() + 30
        while self.prefix.processes("msiexec") and time.monotonic() < deadline:
            time.sleep(0.1)

    def log(self):
        log = pathlib.Path(self.prefix.dir) / "msiexec.log"
        if not log.exists():
            return ""
        data = log.read_bytes()
        return data.decode("utf-16", "replace") if data[:2] == b"\xff\xfe" else data.decode("latin-1")

    def start(self, *args):
        self.wait_for_installer()
        log = pathlib.Path(self.prefix.dir) / "msiexec.log"
        if log.exists():
            log.unlink()
        out = tempfile.TemporaryFile()
        proc = subprocess.Popen([self.prefix.wine, "msiexec", *args, "/l*", windows_path(log)], env=self.prefix.env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.addCleanup(out.close)
        return proc

    def ended(self, proc, args):
        try:
            rc = proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("msiexec %s still runs:\n%s" % (" ".join(args), self.log()[-3000:]))
        self.assertEqual(rc, 0, "msiexec %s:\n%s" % (" ".join(args), self.log()[-3000:]))

    def setup_windows(self):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Setup"], env=self.server.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              timeout=TIMEOUT).stdout.split()

    def quietly(self, *args):
        """msiexec ARGS /qn: it must end by itself, no key pressed, and no
        window of it may show meanwhile."""
        args = args + ("/qn",)
        proc = self.start(*args)
        while proc.poll() is None:
            self.assertEqual(self.setup_windows(), [], "msiexec %s shows a window" % " ".join(args))
            time.sleep(0.1)
        self.ended(proc, args)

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

    def assertInstalled(self, stage):
        """The files and the one shortcut and entry of the build staged in STAGE."""
        names = ["LICENSE.txt", "trailplot.exe", "trailstep.exe"]
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), names)
        for name in names:
            self.assertEqual((self.folder / name).read_bytes(), (pathlib.Path(stage) / name).read_bytes(), name)
        links = self.shortcuts()
        self.assertEqual(len(links), 1, links)
        link = shortcut_target(links[0].read_bytes())
        self.assertEqual(link.get("target"), r"C:\Program Files\Kelvara\trailplot.exe")
        self.assertEqual(link.get("workdir", "").rstrip("\\"), r"C:\Program Files\Kelvara")
        entries = self.entries()
        self.assertEqual(len(entries), 1, entries)
        return next(iter(entries.items()))

    def assertNothingLeft(self):
        self.assertEqual(self.entries(), {})
        self.assertEqual(self.shortcuts(), [])
        self.assertNotEqual(self.prefix.run("reg.exe", "query", r"HKLM\Software\Kelvara").returncode, 0)
        # The Windows Installer's own cache folder stays, empty.
        left = sorted(self.files() - self.before)
        installer = self.drive / "windows" / "Installer"
        if "windows/Installer" in left and not any(installer.iterdir()):
            left.remove("windows/Installer")
        self.assertEqual(left, [], "left behind")


class QuietTest(InstallerTest):
    def test_install_upgrade_and_uninstall(self):
        self.quietly("/i", windows_path(MSI))
        key, entry = self.assertInstalled(MSI_SOURCE)
        self.assertIn(prop(MSI, "ProductCode"), key)
        self.assertTrue((self.folder / "LICENSE.txt").read_bytes().startswith(b"MIT License"))
        with tempfile.TemporaryDirectory() as tmp:
            version = entry.get("DisplayVersion")
            parts = version.split(".")
            newer = ".".join(parts[:-1] + [str(int(parts[-1]) + 1)])
            newer_msi, stage = build(tmp, version=newer)
            self.assertEqual(entry.get("Publisher"), "Kelvara developers")
            # Modify is offered, so Windows Installer names the maintenance
            # run (/I) for Uninstall too; Apps & features removes an MSI
            # product through the Windows Installer itself.
            for value in ("UninstallString", "ModifyPath"):
                self.assertEqual(entry.get(value), "MsiExec.exe /I" + prop(MSI, "ProductCode"), value)
            self.assertNotIn("NoModify", entry)

            # A newer version takes the older one's place.
            self.quietly("/i", windows_path(newer_msi))
            _, entry = self.assertInstalled(stage)
            self.assertEqual(entry.get("DisplayVersion"), newer)

            self.quietly("/x", windows_path(newer_msi))
        self.assertNothingLeft()

    def test_same_version_other_content_replaces(self):
        def other(stage):
            with open(stage / "LICENSE.txt", "ab") as f:
                f.write(b"\r\nA rebuild with other content.\r\n")
            with open(stage / "trailplot.exe", "ab") as f:
                f.write(b"\0" * 512)  # past the image's sections: the program is the same

        with tempfile.TemporaryDirectory() as tmp:
            second, stage = build(tmp, change=other)
            self.assertNotEqual(prop(second, "ProductCode"), prop(MSI, "ProductCode"))
            self.quietly("/i", windows_path(MSI))
            self.quietly("/i", windows_path(second))
            key, _ = self.assertInstalled(stage)
            self.assertIn(prop(second, "ProductCode"), key)
            self.quietly("/x", windows_path(second))
        self.assertNothingLeft()


TITLE = "Kelvara %s Setup"


class DialogTest(InstallerTest):
    """Without /qn, as a user double-clicks the installer and uses Apps &
    features' Modify and Uninstall."""

    def page(self, title, *wanted):
        """The controls of the installer's page once every text of WANTED is
        on it: (class, enabled, text) tuples."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            r = self.prefix.run(WINPROBE, "page", title)
            controls = [tuple(line.split(" ", 3)[1:]) for line in r.stdout.splitlines() if line.startswith("control ")]
            texts = {c[2] for c in controls if len(c) == 3}
            if all(w in texts for w in wanted):
                return controls
            if time.monotonic() > deadline:
                self.fail("no page with %r; shown: %r\n%s" % (wanted, controls, self.log()[-2000:]))
            time.sleep(0.2)

    def assertLastPage(self, title, text):
        # Waited for until its text is there too: the page's controls are
        # made one after another, the Finish button before the text.
        self.assertIn(("Static", "1", text), self.page(title, "&Finish", text))

    def press(self, title, *keys):
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                             env=self.server.env, stdout=subprocess.PIPE, text=True, timeout=TIMEOUT).stdout.split()
        self.assertEqual(len(ids), 1, "the installer's windows: %r" % ids)
        xsession.focus(self.server.env, ids[0], TIMEOUT)
        subprocess.run(["xdotool", "key", "--delay", "60", *keys], env=self.server.env, check=True, timeout=TIMEOUT)

    def test_install_repair_and_remove_with_key_presses(self):
        version = prop(MSI, "ProductVersion")
        title = TITLE % version
        args = ("/i", windows_path(MSI))
        proc = self.start(*args)
        controls = self.page(title, "&Install", "I &accept the terms of the licence")
        self.assertIn(("Button", "0", "&Install"), controls, "Install before the licence is accepted")
        self.assertIn("RichEdit20W", [c[0] for c in controls], "the licence")
        self.press(title, "alt+a")
        self.assertIn(("Button", "1", "&Install"), self.page(title, "&Install"))
        self.press(title, "alt+i")
        self.assertLastPage(title, "Kelvara %s is installed" % version)
        self.press(title, "Return")
        self.ended(proc, args)
        self.assertInstalled(MSI_SOURCE)

        # Modify: the maintenance page; Repair puts a deleted file back.
        (self.folder / "trailstep.exe").unlink()
        proc = self.start(*args)
        self.page(title, "&Repair", "Re&move")
        self.press(title, "alt+r")
        self.assertLastPage(title, "Kelvara has been repaired")
        self.press(title, "Return")
        self.ended(proc, args)
        self.assertInstalled(MSI_SOURCE)

        # Modify again: Remove.
        proc = self.start(*args)
        self.page(title, "&Repair", "Re&move")
        self.press(title, "alt+m")
        self.assertLastPage(title, "Kelvara has been removed")
        self.press(title, "Return")
        self.ended(proc, args)
        self.assertNothingLeft()

        # Uninstall (msiexec /x, as Apps & features asks for it): no first
        # page, progress, then the last page.
        self.quietly(*args)
        args = ("/x", windows_path(MSI))
        proc = self.start(*args)
        self.assertLastPage(title, "Kelvara has been removed")
        self.press(title, "Return")
        self.ended(proc, args)
        self.assertNothingLeft()


if __name__ == "__main__":
    suite_main.main()
