#!/usr/bin/env python3
"""The window program's page (build-web/site/index.html) in a real browser.

Debian's chromium runs headless and is driven over the DevTools protocol
(cdp.py); the site is served from 127.0.0.1 on a free port. Keys are real
key events, the touch a real touch event, and what the page shows is held
against the pictures the plotting code draws for the same presses without
a window (render_picture, the desktop's reference), at the canvas's size,
700 x 306: in screenshots where the screen is the point (the pictures, a
device pixel ratio of 2, a narrow screen), else in the canvas's own pixels.
Outside the bitmap the page shows the button face, RGB 240,240,240, as the
desktop does.

Site and reference: $SITE and $RENDER_PICTURE (scripts/cross-test.sh web
sets both), else build-web/site and build/tests/render_picture. With no
chromium, no site or no reference every test is skipped (exit 77).
"""

import base64
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "pyutil"))
sys.path.insert(0, os.path.join(HERE, "..", "x11"))
import cdp  # noqa: E402
import references  # noqa: E402
import sitecases  # noqa: E402
import suite_main  # noqa: E402
from xsession import Picture  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
SITE = pathlib.Path(os.environ.get("SITE") or REPO / "build-web" / "site")
RENDER_PICTURE = references.RENDER_PICTURE

WIDTH, HEIGHT = references.WIDTH, references.HEIGHT
OUTER_WIDTH, OUTER_HEIGHT = 708, 333
REPORT_HEAD = "Exception EPlatformError in module trailplot at 00000000.\n"
# What the page did at its start: 'started', or the failure's report and the
# advice shown with it.
OUTCOME = ("window.kelvaraShown && kelvaraShown.paints ? 'started' : document.body &&"
           " document.body.classList.contains('failed') ? [document.getElementById('failure').textContent,"
           " document.getElementById('advice').innerText] : null")

browser = None


def setUpModule():
    global browser
    if not cdp.find_chromium():
        raise unittest.SkipTest("no chromium (scripts/deps.sh installs it; or set KELVARA_CHROMIUM)")
    if not (SITE / "index.html").is_file() or not (SITE / "trailplot.js").is_file():
        raise unittest.SkipTest("no site at %s (scripts/cross-test.sh web builds it)" % SITE)
    if not os.access(RENDER_PICTURE, os.X_OK):
        raise unittest.SkipTest("no %s (scripts/build.sh builds it)" % RENDER_PICTURE)
    if not shutil.which("convert"):
        raise unittest.SkipTest("no ImageMagick convert (scripts/deps.sh installs it)")
    browser = cdp.Browser()


def tearDownModule():
    if browser:
        browser.close()



rendered = references.rendered


def collapsed(picture):
    """The picture with each run of equal columns, then each run of equal rows, made one: what an
    enlargement that shows every pixel as one or more whole device pixels leaves as it was."""
    w, data = picture.width, picture.data
    rows = [data[y * w * 3:(y + 1) * w * 3] for y in range(picture.height)]
    kept = [x for x in range(w) if x == 0 or any(r[3 * x:3 * x + 3] != r[3 * x - 3:3 * x] for r in rows)]
    rows = [b"".join(r[3 * x:3 * x + 3] for x in kept) for r in rows]
    rows = [r for i, r in enumerate(rows) if i == 0 or r != rows[i - 1]]
    return Picture(len(kept), len(rows), b"".join(rows))


