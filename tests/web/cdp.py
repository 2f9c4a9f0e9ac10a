"""A small client of Chromium's DevTools protocol, for the web pages' tests.

Debian's chromium runs headless, driven over --remote-debugging-pipe (no
port, no WebSocket): messages are JSON texts ended by a NUL byte, ours on
its descriptor 3, its own on its descriptor 4. The site is served from
127.0.0.1 on a free port by a thread of the test's own.

    with cdp.serve(site_folder) as url, cdp.Browser() as browser:
        page = browser.open(url + "index.html")
        page.evaluate("document.title")

`python3 tests/web/cdp.py serve FOLDER [PORT]` serves a folder the same
way until interrupted, its address on standard error (scripts/run.sh web).

The browser is found as $KELVARA_CHROMIUM, or as chromium (or
chromium-browser) on PATH; find_chromium() gives None when there is none,
and the tests then skip (exit 77). It gets a fresh empty profile and,
only when run as root, --no-sandbox.
"""

import base64
import contextlib
import fcntl
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import exchange
import procgroup

DEFAULT_TIMEOUT = 30.0


def find_chromium():
    """The browser to run: $KELVARA_CHROMIUM, else chromium on PATH; None if neither."""
    return procgroup.find("KELVARA_CHROMIUM", "chromium", "chromium-browser")


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    # A module is compiled as it streams in only when served as application/wasm.
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".html": "text/html",
        ".webmanifest": "application/manifest+json",
        ".svg": "image/svg+xml",
    }

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def end_headers(self):
        # Every load sees the files as they are now.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


class _QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A tab closed while a file was on its way is no error of the site's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


