#!/usr/bin/env python3
"""The built trailplot repainting a very large window under a limit on its
address space, in a real X server.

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

Binaries: $TRAILPLOT and $RENDER_PICTURE (CTest sets both), else the build
tree under the repository root. A sanitizer build ($KELVARA_SANITIZED=1)
cannot run under an address-space limit (its shadow memory alone is larger),
so there the test is skipped.
"""

import os
import pathlib
import resource
import shutil
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pyutil'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
import xsession  # noqa: E402
import suite_main  # noqa: E402
from xsession import Picture  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
TRAILPLOT = os.environ.get("TRAILPLOT") or str(REPO / "build" / "bin" / "trailplot")
RENDER_PICTURE = os.environ.get("RENDER_PICTURE") or str(REPO / "build" / "tests" / "render_picture")

SIZE = 6000
SCREEN = 6100
TIMEOUT = 20.0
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


class HugeWindowUnderAddressLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.environ.get("KELVARA_SANITIZED") in ("1", "ON", "TRUE", "true"):
            raise unittest.SkipTest("a sanitizer build cannot run under an address-space limit")
        # A failure, not a skip: scripts/deps.sh installs every tool, and
        # "ctest -LE x11" is the way to leave these tests out.
        for tool in ("Xvfb", "xdotool", "xwininfo"):
            if not shutil.which(tool):
                raise AssertionError(tool + " is not installed (scripts/deps.sh installs it)")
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

    def find(self, caption):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % caption],
                             env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=TIMEOUT, text=True).stdout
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
        self.x("xdotool", "windowfocus", "--sync", str(box))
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

        self.x("xdotool", "windowfocus", "--sync", str(window))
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
            self.x("xdotool", "windowfocus", "--sync", str(window))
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


if __name__ == "__main__":
    suite_main.main()