# What one key press sends (cdp.Page.press's arguments): a character key
# comes with its text, any other as a raw key.
KEYS = {
    "a": dict(key="a", code="KeyA", text="a", key_code=65),
    "Z": dict(key="Z", code="KeyZ", text="Z", modifiers=8, key_code=90),
    "7": dict(key="7", code="Digit7", text="7", key_code=55),
    ",": dict(key=",", code="Comma", text=",", key_code=188),
    "space": dict(key=" ", code="Space", text=" ", key_code=32),
    "Enter": dict(key="Enter", code="Enter", text="\r", key_code=13),
    "Escape": dict(key="Escape", code="Escape", key_code=27),
    "Backspace": dict(key="Backspace", code="Backspace", key_code=8),
    "Ctrl+A": dict(key="a", code="KeyA", modifiers=2, key_code=65),
    "Ctrl+S": dict(key="s", code="KeyS", modifiers=2, key_code=83),
    "Ctrl+Backspace": dict(key="Backspace", code="Backspace", modifiers=2, key_code=8),
    "Ctrl+1": dict(key="1", code="Digit1", modifiers=2, key_code=49),
    "Shift+Tab": dict(key="Tab", code="Tab", modifiers=8, key_code=9),
    "Meta+a": dict(key="a", code="KeyA", modifiers=4, key_code=65),
    "F9": dict(key="F9", code="F9", key_code=120),
    "PageDown": dict(key="PageDown", code="PageDown", key_code=34),
    "e acute": dict(key="\u00e9", code="Quote", text="\u00e9", key_code=222),
    "Tab": dict(key="Tab", code="Tab", key_code=9),
    "ArrowLeft": dict(key="ArrowLeft", code="ArrowLeft", key_code=37),
    "ArrowDown": dict(key="ArrowDown", code="ArrowDown", key_code=40),
    "F2": dict(key="F2", code="F2", key_code=113),
    "Shift": dict(key="Shift", code="ShiftLeft", modifiers=8, key_code=16),
    "Control": dict(key="Control", code="ControlLeft", modifiers=2, key_code=17),
    "Alt": dict(key="Alt", code="AltLeft", modifiers=1, key_code=18),
    "Delete": dict(key="Delete", code="Delete", key_code=46),
    "Alt+a": dict(key="a", code="KeyA", modifiers=1, key_code=65),
    "Alt+Enter": dict(key="Enter", code="Enter", modifiers=1, key_code=13),
}



# Two frames: whatever a key asked to be repainted has been.
TWO_FRAMES = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))"


class PageTest(unittest.TestCase):
    width, height, scale = 800, 600, 1.0

    def setUp(self):
        self.server = cdp.serve(SITE)
        self.url = self.server.__enter__()
        self.page = None

    def tearDown(self):
        if self.page:
            self.page.close()
        self.server.__exit__(None, None, None)

    def load(self, url=None, width=None, height=None, scale=None, before=None, mobile=False, prepare=None,
             wait=True, on=None):
        """A fresh tab on the page (the last one closed), in a browser of its own if given (on):
        before, a script that runs ahead of the page's; prepare(page), before it is navigated."""
        if self.page:
            self.page.close()
        self.page = (on or browser).open(None, width=width or self.width, height=height or self.height,
                                         scale=scale or self.scale, mobile=mobile)
        if before:
            self.page.send("Page.addScriptToEvaluateOnNewDocument", {"source": before})
        if prepare:
            prepare(self.page)
        self.page.navigate(url or self.url + "index.html", wait=wait)
        return self.page

    def started(self, **kw):
        """load(), the program started and its window painted, nothing said of loading any more."""
        page = self.load(**kw)
        page.wait_for("kelvaraShown.paints >= 1 || document.body.classList.contains('failed')")
        self.assertEqual(page.evaluate("document.getElementById('failure').textContent"), "")
        self.assertNotIn("Loading", page.evaluate("document.body.innerText"))
        return page

    def settle(self):
        self.page.evaluate(TWO_FRAMES, await_promise=True)

    def press(self, name, times=1):
        for _ in range(times):
            self.page.press(**KEYS[name])
        self.settle()

    def canvas(self):
        w, h, data = self.page.evaluate(references.CANVAS_RGB)
        return Picture(w, h, base64.b64decode(data))

    def canvas_rect(self):
        return self.page.evaluate("(() => { const r = document.getElementById('canvas').getBoundingClientRect();"
                                  " return {x: r.x, y: r.y, width: r.width, height: r.height}; })()")

    def screen(self):
        """The canvas's part of the screen, in device pixels."""
        r = self.canvas_rect()
        return Picture.from_ppm(cdp.png_to_ppm(self.page.screenshot(r)))

    def assertPicture(self, shown, presses, what=""):
        diff = shown.difference(rendered(presses))
        self.assertIsNone(diff, "%s (after %d presses): %s" % (what, presses, diff))

    def assertEnlarged(self, shown, presses):
        """The screen shows the picture with each pixel one or more device pixels across and down."""
        picture = rendered(presses)
        colours = {picture.data[i:i + 3] for i in range(0, len(picture.data), 3)}
        mixed = {shown.data[i:i + 3] for i in range(0, len(shown.data), 3)} - colours
        self.assertFalse(mixed, "colours no picture pixel has: %s" % sorted(mixed)[:5])
        self.assertGreaterEqual((shown.width, shown.height), (picture.width, picture.height))
        self.assertIsNone(collapsed(shown).difference(collapsed(picture)), "not the picture, enlarged")

    def assertOnDevicePixels(self, ratio):
        r = self.canvas_rect()
        for name in ("x", "y", "width", "height"):
            self.assertAlmostEqual(r[name] * ratio, round(r[name] * ratio), delta=1e-3,
                                   msg="the canvas's %s, %s device pixels" % (name, r[name] * ratio))


