#!/usr/bin/env python3
"""The built trailplot on the toolkit's Wayland platform.

- QuietConsoleTest: with XDG_RUNTIME_DIR unset, libwayland-client finds no
  compositor and would say so on standard error itself. The console must
  carry the last-chance report alone (exit code 1), and the library's line
  must come back on standard error when QT_LOGGING_RULES is set, as the
  toolkit's own diagnostics do. No compositor is needed.
- LostCompositorTest: trailplot on a headless weston of its own; the
  compositor killed or terminated under it, with the toolkit's messages
  on or all switched off, must end the program like a lost X server: the
  report on standard output, nothing on standard error, exit code 1, no
  core file. Only a toolkit that hands out its Wayland connection (Qt 6.5
  and later) lets the program see it go; with an older one
  ($KELVARA_QT_VERSION, set by CTest) the test is skipped.

A skip makes the exit code 77, which CTest shows as skipped. Every wait is
bounded, and the program and the compositor are killed at the end.

Binary: $TRAILPLOT (CTest sets it), else the build tree under the
repository root.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pyutil'))
import proclog  # noqa: E402
import suite_main  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
TRAILPLOT = os.environ.get("TRAILPLOT") or str(REPO / "build" / "bin" / "trailplot")

TIMEOUT = 10.0
SETTLE = 1.0  # after the connection is made, for the window to be shown and the loop to run

REPORT_FIRST_LINE = "Exception EPlatformError in module trailplot at 00000000.\n"
LOST = REPORT_FIRST_LINE + "The connection to the display was lost.\n"
LIBRARY_LINE = "error: XDG_RUNTIME_DIR is invalid or not set in the environment."
NO_PLUGIN = 'Could not find the Qt platform plugin "wayland"'


def qt_version():
    text = os.environ.get("KELVARA_QT_VERSION", "")
    try:
        return tuple(int(part) for part in text.split(".")[:2])
    except ValueError:
        return ()


def wayland_env(**changes):
    """The environment for the Wayland platform, without whatever would
    send the toolkit to another display or turn its diagnostics on."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_LOGGING_RULES", "QT_QPA_PLATFORM",
                        "WAYLAND_DEBUG")}
    env["QT_QPA_PLATFORM"] = "wayland"
    env.update(changes)
    return env


def skip_without_plugin(report):
    if NO_PLUGIN in report:
        raise unittest.SkipTest("the toolkit's Wayland plugin is not installed (scripts/deps.sh installs qt6-wayland)")


class QuietConsoleTest(unittest.TestCase):
    def run_trailplot(self, **changes):
        with tempfile.TemporaryDirectory() as cwd:  # a core file would land here
            result = subprocess.run([TRAILPLOT], env=wayland_env(WAYLAND_DISPLAY="wayland-kelvara", **changes),
                                    cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=TIMEOUT, text=True)
            self.assertEqual(os.listdir(cwd), [])
        skip_without_plugin(result.stdout)
        self.assertEqual(result.returncode, 1, (result.stdout, result.stderr))
        return result.stdout, result.stderr

    def test_nothing_but_the_report_without_a_runtime_folder(self):
        out, err = self.run_trailplot()
        self.assertEqual(err, "")
        self.assertTrue(out.startswith(REPORT_FIRST_LINE), out)
        self.assertEqual(out.count("\n"), 2, out)

    def test_logging_rules_bring_the_library_line_back_on_standard_error(self):
        out, err = self.run_trailplot(QT_LOGGING_RULES="qt.qpa.*=true")
        self.assertTrue(out.startswith(REPORT_FIRST_LINE), out)
        self.assertIn(LIBRARY_LINE, err.splitlines())


class Weston:
    """A headless weston on a socket of its own, in a runtime folder of its
    own; its log goes to a file there."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kelvara-wayland-")
        os.chmod(self.dir, 0o700)
        self.socket = "wayland-kelvara"
        self.path = os.path.join(self.dir, self.socket)
        help_text = subprocess.run(["weston", "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, timeout=TIMEOUT).stdout
        # weston 10 (Debian 12) names backends by module, later ones by name.
        backend = "headless-backend.so" if "headless-backend.so" in help_text else "headless"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        env["XDG_RUNTIME_DIR"] = self.dir
        self.log = os.path.join(self.dir, "weston.log")
        self.proc = subprocess.Popen(["weston", "--backend=" + backend, "--socket=" + self.socket, "--idle-time=0",
                                      "--log=" + self.log], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.path):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                log = pathlib.Path(self.log).read_text(errors="replace") if os.path.exists(self.log) else ""
                self.stop()
                raise RuntimeError("weston did not come up: " + log[-2000:])
            time.sleep(0.05)

    def clients(self):
        """Connections made to the socket by path: the compositor's own
        helpers get theirs handed over, so these are the programs'."""
        with open("/proc/net/unix") as table:
            rows = [line.split() for line in table.readlines()[1:]]
        return sum(1 for row in rows if len(row) >= 8 and row[7] == self.path and row[5] == "03")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=TIMEOUT)
        shutil.rmtree(self.dir, ignore_errors=True)


class LostCompositorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if qt_version() < (6, 5):
            raise unittest.SkipTest("Qt %s hands out no Wayland connection to watch (6.5 does)" %
                                    (os.environ.get("KELVARA_QT_VERSION") or "of unknown version"))
        if not shutil.which("weston"):
            raise unittest.SkipTest("weston is not installed (scripts/deps.sh installs it)")

    def start(self, weston, cwd, **changes):
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        env = wayland_env(XDG_RUNTIME_DIR=weston.dir, WAYLAND_DISPLAY=weston.socket, **changes)
        proc = subprocess.Popen([TRAILPLOT], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=TIMEOUT)

        self.addCleanup(stop)

        def streams():
            return proclog.texts(out, err)

        deadline = time.monotonic() + TIMEOUT
        while weston.clients() == 0:
            if proc.poll() is not None:
                skip_without_plugin(streams()[0])
                self.fail("ended before connecting: %r" % (streams(),))
            self.assertLess(time.monotonic(), deadline, "never connected to the compositor")
            time.sleep(0.05)
        time.sleep(SETTLE)
        self.assertIsNone(proc.poll(), "ended on the compositor: %r" % (streams(),))
        return proc, streams

    def test_lost_compositor_ends_with_the_report(self):
        silenced = {"QT_LOGGING_RULES": "*=false"}
        for name, cut, changes in (("compositor killed", lambda w: w.proc.kill(), {}),
                                   ("compositor terminated", lambda w: w.proc.terminate(), {}),
                                   ("compositor killed, toolkit silenced", lambda w: w.proc.kill(), silenced)):
            with self.subTest(name), tempfile.TemporaryDirectory() as cwd:  # a core file would land here
                weston = Weston()
                self.addCleanup(weston.stop)
                proc, streams = self.start(weston, cwd, **changes)
                cut(weston)
                try:
                    code = proc.wait(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("still running after the compositor went: %r" % (streams(),))
                self.assertEqual(code, 1, streams())
                self.assertEqual(streams(), (LOST, ""))
                self.assertEqual(os.listdir(cwd), [])


if __name__ == "__main__":
    suite_main.main()
