#!/usr/bin/env python3
"""trailplot.exe as a Windows user meets it, under wine in a real X server.

An Xvfb of its own and a wine prefix of its own, made with that display
from the start (a prefix whose services started without a display never
shows a window) and with wine drawing the window frames itself (X11 Driver
Managed=N): with no window manager otherwise, wine's message box would
wait two seconds before OK returns. Key presses are real (xdotool, XTEST);
pictures are read back from the X server and held pixel for pixel against
what the plotting code draws on Linux for the same presses at the same
client size (render_picture). What only Windows knows (where the client
area lies, what a message box holds, pressing its OK) comes from winprobe,
a small Windows program run in the same prefix.

Also: the window's icon as the X server has it against MAINICON.xpm, the
close request (exit code 0), in a second prefix with no display at all the
last-chance report on standard output and exit code 1, and in a third at
each display scale from 100 to 200 % (LogPixels) the window's size (708 x
333 at 96 DPI, scaled) and its picture: in k x k blocks at a whole scale k,
one image pixel to each screen pixel at a fractional one.

The console as users meet it: started with wine's start (a console of its
own, as from Explorer) no window but the program's stays visible, while
trailstep.exe keeps its console window; started by winstart, a Windows
parent of ours, from a console, a failure at start-up (the main window
refused by a hook of refusewindow.dll) is reported on that console, and
started with no console and no standard handles the same report is shown
in a stop box.

Binaries: $TRAILPLOT, $TRAILSTEP, $WINPROBE, $WINSTART, $REFUSEWINDOW and
$RENDER_PICTURE (CTest sets them).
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
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "x11"))
sys.path.insert(0, str(HERE.parent / "pyutil"))
sys.path.insert(0, str(HERE.parents[1] / "packaging"))
import icons  # noqa: E402
from wineprefix import Prefix, close_session, open_session  # noqa: E402
import proclog  # noqa: E402
import suite_main  # noqa: E402
import xsession  # noqa: E402
from xsession import Picture  # noqa: E402

REPO = HERE.parents[1]
TRAILPLOT = os.environ.get("TRAILPLOT") or str(REPO / "build-windows" / "bin" / "trailplot.exe")
TRAILSTEP = os.environ.get("TRAILSTEP") or str(REPO / "build-windows" / "bin" / "trailstep.exe")
WINPROBE = os.environ.get("WINPROBE") or str(REPO / "build-windows" / "tests" / "winprobe.exe")
WINSTART = os.environ.get("WINSTART") or str(REPO / "build-windows" / "tests" / "winstart.exe")
REFUSEWINDOW = os.environ.get("REFUSEWINDOW") or str(REPO / "build-windows" / "tests" / "refusewindow.dll")
RENDER_PICTURE = os.environ.get("RENDER_PICTURE") or str(REPO / "build" / "tests" / "render_picture")

CAPTION = "Kelvara"
LEFT, TOP, WIDTH, HEIGHT = 192, 125, 708, 333  # outer, frame included
BOX_CAPTION = "trailplot"  # the title: the module name up to its first dot
REPORT_HEAD = "Exception EPlatformError in module trailplot.exe at 00000000."
# The second line ends in the system's reason, which is wine's here.
REPORT_REASON = r"^The window could not be created(: [^\r\n]+)?\.$"

TIMEOUT = 20.0  # longest wait for something that must happen (wine starts slowly)
QUIET = 0.4     # how long a picture must stay put to count as final


def rendered(width, height, presses):
    out = subprocess.run([RENDER_PICTURE, str(width), str(height), str(presses)], stdout=subprocess.PIPE, check=True,
                         timeout=TIMEOUT).stdout
    return Picture.from_ppm(out)


def probe(prefix, *args):
    """winprobe's lines as a dictionary of lists of words."""
    r = prefix.run(WINPROBE, *args)
    if r.returncode == 1:
        return None
    if r.returncode != 0:
        raise AssertionError("winprobe %s ended with %d: %s" % (" ".join(args), r.returncode, r.stderr.strip()))
    found = {}
    for line in r.stdout.splitlines():
        name, _, value = line.partition(" ")
        found.setdefault(name, []).append(value)
    return found