class Window(PageTest):
    def test_title_frame_canvas_and_focus(self):
        page = self.started()
        self.assertEqual(page.evaluate("document.title"), "Kelvara")
        self.assertEqual(page.evaluate("document.getElementById('caption').textContent"), "Kelvara")
        self.assertEqual(page.evaluate("[document.getElementById('canvas').width, document.getElementById('canvas').height]"), [WIDTH, HEIGHT])
        r = self.canvas_rect()
        self.assertEqual((r["width"], r["height"]), (WIDTH, HEIGHT))
        self.assertEqual(page.evaluate("[document.getElementById('frame').offsetWidth, document.getElementById('frame').offsetHeight]"), [OUTER_WIDTH, OUTER_HEIGHT])
        # The keys go to the picture from the start: nothing to click first.
        self.assertEqual(page.evaluate("document.activeElement.id"), "keys")
        self.assertPicture(self.canvas(), 0, "before any press")

    def test_pictures_after_one_two_and_three_presses(self):
        self.started()
        for presses in (1, 2, 3):
            self.press("a")
            self.assertPicture(self.screen(), presses, "on the screen")

    def test_key_table(self):
        # (key, draws): each row pressed once, in this order; a drawing key
        # alternates the rules, so the picture tells whether it drew.
        table = [
            ("a", True), ("Z", True), ("ArrowLeft", False), ("7", True), ("ArrowDown", False),
            (",", True), ("F2", False), ("space", True), ("Shift", False), ("Enter", True), ("Control", False),
            ("Escape", True), ("Alt", False), ("Backspace", True), ("Delete", False), ("Ctrl+A", True),
            ("Alt+a", False), ("Ctrl+S", True), ("Alt+Enter", False), ("e acute", True),
            ("Ctrl+Backspace", True), ("Ctrl+1", False), ("Meta+a", False), ("F9", False), ("PageDown", False),
        ]
        # (Tab and Shift+Tab draw nothing either, and move the focus: see
        # Keyboard.)
        self.started()
        drawn = 0
        for name, draws in table:
            self.press(name)
            drawn += draws
            self.assertPicture(self.canvas(), drawn, "%s %s" % (name, "draws" if draws else "draws nothing"))
        # None of them took the focus from the picture.
        self.assertEqual(self.page.evaluate("document.activeElement.id"), "keys")

    def test_the_browsers_own_shortcuts_stay_the_browsers(self):
        # The page must leave each of these keys' default alone. Sent as the
        # page's own events: real ones would reload, close or leave the tab.
        page = self.started()
        shortcuts = [
            {"key": "F5"}, {"key": "F11"}, {"key": "F12"}, {"key": "r", "ctrlKey": True},
            {"key": "w", "ctrlKey": True}, {"key": "t", "ctrlKey": True}, {"key": "l", "ctrlKey": True},
            {"key": "I", "ctrlKey": True, "shiftKey": True}, {"key": "Tab", "ctrlKey": True},
        ]
        for init in shortcuts:
            prevented = page.evaluate(
                "!document.getElementById('keys').dispatchEvent(new KeyboardEvent('keydown', Object.assign({bubbles: true, cancelable: true},"
                " %s)))" % json.dumps(init))
            self.assertFalse(prevented, "the page took %s from the browser" % init)
        self.settle()
        self.assertPicture(self.canvas(), 0, "after the browser's shortcuts")

    def test_a_held_key_repeats(self):
        page = self.started()
        # Each held key: pressed, repeated while held, let go; one picture
        # for the press and one for each repeat.
        drawn = 0
        for key, code, key_code, repeats in [("a", "KeyA", 65, 3), ("b", "KeyB", 66, 2)]:
            page.hold(key, code, key, key_code, repeats)
            self.settle()
            drawn += 1 + repeats
            self.assertPicture(self.canvas(), drawn, "%s held for %d repeats" % (key, repeats))

    def test_input_method_text_draws_once_per_utf16_unit(self):
        page = self.started()
        # A composition in progress draws nothing; its result, two
        # characters, draws twice; then one character that comes as text.
        page.send("Input.imeSetComposition", {"text": "ni", "selectionStart": 2, "selectionEnd": 2})
        self.settle()
        self.assertPicture(self.canvas(), 0, "while composing")
        page.send("Input.insertText", {"text": "\u65e5\u672c"})
        self.settle()
        self.assertPicture(self.canvas(), 2, "a composition of two characters")
        page.send("Input.insertText", {"text": "x"})
        self.settle()
        self.assertPicture(self.canvas(), 3, "one character as text")

    def test_the_mouse_draws_nothing_and_a_click_gives_the_focus_back(self):
        page = self.started()
        self.press("a")
        page.evaluate("document.activeElement.blur()")
        r = self.canvas_rect()
        x, y = r["x"] + 300, r["y"] + 150
        for kind in ("mousePressed", "mouseReleased"):
            page.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})
        page.send("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": x, "y": y, "deltaX": 0, "deltaY": 100})
        self.settle()
        self.assertPicture(self.canvas(), 1, "after clicks and a wheel")
        self.assertEqual(page.evaluate("document.activeElement.id"), "keys")
        self.press("a")
        self.assertPicture(self.canvas(), 2, "a key after the click")


