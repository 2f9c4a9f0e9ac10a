#!/usr/bin/env python3
"""Both pages in one engine, by the checks every engine must pass
(engines.py: Chromium, Firefox, WebKitGTK):

- the window page's canvas, read back pixel for pixel, after 1, 2 and 3
  real key presses holds render_picture's pictures, and its Save picture
  downloads the same bitmap;
- keys without a character (Tab, arrows, function keys, modifiers alone)
  draw nothing, while the character keys between them do;
- the console page's lines are build/bin/trailstep's first lines, one more
  for each Enter, and Save downloads the native program's bytes.

    test_engines.py ENGINE [--file] [unittest's options]

ENGINE is chromium, firefox or webkit. The site ($SITE, else
build-web/site) is served from 127.0.0.1 on a free port, or with --file
opened from its folder as file:// addresses, as a user who unpacked the
release and opened index.html would. The browser is started once for the
file. With no such browser, no site or no reference programs
(references.py) every test is skipped (exit 77).
"""

import atexit
import base64
import os
import pathlib
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "pyutil"))
import cdp  # noqa: E402
import engines  # noqa: E402
import references  # noqa: E402
import suite_main  # noqa: E402
from engines import KEYS  # noqa: E402
from references import LINE, Picture, native, native_lines, rendered  # noqa: E402

SITE = pathlib.Path(os.environ.get("SITE") or references.REPO / "build-web" / "site")

ENGINE = sys.argv.pop(1) if len(sys.argv) > 1 and sys.argv[1] in engines.NAMES else None
AS_FILES = "--file" in sys.argv
if AS_FILES:
    sys.argv.remove("--file")

browser = None
base = None  # the site's address, ending in '/'
server = None

# Every key event that reaches the page, as [type, key, isTrusted], seen
# first (the window's capture phase) and touching nothing.
KEY_LOG = """(() => {
  window.kelvaraTestKeys = [];
  for (const type of ['keydown', 'keyup'])
    addEventListener(type, (e) => kelvaraTestKeys.push([type, e.key, e.isTrusted]), true);
  return true;
})()"""




def setUpModule():
    global browser, base, server
    if ENGINE is None:
        raise SystemExit("usage: test_engines.py {%s} [--file] [unittest options]" % ",".join(engines.NAMES))
    why = engines.missing(ENGINE)
    if why:
        raise unittest.SkipTest(why)
    for needed in ("index.html", "trailplot.js", "console.html", "trailstep.js"):
        if not (SITE / needed).is_file():
            raise unittest.SkipTest("no site at %s (scripts/cross-test.sh web builds it)" % SITE)
    if references.missing():
        raise unittest.SkipTest("no %s (scripts/build.sh builds it)" % " or ".join(references.missing()))
    if AS_FILES:
        base = SITE.resolve().as_uri() + "/"
    else:
        server = cdp.serve(SITE)
        base = server.__enter__()
    started = time.monotonic()
    browser = engines.start(ENGINE)
    atexit.register(tearDownModule)  # also when the run is cut short (Ctrl+C) and unittest's teardown never runs
    print("%s: %s, started in %.1f s, pages %s" % (ENGINE, browser.version, time.monotonic() - started,
                                                   "as files" if AS_FILES else "served"), file=sys.stderr)


def tearDownModule():
    global browser, server
    if browser:
        browser.close()
        browser = None
    if server:
        server.__exit__(None, None, None)
        server = None


class EngineTest(unittest.TestCase):
    def open(self, name, width=800, height=600):
        page = browser.open(base + name, width=width, height=height)
        self.addCleanup(page.close)
        page.evaluate(KEY_LOG)
        return page

    def press(self, page, name):
        """One press of the named key; returns once the page has had its key up and painted."""
        key = KEYS[name]
        page.evaluate("kelvaraTestKeys.length = 0")
        page.press(key)
        # Every key the press held down (a modifier too) is up again.
        page.wait_for("(ups => ups.length && ups.length * 2 == kelvaraTestKeys.length)"
                      "(kelvaraTestKeys.filter(([type]) => type == 'keyup'))")
        # The engine's own key events, not a script's.
        seen = page.evaluate("kelvaraTestKeys")
        self.assertIn(["keydown", browser.key_seen(key), True], seen, "%s: the keys that reached the page" % name)
        self.assertTrue(all(trusted for _, _, trusted in seen), "%s: %s" % (name, seen))
        page.settle()