class Trailplot:
    """One running trailplot.exe and its window."""

    def __init__(self, server, prefix):
        self.server, self.prefix = server, prefix
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen([prefix.wine, TRAILPLOT], env=prefix.env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err)
        try:
            ids = self.find_window()
            if len(ids) != 1:
                raise RuntimeError("expected one window called %s, found %r" % (CAPTION, ids))
            self.window = int(ids[0])
            self.focus()
        except BaseException:
            self.kill()
            raise

    def find_window(self):
        # Asked again until it answers: wine makes and destroys windows of its
        # own as the program starts, and a search that meets one going away
        # fails at once, where --sync would only have waited.
        deadline = time.monotonic() + TIMEOUT
        while True:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % CAPTION], env=self.server.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, text=True)
            if r.returncode == 0 and r.stdout.split():
                return r.stdout.split()
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("no window called %s came up (%s)" % (CAPTION, r.stderr.strip() or "none seen"))
            time.sleep(0.05)

    def x(self, *args):
        return subprocess.run(args, env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                              timeout=TIMEOUT, text=True).stdout

    def focus(self):
        xsession.focus(self.server.env, self.window, TIMEOUT)

    def keys(self, *names):
        self.x("xdotool", "key", "--delay", "12", *names)

    def geometry(self):
        info = self.x("xwininfo", "-id", str(self.window))
        field = lambda name: int(re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), info, re.M).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def rects(self):
        """The outer and the client rectangle as Windows has them:
        (left, top, right, bottom) in screen pixels."""
        found = probe(self.prefix, "window", CAPTION)
        if not found:
            # Whether the program is gone tells a crash from a probe that failed.
            raise AssertionError("winprobe finds no window %s; trailplot.exe %s; standard output %r, error %r" %
                                 ((CAPTION, "still runs" if self.proc.poll() is None else
                                   "ended with %s" % self.proc.returncode) + self.streams()))
        return tuple(map(int, found["outer"][0].split())), tuple(map(int, found["client"][0].split())), found

    def client(self):
        """The client area's pixels, read from the X window."""
        outer, client, _ = self.rects()
        x, y = self.geometry()[:2]
        link = xsession.Link(self.server.display)
        try:
            return link.grab(self.window, client[0] - x, client[1] - y, client[2] - client[0], client[3] - client[1])
        finally:
            link.close()

    def streams(self):
        return proclog.texts(self.out, self.err)

    def wait(self):
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("still running: standard output %r, standard error %r" % self.streams()) from None

    def kill(self):
        proclog.kill(self.proc, TIMEOUT, self.out, self.err)


SESSION = {}  # one X server and one prefix for every test with a display


def setUpModule():
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop"):
        if not shutil.which(tool):
            raise AssertionError("%s is missing (scripts/deps.sh installs it)" % tool)
    open_session(SESSION, xsession.XServer(timeout=TIMEOUT))


def tearDownModule():
    close_session(SESSION)


class Shows:
    """Waiting for what the running program's client area shows."""

    def assertShows(self, expected, why=""):
        deadline = time.monotonic() + TIMEOUT
        while True:
            shown = self.app.client()
            if shown is not None and shown.difference(expected) is None:
                time.sleep(QUIET)  # and it stays so
                shown = self.app.client()
                if shown.difference(expected) is None:
                    return
            if time.monotonic() > deadline:
                self.fail("%s: %s" % (why, shown.difference(expected) if shown else "no picture"))
            time.sleep(0.05)

    def assertStaysAs(self, expected, why=""):
        time.sleep(QUIET)
        difference = self.app.client().difference(expected)
        self.assertIsNone(difference, why)


class WineTestCase(Shows, unittest.TestCase):
    def setUp(self):
        self.server, self.prefix = SESSION["server"], SESSION["prefix"]
        self.app = Trailplot(self.server, self.prefix)
        self.addCleanup(self.app.kill)
        # The client area is what the outer 708 x 333 leaves inside the
        # frame, which differs between wine's versions (700 x 306 in wine
        # 8, 700 x 299 in wine 10); the pictures are held at that size.
        _, client, _ = self.app.rects()
        self.size = (client[2] - client[0], client[3] - client[1])


