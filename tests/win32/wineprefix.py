"""A throwaway wine prefix for the Windows tests that cannot share the test
run's (cmake/wine-run.sh): the window tests need one whose services started
with their display, the installer tests one of their own to install into.
It is made like the run's: wine's messages off, mono, gecko and the menu
builder off, HOME inside it, the crash debugger off, the services started
with their streams on /dev/null (started later by a test, they would keep
its pipes open); wine draws the window frames itself (X11 Driver
Managed=N), so a message box's OK returns at once without a window manager.
"""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

TIMEOUT = 20.0
WINE_RUN = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "wine-run.sh"


def loader():
    for c in (os.environ.get("KELVARA_WINE"), "/usr/lib/wine/wine64", "/usr/lib/wine/wine"):
        if c and os.access(c, os.X_OK):
            return c
    return shutil.which("wine64") or shutil.which("wine")


def wineserver(wine):
    for c in (os.path.join(os.path.dirname(wine), "wineserver64"), os.path.join(os.path.dirname(wine), "wineserver"),
              "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"):
        if os.access(c, os.X_OK):
            return c
    return shutil.which("wineserver")


def open_session(session, server):
    """One X server and a prefix on its display for a module's tests, as
    session["server"] and session["prefix"]; the server is stopped again
    when the prefix cannot be made."""
    session["server"] = server
    try:
        session["prefix"] = Prefix(server.display)
    except BaseException:
        session.pop("server").stop()
        raise


def close_session(session):
    if "prefix" in session:
        session.pop("prefix").end()
    if "server" in session:
        session.pop("server").stop()


class Prefix:
    """A throwaway wine prefix; display None makes one with no display.
    Without frames_by_wine, wine's default: with no window manager, a
    window's X window is its client area alone."""

    def __init__(self, display, frames_by_wine=True):
        self.wine = loader()
        self.server = wineserver(self.wine)
        if not self.wine or not self.server:
            raise unittest.SkipTest("no wine loader or wineserver")
        # A run killed hard leaves its prefix behind: each names the process
        # that made it, and wine-run.sh --sweep removes those whose process
        # is gone (their wineserver too).
        subprocess.run([str(WINE_RUN), "--sweep"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120)
        self.dir = tempfile.mkdtemp(prefix="kelvara-wine-gui.")
        with open("/proc/self/stat") as f:
            started = f.read().rsplit(")", 1)[1].split()[19]
        with open(os.path.join(self.dir, "owner"), "w") as f:
            f.write("%d %s\n" % (os.getpid(), started))
        home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        os.makedirs(os.path.join(self.dir, "prefix"))
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.dir, "prefix"), WINEDEBUG="-all", WINEARCH="win64",
                        WINELOADER=self.wine, WINESERVER=self.server,
                        WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d", HOME=home,
                        XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
                        XDG_DATA_HOME=home + "/.local/share", XDG_RUNTIME_DIR=home + "/run")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            self.env.pop(name, None)
        if display:
            self.env["DISPLAY"] = display
        try:
            # The services start here, their streams on /dev/null: started
            # by a test, they would keep its pipes open.
            self.quiet([self.server, "-p"])
            self.quiet([self.wine, "wineboot.exe", "-i"])
            self.quiet([self.wine, "reg.exe", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug",
                        "/v", "Debugger", "/t", "REG_SZ", "/d", "", "/f"])
            if frames_by_wine:
                self.quiet([self.wine, "reg.exe", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t",
                            "REG_SZ", "/d", "N", "/f"])
        except BaseException:
            self.end()
            raise

    def quiet(self, args):
        # Its messages go to a file, not a pipe, which a service it starts
        # would hold open; they are shown only when it fails.
        with tempfile.TemporaryFile() as err:
            r = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                               timeout=120)
            if r.returncode != 0:
                err.seek(0)
                message = err.read().decode(errors="replace").strip() or "no message"
                raise RuntimeError("%s ended with %d: %s" % (" ".join(args), r.returncode, message))

    def run(self, *args):
        """Standard output and error as text, line ends as written."""
        r = subprocess.run([self.wine, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
        r.stdout, r.stderr = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
        return r

    def processes(self, name):
        """The Linux process ids of this prefix's programs whose command
        line holds NAME (any case): those started by a Windows program, or
        left running by one that has ended, too."""
        found, mark = [], ("WINEPREFIX=" + self.env["WINEPREFIX"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if name.lower().encode() not in f.read().lower():
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def end(self):
        subprocess.run([self.server, "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        subprocess.run([self.server, "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        shutil.rmtree(self.dir, ignore_errors=True)
