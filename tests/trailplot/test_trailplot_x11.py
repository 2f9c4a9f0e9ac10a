#!/usr/bin/env python3
"""End-to-end tests of the trailplot window in a real X server.

Each test class starts its own Xvfb on a free display (-displayfd), with no
window manager, so the window's client area is the whole window. Each test
starts trailplot, finds its window by caption, types real key presses
through XTEST (xdotool), and holds screenshots of the window (ImageMagick's
import) against the picture the plotting code draws for the same presses,
rendered without a display by the render_picture tool. Outside the bitmap
the window must show the button face, RGB 240,240,240.

The console is checked too: nothing on either stream for a normal run, and
for a display that cannot be reached or goes away under the program,
exactly the last-chance report on standard output, exit code 1 and no core
file.

Every wait is bounded, and the program and the X server are always killed
at the end, so a hang fails a test instead of the run. Nothing here measures
speed; bench/trailplot_measure.sh does.

Binaries: $TRAILPLOT and $RENDER_PICTURE (CTest sets both), else the build
tree under the repository root.
"""

import os
import pathlib
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pyutil'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
import xsession  # noqa: E402
import proclog  # noqa: E402
import suite_main  # noqa: E402
from xsession import Picture  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
TRAILPLOT = os.environ.get("TRAILPLOT") or str(REPO / "build" / "bin" / "trailplot")
RENDER_PICTURE = os.environ.get("RENDER_PICTURE") or str(REPO / "build" / "tests" / "render_picture")

CAPTION = "Kelvara"
LEFT, TOP, WIDTH, HEIGHT = 192, 125, 708, 333

TIMEOUT = 10.0  # longest wait for something that must happen
QUIET = 0.4     # how long a picture must stay put to count as the final one


# --- Pictures -------------------------------------------------------------------------

def rendered(*groups):
    """The bitmap the plotting code draws: groups of (width, height, presses),
    the image at that size for those presses."""
    args = [RENDER_PICTURE]
    for w, h, n in groups:
        args += [str(w), str(h), str(n)]
    out = subprocess.run(args, stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    return Picture.from_ppm(out)


# --- The X server and the window -----------------------------------------------------

def x_server():
    """An Xvfb of its own. (A sanitizer build passes over the toolkit's own
    leaks by itself, without a word on the console: no options here.)"""
    return xsession.XServer(timeout=TIMEOUT)


class Trailplot:
    """One running trailplot on an X server, and its window; stdout, when
    given, is where its standard output goes instead of a file of ours."""

    def __init__(self, server, env=None, cwd=None, stdout=None, closed=()):
        self.server = server
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        close = (lambda: [os.close(fd) for fd in closed]) if closed else None
        self.proc = subprocess.Popen([TRAILPLOT], env=env or server.env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=self.out if stdout is None else stdout, stderr=self.err,
                                     preexec_fn=close)
        try:
            out = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % CAPTION)
            ids = out.split()
            if len(ids) != 1:
                raise RuntimeError("expected one window called %s, found %r" % (CAPTION, ids))
            self.window = int(ids[0])
            xsession.focus(self.server.env, self.window, TIMEOUT)
        except BaseException:
            self.kill()
            raise

    def x(self, *args):
        return subprocess.run(args, env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=True, timeout=TIMEOUT, text=True).stdout

    def keys(self, *names, delay=12):
        """Real key presses through XTEST, to whichever window has the focus."""
        self.x("xdotool", "key", "--delay", str(delay), *names)

    def geometry(self):
        info = self.x("xwininfo", "-id", str(self.window))
        field = lambda name: int(re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), info, re.M).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def screenshot(self):
        out = subprocess.run(["import", "-silent", "-window", str(self.window), "-depth", "8", "ppm:-"],
                             env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             check=True, timeout=TIMEOUT).stdout
        return Picture.from_ppm(out)

    def resize(self, width, height):
        self.x("xdotool", "windowsize", "--sync", str(self.window), str(width), str(height))

    def streams(self):
        """What the program wrote so far: standard output, standard error."""
        return proclog.texts(self.out, self.err)

    def output(self):
        return "standard output %r, standard error %r" % self.streams()

    def wait(self):
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("still running: " + self.output()) from None

    def kill(self):
        proclog.kill(self.proc, TIMEOUT, self.out, self.err)