class WindowTest(WineTestCase):
    def test_caption_place_size_and_client_area(self):
        self.assertIn('"%s"' % CAPTION, self.app.x("xprop", "-id", str(self.app.window), "WM_NAME"))
        outer, client, found = self.app.rects()
        self.assertEqual(outer, (LEFT, TOP, LEFT + WIDTH, TOP + HEIGHT))
        # wine draws the frame: the X window is the outer rectangle
        self.assertEqual(self.app.geometry(), (LEFT, TOP, WIDTH, HEIGHT))
        self.assertTrue(outer[0] < client[0] and outer[1] < client[1] and client[2] < outer[2] and
                        client[3] < outer[3], (outer, client))
        self.assertEqual(client[2] - client[0], WIDTH - 2 * (client[0] - outer[0]), "a frame of one width on both sides")
        self.assertEqual(found["enabled"], ["1"])
        self.assertShows(Picture.filled(*self.size), "before any press")

    def test_icon_is_the_design(self):
        numbers = [int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\d+", self.app.x(
            "xprop", "-id", str(self.app.window), "-notype", "32x", "_NET_WM_ICON").partition("=")[2])]
        sizes, i = {}, 0
        while i + 2 <= len(numbers):
            w, h = numbers[i], numbers[i + 1]
            sizes[(w, h)] = numbers[i + 2:i + 2 + w * h]
            i += 2 + w * h
        self.assertIn((32, 32), sizes)
        design = icons.read_xpm(str(REPO / "trailplot" / "MAINICON.xpm"))
        expected = [a << 24 | r << 16 | g << 8 | b for row in design for r, g, b, a in row]
        self.assertEqual([v & 0xFFFFFFFF for v in sizes[(32, 32)]], expected)


class PressTest(WineTestCase):
    def test_pictures_after_one_two_and_three_presses(self):
        for n, key in ((1, "a"), (2, "b"), (3, "c")):
            self.app.keys(key)
            self.assertShows(rendered(*self.size, n).shown_in(*self.size), "after %d presses" % n)

    def test_which_keys_draw(self):
        # (xdotool key, draws): characters draw once each; keys without a
        # character, Tab and Alt combinations draw nothing.
        cases = [
            ("a", True), ("Tab", False), ("Z", True), ("shift+Tab", False), ("7", True), ("Left", False),
            ("comma", True), ("F1", False), ("space", True), ("Shift_L", False), ("Return", True),
            ("Delete", False), ("Escape", True), ("alt+x", False), ("BackSpace", True), ("ctrl+Tab", False),
            ("ctrl+a", True), ("Down", False), ("ctrl+i", True), ("adiaeresis", True),
        ]
        pictures = {1: rendered(*self.size, 1).shown_in(*self.size), 0: rendered(*self.size, 2).shown_in(*self.size)}
        shown, presses = Picture.filled(*self.size), 0
        for key, draws in cases:
            with self.subTest(key=key):
                self.app.keys(key)
                if draws:
                    presses += 1
                    shown = pictures[presses % 2]
                    self.assertShows(shown, "%s, press %d" % (key, presses))
                else:
                    self.assertStaysAs(shown, "%s drew" % key)
        self.assertIsNone(self.app.proc.poll())
        self.assertEqual(self.app.streams()[0], "")


