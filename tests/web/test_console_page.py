#!/usr/bin/env python3
"""The console page (console.html) in Debian's headless chromium: trailstep
runs in the page's worker, is driven by real key events and mouse clicks,
and what it writes, on the screen and in the saved file, is held to the
bytes of the program built for this machine.

$SITE is the site folder (build-web/site/), $TRAILSTEP the native program
(build/bin/trailstep). Without chromium the tests skip (exit 77).
"""

import contextlib
import hashlib
import os
import pathlib
import shutil
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "pyutil"))
import cdp  # noqa: E402
import references  # noqa: E402
import sitecases  # noqa: E402
import suite_main  # noqa: E402

REPO = pathlib.Path(HERE).parents[1]
SITE = pathlib.Path(os.environ.get("SITE") or REPO / "build-web" / "site")
TRAILSTEP = references.TRAILSTEP

LINE = references.LINE
CAPACITY = 256 * 1024 * 1024       # the output the page holds (console-worker.js)
FULL_LINES = CAPACITY // LINE      # the lines of a run that has filled it
SHOWN = 24                         # the newest lines on the screen
QUIET = 0.5                        # how long nothing may change when the program waits
ENTER = dict(key="Enter", code="Enter", text="\r", key_code=13)
# What the page did at its start: 'started' (its first line shown), or the
# failure's status and whether a Reload button is shown.
OUTCOME = ("document.body && document.body.dataset.state == 'failed' ? [document.getElementById('status').textContent,"
           " !document.getElementById('reload').hidden] : document.getElementById('count').textContent == '1' ?"
           " 'started' : null")
CTRL_D = dict(key="d", code="KeyD", modifiers=2, key_code=68)


native, native_lines = references.native, references.native_lines


class ConsolePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not cdp.find_chromium():
            raise unittest.SkipTest("no chromium (install it with scripts/deps.sh, or set KELVARA_CHROMIUM)")
        for needed in (SITE / "console.html", SITE / "trailstep.js", pathlib.Path(TRAILSTEP)):
            if not needed.exists():
                raise AssertionError("missing %s: build the site and the native program first" % needed)
        cls.stack = contextlib.ExitStack()
        cls.url = cls.stack.enter_context(cdp.serve(SITE))
        cls.browser = cls.stack.enter_context(cdp.Browser())
        cls.downloads = tempfile.mkdtemp(prefix="kelvara-console-")
        cls.stack.callback(shutil.rmtree, cls.downloads, True)
        cls.browser.send("Browser.setDownloadBehavior",
                         {"behavior": "allowAndName", "downloadPath": cls.downloads, "eventsEnabled": True})

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    # --- the page as a user meets it -------------------------------------

    def open(self, url=None, prepare=None, wait=True, width=1000, height=800, scale=1.0, mobile=False, on=None):
        """A new tab on the page (in a browser of its own if given: on); prepare(page) before it loads."""
        page = (on or self.browser).open(None, width=width, height=height, scale=scale, mobile=mobile)
        self.addCleanup(page.close)
        if prepare:
            prepare(page)
        page.navigate(url or self.url + "console.html", wait=wait)
        return page

    def state(self, page):
        return page.evaluate("document.body.dataset.state")

    def seen(self, page):
        """The line count and the screen's lines, read at one moment."""
        count, screen = page.evaluate(
            "[document.getElementById('count').textContent, document.getElementById('screen').textContent]")
        return int(count.replace(",", "")), screen.split("\n") if screen else []

    def wait_lines(self, page, test, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            count, screen = self.seen(page)
            if test(count):
                return count, screen
            if time.monotonic() > deadline:
                self.fail("the page shows %d lines after %ss" % (count, timeout))
            time.sleep(0.02)

    def assert_waits(self, page, count):
        """The page shows count lines, and no more come: the program waits for a line."""
        self.wait_lines(page, lambda n: n >= count)
        time.sleep(QUIET)
        shown, screen = self.seen(page)
        self.assertEqual(shown, count)
        self.assertEqual(screen, native_lines(max(1, count - SHOWN + 1), count))

    def click(self, page, ident):
        """A real mouse click in the middle of the element."""
        x, y = page.evaluate("(() => { const r = document.getElementById('%s').getBoundingClientRect();"
                             " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % ident)
        for kind in ("mousePressed", "mouseReleased"):
            page.send("Input.dispatchMouseEvent",
                      {"type": kind, "x": x, "y": y, "button": "left", "buttons": 1, "clickCount": 1})

    def save(self, page):
        """The bytes Save downloads."""
        self.click(page, "save")
        begun = self.browser.wait_event("Browser.downloadWillBegin")
        self.assertEqual(begun["suggestedFilename"], "trailstep.txt")
        done = self.browser.wait_event("Browser.downloadProgress", predicate=lambda p: p["guid"] == begun["guid"]
                                       and p["state"] in ("completed", "canceled"), timeout=120)
        self.assertEqual(done["state"], "completed")
        path = pathlib.Path(self.downloads, begun["guid"])
        self.addCleanup(lambda: path.unlink(missing_ok=True))
        return path.read_bytes()

    # --- the tests ---------------------------------------------------------

    def test_each_line_shows_as_written_and_each_enter_gives_one_line(self):
        page = self.open()
        self.assert_waits(page, 1)
        self.assertEqual(self.state(page), "stepping")
        page.press(**ENTER)
        self.assert_waits(page, 2)
        self.click(page, "step")
        self.assert_waits(page, 3)
        # Keys that end no line give the program nothing.
        for key in (dict(key="a", code="KeyA", text="a", key_code=65), dict(key=" ", code="Space", text=" ", key_code=32),
                    dict(key="Escape", code="Escape", key_code=27), dict(key="Tab", code="Tab", key_code=9),
                    dict(key="ArrowDown", code="ArrowDown", key_code=40)):
            page.press(**key)
        self.assert_waits(page, 3)
        # Lines entered ahead of the program wait for it, one step each.
        for _ in range(5):
            page.press(**ENTER)
        self.assert_waits(page, 8)
        self.assertEqual(self.save(page), native(8 * LINE))

    def test_ctrl_d_runs_it_free_in_the_worker_until_stop(self):
        page = self.open()
        self.assert_waits(page, 1)
        page.press(**CTRL_D)
        self.assertEqual(self.state(page), "running")
        count, _ = self.wait_lines(page, lambda n: n >= 10000)
        # The page answers and redraws while the program runs, its screen
        # the program's newest lines.
        later, screen = self.wait_lines(page, lambda n: n > count)
        self.assertEqual(screen, native_lines(later - SHOWN + 1, later))
        self.click(page, "stop")
        self.assertEqual(self.state(page), "stopped")
        page.press(**ENTER)
        page.press(**CTRL_D)
        stopped, screen = self.seen(page)
        time.sleep(QUIET)
        self.assertEqual(self.seen(page), (stopped, screen))
        saved = self.save(page)
        self.assertEqual(len(saved), stopped * LINE)
        self.assertGreaterEqual(len(saved), 10000 * LINE)
        self.assertEqual(saved, native(len(saved)))

    def test_a_free_run_ends_when_its_output_fills_the_page(self):
        page = self.open()
        self.wait_lines(page, lambda n: n >= 1)
        self.click(page, "end")
        page.wait_for("document.body.dataset.state != 'running'", timeout=180)
        self.assertEqual(self.state(page), "ended")
        self.assertIn("filled", page.evaluate("document.getElementById('status').textContent"))
        count, screen = self.seen(page)
        self.assertEqual(count, FULL_LINES)
        self.assertEqual(screen, native_lines(FULL_LINES - SHOWN + 1, FULL_LINES))
        saved = self.save(page)
        self.assertEqual(len(saved), FULL_LINES * LINE)
        self.assertEqual(hashlib.sha256(saved).digest(), hashlib.sha256(native(len(saved))).digest())

    def test_a_full_output_ends_the_program_through_its_report_in_linux_numbers(self):
        # The page's worker on its own, made as the page makes it, its room
        # made small: the write that does not fit fails with ENOSPC, 28 as on
        # Linux (emscripten's own is 51), and the report, in what room is
        # left, names the place as 0. Input has ended from the start, as with
        # an empty pipe.
        page = self.open()
        three = native(3 * LINE)
        report = b"Runtime error  28 at 00000000\r\n"
        for room, written in ((3 * LINE + len(report), three + report),
                              (3 * LINE + len(report) - 1, three),
                              (0, b"")):
            with self.subTest(room=room):
                got = page.evaluate("""new Promise((resolve, reject) => {
                  const source = '(' + kelvaraTrailstep + ')({capacity: %d});';
                  const worker = new Worker(URL.createObjectURL(new Blob([source])));
                  let text = '';
                  worker.onmessage = (e) => {
                    if (e.data.output) text += new TextDecoder('latin1').decode(e.data.output);
                    if (e.data.ended) resolve([text, e.data.full]);
                    if (e.data.failed) reject(new Error(e.data.failed));
                  };
                  worker.postMessage({end: true});
                })""" % room, await_promise=True)
                self.assertEqual(got, [written.decode("ascii"), True])

    def test_a_program_that_cannot_start_is_told_in_the_page(self):
        for missing in ("site.js", "console.js", "trailstep.js"):
            with self.subTest(missing=missing), tempfile.TemporaryDirectory() as site:
                sitecases.copy(SITE, site)
                os.remove(os.path.join(site, missing))
                with cdp.serve(site) as url:
                    page = self.open(url + "console.html")
                    page.wait_for("document.body.dataset.state == 'failed'")
                    status = page.evaluate("document.getElementById('status').textContent")
                    self.assertRegex(status, r"^The (program|page's scripts) could not be loaded\b.")
                    self.assertEqual(self.seen(page), (0, []))

    # --- when it cannot start or go on -------------------------------------

    def assertCouldNotLoad(self, outcome, what):
        self.assertIsInstance(outcome, list, "%s: %s" % (what, outcome))
        status, reload = outcome
        self.assertRegex(status, r"\bcould not be loaded\b.*\bconnection\b.*\breload\b")
        self.assertTrue(reload, "no Reload button")

    def test_a_script_lost_on_the_way_or_not_the_program_is_told_within_seconds_with_what_to_do(self):
        def outcome(url, prepare):
            return sitecases.within_seconds(self.open(url + "console.html", prepare=prepare, wait=False), OUTCOME)
        sitecases.assert_each_loss_told(self, SITE, "trailstep.js", outcome, self.assertCouldNotLoad)

    def test_a_worker_that_fails_or_ends_after_the_start_is_told(self):
        # Reached through its own DevTools session: an error nothing catches
        # in it, or its end without a word.
        for breaking, reason in (("setTimeout(() => { throw new Error('broken by the test'); })", "broken by the test"),
                                 ("close()", "ended")):
            with self.subTest(breaking=breaking):
                page = self.open(prepare=lambda page: page.send("Target.setAutoAttach", {
                    "autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True}))
                worker = page.wait_event("Target.attachedToTarget",
                                         predicate=lambda p: p["targetInfo"]["type"] == "worker")["sessionId"]
                self.assert_waits(page, 1)
                self.browser.send("Runtime.evaluate", {"expression": breaking}, session=worker)
                page.wait_for("document.body.dataset.state == 'failed'", timeout=10)
                status = page.evaluate("document.getElementById('status').textContent")
                self.assertRegex(status, r"^The program has stopped: .*%s.*\bReload\b" % reason)
                self.assertFalse(page.evaluate("document.getElementById('reload').hidden"))
                self.assertEqual(self.seen(page)[0], 1)

    def test_while_the_program_loads_the_page_says_so(self):
        with cdp.serve(SITE) as url:  # a server of its own: nothing kept to come faster
            self.while_loading(self.open(url + "console.html", prepare=sitecases.throttled, wait=False))

    def while_loading(self, page):
        page.wait_for("document.body && document.getElementById('status') &&"
                      " document.getElementById('status').textContent.startsWith('Loading')", timeout=10)
        self.assertEqual(self.seen(page), (0, []))
        self.assertEqual(page.evaluate("document.getElementById('step').disabled"), True)

    def test_a_browser_without_webassembly_exceptions_is_told_what_it_lacks(self):
        with cdp.Browser(extra_args=["--js-flags=--no-wasm-legacy-eh"]) as lacking:
            page = lacking.open(self.url + "console.html")
            page.wait_for("document.body.dataset.state == 'failed'", timeout=10)
            status = page.evaluate("document.getElementById('status').textContent")
        self.assertRegex(status, r"^This browser cannot run the program: it lacks WebAssembly's exception handling\."
                                 r".*\bFirefox \d+")

    # --- for everyone who opens it ----------------------------------------

    def test_tab_and_shift_tab_go_through_the_screen_buttons_and_link_both_ways(self):
        page = self.open()
        self.assert_waits(page, 1)
        order = ["screen", "step", "end", "stop", "save", "other"]
        self.assertEqual(page.evaluate("document.activeElement.id"), order[0])
        for expected in order[1:]:
            page.press(key="Tab", code="Tab", key_code=9)
            self.assertEqual(page.evaluate("document.activeElement.id"), expected, "Tab")
        for expected in reversed(order[:-1]):
            page.press(key="Tab", code="Tab", modifiers=8, key_code=9)
            self.assertEqual(page.evaluate("document.activeElement.id"), expected, "Shift+Tab")
        self.assert_waits(page, 1)
        # Enter on the link follows it: it gives the program no line.
        page.evaluate("document.getElementById('other').focus()")
        page.press(**ENTER)
        page.wait_for("location.pathname.endsWith('/index.html')")

    def test_its_status_is_said_politely(self):
        page = self.open()
        root = page.send("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        regions = page.send("Accessibility.queryAXTree", {"nodeId": root, "role": "status"})["nodes"]
        lives = [{p["name"]: p["value"].get("value") for p in n.get("properties", [])}.get("live") for n in regions]
        self.assertGreaterEqual(lives.count("polite"), 2, lives)  # the status and what is said of the count

        def said():
            return page.evaluate("[...document.querySelectorAll('[role=status]')].map(e => e.textContent.trim())")

        self.assert_waits(page, 1)
        self.assertIn("1 line", said())
        self.assertEqual(page.evaluate("document.getElementById('unit').textContent"), "line")
        page.press(**ENTER)
        self.assert_waits(page, 2)
        self.assertIn("2 lines", said())
        page.press(**CTRL_D)
        self.wait_lines(page, lambda n: n >= 1000)
        self.assertTrue([text for text in said() if "without pause" in text], said())
        self.click(page, "stop")
        stopped, _ = self.seen(page)
        self.assertIn("Stopped after %s lines." % format(stopped, ","), said())
        self.save(page)
        self.assertIn("Saved %s lines as trailstep.txt." % format(stopped, ","), said())

    def test_a_phone_shows_every_line_whole(self):
        for width, height, ratio in ((360, 780, 2.0), (390, 844, 3.0)):
            with self.subTest(phone=(width, height, ratio)):
                page = self.open(width=width, height=height, scale=ratio, mobile=True)
                self.assert_waits(page, 1)
                page.press(**ENTER)
                self.assert_waits(page, 2)
                self.assertEqual(page.evaluate("visualViewport.scale"), 1)
                self.assertLessEqual(page.evaluate("document.documentElement.scrollWidth"), width)
                # Each line's text within the screen's box, nothing to scroll to.
                cut = page.evaluate("""(() => {
                  const s = document.getElementById('screen'), box = s.getBoundingClientRect(), out = [];
                  if (s.scrollWidth > s.clientWidth) out.push('the screen scrolls: ' + s.scrollWidth + ' > ' + s.clientWidth);
                  const range = document.createRange();
                  range.selectNodeContents(s);
                  for (const r of range.getClientRects()) if (r.right > box.right || r.left < box.left) out.push(r.right);
                  return out;
                })()""")
                self.assertEqual(cut, [])

    def test_a_link_to_the_window_page_and_an_icon_of_the_site(self):
        page = self.open()
        other = page.evaluate("[...document.links].filter(a => a.getClientRects().length).map(a => a.href)")
        self.assertIn(self.url + "index.html", other)
        sitecases.assert_icons(self, page, SITE)

    def test_opened_as_a_file_it_steps_and_saves_as_served(self):
        page = self.open((SITE / "console.html").resolve().as_uri(), prepare=sitecases.watch_log)
        self.assert_waits(page, 1)
        for _ in range(4):
            page.press(**ENTER)
        self.assert_waits(page, 5)
        self.assertEqual(self.save(page), native(5 * LINE))
        self.assertEqual(sitecases.logged_errors(page), [])


if __name__ == "__main__":
    suite_main.main()