def quiet_env(env, **changes):
    """A program's environment without what would turn the toolkit's
    diagnostics on or point it at a runtime folder, with changes on top."""
    env = {k: v for k, v in env.items() if k not in ("QT_LOGGING_RULES", "XDG_RUNTIME_DIR")}
    env.update(changes)
    return env


class X11TestCase(unittest.TestCase):
    shared_server = True  # one X server for the class

    @classmethod
    def setUpClass(cls):
        # A failure, not a skip: scripts/deps.sh installs every tool, and
        # "ctest -LE x11" is the way to leave these tests out.
        for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "import"):
            if not shutil.which(tool):
                raise AssertionError(tool + " is not installed (scripts/deps.sh installs it)")
        if cls.shared_server:
            cls.server = x_server()
            cls.addClassCleanup(cls.server.stop)
        cls.picture_cache = {}

    def setUp(self):
        if self.shared_server and self.start_each:
            self.start()

    start_each = True  # trailplot started on the shared server for each test

    def start(self, env=None, cwd=None, stdout=None, closed=()):
        self.app = Trailplot(self.server, env, cwd, stdout, closed)
        self.addCleanup(self.app.kill)
        return self.app

    def close_and_wait(self):
        """The exit code after a close request. What a window manager sends
        for the close button: a WM_DELETE_WINDOW client message. (This
        xdotool has no windowclose/windowquit; windowkill would cut the
        connection instead of asking.)"""
        xsession.request_close(self.server.display, self.app.window)
        return self.app.wait()

    def reference(self, *groups):
        if groups not in self.picture_cache:
            self.picture_cache[groups] = rendered(*groups)
        return self.picture_cache[groups]

    def assertShows(self, expected, what=""):
        """Waits until the window shows the expected picture and keeps it."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            shot = self.app.screenshot()
            if shot.difference(expected) is None:
                time.sleep(QUIET)
                shot = self.app.screenshot()
                if shot.difference(expected) is None:
                    return shot
            if time.monotonic() > deadline:
                self.fail("%s: %s" % (what or "picture", shot.difference(expected)))
            time.sleep(0.05)

    def expected_after(self, presses):
        """The window after this many presses at the first size: only the
        parity matters, every odd press clears."""
        return self.reference((WIDTH, HEIGHT, 2 - presses % 2)).shown_in(WIDTH, HEIGHT)

    def assertShowsPresses(self, presses, what=""):
        return self.assertShows(self.expected_after(presses), what or "after %d presses" % presses)


# --- The tests --------------------------------------------------------------------------

class WindowTest(X11TestCase):
    def test_caption_place_and_size(self):
        self.assertEqual(self.app.geometry(), (LEFT, TOP, WIDTH, HEIGHT))
        self.assertIn('"%s"' % CAPTION, self.app.x("xprop", "-id", str(self.app.window), "WM_NAME"))
        # Nothing asks the window manager for a fixed size.
        hints = self.app.x("xprop", "-id", str(self.app.window), "WM_NORMAL_HINTS")
        minimum = re.search(r"minimum size: (\d+) by (\d+)", hints)
        maximum = re.search(r"maximum size: (\d+) by (\d+)", hints)
        if minimum and maximum:
            self.assertNotEqual(minimum.groups(), maximum.groups(), hints)
        # Before the first press: the button face, all of it.
        self.assertShows(Picture.filled(WIDTH, HEIGHT), "before the first press")

    def test_presses_alternate_the_rules(self):
        first = self.reference((WIDTH, HEIGHT, 1)).shown_in(WIDTH, HEIGHT)
        second = self.reference((WIDTH, HEIGHT, 2)).shown_in(WIDTH, HEIGHT)
        self.assertIsNotNone(first.difference(second))
        self.app.keys("a")
        self.assertShows(first, "press 1")
        self.app.keys("a")
        self.assertShows(second, "press 2")
        self.app.keys("a")
        self.assertShows(first, "press 3")
        # The plot colours, as the screen shows them.
        colours = {first.data[i:i + 3] for i in range(0, len(first.data), 3)}
        self.assertEqual(colours, {bytes((255, 255, 255)), bytes((0, 0, 0)), bytes((0, 128, 0)),
                                   bytes((255, 0, 0))})

    def test_which_keys_draw(self):
        # (xdotool key name, draws). A key that draws nothing is followed by
        # one that does, so every step must flip the picture exactly once.
        table = [
            ("a", True), ("Z", True), ("7", True), ("comma", True), ("exclam", True),
            ("space", True), ("Return", True), ("KP_Enter", True), ("Escape", True),
            ("BackSpace", True), ("ctrl+a", True), ("ctrl+z", True), ("ctrl+i", True),
            ("Tab", False), ("shift+Tab", False), ("ctrl+Tab", False), ("ctrl+shift+Tab", False),
            ("Left", False), ("Up", False), ("Right", False),
            ("Down", False), ("F1", False), ("F12", False), ("Shift_L", False), ("Control_L", False),
            ("Alt_L", False), ("Delete", False), ("alt+a", False), ("alt+shift+b", False),
            ("ctrl+alt+c", False), ("Home", False),
        ]
        presses = 0
        for key, draws in table:
            with self.subTest(key=key):
                self.app.keys(key) if draws else self.app.keys(key, "a")
                presses += 1
                try:
                    self.assertShowsPresses(presses, "after %s (%d drawing presses)" % (key, presses))
                except AssertionError:
                    # Go on from the picture that is there, so that one
                    # wrong key does not count against the next ones.
                    if self.app.screenshot().difference(self.expected_after(presses + 1)) is None:
                        presses += 1
                    raise

    def test_burst_of_presses_each_draws_once(self):
        # Typed faster than the pictures are drawn: they queue up, and each
        # must still give one complete picture.
        self.app.keys(*(["a"] * 21), delay=0)
        self.assertShowsPresses(21)
        self.app.keys(*(["b"] * 20), delay=0)
        self.assertShowsPresses(41)
        self.app.keys(*(["c", "d"] * 15), delay=0)
        self.assertShowsPresses(71)

    def test_mouse_does_nothing(self):
        def mouse_about():
            for x, y in ((10, 10), (354, 166), (700, 320)):
                self.app.x("xdotool", "mousemove", "--window", str(self.app.window), str(x), str(y),
                           "click", "1", "click", "2", "click", "3", "click", "4", "click", "5",
                           "click", "--repeat", "2", "1")
            time.sleep(QUIET)

        mouse_about()
        self.assertShows(Picture.filled(WIDTH, HEIGHT), "clicks before any press")
        self.app.keys("a")
        self.assertShowsPresses(1)
        mouse_about()
        self.assertShowsPresses(1, "clicks after a press")
        self.app.keys("a")
        self.assertShowsPresses(2, "a press after the clicks")


class ResizeTest(X11TestCase):
    def test_enlarged_window_maps_at_the_next_clear_but_draws_only_on_the_first_bitmap(self):
        self.app.keys("a")
        self.assertShowsPresses(1)
        self.app.resize(900, 420)
        self.assertEqual(self.app.geometry()[2:], (900, 420))
        first = self.reference((WIDTH, HEIGHT, 1))
        self.assertShows(first.shown_in(900, 420), "enlarged")
        self.app.keys("a")  # rule 1: still the size of the last clear
        self.assertShows(self.reference((WIDTH, HEIGHT, 1), (900, 420, 1)).shown_in(900, 420), "rule 1")
        self.app.keys("a")  # clears at the larger size
        third = self.reference((WIDTH, HEIGHT, 1), (900, 420, 2))
        self.assertEqual((third.width, third.height), (WIDTH, HEIGHT))
        self.assertShows(third.shown_in(900, 420), "cleared larger")
        self.assertIsNotNone(third.difference(first))

    def test_shrunk_window_clears_its_part_and_the_rest_shows_again_later(self):
        self.app.keys("a", "a")
        self.assertShowsPresses(2)
        self.app.resize(400, 200)
        self.assertEqual(self.app.geometry()[2:], (400, 200))
        self.assertShows(self.reference((WIDTH, HEIGHT, 2)).shown_in(400, 200), "shrunk")
        self.app.keys("a")
        after = self.reference((WIDTH, HEIGHT, 2), (400, 200, 1))
        self.assertShows(after.shown_in(400, 200), "cleared smaller")
        self.app.resize(WIDTH, HEIGHT)
        self.assertShows(after.shown_in(WIDTH, HEIGHT), "enlarged again")


class OutOfMemoryTest(X11TestCase):
    """A press whose bitmap cannot be made. The address space is limited to
    what the program has, plus half of what the bitmap for a big window
    needs. (The box's text is checked in process.)"""

    start_each = False
    SIDE = 4000

    def fail_a_press(self):
        """Starts trailplot, makes its first press fail; the message box's
        window once it is up, the limit lifted again."""
        self.start(quiet_env(self.server.env))
        pid = self.app.proc.pid
        with open("/proc/%d/maps" % pid) as maps:
            if "libasan" in maps.read():
                self.skipTest("AddressSanitizer ends the process on a failed allocation")
        self.app.resize(self.SIDE, self.SIDE)
        def address_space():
            with open("/proc/%d/status" % pid) as status:
                return int(re.search(r"^VmSize:\s+(\d+) kB", status.read(), re.M).group(1)) * 1024

        # Settled once the repaint at the new size has made its buffers.
        # (The link goes before the server may: Xlib ends a program whose
        # server has gone.)
        link = xsession.Link(self.server.display)
        try:
            deadline, size = time.monotonic() + TIMEOUT, -1
            while size != address_space():
                self.assertLess(time.monotonic(), deadline, "the program's size does not settle")
                size = address_space()
                self.assertIsNotNone(link.ping(self.app.window, TIMEOUT))
                time.sleep(QUIET)
        finally:
            link.close()
        resource.prlimit(pid, resource.RLIMIT_AS, (size + self.SIDE * self.SIDE * 2, resource.RLIM_INFINITY))
        try:
            self.app.keys("a")
            box = self.app.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % self.box_caption())
            self.assertIsNone(self.app.proc.poll(), self.app.output())
        finally:
            resource.prlimit(pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        return int(box.split()[0])

    @staticmethod
    def box_caption():
        return os.path.basename(TRAILPLOT).split(".")[0].capitalize()

    def test_gives_a_box_and_the_program_goes_on(self):
        box = self.fail_a_press()
        xsession.focus(self.server.env, box, TIMEOUT)
        self.app.keys("Return")
        deadline = time.monotonic() + TIMEOUT
        while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % self.box_caption()],
                             env=self.server.env, stdout=subprocess.DEVNULL, timeout=TIMEOUT).returncode == 0:
            self.assertLess(time.monotonic(), deadline, "the box is still there after OK")
            time.sleep(0.05)
        # The failed press drew nothing and left the rule: the next one is a
        # first press, at the size the image has then.
        self.app.resize(WIDTH, HEIGHT)
        xsession.focus(self.server.env, self.app.window, TIMEOUT)
        self.app.keys("a")
        self.assertShowsPresses(1, "the press after the box")
        self.assertEqual(self.app.streams(), ("", ""))

    def test_a_display_lost_while_the_box_is_up_ends_with_the_report(self):
        self.server = x_server()  # this one goes
        self.addCleanup(self.server.stop)
        self.fail_a_press()
        self.server.proc.kill()
        self.assertEqual(self.app.wait(), 1, self.app.output())
        self.assertEqual(self.app.streams(), (REPORT_FIRST_LINE + "The connection to the display was lost.\n", ""))


