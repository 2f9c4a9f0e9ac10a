"""A small client of W3C WebDriver over HTTP, for the web pages' tests in
WebKitGTK.

WebKitWebDriver (Debian's webkit2gtk-driver) listens on a free port of
127.0.0.1 and starts MiniBrowser, the browser WebKitGTK ships, in
automation mode, in an X server of the browser's own (Xvfb). Its home and
XDG folders are fresh and empty, and its downloads go to
browser.downloads; wait_download() gives each once it is written.

    with webdriver.Browser() as browser:
        page = browser.open(url)
        page.evaluate("document.title")

The driver is found as $KELVARA_WEBKIT_DRIVER, else WebKitWebDriver on
PATH, and MiniBrowser as $KELVARA_MINIBROWSER, else in WebKitGTK's own
folder; find_webkit() gives None when either is missing.
"""

import ctypes
import glob
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import procgroup

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
import xsession  # noqa: E402

DEFAULT_TIMEOUT = 60.0


def find_webkit():
    """(driver, MiniBrowser) paths, or None when either is missing."""
    driver = procgroup.find("KELVARA_WEBKIT_DRIVER", "WebKitWebDriver")
    browser = os.environ.get("KELVARA_MINIBROWSER")
    if not browser:
        # The library ships it, outside PATH: the driver's own, 4.1, first.
        found = [f for api in ("webkit2gtk-4.1", "webkitgtk-6.0", "webkit2gtk-4.0")
                 for f in glob.glob("/usr/lib/*/%s/MiniBrowser" % api)]
        browser = found[0] if found else None
    if not driver or not browser or not os.access(browser, os.X_OK):
        return None
    return driver, browser


class ProtocolError(Exception):
    pass


class _Written:
    """The files written in a folder, in the order they are closed (inotify's IN_CLOSE_WRITE): WebKit
    writes a download under its own name from the start, and no protocol message says when it is done."""

    _IN_CLOSE_WRITE = 0x8
    _libc = ctypes.CDLL(None, use_errno=True)

    def __init__(self, folder):
        self._fd = self._libc.inotify_init1(os.O_CLOEXEC)
        if self._fd < 0 or self._libc.inotify_add_watch(self._fd, os.fsencode(folder), self._IN_CLOSE_WRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)
        self._folder, self._names = folder, []

    def next(self, timeout):
        """The next file written, or None when none is within timeout seconds."""
        deadline = time.monotonic() + timeout
        while not self._names:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._fd], [], [], left)[0]:
                return None
            events = os.read(self._fd, 65536)
            while events:
                _, _, _, length = struct.unpack_from("iIII", events)
                self._names.append(events[16:16 + length].rstrip(b"\0").decode())
                events = events[16 + length:]
        return os.path.join(self._folder, self._names.pop(0))

    def close(self):
        os.close(self._fd)