class FailureTest(WineTestCase):
    def test_a_failed_drawing_gives_the_box_and_the_loop_goes_on(self):
        # A client area of about a screen: its bitmap needs some 5 MB more
        # than the process may have once its data is limited.
        size = probe(self.prefix, "resize", CAPTION, "1270", "1000")["client"][0].split()
        width, height = map(int, size)
        self.assertGreater(width * height, 1000000)
        pid = self.app.proc.pid
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            self.assertIn(b"trailplot.exe", f.read())

        def data():
            with open("/proc/%d/status" % pid) as status:
                return int(re.search(r"^VmData:\s+(\d+) kB", status.read(), re.M).group(1)) * 1024

        deadline, before = time.monotonic() + TIMEOUT, -1
        while before != data():
            self.assertLess(time.monotonic(), deadline, "the program's size does not settle")
            before = data()
            time.sleep(QUIET)
        resource.prlimit(pid, resource.RLIMIT_DATA, (before + (2 << 20), resource.RLIM_INFINITY))
        try:
            self.app.focus()
            self.app.keys("a")
            box = probe(self.prefix, "box", BOX_CAPTION)
        finally:
            resource.prlimit(pid, resource.RLIMIT_DATA, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.assertIsNotNone(box, "no box came up")
        self.assertEqual(box["caption"], [BOX_CAPTION])
        self.assertEqual(box["text"], ["Out of memory."])
        self.assertEqual(box["icons"], ["1"])
        self.assertEqual(box["button"], ["OK"])
        self.assertEqual(box["owner"], [CAPTION])
        self.assertEqual(box["owner-enabled"], ["0"], "the window stays usable under the box")
        self.assertEqual(probe(self.prefix, "box", BOX_CAPTION, "ok")["closed"], ["1"])
        self.assertEqual(self.app.rects()[2]["enabled"], ["1"])
        # The failed press drew nothing and left the rule: the next one is a
        # first press, at the size the image has then.
        probe(self.prefix, "resize", CAPTION, "700", "306")
        self.app.focus()
        self.app.keys("a")
        self.assertShows(rendered(700, 306, 1).shown_in(700, 306), "the press after the box")
        self.assertEqual(self.app.streams()[0], "")


class LifetimeTest(WineTestCase):
    def test_close_request_after_presses_exits_0(self):
        self.app.keys("a", "b")
        self.assertShows(rendered(*self.size, 2).shown_in(*self.size))
        xsession.request_close(self.server.display, self.app.window)
        self.assertEqual(self.app.wait(), 0)
        self.assertEqual(self.app.streams()[0], "")


def mul_div(a, b, c):
    """Windows's MulDiv for positive numbers: a * b / c, halves up."""
    return (2 * a * b + c) // (2 * c)


class ScaleTest(Shows, unittest.TestCase):
    """At each display scale a prefix and a screen of their own: the
    window's place and client area are its 96-DPI ones scaled (the frame is
    the system's at that DPI), and its picture is in k x k blocks at a whole
    scale k, one image pixel a screen pixel at a fractional one."""

    def run_at(self, dpi):
        server = xsession.XServer(width=2048, height=1536, timeout=TIMEOUT)
        self.addCleanup(server.stop)
        prefix = Prefix(server.display)
        self.addCleanup(prefix.end)
        prefix.quiet([prefix.wine, "reg.exe", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                      "REG_DWORD", "/d", str(dpi), "/f"])
        self.app = Trailplot(server, prefix)
        self.addCleanup(self.app.kill)
        outer, client, found = self.app.rects()
        self.assertEqual(found["dpi"], [str(dpi)])
        self.assertEqual((outer[0], outer[1]), (mul_div(LEFT, dpi, 96), mul_div(TOP, dpi, 96)))
        frame_w, frame_h = map(int, found["frame96"][0].split())
        width, height = client[2] - client[0], client[3] - client[1]
        self.assertEqual((width, height), (mul_div(WIDTH - frame_w, dpi, 96), mul_div(HEIGHT - frame_h, dpi, 96)))
        k = dpi // 96 if dpi % 96 == 0 else 1
        for presses, key in ((1, "a"), (2, "b")):
            self.app.keys(key)
            image = rendered(width // k, height // k, presses).shown_in(width // k, height // k)
            self.assertShows(image.in_blocks(k), "after %d presses at %d DPI" % (presses, dpi))
        self.assertEqual(self.app.streams()[0], "")

    def test_100_percent(self):
        self.run_at(96)

    def test_125_percent(self):
        self.run_at(120)

    def test_150_percent(self):
        self.run_at(144)

    def test_175_percent(self):
        self.run_at(168)

    def test_200_percent(self):
        self.run_at(192)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class ConsoleTest(unittest.TestCase):
    """How a start gives the program a console, or none."""

    def setUp(self):
        self.server, self.prefix = SESSION["server"], SESSION["prefix"]

    def visible(self):
        """The names of the visible top-level windows, by X window."""
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""],
                             env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             timeout=TIMEOUT).stdout.split()
        names = {}
        for i in ids:
            r = subprocess.run(["xdotool", "getwindowname", i], env=self.server.env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, timeout=TIMEOUT)
            if r.returncode == 0:
                names[i] = r.stdout.rstrip("\n")
        return names

    def started(self, program, name):
        """The windows that appear once PROGRAM is started with wine's
        start: a new console of its own, as Explorer's start gives one;
        NAME is a window's name that tells the start is done."""
        before = self.visible()
        base = os.path.basename(program)
        self.assertEqual(self.prefix.processes(base), [], "%s runs already" % base)
        self.addCleanup(self.end, base)
        self.prefix.quiet([self.prefix.wine, "start", windows_path(program)])
        deadline = time.monotonic() + TIMEOUT
        while not any(name in n for n in self.visible().values()):
            self.assertLess(time.monotonic(), deadline, "no window %r came up" % name)
            time.sleep(0.05)
        time.sleep(3 * QUIET)  # whatever start-up does with its console is done
        self.assertNotEqual(self.prefix.processes(base), [], "%s has ended" % base)
        return sorted(n for i, n in self.visible().items() if i not in before)

    def end(self, base):
        for pid in self.prefix.processes(base):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + TIMEOUT
        while self.prefix.processes(base) and time.monotonic() < deadline:
            time.sleep(0.05)

    def test_started_with_start_no_window_but_kelvara_stays(self):
        # Windows 11 24H2 gives it no console to begin with, as its manifest
        # asks; wine, like older systems, gives one, which it lets go.
        policy = b'<consoleAllocationPolicy xmlns="http://schemas.microsoft.com/SMI/2024/WindowsSettings">detached<'
        self.assertIn(policy, pathlib.Path(TRAILPLOT).read_bytes())
        self.assertEqual(self.started(TRAILPLOT, CAPTION), [CAPTION])

    def test_trailstep_keeps_its_console(self):
        self.assertNotIn(b"consoleAllocationPolicy", pathlib.Path(TRAILSTEP).read_bytes())
        shown = self.started(TRAILSTEP, "trailstep.exe")
        self.assertEqual(len(shown), 1, shown)
        self.assertIn("trailstep.exe", shown[0])

    def test_failed_start_from_a_console_reports_there(self):
        r = self.prefix.run(WINSTART, "console", "-refuse", windows_path(REFUSEWINDOW), windows_path(TRAILPLOT))
        self.assertEqual(r.returncode, 0, r)
        lines = r.stdout.split("\r\n")
        self.assertEqual(lines[0], "exit 1", r)
        self.assertEqual(lines[1], "screen " + REPORT_HEAD, r)
        self.assertRegex(lines[2], "^screen " + REPORT_REASON[1:])
        self.assertEqual(lines[3:], [""], "nothing else on the console")

    def test_failed_start_without_console_shows_the_report_in_a_box(self):
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        proc = subprocess.Popen([self.prefix.wine, WINSTART, "detached", "-refuse", windows_path(REFUSEWINDOW),
                                 windows_path(TRAILPLOT)], env=self.prefix.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
        self.addCleanup(proclog.kill, proc, TIMEOUT, out, err)
        box = probe(self.prefix, "box", BOX_CAPTION)
        self.assertIsNotNone(box, "no box came up: %r" % (proclog.texts(out, err),))
        self.assertEqual(box["caption"], [BOX_CAPTION])
        self.assertEqual(box["text"][0], REPORT_HEAD)
        self.assertRegex(box["text"][1], REPORT_REASON)
        self.assertEqual(len(box["text"]), 2, box["text"])
        self.assertEqual(box["icons"], ["1"])
        self.assertEqual(box["button"], ["OK"])
        self.assertNotIn("owner", box)
        self.assertIsNone(proc.poll(), "ended before OK")
        self.assertEqual(probe(self.prefix, "box", BOX_CAPTION, "ok")["closed"], ["1"])
        proc.wait(timeout=TIMEOUT)
        self.assertEqual(proclog.texts(out, err), ("exit 1\r\n", ""))


class NoDisplayTest(unittest.TestCase):
    def test_reports_on_standard_output_and_exits_1(self):
        prefix = Prefix(None)
        try:
            r = prefix.run(TRAILPLOT)
        finally:
            prefix.end()
        self.assertEqual(r.returncode, 1, r)
        first, second = r.stdout.split("\r\n", 1)
        self.assertEqual(first, REPORT_HEAD)
        self.assertTrue(second.endswith("\r\n"), second)
        self.assertRegex(second[:-2], REPORT_REASON)


if __name__ == "__main__":
    suite_main.main()