class Crisp(PageTest):
    scale = 2.0

    def test_each_picture_pixel_is_a_two_by_two_block(self):
        self.started()
        self.press("a")
        shown = self.screen()
        self.assertEqual((shown.width, shown.height), (2 * WIDTH, 2 * HEIGHT))
        # Every second pixel of every second row is the picture; its block
        # of four must be that pixel four times.
        halved = []
        for y in range(HEIGHT):
            top = shown.data[2 * y * shown.width * 3:(2 * y + 1) * shown.width * 3]
            bottom = shown.data[(2 * y + 1) * shown.width * 3:(2 * y + 2) * shown.width * 3]
            self.assertEqual(top, bottom, "row %d: its two screen rows differ" % y)
            for x in range(0, len(top), 6):
                if top[x:x + 3] != top[x + 3:x + 6]:
                    self.fail("pixel (%d,%d): its two screen columns differ" % (x // 6, y))
            halved.append(b"".join(top[x:x + 3] for x in range(0, len(top), 6)))
        self.assertPicture(Picture(WIDTH, HEIGHT, b"".join(halved)), 1, "halved")

    def test_no_ratio_smooths_the_picture(self):
        # At any ratio the canvas covers whole device pixels from a whole
        # device pixel, and each of them, to the edges, shows one picture
        # pixel's colour (smoothing, or an edge half on the frame, would mix
        # them): the screen is the picture with each pixel one or more device
        # pixels, none lost.
        for ratio in (1.25, 1.5, 1.75, 2.5, 3.0):
            with self.subTest(ratio=ratio):
                self.started(scale=ratio)
                self.press("a")
                self.assertOnDevicePixels(ratio)
                self.assertEnlarged(self.screen(), 1)

    def test_a_narrow_screen_scales_by_a_whole_factor(self):
        # 400 CSS pixels wide at ratio 2: one device pixel per picture pixel.
        self.started(width=400, height=400)
        self.press("a")
        r = self.canvas_rect()
        self.assertEqual((r["width"], r["height"]), (WIDTH / 2, HEIGHT / 2))
        self.assertPicture(self.screen(), 1, "at half the size")

    def test_a_screen_too_narrow_for_that_scrolls(self):
        self.started(width=300, height=400, scale=1.0)
        r = self.canvas_rect()
        self.assertEqual((r["width"], r["height"]), (WIDTH, HEIGHT))
        self.assertGreater(self.page.evaluate("document.documentElement.scrollWidth"), 300)


class Failures(PageTest):
    def box(self):
        return self.page.evaluate(
            "document.getElementById('modal').classList.contains('up') ? [document.getElementById('box-caption').textContent,"
            " document.getElementById('box-text').textContent] : null")

    def test_out_of_memory_in_a_drawing_gives_the_box_and_the_program_goes_on(self):
        page = self.started()
        # The module's memory taken up, in pieces smaller than the bitmap
        # the first press needs: that press cannot have it.
        held = page.evaluate("(() => { window.hog = []; for (;;) { const p = Module._malloc(256 * 1024);"
                             " if (!p) break; hog.push(p); } return hog.length; })()")
        self.assertGreater(held, 10)
        self.press("a")
        self.assertEqual(self.box(), ["trailplot", "Out of memory."])
        # No key draws while the box is up.
        page.evaluate("hog.forEach(p => Module._free(p)); hog = []")
        self.press("7")
        self.assertEqual(self.box(), ["trailplot", "Out of memory."])
        self.assertPicture(self.canvas(), 0, "while the box is up")
        r = page.evaluate("(() => { const r = document.getElementById('box-ok').getBoundingClientRect();"
                          " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            page.send("Input.dispatchMouseEvent", {"type": kind, "x": r[0], "y": r[1], "button": "left",
                                                   "clickCount": 1})
        self.settle()
        self.assertIsNone(self.box())
        # The failed press did not switch the rule: the next one draws rule 0.
        self.press("a")
        self.assertPicture(self.canvas(), 1, "the press after OK")
        self.press("a")
        self.assertPicture(self.canvas(), 2, "and the one after")

    def test_a_failure_while_the_box_is_up_goes_to_the_console_as_on_the_desktop(self):
        page = self.started(before="window.logged = []; { const log = console.log;"
                                   " console.log = (...a) => { logged.push(a.join(' ')); log(...a); }; }")
        page.evaluate("(() => { window.hog = []; for (;;) { const p = Module._malloc(256 * 1024);"
                      " if (!p) break; hog.push(p); } })()")
        self.press("a")
        self.assertEqual(self.box(), ["trailplot", "Out of memory."])
        # A second failure while the box is up, from an event the page
        # hands on regardless (a key straight to the program): the box keeps
        # its text, and the failure is told on the console.
        page.evaluate("Module._kelvara_character(98)")
        self.assertEqual(self.box(), ["trailplot", "Out of memory."])
        self.assertIn("Exception EOutOfMemory in module trailplot at 00000000.\nOut of memory.\n",
                      page.evaluate("logged.join('')"))
        # Once the box is closed the next failure has a box of its own again.
        page.evaluate("document.getElementById('box-ok').click()")
        self.assertIsNone(self.box())
        self.press("a")
        self.assertEqual(self.box(), ["trailplot", "Out of memory."])

    def failure_page(self):
        self.page.wait_for("document.body.classList.contains('failed')")
        return self.page.evaluate("document.getElementById('failure').textContent")

    def test_no_webassembly_shows_the_report(self):
        self.load(before="delete window.WebAssembly;")
        self.assertEqual(self.failure_page(), REPORT_HEAD + "This browser cannot run WebAssembly.\n")

    def test_no_scripts_shows_the_report(self):
        page = self.load(url="about:blank")
        page.send("Emulation.setScriptExecutionDisabled", {"value": True})
        page.navigate(self.url + "index.html")
        # The page's scripts do not run; the tests' own evaluation still does.
        self.assertFalse(page.evaluate("'kelvaraShown' in window"))
        self.assertEqual(page.evaluate("document.getElementById('place').getClientRects().length"), 0)
        self.assertEqual(page.evaluate("document.getElementById('noscript').innerText"),
                         REPORT_HEAD + "This browser runs no scripts on this page.\n")

    def test_a_failure_while_starting_shows_the_programs_own_report(self):
        # The module's memory taken up before main runs, to less than 256
        # bytes: the window and its form cannot be had (the start needs
        # more than that), nothing catches that, and the program ends with
        # its last-chance report, which needs no more than the failure's
        # own few bytes.
        self.load(before="""
          Object.defineProperty(window, 'Module', { configurable: true, get() { return undefined; }, set(m) {
            const start = m.onRuntimeInitialized;
            m.onRuntimeInitialized = () => { for (const size of [1 << 18, 256]) while (m._malloc(size)); start(); };
            Object.defineProperty(window, 'Module', { value: m, writable: true, configurable: true });
          } });""")
        self.assertEqual(self.failure_page(),
                         "Exception EOutOfMemory in module trailplot at 00000000.\nOut of memory.\n")

    def test_a_missing_module_shows_the_report(self):
        # Served, the page fetches the module; opened as a file, it has it
        # from the script that carries it. The program's files are named.
        for missing, served, named in (("site.js", True, False), ("kelvara.js", True, False),
                                       ("trailplot.js", True, True), ("trailplot.wasm", True, True),
                                       ("trailplot.js", False, True), ("trailplot-module.js", False, True)):
            with self.subTest(missing=missing, served=served), tempfile.TemporaryDirectory() as site:
                for f in SITE.iterdir():
                    if f.name != missing and f.is_file():
                        shutil.copy(f, site)
                with cdp.serve(site) as url:
                    self.load(url + "index.html" if served else pathlib.Path(site, "index.html").as_uri())
                    text = self.failure_page()
                    self.page.close()
                    self.page = None
                self.assertTrue(text.startswith(REPORT_HEAD), text)
                self.assertIn("could not be", text)
                self.assertEqual(missing in text, named, text)
                self.assertTrue(text.endswith(".\n"), text)


class Buttons(PageTest):
    def test_the_key_button_by_touch_is_one_press(self):
        page = self.started()
        page.send("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 1})
        r = page.evaluate("(() => { const r = document.getElementById('key').getBoundingClientRect();"
                          " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for presses in (1, 2):
            page.send("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": r[0], "y": r[1]}]})
            page.send("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
            page.wait_for("kelvaraShown.paints >= %d" % (presses + 1))
            self.settle()
            self.assertPicture(self.canvas(), presses, "touches of the key button")

    def test_save_picture_downloads_the_bitmap_pixel_for_pixel(self):
        page = self.started()
        self.press("a", times=2)
        with tempfile.TemporaryDirectory() as downloads:
            browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads,
                                                         "eventsEnabled": True})
            page.evaluate("document.getElementById('save').click()")
            done = browser.wait_event("Browser.downloadProgress", predicate=lambda p: p.get("state") == "completed")
            self.assertTrue(done)
            saved = pathlib.Path(downloads, "kelvara.png")
            for _ in range(50):  # the file gets its name once written
                if saved.is_file():
                    break
                time.sleep(0.1)
            self.assertPicture(Picture.from_ppm(cdp.png_to_ppm(saved.read_bytes())), 2, "the saved PNG")