class LifetimeTest(X11TestCase):
    def test_close_request_before_any_press_exits_0(self):
        self.assertShows(Picture.filled(WIDTH, HEIGHT))
        self.assertEqual(self.close_and_wait(), 0, self.app.output())

    def test_close_request_after_presses_exits_0(self):
        self.app.keys("a", "b", "c")
        self.assertShowsPresses(3)
        self.assertEqual(self.close_and_wait(), 0, self.app.output())


class QuietConsoleTest(X11TestCase):
    """The console carries failure reports and nothing else: no word from
    the toolkit about a missing runtime folder or a locale."""

    start_each = False

    def test_a_normal_run_writes_nothing_and_exits_0(self):
        for name, env in (("without XDG_RUNTIME_DIR", quiet_env(self.server.env)),
                          ("C locale", quiet_env(self.server.env, LC_ALL="C", LANG="C")),
                          ("POSIX locale", quiet_env(self.server.env, LC_ALL="POSIX"))):
            with self.subTest(name):
                self.start(env)
                try:
                    self.app.keys("a", "b")
                    self.assertShowsPresses(2)
                    self.assertEqual(self.close_and_wait(), 0, self.app.output())
                    self.assertEqual(self.app.streams(), ("", ""))
                finally:
                    self.app.kill()  # so the next one is the only window of its name