def _free_port():
    # The driver takes a port number only, so one is picked here; another
    # program could take it first, which the start then reports.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """MiniBrowser under WebKitWebDriver, in an Xvfb of its own; one session; a context manager."""

    def __init__(self, timeout=DEFAULT_TIMEOUT):
        found = find_webkit()
        if not found:
            raise FileNotFoundError("no WebKitWebDriver or MiniBrowser: install webkit2gtk-driver (scripts/deps.sh)")
        driver, self.minibrowser = found
        self.timeout = timeout
        self._home = tempfile.mkdtemp(prefix="kelvara-webkit-")
        self.downloads = os.path.join(self._home, "downloads")
        config = os.path.join(self._home, "config")
        for folder in (self.downloads, config):
            os.mkdir(folder)
        # WebKit saves a download, unasked, in the user's download folder.
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.downloads)
        self._written = _Written(self.downloads)
        self._log = tempfile.TemporaryFile()
        self.process = None
        self.session = None
        self.xserver = xsession.XServer()
        try:
            env = dict(self.xserver.env, HOME=self._home, XDG_CONFIG_HOME=config,
                       XDG_CACHE_HOME=os.path.join(self._home, "cache"),
                       XDG_DATA_HOME=os.path.join(self._home, "data"),
                       XDG_RUNTIME_DIR=self._home)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            port = _free_port()
            self._base = "http://127.0.0.1:%d" % port
            self.process = procgroup.start([driver, "--port=%d" % port], env=env, stdin=subprocess.DEVNULL,
                                           stdout=self._log, stderr=self._log)
            self._wait_ready()
            reply = self._request("POST", "/session", {"capabilities": {"alwaysMatch": {
                # MiniBrowser talks to the driver only when started for automation.
                "webkitgtk:browserOptions": {"binary": self.minibrowser, "args": ["--automation"]},
            }}})
            self.session = "/session/" + reply["sessionId"]
            self.capabilities = reply["capabilities"]
            self.version = self.capabilities.get("browserVersion", "")
            self._request("POST", self.session + "/timeouts", {"script": int(timeout * 1000),
                                                               "pageLoad": int(timeout * 1000)})
        except BaseException:
            self.close()
            raise

    def _wait_ready(self):
        deadline = time.monotonic() + self.timeout
        while True:
            if self.process.poll() is not None:
                raise ProtocolError("WebKitWebDriver ended (%d):\n%s" % (self.process.returncode, self.log()[-2000:]))
            try:
                if self._request("GET", "/status", timeout=5).get("ready"):
                    return
            except (OSError, ProtocolError):
                pass
            if time.monotonic() > deadline:
                raise ProtocolError("WebKitWebDriver did not answer:\n" + self.log()[-2000:])
            time.sleep(0.1)

    def _request(self, method, path, body=None, timeout=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self._base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.timeout) as reply:
                return json.loads(reply.read())["value"]
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read())["value"]
            except ValueError:
                raise ProtocolError("%s %s: HTTP %d" % (method, path, e.code)) from None
            raise ProtocolError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message"))) from None

    def send(self, method, path, body=None, timeout=None):
        """One command of the session (path below /session/ID); its value."""
        return self._request(method, self.session + path, body, timeout)

    def open(self, url, width=800, height=600):
        """The session's window with a viewport of about that size, loading url. The window is one: a page
        opened replaces the one before."""
        self.send("POST", "/window/rect", {"width": width, "height": height})
        page = Page(self)
        if url:
            page.navigate(url)
        return page

    def wait_download(self, timeout=None):
        """The path of the next file downloaded, once it is whole."""
        path = self._written.next(timeout or self.timeout)
        if path is None:
            raise ProtocolError("no download in %ss" % (timeout or self.timeout))
        return path

    def log(self):
        """What the driver and the browser wrote to their standard output and error."""
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def close(self):
        if self.session:
            try:
                self._request("DELETE", self.session, timeout=30)
            except (OSError, ProtocolError):
                pass
            self.session = None
        if self.process:
            if self.process.poll() is None:
                self.process.terminate()
            procgroup.end(self.process, timeout=30)
        self.xserver.stop()
        self._written.close()
        self._log.close()
        shutil.rmtree(self._home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    """The session's window."""

    def __init__(self, browser):
        self.browser = browser

    def navigate(self, url):
        self.browser.send("POST", "/url", {"url": url})

    def evaluate(self, expression, timeout=None):
        """The expression's value (JSON-able; a promise's once settled), raising on a JavaScript exception."""
        text = self.browser.send("POST", "/execute/sync", {
            "script": "return (async () => JSON.stringify(await (%s)))();" % expression, "args": [],
        }, timeout=timeout)
        return json.loads(text) if text is not None else None

    def perform(self, actions):
        """W3C actions (key and pointer sources), dispatched as the browser's own input events; then let go."""
        self.browser.send("POST", "/actions", {"actions": actions})
        self.browser.send("DELETE", "/actions")

    def close(self):
        # The window stays for the next page; this one's program and worker end here.
        self.navigate("about:blank")
