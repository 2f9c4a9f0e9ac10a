#!/usr/bin/env python3
"""Ctrl+C ends scripts/release.sh with 130 wherever it comes, and leaves
dist/ as it was.

Run from the top of a committed tree (CTest runs it through
scripts/spaced-path-check.sh, in a copy whose path holds spaces). Each case
starts a release in a session of its own, waits until a given command of it
runs (the amd64 build's ninja, lintian in the package checks, trailstep.exe
under wine in the Windows check, which catches the interrupt and ends as if
nothing had happened) and interrupts the session as a terminal does. The
release must end with 130, the dist/ it found must be there unchanged, and
neither its work folder nor a wine prefix of its may stay behind.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pyutil'))
import suite_main  # noqa: E402

TREE = pathlib.Path.cwd()
BUILD_TIMEOUT = 900.0  # the longest wait for the command to start: a cold build on a loaded 2-core machine
END_TIMEOUT = 60.0     # for the release to end once interrupted


def session_processes(sid):
    """(pid, arguments, WINEPREFIX or None) of each process of the session."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                if int(f.read().rsplit(")", 1)[1].split()[3]) != sid:
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = [a.decode(errors="replace").strip() for a in f.read().split(b"\0")]
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = [e for e in f.read().split(b"\0") if e.startswith(b"WINEPREFIX=")]
            found.append((int(pid), args, env[0][len(b"WINEPREFIX="):].decode() if env else None))
        except (OSError, ValueError, IndexError):
            pass
    return found


class Interrupt(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the release needs root")
        if subprocess.run(["git", "status", "--porcelain"], cwd=TREE, capture_output=True).stdout:
            self.skipTest("the tree has uncommitted changes, which the release refuses")
        self.dist = TREE / "dist"
        shutil.rmtree(self.dist, ignore_errors=True)
        self.dist.mkdir()
        (self.dist / "SHA256SUMS").write_text("an earlier release\n")
        self.addCleanup(shutil.rmtree, self.dist, True)

    def interrupt(self, artifacts, program, *words):
        """Starts the release, interrupts it once a program of that name runs
        with every one of words in its command line, and checks how it ended."""
        log = tempfile.NamedTemporaryFile(prefix="release-interrupt.")
        self.addCleanup(log.close)
        release = subprocess.Popen(["scripts/release.sh", *artifacts], cwd=TREE, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, start_new_session=True)
        self.addCleanup(self.end, release)
        prefixes = set()
        deadline = time.monotonic() + BUILD_TIMEOUT
        hit = None
        while hit is None and release.poll() is None and time.monotonic() < deadline:
            for pid, args, prefix in session_processes(release.pid):
                if prefix:
                    prefixes.add(prefix)
                # The program, the script an interpreter runs (perl lintian) or
                # the program a loader runs (wine's preloader, wine64, trailstep.exe).
                names = [os.path.basename(a).lower() for a in args[:3]]
                if program in names and all(w in " ".join(args).lower() for w in words):
                    hit = " ".join(args)
            if hit is None:
                time.sleep(0.01)
        self.assertIsNotNone(hit, "no %s before the release ended (exit %s): %s"
                             % (program, release.poll(), self.tail(log.name)))
        os.killpg(release.pid, signal.SIGINT)  # Ctrl+C: the whole foreground group
        try:
            code = release.wait(timeout=END_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the release did not end after the interrupt, during %s" % hit)
        # 130, or the interrupt's own death, which a shell shows as 130.
        self.assertIn(code, (130, -signal.SIGINT), "interrupted during %s: %s" % (hit, self.tail(log.name)))
        self.assertEqual(sorted(p.name for p in self.dist.iterdir()), ["SHA256SUMS"], "dist/ was changed")
        self.assertEqual((self.dist / "SHA256SUMS").read_text(), "an earlier release\n", "dist/ was changed")
        self.assertEqual(list(TREE.glob(".release.*")), [], "the work folder stayed")
        # wine-run.sh removes its prefix on the way out, after the release ended.
        deadline = time.monotonic() + END_TIMEOUT
        while any(os.path.exists(p) for p in prefixes) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual([p for p in prefixes if os.path.exists(p)], [], "a wine prefix stayed")

    @staticmethod
    def tail(path):
        return pathlib.Path(path).read_bytes()[-3000:].decode(errors="replace")

    @staticmethod
    def end(release):
        if release.poll() is None:
            os.killpg(release.pid, signal.SIGKILL)
            release.wait()

    def test_during_the_build(self):
        self.interrupt(["amd64"], "ninja")

    def test_during_the_package_checks(self):
        self.interrupt(["amd64"], "lintian")

    def test_during_the_windows_check(self):
        # wine turns the interrupt into the console's Ctrl+C, which ends the
        # program with a code of its own, not by the signal: while the
        # check's prefix is made, and while trailstep.exe runs in it.
        self.interrupt(["windows"], "wineboot.exe")
        self.interrupt(["windows"], "trailstep.exe", "win-zip")


if __name__ == "__main__":
    suite_main.main()