REPORT_FIRST_LINE = "Exception EPlatformError in module trailplot at 00000000.\n"


class LostDisplayTest(X11TestCase):
    """The display goes away under a running trailplot: the program ends
    with the last-chance report, exit code 1, nothing else on the console,
    no core dump."""

    shared_server = False

    def test_lost_connection_ends_with_the_report(self):
        def xkill(server, app):
            app.x("xdotool", "windowkill", str(app.window))

        def killed(server, app):
            server.proc.kill()

        # With every toolkit message switched off, the toolkit's exit() is
        # the only sign left.
        silenced = {"QT_LOGGING_RULES": "*=false"}
        for name, cut, changes in (("server killed", killed, {}),
                                   ("server terminated", lambda server, app: server.proc.terminate(), {}),
                                   ("server reset", lambda server, app: server.proc.send_signal(signal.SIGHUP), {}),
                                   ("client killed by the server", xkill, {}),
                                   ("server killed, toolkit silenced", killed, silenced),
                                   ("client killed, toolkit silenced", xkill, silenced)):
            with self.subTest(name), tempfile.TemporaryDirectory() as cwd:  # a core file would land here
                self.server = x_server()
                self.addCleanup(self.server.stop)
                self.start(quiet_env(self.server.env, **changes), cwd)
                self.app.keys("a")
                self.assertShowsPresses(1)
                cut(self.server, self.app)
                self.assertEqual(self.app.wait(), 1, self.app.output())
                self.assertEqual(self.app.streams(),
                                 (REPORT_FIRST_LINE + "The connection to the display was lost.\n", ""))
                self.assertEqual(os.listdir(cwd), [])

    def test_a_report_nobody_reads_still_ends_with_exit_1(self):
        # The reader of standard output left before the display went: the
        # report's write fails, and that is no signal (the child starts with
        # SIGPIPE at its default, subprocess restores it).
        self.server = x_server()
        self.addCleanup(self.server.stop)
        read_end, write_end = os.pipe()
        try:
            self.start(quiet_env(self.server.env), stdout=write_end)
        finally:
            os.close(write_end)
        os.close(read_end)
        self.app.keys("a")
        self.assertShowsPresses(1)
        self.server.proc.kill()
        self.assertEqual(self.app.wait(), 1, self.app.output())
        self.assertEqual(self.app.streams()[1], "")


