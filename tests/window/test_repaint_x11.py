#!/usr/bin/env python3
"""The built trailplot under a limit on its address space, in a real X
server: repainting a very large window, and starting at all.

A window of 6000 x 6000 pixels needs about 144 MB for the window system's
backing store and as much again for the bitmap of the first press. Under a
limit one or the other may not be had. Whatever is missing, the program must
go on: the first press shows the picture or the failure box, the event loop
keeps answering, a part uncovered again is repainted, and a close request
still ends the program with exit code 0. Never a signal.

Each limit gets its own Xvfb-hosted run (a screen a little larger than the
window, no window manager). The pictures are held against the render_picture
tool's; only bands of the window are read back, a whole screenshot of that
size would cost more than the test.

StartUnderAddressLimit starts the program from scratch under each of a set
of limits, from far too little to enough, and takes it through what a user
would do: the window made 6000 x 6000, two keys and Enter, any failure box
dismissed, the close request. Every run must end by itself: with exit code
0 within TIMEOUT of the close request, or with exit code 1 and the
last-chance report alone on the console (a start-up that cannot have what
it needs); never by a signal, never hanging, no core file. The limits are
a few representative ones, or those of $KELVARA_SWEEP ("FROM:TO:STEP" in
MB, inclusive; the soak sweeps 80 to 200 MB by 4), and a table of what each
run did is printed.

Binaries: $TRAILPLOT and $RENDER_PICTURE (CTest sets both), else the build
tree under the repository root. A sanitizer build ($KELVARA_SANITIZED=1)
cannot run under an address-space limit (its shadow memory alone is larger),
so there the tests are skipped, which the exit code 77 tells CTest.
"""

import os
import pathlib
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pyutil'))
import proclog  # noqa: E402
import suite_main  # noqa: E402
import xsession  # noqa: E402
from xsession import Picture  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
TRAILPLOT = os.environ.get("TRAILPLOT") or str(REPO / "build" / "bin" / "trailplot")
RENDER_PICTURE = os.environ.get("RENDER_PICTURE") or str(REPO / "build" / "tests" / "render_picture")

SIZE = 6000
SCREEN = 6100
TIMEOUT = 20.0
CLOSE_TIMEOUT = 10.0  # from the close request to the end
BOX_CAPTION = "Trailplot"  # the executable's name, as the failure box shows it

# KB of address space. At 620000 the bitmap fits but a second copy of it
# would not; at 450000 the bitmap cannot be had; at 350000 the backing store
# cannot be had either. What exactly fails depends on how much the toolkit
# itself takes, so any of them may give a box instead of the picture; never
# a signal.
ROOM_FOR_THE_BITMAP, NO_ROOM_FOR_THE_BITMAP, NO_ROOM_FOR_THE_BACKING_STORE = 620000, 450000, 350000


def crop(picture, x, y, w, h):
    rows = [picture.data[((y + r) * picture.width + x) * 3:((y + r) * picture.width + x + w) * 3] for r in range(h)]
    return Picture(w, h, b"".join(rows))


# Parts of the window that the picture crosses: the top-left corner with the
# scale bar, and a full-width band through the route, the rear path and the
# body lines (world y 0.5 and a little below).
BANDS = [(0, 0, 800, 40), (0, 4960, SIZE, 80)]


def skip_unless_runnable():
    if os.environ.get("KELVARA_SANITIZED") in ("1", "ON", "TRUE", "true"):
        raise unittest.SkipTest("a sanitizer build cannot run under an address-space limit")
    # A failure, not a skip: scripts/deps.sh installs every tool, and
    # "ctest -LE x11" is the way to leave these tests out.
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if not shutil.which(tool):
            raise AssertionError(tool + " is not installed (scripts/deps.sh installs it)")


class HugeWindowUnderAddressLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_runnable()
        out = subprocess.run([RENDER_PICTURE, str(SIZE), str(SIZE), "1"], stdout=subprocess.PIPE, check=True,
                             timeout=120).stdout
        whole = Picture.from_ppm(out)
        cls.expected = [crop(whole, *band) for band in BANDS]
        del whole, out
        # Guards the bands themselves: each must hold some of the drawing.
        for part in cls.expected:
            assert part.difference(Picture.filled(part.width, part.height, bytes((255, 255, 255)))) is not None

    def setUp(self):
        self.server = xsession.XServer(SCREEN, SCREEN, timeout=TIMEOUT)
        self.addCleanup(self.server.stop)
        self.link = xsession.Link(self.server.display)
        self.addCleanup(self.link.close)

    def x(self, *args):
        return subprocess.run(args, env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=True, timeout=TIMEOUT, text=True).stdout

    def find(self, caption, visible=True):
        out = subprocess.run(["xdotool", "search"] + (["--onlyvisible"] if visible else []) +
                             ["--name", "^%s$" % caption], env=self.server.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=TIMEOUT, text=True).stdout
        return [int(w) for w in out.split()]

    def start(self, limit_kb):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024, limit_kb * 1024))

        log = open(os.devnull, "wb")
        self.addCleanup(log.close)
        proc = subprocess.Popen([TRAILPLOT], env=self.server.env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, preexec_fn=limit)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=TIMEOUT)

        self.addCleanup(stop)
        return proc

    def assertAlive(self, proc, window, what):
        self.assertIsNone(proc.poll(), "%s: the program ended with %s" % (what, proc.returncode))
        self.assertIsNotNone(self.link.ping(window, TIMEOUT), "%s: no answer from the event loop" % what)
        self.assertIsNone(proc.poll(), "%s: the program ended with %s" % (what, proc.returncode))

    def shows_picture(self, window):
        for (x, y, w, h), part in zip(BANDS, self.expected):
            shot = self.link.grab(window, x, y, w, h)
            if shot is None or shot.difference(part) is not None:
                return False
        return True

    def picture_or_box(self, proc, window):
        """Waits for the picture in the window or the failure box; 'picture'
        or the box's window."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                self.fail("the program ended with %s after the press" % proc.returncode)
            boxes = self.find(BOX_CAPTION)
            if boxes:
                return boxes[0]
            if self.shows_picture(window):
                return "picture"
            time.sleep(0.1)
        self.fail("neither the picture nor a box came after the press")

    def dismiss(self, proc, window, box):
        """The box is modal; OK (Return) closes it and the loop goes on."""
        xsession.focus(self.server.env, box, TIMEOUT)
        self.x("xdotool", "key", "Return")
        deadline = time.monotonic() + TIMEOUT
        while self.find(BOX_CAPTION):
            self.assertIsNone(proc.poll(), "ended with %s with the box up" % proc.returncode)
            if time.monotonic() > deadline:
                self.fail("the box did not close on Return")
            time.sleep(0.1)
        self.assertAlive(proc, window, "after the box")

    def test_room_for_the_bitmap_but_not_for_a_copy(self):
        self.run_under(ROOM_FOR_THE_BITMAP)

    def test_no_room_for_the_bitmap(self):
        self.run_under(NO_ROOM_FOR_THE_BITMAP)

    def test_no_room_for_the_backing_store(self):
        self.run_under(NO_ROOM_FOR_THE_BACKING_STORE)

    def run_under(self, limit_kb):
        proc = self.start(limit_kb)
        ids = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kelvara$").split()
        self.assertEqual(len(ids), 1, ids)
        window = int(ids[0])
        # At the screen's corner, so every part read back is on the screen.
        self.x("xdotool", "windowmove", "--sync", str(window), "0", "0")
        self.x("xdotool", "windowsize", "--sync", str(window), str(SIZE), str(SIZE))
        self.assertIn("Width: %d" % SIZE, self.x("xwininfo", "-id", str(window)))
        self.assertAlive(proc, window, "after the resize")

        try:
            xsession.focus(self.server.env, window, TIMEOUT)
        except AssertionError as e:
            # Whether the program still runs, and which of its windows are
            # mapped now, tells a window it hid from one it lost.
            raise AssertionError("%s; the program %s; windows called Kelvara %r, of them mapped %r" % (
                e, "still runs" if proc.poll() is None else "ended with %s" % proc.returncode,
                self.find("Kelvara", False), self.find("Kelvara"))) from None
        self.x("xdotool", "key", "a")
        outcome = self.picture_or_box(proc, window)
        self.assertAlive(proc, window, "after the press")

        if outcome == "picture":
            # Cover the picture where it is drawn, then uncover it: the
            # window repaints just that part, from the same bitmap.
            cover = self.link.make_window(0, 4900, SIZE, 200)
            self.link.show(cover)
            self.assertAlive(proc, window, "while covered")
            self.link.destroy(cover)
            deadline = time.monotonic() + TIMEOUT
            while not self.shows_picture(window):
                self.assertIsNone(proc.poll(), "ended with %s after the repaint" % proc.returncode)
                if time.monotonic() > deadline:
                    self.fail("the uncovered part was not repainted with the picture")
                time.sleep(0.1)
            self.assertAlive(proc, window, "after the repaint")
        else:
            self.dismiss(proc, window, outcome)
            # The failed press left the rule as it was: the next one clears
            # and draws the first picture, or fails the same way.
            xsession.focus(self.server.env, window, TIMEOUT)
            self.x("xdotool", "key", "a")
            again = self.picture_or_box(proc, window)
            if again != "picture":
                self.dismiss(proc, window, again)
            self.assertAlive(proc, window, "after the second press")

        xsession.request_close(self.server.display, window)
        try:
            self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
        except subprocess.TimeoutExpired:
            self.fail("still running after a close request")


# MB: far too little for the libraries alone; where the toolkit's threads
# could not start (it waited for them for ever); where it crashed at start or
# at the first failure box; just too little; enough, and plenty.
REPRESENTATIVE_MB = (84, 92, 100, 116, 140, 200)
REPORT = re.compile(r"Exception E\w+ in module %s at [0-9A-F]{8}\.\n[^\n]*\.\n\Z" %
                    re.escape(os.path.basename(TRAILPLOT)))


def sweep_limits():
    sweep = os.environ.get("KELVARA_SWEEP")
    if not sweep:
        return REPRESENTATIVE_MB
    first, last, step = (int(part) for part in sweep.split(":"))
    return tuple(range(first, last + 1, step))


class StartUnderAddressLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_runnable()

    def find(self, env, caption):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % caption], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=TIMEOUT, text=True).stdout
        return [int(w) for w in out.split()]

    def x(self, env, *args):
        subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)

    def run_under(self, limit_mb):
        """One run from start to end; a line for the table. Fails on any
        ending but the two allowed."""
        server = xsession.XServer(SCREEN, SCREEN, timeout=TIMEOUT)
        self.addCleanup(server.stop)
        link = xsession.Link(server.display)
        self.addCleanup(link.close)
        env = {k: v for k, v in server.env.items() if k not in ("QT_LOGGING_RULES", "XDG_RUNTIME_DIR")}
        cwd = tempfile.mkdtemp(prefix="trailplot-limit-")  # a core file would land here
        self.addCleanup(shutil.rmtree, cwd, True)
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        limit = limit_mb * 1024 * 1024
        proc = subprocess.Popen([TRAILPLOT], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=TIMEOUT)

        self.addCleanup(stop)

        def console():
            return proclog.texts(out, err)

        def ended(code, what):
            """The program ended by itself with this code."""
            self.assertGreaterEqual(code, 0, "%s: killed by signal %d; %r" % (what, -code, console()))
            self.assertEqual(os.listdir(cwd), [], what + ": a core file")
            text, errors = console()
            if code == 1:
                self.assertRegex(text, REPORT, what + ": exit code 1 without the report alone")
                self.assertEqual(errors, "", what)
                return "exit 1: " + text.splitlines()[1]
            self.assertEqual(code, 0, "%s: %r" % (what, console()))
            self.assertEqual(console(), ("", ""), what)
            return "exit 0"

        deadline = time.monotonic() + TIMEOUT
        while not (windows := self.find(env, "Kelvara")):
            if proc.poll() is not None:
                return "no window, " + ended(proc.returncode, "at start-up")
            if time.monotonic() > deadline:
                self.fail("neither a window nor an end after %.0f s: %r" % (TIMEOUT, console()))
            time.sleep(0.1)
        window = windows[0]
        steps = []
        self.x(env, "xdotool", "windowmove", "--sync", str(window), "0", "0")
        self.x(env, "xdotool", "windowsize", "--sync", str(window), str(SIZE), str(SIZE))
        for key in ("a", "b", "Return"):
            self.x(env, "xdotool", "key", key)
            answered = link.ping(window, TIMEOUT) is not None
            if proc.poll() is not None:
                return "window, %s, %s" % (" ".join(steps), ended(proc.returncode, "after " + key))
            self.assertTrue(answered, "no answer from the event loop after %s: %r" % (key, console()))
            steps.append(key + ("+box" if self.find(env, BOX_CAPTION) else ""))
        for box in self.find(env, BOX_CAPTION):
            xsession.focus(env, box, TIMEOUT)
            self.x(env, "xdotool", "key", "Return")
        while self.find(env, BOX_CAPTION):
            if proc.poll() is not None:
                return "window, %s, %s" % (" ".join(steps), ended(proc.returncode, "with a box up"))
            self.assertLess(time.monotonic(), deadline + TIMEOUT, "a box that does not go on Return")
            time.sleep(0.1)
        xsession.request_close(server.display, window)
        closed = time.monotonic()
        try:
            code = proc.wait(timeout=CLOSE_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("still running %.0f s after the close request: %r" % (CLOSE_TIMEOUT, console()))
        return "window, %s, %s after %.2f s" % (" ".join(steps), ended(code, "after the close request"),
                                                time.monotonic() - closed)

    def test_every_start_ends_by_itself_with_0_or_with_the_report(self):
        rows = []
        for limit_mb in sweep_limits():
            with self.subTest(limit_mb=limit_mb):
                try:
                    rows.append((limit_mb, self.run_under(limit_mb)))
                except AssertionError as e:
                    rows.append((limit_mb, "FAILED: " + str(e).splitlines()[0]))
                    raise
                finally:
                    self.doCleanups()
        sys.stderr.write("\n%-10s %s\n" % ("limit (MB)", "what the run did"))
        for limit_mb, what in rows:
            sys.stderr.write("%-10d %s\n" % (limit_mb, what))
        # The set must reach both endings, or it proves little.
        self.assertTrue(any("no window, exit 1" in what for _, what in rows), "no limit too small to start")
        self.assertTrue(any(what.startswith("window") and "exit 0" in what for _, what in rows),
                        "no limit large enough to run")


if __name__ == "__main__":
    suite_main.main()