RECT = ("(id => { const r = document.getElementById(id).getBoundingClientRect();"
        " return {x: r.x, y: r.y, width: r.width, height: r.height}; })")


def click(page, x, y):
    for kind in ("mousePressed", "mouseReleased"):
        page.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})


class Phone(PageTest):
    # Upright phones as their browsers lay a page out: CSS width, height, device pixel ratio.
    PHONES = [(360, 780, 2.0), (390, 844, 3.0), (412, 915, 2.625), (430, 932, 3.0)]

    def test_an_upright_phone_shows_the_picture_across_its_width_unsmoothed(self):
        for width, height, ratio in self.PHONES:
            with self.subTest(phone=(width, height, ratio)):
                page = self.started(width=width, height=height, scale=ratio, mobile=True)
                self.press("a")
                # No zooming out, no sideways scrolling.
                self.assertEqual(page.evaluate("visualViewport.scale"), 1)
                self.assertLessEqual(page.evaluate("document.documentElement.scrollWidth"), width)
                r = self.canvas_rect()
                self.assertGreaterEqual(r["width"], 0.9 * width)
                for button in ("key", "save"):
                    b = page.evaluate(RECT + "('%s')" % button)
                    self.assertGreaterEqual(min(b["width"], b["height"]), 44, button)
                self.assertOnDevicePixels(ratio)
                self.assertEnlarged(self.screen(), 1)

    def test_a_landscape_phone_keeps_whole_factors(self):
        # 844 x 390 at ratio 3: the picture at its own size, three by three
        # device pixels each.
        self.started(width=844, height=390, scale=3.0, mobile=True)
        self.press("a")
        self.assertEqual(self.page.evaluate("visualViewport.scale"), 1)
        self.assertAlmostEqual(self.canvas_rect()["width"], WIDTH)
        shown = self.screen()
        self.assertEqual((shown.width, shown.height), (3 * WIDTH, 3 * HEIGHT))
        self.assertIsNone(shown.difference(rendered(1).in_blocks(3)))


