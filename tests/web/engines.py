"""The three browser engines Debian ships, behind one small interface, so
that the page tests hold each to the same checks (test_engines.py):

- chromium: Chromium over the DevTools protocol (cdp.py); keys are
  Input.dispatchKeyEvent, clicks Input.dispatchMouseEvent;
- firefox: Firefox ESR over WebDriver BiDi (bidi.py); keys and clicks are
  input.performActions;
- webkit: WebKitGTK's MiniBrowser under WebKitWebDriver, in an Xvfb of its
  own (webdriver.py), W3C WebDriver; keys and clicks are its Actions.

Every key and click is the engine's own input event (trusted, through its
event loop), never an event a script made.

    if not engines.missing("firefox"):
        browser = engines.start("firefox")
        page = browser.open(url)
        page.press(engines.KEYS["a"])
        browser.key_seen(engines.KEYS["a"])      # the key the page's key events name
        name, data = browser.save(page, "save")   # clicks it; the file it downloads
        page.close(); browser.close()
"""

import collections
import os
import pathlib
import shutil
import tempfile
import time

import bidi
import cdp
import webdriver

NAMES = ("chromium", "firefox", "webkit")
TIMEOUT = 60.0  # for any one thing to happen, on a loaded machine

# A key as the DevTools protocol describes it (key, code, Windows key code,
# text for a character key; modifiers: Alt 1, Ctrl 2, Meta 4, Shift 8);
# WebDriver's keys are derived from the key and modifiers.
Key = collections.namedtuple("Key", "key code key_code text modifiers", defaults=("", 0))
KEYS = {
    "a": Key("a", "KeyA", 65, "a"),
    "b": Key("b", "KeyB", 66, "b"),
    "Z": Key("Z", "KeyZ", 90, "Z", 8),
    "7": Key("7", "Digit7", 55, "7"),
    ",": Key(",", "Comma", 188, ","),
    "space": Key(" ", "Space", 32, " "),
    "e acute": Key("\u00e9", "Quote", 222, "\u00e9"),
    "Enter": Key("Enter", "Enter", 13, "\r"),
    "Escape": Key("Escape", "Escape", 27),
    "Backspace": Key("Backspace", "Backspace", 8),
    "Tab": Key("Tab", "Tab", 9),
    "Shift+Tab": Key("Tab", "Tab", 9, "", 8),
    "ArrowLeft": Key("ArrowLeft", "ArrowLeft", 37),
    "ArrowDown": Key("ArrowDown", "ArrowDown", 40),
    "PageDown": Key("PageDown", "PageDown", 34),
    "Delete": Key("Delete", "Delete", 46),
    "F2": Key("F2", "F2", 113),
    "F9": Key("F9", "F9", 120),
    "Shift": Key("Shift", "ShiftLeft", 16, "", 8),
    "Control": Key("Control", "ControlLeft", 17, "", 2),
    "Alt": Key("Alt", "AltLeft", 18, "", 1),
}

# WebDriver's code points for the keys that are no character.
_W3C_KEYS = {
    "Backspace": "\ue003", "Tab": "\ue004", "Enter": "\ue007", "Shift": "\ue008", "Control": "\ue009",
    "Alt": "\ue00a", "Escape": "\ue00c", "PageDown": "\ue00f", "ArrowLeft": "\ue012", "ArrowDown": "\ue015",
    "Delete": "\ue017", "Meta": "\ue03d",
    **{"F%d" % n: chr(0xE031 + n - 1) for n in range(1, 13)},
}
_W3C_MODIFIERS = ((8, "\ue008"), (2, "\ue009"), (1, "\ue00a"), (4, "\ue03d"))


def missing(name):
    """Why that engine cannot run here (what to install), or None when it can."""
    if name == "chromium":
        found, why = cdp.find_chromium(), "no chromium (scripts/deps.sh installs it; or set KELVARA_CHROMIUM)"
        return None if found else why
    if name == "firefox":
        found, why = bidi.find_firefox(), "no firefox (scripts/deps.sh installs firefox-esr; or set KELVARA_FIREFOX)"
        return None if found else why
    if name == "webkit":
        if not webdriver.find_webkit():
            return "no WebKitWebDriver or MiniBrowser (scripts/deps.sh installs webkit2gtk-driver)"
        if not shutil.which("Xvfb"):
            return "no Xvfb (scripts/deps.sh installs xvfb)"
        return None
    raise ValueError("no engine %r (known: %s)" % (name, ", ".join(NAMES)))


def start(name):
    """The engine's browser, started once: headless (WebKit: in its own Xvfb), a fresh profile, no network."""
    return {"chromium": _Chromium, "firefox": _Firefox, "webkit": _WebKit}[name]()


def _w3c_key_actions(key):
    value = _W3C_KEYS.get(key.key, key.key)
    held = [m for bit, m in _W3C_MODIFIERS if key.modifiers & bit and m != value]
    actions = [{"type": "keyDown", "value": m} for m in held]
    actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
    actions += [{"type": "keyUp", "value": m} for m in reversed(held)]
    return [{"type": "key", "id": "keyboard", "actions": actions}]