@contextlib.contextmanager
def serve(folder, port=0):
    """Serves the folder on 127.0.0.1 at the port (0: a free one); yields its URL, ending in '/'."""
    handler = functools.partial(_QuietHandler, directory=os.fspath(folder))
    server = _QuietServer(("127.0.0.1", port), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


ProtocolError = exchange.ProtocolError


class Browser:
    """Headless chromium and its DevTools connection; a context manager."""

    def __init__(self, chromium=None, extra_args=(), timeout=DEFAULT_TIMEOUT):
        self.chromium = chromium or find_chromium()
        if not self.chromium:
            raise FileNotFoundError("no chromium: install it (scripts/deps.sh) or set KELVARA_CHROMIUM")
        self.timeout = timeout
        self._profile = tempfile.mkdtemp(prefix="kelvara-chromium-")
        args = [
            self.chromium,
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            # No name is looked up but the site's: with Debian's API keys the
            # browser would still ask Google's hosts for accounts and updates.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
            "--remote-debugging-pipe",
            "--user-data-dir=" + self._profile,
            *extra_args,
        ]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium refuses to run as root with its sandbox
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        def child_fds():
            # Through copies above both, in case one end already is 3 or 4.
            r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)
            procgroup.die_with_parent()

        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            args + ["about:blank"],
            stdin=subprocess.DEVNULL,
            stdout=self._log,
            stderr=self._log,
            pass_fds=(3, 4, to_browser_r, from_browser_w),  # 3 and 4 as child_fds leaves them
            preexec_fn=child_fds,
            start_new_session=True,  # its helpers in its group, ended with it (close)
        )
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._out = os.fdopen(to_browser_w, "wb", buffering=0)
        self._in = os.fdopen(from_browser_r, "rb", buffering=0)
        self._exchange = exchange.Exchange(timeout, self.log)  # events by session id (None: the browser's)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    # --- the connection ---------------------------------------------------

    def _read(self):
        buffer = b""
        while True:
            chunk = self._in.read(65536)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                text, buffer = buffer.split(b"\0", 1)
                message = json.loads(text)
                if "id" in message:
                    self._exchange.reply(message["id"], message)
                else:
                    self._exchange.event(message.get("sessionId"), message)
        self._exchange.end()

    def send(self, method, params=None, session=None, timeout=None):
        """Sends one command and waits for its result; raises ProtocolError on an error reply."""
        ident = self._exchange.number()
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        try:
            self._out.write(json.dumps(message).encode() + b"\0")
        except BrokenPipeError:
            raise self._exchange.gone(method) from None
        reply = self._exchange.wait_reply(ident, method, timeout)
        if "error" in reply:
            raise ProtocolError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def events(self, method, session=None):
        """The events of that name that have come so far, without waiting; others are dropped."""
        return self._exchange.events(method, session)

    def wait_event(self, method, session=None, predicate=None, timeout=None):
        """The next event of that name (for which predicate holds); others are dropped."""
        return self._exchange.wait_event(method, session, predicate, timeout)

    def open(self, url, width=800, height=600, scale=1.0, wait=True, mobile=False):
        """A new tab of the given viewport and device pixel ratio, loading url; mobile: as a phone's
        browser lays a page out (its viewport meta tag honoured, a page too wide zoomed out)."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session, target)
        page.send("Page.enable")
        page.send("Runtime.enable")
        page.send(
            "Emulation.setDeviceMetricsOverride",
            {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": mobile},
        )
        if url:
            page.navigate(url, wait=wait)
        return page

    def log(self):
        """What the browser wrote to its standard output and error."""
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            try:
                self.send("Browser.close", timeout=5)
            except ProtocolError:
                pass
        procgroup.end(self.process, timeout=10)
        self._out.close()
        self._reader.join(timeout=5)
        self._in.close()
        self._log.close()
        shutil.rmtree(self._profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    """One tab, attached over its own session."""

    def __init__(self, browser, session, target):
        self.browser, self.session, self.target = browser, session, target

    def send(self, method, params=None, timeout=None):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def wait_event(self, method, predicate=None, timeout=None):
        return self.browser.wait_event(method, session=self.session, predicate=predicate, timeout=timeout)

    def events(self, method):
        return self.browser.events(method, session=self.session)

    def navigate(self, url, wait=True):
        self.send("Page.navigate", {"url": url})
        if wait:
            self.wait_event("Page.loadEventFired")

    def evaluate(self, expression, await_promise=False, timeout=None):
        """The expression's value (JSON-able), raising on a JavaScript exception."""
        result = self.send(
            "Runtime.evaluate",
            {"expression": expression, "returnByValue": True, "awaitPromise": await_promise},
            timeout=timeout,
        )
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise ProtocolError("JavaScript: %s" % text)
        return result["result"].get("value")

    def wait_for(self, expression, timeout=None, interval=0.02):
        """Polls until the expression is truthy; returns its value."""
        deadline = time.monotonic() + (timeout or self.browser.timeout)
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise ProtocolError("still false: %s" % expression)
            time.sleep(interval)

    def screenshot(self, clip=None):
        """A PNG of the viewport (or of clip: x, y, width, height in CSS pixels), as bytes."""
        params = {"format": "png", "captureBeyondViewport": False}
        if clip:
            params["clip"] = dict(clip, scale=1)
        return base64.b64decode(self.send("Page.captureScreenshot", params)["data"])

    def key(self, kind, key, code="", text="", modifiers=0, key_code=0, repeat=False):
        """One real key event: kind is keyDown, rawKeyDown, keyUp or char."""
        params = {"type": kind, "key": key, "code": code, "modifiers": modifiers,
                  "windowsVirtualKeyCode": key_code, "autoRepeat": repeat}
        if text:
            params["text"] = text
            params["unmodifiedText"] = text
        self.send("Input.dispatchKeyEvent", params)

    def press(self, key, code="", text="", modifiers=0, key_code=0):
        """A key pressed and let go: what a user's one press sends."""
        self.key("keyDown" if text else "rawKeyDown", key, code, text, modifiers, key_code)
        self.key("keyUp", key, code, "", modifiers, key_code)

    def hold(self, key, code="", text="", key_code=0, repeats=1):
        """A key held down: pressed, repeated by the keyboard that many times, let go."""
        for i in range(repeats + 1):
            self.key("keyDown" if text else "rawKeyDown", key, code, text, 0, key_code, repeat=i > 0)
        self.key("keyUp", key, code, "", 0, key_code)

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})



def png_to_ppm(blob):
    """A PNG (a screenshot, a saved picture) as a binary PPM, through ImageMagick."""
    return subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=blob, stdout=subprocess.PIPE,
                          check=True, timeout=60).stdout


def _serve_until_interrupted(folder, port):
    with serve(folder, port) as url:
        print(url, file=sys.stderr, flush=True)
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] != "serve" or not os.path.isdir(sys.argv[2]):
        sys.exit("usage: cdp.py serve FOLDER [PORT]")
    _serve_until_interrupted(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 0)