class Keyboard(PageTest):
    def test_tab_and_shift_tab_go_through_the_picture_buttons_and_link_both_ways(self):
        page = self.started()
        order = ["keys", "key", "save", "other"]
        self.assertEqual(page.evaluate("document.activeElement.id"), order[0])
        for expected in order[1:]:
            self.press("Tab")
            self.assertEqual(page.evaluate("document.activeElement.id"), expected, "Tab")
        for expected in reversed(order[:-1]):
            self.press("Shift+Tab")
            self.assertEqual(page.evaluate("document.activeElement.id"), expected, "Shift+Tab")
        self.assertPicture(self.canvas(), 0, "after Tab and Shift+Tab")
        self.press("a")
        self.assertPicture(self.canvas(), 1, "a key back on the picture")

    def test_the_failure_box_is_modal_for_the_keyboard_and_enter_or_escape_closes_it(self):
        page = self.started()
        page.evaluate("(() => { window.hog = []; for (;;) { const p = Module._malloc(256 * 1024);"
                      " if (!p) break; hog.push(p); } })()")
        for closing in ("Enter", "Escape"):
            with self.subTest(closing=closing):
                self.press("a")
                self.assertTrue(page.evaluate("document.getElementById('modal').classList.contains('up')"))
                self.assertEqual(page.evaluate("document.activeElement.id"), "box-ok")
                # Clicks beside the box, on the picture and on a button behind
                # it, Tab and Shift+Tab, and a script's focus: none takes the
                # focus from the box.
                r = self.canvas_rect()
                click(page, r["x"] + 20, r["y"] + 20)
                key = page.evaluate(RECT + "('key')")
                click(page, key["x"] + key["width"] / 2, key["y"] + key["height"] / 2)
                self.press("Tab")
                self.press("Shift+Tab")
                page.evaluate("document.getElementById('keys').focus(), document.getElementById('save').focus()")
                self.assertEqual(page.evaluate("document.activeElement.id"), "box-ok")
                self.assertPicture(self.canvas(), 0, "behind the box")
                self.press(closing)
                self.assertFalse(page.evaluate("document.getElementById('modal').classList.contains('up')"))
                self.assertEqual(page.evaluate("document.activeElement.id"), "keys")
        page.evaluate("hog.forEach(p => Module._free(p)); hog = []")
        self.press("a")
        self.assertPicture(self.canvas(), 1, "once there is room again")