class ClosedStandardDescriptorsTest(X11TestCase):
    """Started with standard descriptors closed: each is opened on the null
    device before the display connection is made, so the connection never
    takes one of their numbers (and a report on the console path never goes
    into the X protocol stream)."""

    shared_server = False

    def test_closed_descriptors_are_the_null_device_and_the_report_goes_nowhere(self):
        for closed in ((1,), (0, 1), (0, 1, 2), (2,)):
            with self.subTest(closed=closed):
                self.server = x_server()
                self.addCleanup(self.server.stop)
                self.start(quiet_env(self.server.env), closed=closed)
                self.app.keys("a")
                self.assertShowsPresses(1)
                pid = self.app.proc.pid
                for fd in closed:
                    self.assertEqual(os.readlink("/proc/%d/fd/%d" % (pid, fd)), "/dev/null", "descriptor %d" % fd)
                self.server.proc.kill()
                self.assertEqual(self.app.wait(), 1)
                # What was not closed still carries what it should.
                out, err = self.app.streams()
                self.assertEqual(out, "" if 1 in closed else REPORT_FIRST_LINE +
                                 "The connection to the display was lost.\n")
                self.assertEqual(err, "")


def half_up(x):
    """x rounded to the nearest whole number, halves up, as Qt rounds a
    window's sizes and places to device pixels."""
    return int(x + 0.5)