def _w3c_click_actions(x, y):
    return [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "x": round(x), "y": round(y), "origin": "viewport", "duration": 0},
        {"type": "pointerDown", "button": 0},
        {"type": "pointerUp", "button": 0},
    ]}]


class Page:
    """One page in one engine: what the tests do with it, the same in each."""

    def __init__(self, evaluate, press, click_at, close):
        self._evaluate, self._press, self._click_at, self._close = evaluate, press, click_at, close

    def evaluate(self, expression):
        """The expression's value as JSON gives it; a promise's once it has settled."""
        return self._evaluate(expression)

    def wait_for(self, expression, timeout=TIMEOUT):
        """Polls until the expression is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("still false after %ss: %s" % (timeout, expression))
            time.sleep(0.02)

    def settle(self):
        """Two frames: whatever an event asked to be repainted has been."""
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")

    def press(self, key):
        """One press of the key (a Key), let go again, as the engine's own key events."""
        self._press(key)

    def click(self, ident):
        """A real mouse click in the middle of the element with that id."""
        x, y = self.evaluate("(() => { const r = document.getElementById(%r).getBoundingClientRect();"
                             " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % ident)
        self._click_at(x, y)

    def close(self):
        self._close()


class _Engine:
    def key_seen(self, key):
        """The key's name in the page's key events."""
        return key.key

    def close(self):
        self.browser.close()


class _Chromium(_Engine):
    def __init__(self):
        self.browser = cdp.Browser(timeout=TIMEOUT)
        try:
            self.version = self.browser.send("Browser.getVersion")["product"]
            self.downloads = tempfile.mkdtemp(prefix="kelvara-downloads-")
            self.browser.send("Browser.setDownloadBehavior",
                              {"behavior": "allowAndName", "downloadPath": self.downloads, "eventsEnabled": True})
        except BaseException:
            self.browser.close()
            raise

    def open(self, url, width=800, height=600):
        page = self.browser.open(url, width=width, height=height)

        def press(key):
            page.press(key.key, key.code, key.text, key.modifiers, key.key_code)

        def click_at(x, y):
            for kind in ("mousePressed", "mouseReleased"):
                page.send("Input.dispatchMouseEvent",
                          {"type": kind, "x": x, "y": y, "button": "left", "buttons": 1, "clickCount": 1})

        return Page(lambda e: page.evaluate(e, await_promise=True), press, click_at, page.close)

    def save(self, page, ident):
        page.click(ident)
        begun = self.browser.wait_event("Browser.downloadWillBegin")
        done = self.browser.wait_event("Browser.downloadProgress", timeout=120, predicate=lambda p: (
            p["guid"] == begun["guid"] and p["state"] in ("completed", "canceled")))
        if done["state"] != "completed":
            raise AssertionError("the download of %s was cancelled" % begun["suggestedFilename"])
        return begun["suggestedFilename"], _taken(pathlib.Path(self.downloads, begun["guid"]))

    def close(self):
        super().close()
        shutil.rmtree(self.downloads, ignore_errors=True)


class _W3C(_Engine):
    """An engine whose keys and clicks are W3C actions (bidi.Page and webdriver.Page perform them)."""

    def open(self, url, width=800, height=600):
        page = self.browser.open(url, width=width, height=height)
        return Page(page.evaluate, lambda key: page.perform(_w3c_key_actions(key)),
                    lambda x, y: page.perform(_w3c_click_actions(x, y)), page.close)


class _Firefox(_W3C):
    def __init__(self):
        self.browser = bidi.Browser(timeout=TIMEOUT)
        self.version = "Firefox " + self.browser.version

    def save(self, page, ident):
        page.click(ident)
        done = self.browser.wait_event("browsingContext.downloadEnd", timeout=120)
        if done.get("status") != "complete":
            raise AssertionError("the download of %s was cancelled" % done.get("url"))
        path = pathlib.Path(done["filepath"])
        return path.name, _taken(path)


class _WebKit(_W3C):
    def __init__(self):
        self.browser = webdriver.Browser(timeout=TIMEOUT)
        self.version = "WebKitGTK " + self.browser.version

    def key_seen(self, key):
        # GTK gives Shift+Tab as the key ISO_Left_Tab, which WebKitGTK names
        # "Unidentified"; X's own key events (xdotool key shift+Tab) get the same.
        return "Unidentified" if key.key == "Tab" and key.modifiers & 8 else key.key

    def save(self, page, ident):
        page.click(ident)
        path = pathlib.Path(self.browser.wait_download(timeout=120))
        return path.name, _taken(path)


def _taken(path):
    """The file's bytes; the file is removed, so that the next download of that name is not renamed."""
    data = path.read_bytes()
    os.unlink(path)
    return data