class ScreenReader(PageTest):
    def ax(self, role):
        """The accessibility tree's nodes of that role: [(name, {property: value})]."""
        root = self.page.send("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        nodes = self.page.send("Accessibility.queryAXTree", {"nodeId": root, "role": role})["nodes"]
        return [(n.get("name", {}).get("value", ""), {p["name"]: p["value"].get("value") for p in n.get("properties", [])})
                for n in nodes if not n.get("ignored")]

    def said(self):
        return self.page.evaluate("document.getElementById('said').textContent").strip()

    def test_the_picture_is_a_named_image_and_each_press_is_said_politely(self):
        page = self.started()
        images = self.ax("image")
        self.assertEqual(len(images), 1, images)
        self.assertRegex(images[0][0], r"^The picture\b.*\bempty$")
        regions = [props for name, props in self.ax("status")]
        self.assertIn("polite", [props.get("live") for props in regions])
        # What each press drew: rule 0 after clearing, rule 1 over it, and
        # again; a press whose drawing fails says nothing and leaves the rule.
        for presses in (1, 2, 3):
            self.press("a")
            said = self.said()
            if presses % 2:
                self.assertRegex(said, r"^Cleared\b.*\brule 0\b")
            else:
                self.assertRegex(said, r"\brule 1\b.*\bover rule 0\b")
                self.assertNotIn("Cleared", said)
            self.assertRegex(self.ax("image")[0][0], r"\brules 0 and 1\b" if presses % 2 == 0 else r"\brule 0's\b")
        page.evaluate("(() => { window.hog = []; for (;;) { const p = Module._malloc(256 * 1024);"
                      " if (!p) break; hog.push(p); } })()")
        before = self.said()
        self.press("a")
        self.press("Enter")  # the box's OK
        self.assertEqual(self.said(), before)
        page.evaluate("hog.forEach(p => Module._free(p)); hog = []")
        self.press("a")
        self.assertRegex(self.said(), r"\brule 1\b")
        self.assertPicture(self.canvas(), 4, "the press after the failed one")


class FirstView(PageTest):
    def test_a_visible_hint_a_link_to_the_console_page_and_an_icon_of_the_site(self):
        page = self.started()
        lines = page.evaluate("document.body.innerText").split("\n")
        self.assertTrue([line for line in lines if "character key" in line and "Key" in line], lines)
        other = page.evaluate("[...document.links].filter(a => a.getClientRects().length).map(a => a.href)")
        self.assertIn(self.url + "console.html", other)
        sitecases.assert_icons(self, page, SITE)


class Offline(PageTest):
    def test_opened_as_a_file_it_draws_and_saves_as_served(self):
        page = self.started(url=(SITE / "index.html").resolve().as_uri(), prepare=sitecases.watch_log)
        for presses in (1, 2, 3):
            self.press("a")
            self.assertPicture(self.screen(), presses, "on the screen")
        with tempfile.TemporaryDirectory() as downloads:
            browser.send("Browser.setDownloadBehavior", {"behavior": "allowAndName", "downloadPath": downloads,
                                                         "eventsEnabled": True})
            page.evaluate("document.getElementById('save').click()")
            begun = browser.wait_event("Browser.downloadWillBegin")
            self.assertEqual(begun["suggestedFilename"], "kelvara.png")
            browser.wait_event("Browser.downloadProgress", predicate=lambda p: p["guid"] == begun["guid"]
                               and p.get("state") == "completed")
            saved = pathlib.Path(downloads, begun["guid"]).read_bytes()
            self.assertPicture(Picture.from_ppm(cdp.png_to_ppm(saved)), 3, "the saved PNG")
        self.assertEqual(sitecases.logged_errors(page), [])

    def kept(self):
        """The caches the site's worker keeps, once it is active: {name: number of files}."""
        return self.page.evaluate("navigator.serviceWorker.ready.then(() => caches.keys()).then(names =>"
                                  " Promise.all(names.map(n => caches.open(n).then(c => c.keys()).then(k => [n, k.length]))))"
                                  ".then(Object.fromEntries)", await_promise=True)

    def wait_kept(self, files, not_named=None):
        deadline = time.monotonic() + 30
        while True:
            kept = self.kept()
            if len(kept) == 1 and list(kept.values()) == [files] and not_named not in kept:
                return next(iter(kept))
            if time.monotonic() > deadline:
                self.fail("the site's worker keeps %s, not one cache of %d files" % (kept, files))
            time.sleep(0.1)

    def test_once_opened_it_works_offline_is_installable_and_takes_a_new_release(self):
        with tempfile.TemporaryDirectory() as folder:
            site = pathlib.Path(folder)
            sitecases.copy(SITE, site)
            # All but the worker itself and the module's copy for a page opened as a file.
            files = len([f for f in site.iterdir() if f.name != "service-worker.js" and not f.name.endswith("-module.js")])
            with cdp.serve(site) as url:
                port = int(url.rsplit(":", 1)[1].strip("/"))
                self.started(url=url + "index.html")
                first = self.wait_kept(files)
                self.assertEqual(self.page.send("Page.getInstallabilityErrors")["installabilityErrors"], [])
            # The network gone: both pages as before.
            self.started(url=url + "index.html")
            for presses in (1, 2):
                self.press("a")
                self.assertPicture(self.canvas(), presses, "offline")
            self.load(url=url + "console.html")
            self.page.wait_for("document.getElementById('count').textContent == '1'")
            # A new release, the network back: shown from its first visit, and
            # kept in place of the last; then offline again, the new one.
            index = (site / "index.html").read_text().replace("<title>Kelvara</title>", "<title>Kelvara, anew</title>")
            (site / "index.html").write_text(index)
            subprocess.run([sys.executable, str(REPO / "web" / "service_worker.py"), str(REPO / "web" / "service-worker.js"),
                            str(site), "1.0.0"], check=True)
            with cdp.serve(site, port):
                self.started(url=url + "index.html")
                self.assertEqual(self.page.evaluate("document.title"), "Kelvara, anew")
                self.wait_kept(files, not_named=first)
            self.started(url=url + "index.html")
            self.assertEqual(self.page.evaluate("document.title"), "Kelvara, anew")
            self.press("a")
            self.assertPicture(self.canvas(), 1, "offline, the new release")


class StartFailures(PageTest):
    def assertCouldNotLoad(self, outcome, what):
        self.assertIsInstance(outcome, list, "%s: %s" % (what, outcome))
        text, advice = outcome
        self.assertTrue(text.startswith(REPORT_HEAD), text)
        self.assertIn("could not be loaded", text)
        self.assertIn("connection", advice)
        self.assertIn("Reload", advice)

    def test_a_script_lost_on_the_way_or_not_the_program_is_told_within_seconds_with_what_to_do(self):
        def outcome(url, prepare):
            self.load(url=url + "index.html", prepare=prepare, wait=False)
            return sitecases.within_seconds(self.page, OUTCOME)
        sitecases.assert_each_loss_told(self, SITE, "trailplot.js", outcome, self.assertCouldNotLoad)

    def test_while_the_program_loads_the_page_says_so(self):
        self.load(prepare=sitecases.throttled, wait=False)
        self.page.wait_for("document.body && document.body.innerText.includes('Loading')", timeout=10)
        self.assertFalse(self.page.evaluate("'kelvaraShown' in window && kelvaraShown.paints > 0"))

    def test_a_browser_without_webassembly_exceptions_is_told_what_it_lacks(self):
        with cdp.Browser(extra_args=["--js-flags=--no-wasm-legacy-eh"]) as lacking:
            self.load(on=lacking)
            outcome = sitecases.within_seconds(self.page, OUTCOME)
            self.page.close()
            self.page = None
        self.assertIsInstance(outcome, list, outcome)
        text, advice = outcome
        self.assertEqual(text, REPORT_HEAD + "This browser's WebAssembly has no exception handling.\n")
        self.assertRegex(advice, r"\bexception handling\b.*\bFirefox \d+")


if __name__ == "__main__":
    suite_main.main()