class ScaleTest(X11TestCase):
    """At every display scale (QT_SCALE_FACTOR) the window is 708 x 333 in
    logical pixels. At a whole scale k each picture pixel is a k x k block;
    at a fractional one the picture is the picture of the client area's
    device pixels, one to one: sharp, and no pixel wider than another."""

    shared_server = False
    start_each = False

    def test_window_size_and_picture_at_each_scale(self):
        self.server = xsession.XServer(width=2048, height=1536, timeout=TIMEOUT)
        self.addCleanup(self.server.stop)
        for scale in (1, 1.25, 1.5, 2):
            with self.subTest(scale=scale):
                self.start(quiet_env(self.server.env, QT_SCALE_FACTOR=str(scale)))
                try:
                    width, height = half_up(WIDTH * scale), half_up(HEIGHT * scale)
                    self.assertEqual(self.app.geometry(),
                                     (half_up(LEFT * scale), half_up(TOP * scale), width, height))
                    self.assertShows(Picture.filled(width, height), "before any press")
                    self.app.keys("a")
                    if scale == int(scale):
                        expected = self.reference((WIDTH, HEIGHT, 1)).shown_in(WIDTH, HEIGHT).in_blocks(int(scale))
                    else:
                        expected = self.reference((width, height, 1)).shown_in(width, height)
                    self.assertShows(expected, "after one press")
                    self.app.keys("b")
                    if scale == int(scale):
                        expected = self.reference((WIDTH, HEIGHT, 2)).shown_in(WIDTH, HEIGHT).in_blocks(int(scale))
                    else:
                        expected = self.reference((width, height, 2)).shown_in(width, height)
                    self.assertShows(expected, "after two presses")
                    self.assertEqual(self.close_and_wait(), 0, self.app.output())
                    self.assertEqual(self.app.streams(), ("", ""))
                finally:
                    self.app.kill()


class NoDisplayTest(unittest.TestCase):
    def run_trailplot(self, stdout=subprocess.PIPE, file_size=None, **changes):
        env = {k: v for k, v in quiet_env(os.environ).items()
               if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env.update(changes)

        def limit():
            if file_size is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

        with tempfile.TemporaryDirectory() as cwd:  # a core file would land here
            result = subprocess.run([TRAILPLOT], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=subprocess.PIPE, timeout=TIMEOUT, preexec_fn=limit)
            self.assertEqual(os.listdir(cwd), [])
        self.assertEqual(result.returncode, 1, result.stderr)
        return (result.stdout or b"").decode(), result.stderr.decode()

    def test_reports_on_standard_output_only_and_exits_1(self):
        # The toolkit's own explanation is the message, with one full stop.
        for changes, message in (({}, "Could not connect to display."),
                                 ({"DISPLAY": ""}, "Could not connect to display."),
                                 ({"QT_QPA_PLATFORM": "bogus"},
                                  'Could not find the Qt platform plugin "bogus" in "".')):
            with self.subTest(**changes):
                self.assertEqual(self.run_trailplot(**changes), (REPORT_FIRST_LINE + message + "\n", ""))

    def test_a_report_that_cannot_be_written_still_ends_with_exit_1(self):
        # Its write fails and is ignored: no SIGPIPE, no SIGXFSZ. A file at
        # its size limit keeps what fitted.
        report = (REPORT_FIRST_LINE + "Could not connect to display.\n").encode()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            self.assertEqual(self.run_trailplot(stdout=write_end), ("", ""))
        finally:
            os.close(write_end)
        for limit in (0, 20, len(report) - 1):
            with self.subTest(file_size=limit), tempfile.TemporaryFile() as out:
                self.assertEqual(self.run_trailplot(stdout=out, file_size=limit), ("", ""))
                out.seek(0)
                self.assertEqual(out.read(), report[:limit])

    def test_logging_rules_bring_the_toolkit_diagnostics_back_on_standard_error(self):
        out, err = self.run_trailplot(QT_LOGGING_RULES="qt.qpa.xcb.warning=true")
        self.assertEqual(out, REPORT_FIRST_LINE + "Could not connect to display.\n")
        self.assertIn("qt.qpa.xcb: could not connect to display", err)


if __name__ == "__main__":
    suite_main.main()