class WindowPage(EngineTest):
    def started(self):
        page = self.open("index.html")
        page.wait_for("kelvaraShown.paints >= 1 || document.body.classList.contains('failed')")
        self.assertEqual(page.evaluate("document.getElementById('failure').textContent"), "")
        return page

    def canvas(self, page):
        w, h, data = page.evaluate(references.CANVAS_RGB)
        return Picture(w, h, base64.b64decode(data))

    def assertPicture(self, shown, presses, what):
        diff = shown.difference(rendered(presses))
        self.assertIsNone(diff, "%s (after %d presses): %s" % (what, presses, diff))

    def test_pictures_after_one_two_and_three_presses(self):
        page = self.started()
        self.assertPicture(self.canvas(page), 0, "before any press")
        for presses in (1, 2, 3):
            self.press(page, "a")
            self.assertPicture(self.canvas(page), presses, "the canvas")

    def test_keys_without_a_character_draw_nothing(self):
        # (key, draws): pressed in this order; a drawing key alternates the
        # rules, so the picture tells whether each key drew. Tab comes last:
        # where it takes the focus from the picture, no later key would reach it.
        table = [
            ("ArrowLeft", False), ("b", True), ("F2", False), ("Z", True), ("Shift", False), ("7", True),
            ("Control", False), (",", True), ("Alt", False), ("space", True), ("ArrowDown", False),
            ("Enter", True), ("PageDown", False), ("Escape", True), ("Delete", False), ("Backspace", True),
            ("F9", False), ("e acute", True), ("Tab", False), ("Shift+Tab", False),
        ]
        page = self.started()
        drawn = 0
        for name, draws in table:
            self.press(page, name)
            drawn += draws
            self.assertPicture(self.canvas(page), drawn, "%s %s" % (name, "draws" if draws else "draws nothing"))

    def test_save_picture_downloads_the_bitmap(self):
        page = self.started()
        for _ in range(2):
            self.press(page, "a")
        name, png = browser.save(page, "save")
        self.assertEqual(name, "kelvara.png")
        self.assertPicture(Picture.from_ppm(cdp.png_to_ppm(png)), 2, "the saved PNG")


class ConsolePage(EngineTest):
    QUIET = 0.5  # how long no line may come while the program waits for one

    def seen(self, page):
        """The line count and the screen's lines, read at one moment."""
        count, screen = page.evaluate(
            "[document.getElementById('count').textContent, document.getElementById('screen').textContent]")
        return int(count.replace(",", "")), screen.split("\n") if screen else []

    def assert_waits(self, page, count):
        """The page shows count lines, the native program's, and no more come."""
        page.wait_for("document.getElementById('count').textContent.replace(/,/g, '') >= %d" % count)
        time.sleep(self.QUIET)
        self.assertEqual(self.seen(page), (count, native_lines(1, count)))

    def test_lines_are_the_native_programs_and_save_gives_its_bytes(self):
        page = self.open("console.html", width=1000, height=800)
        page.wait_for("document.body.dataset.state != 'starting'")
        state, status = page.evaluate("[document.body.dataset.state, document.getElementById('status').textContent]")
        self.assertEqual(state, "stepping", status)
        self.assert_waits(page, 1)
        self.press(page, "Enter")
        self.assert_waits(page, 2)
        # Keys that end no line give the program nothing.
        for name in ("a", "space", "ArrowDown", "Escape"):
            self.press(page, name)
        self.press(page, "Enter")
        self.press(page, "Enter")
        self.assert_waits(page, 4)
        page.click("step")
        self.assert_waits(page, 5)
        name, data = browser.save(page, "save")
        self.assertEqual(name, "trailstep.txt")
        self.assertEqual(data, native(5 * LINE))


if __name__ == "__main__":
    suite_main.main()
