"""A small client of WebDriver BiDi, for the web pages' tests in Firefox.

Firefox (Debian's firefox-esr) runs headless with a fresh profile and
serves BiDi itself on a port of its own (--remote-debugging-port=0: it
says which on standard error); no driver program is needed. Messages are
JSON texts over a WebSocket (websocket_client.py).

    with bidi.Browser() as browser:
        page = browser.open(url)
        page.evaluate("document.title")

The browser is found as $KELVARA_FIREFOX, or as firefox-esr (or firefox)
on PATH; find_firefox() gives None when there is none. Downloads go to
browser.downloads, a folder of the browser's own.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading

import exchange
import procgroup
import websocket_client

DEFAULT_TIMEOUT = 60.0

# Nothing is fetched from the network, nothing offered or asked: the profile
# starts with these (on top of what Firefox sets itself once remote control
# is on), so that no service reaches out before the tests begin.
_PREFERENCES = {
    "app.normandy.enabled": False,
    "app.normandy.api_url": "",
    "app.shield.optoutstudies.enabled": False,
    "app.update.auto": False,
    "app.update.disabledForTesting": True,
    "browser.aboutwelcome.enabled": False,
    "browser.download.alwaysOpenPanel": False,
    "browser.newtabpage.enabled": False,
    "browser.newtabpage.activity-stream.feeds.section.topstories": False,
    "browser.newtabpage.activity-stream.feeds.system.topstories": False,
    "browser.newtabpage.activity-stream.feeds.topsites": False,
    "browser.ping-centre.telemetry": False,
    "browser.region.network.url": "",
    "browser.region.update.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.downloads.remote.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.provider.mozilla.updateURL": "",
    "browser.search.update": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage": "about:blank",
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.tabs.warnOnClose": False,
    "browser.topsites.contile.enabled": False,
    "browser.translations.enable": False,
    "browser.urlbar.suggest.searches": False,
    "browser.warnOnQuit": False,
    "captivedetect.canonicalURL": "",
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "extensions.blocklist.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.systemAddon.update.enabled": False,
    "extensions.update.enabled": False,
    "geo.provider.network.url": "",
    "media.gmp-manager.updateEnabled": False,
    "media.gmp-manager.url": "",
    "messaging-system.rsexperimentloader.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.http.speculative-parallel-limit": 0,
    "network.predictor.enabled": False,
    "network.prefetch-next": False,
    "network.trr.mode": 5,
    "security.OCSP.enabled": 0,
    "security.remote_settings.crlite_filters.enabled": False,
    "services.settings.server": "data:,#no-remote-settings",
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.server": "",
    "toolkit.telemetry.unified": False,
}


def find_firefox():
    """The browser to run: $KELVARA_FIREFOX, else firefox-esr or firefox on PATH; None if none."""
    return procgroup.find("KELVARA_FIREFOX", "firefox-esr", "firefox")


ProtocolError = exchange.ProtocolError


class Browser:
    """Headless Firefox and its BiDi session; a context manager."""

    def __init__(self, firefox=None, timeout=DEFAULT_TIMEOUT):
        self.firefox = firefox or find_firefox()
        if not self.firefox:
            raise FileNotFoundError("no firefox: install firefox-esr (scripts/deps.sh) or set KELVARA_FIREFOX")
        self.timeout = timeout
        self._profile = tempfile.mkdtemp(prefix="kelvara-firefox-")
        self.downloads = os.path.join(self._profile, "downloads")
        os.mkdir(self.downloads)
        with open(os.path.join(self._profile, "user.js"), "w") as f:
            for name, value in _PREFERENCES.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self._log = []
        self._lock = threading.Lock()
        self._port = queue.Queue()
        self._connection = None
        self._exchange = exchange.Exchange(timeout, self.log)
        self.process = procgroup.start(
            [self.firefox, "--headless", "--no-remote", "--profile", self._profile, "--remote-debugging-port=0",
             "about:blank"],
            env=dict(os.environ, MOZ_REMOTE_SETTINGS_DEVTOOLS="1"),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._stderr = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr.start()
        try:
            try:
                port = self._port.get(timeout=timeout)
            except queue.Empty:
                port = None
            if port is None:
                raise ProtocolError("firefox named no BiDi port:\n" + self.log()[-2000:])
            self._connection = websocket_client.connect("127.0.0.1", port, "/session", timeout=timeout)
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()
            self.capabilities = self.send("session.new", {"capabilities": {}})["capabilities"]
            self.version = self.capabilities.get("browserVersion", "")
            self.send("session.subscribe", {"events": ["browsingContext.downloadEnd"]})
            self.send("browser.setDownloadBehavior",
                      {"downloadBehavior": {"type": "allowed", "destinationFolder": self.downloads}})
        except BaseException:
            self.close()
            raise

    # --- the connection ---------------------------------------------------

    def _read_stderr(self):
        found = False
        for line in self.process.stderr:
            text = line.decode(errors="replace")
            with self._lock:
                self._log.append(text)
            m = re.search(r"WebDriver BiDi listening on ws://127\.0\.0\.1:(\d+)", text)
            if m and not found:
                found = True
                self._port.put(int(m.group(1)))
        if not found:
            self._port.put(None)

    def _read(self):
        while True:
            text = self._connection.receive_text()
            if text is None:
                break
            message = json.loads(text)
            if message.get("type") == "event":
                self._exchange.event(None, message)
            elif "id" in message:
                self._exchange.reply(message["id"], message)
        self._exchange.end()

    def send(self, method, params=None, timeout=None):
        """Sends one command and waits for its result; raises ProtocolError on an error reply."""
        ident = self._exchange.number()
        try:
            self._connection.send_text(json.dumps({"id": ident, "method": method, "params": params or {}}))
        except OSError:
            raise self._exchange.gone(method) from None
        reply = self._exchange.wait_reply(ident, method, timeout)
        if reply.get("type") == "error":
            raise ProtocolError("%s: %s: %s" % (method, reply.get("error"), reply.get("message")))
        return reply.get("result", {})

    def wait_event(self, method, predicate=None, timeout=None):
        """The next event of that name (for which predicate holds); others are dropped."""
        return self._exchange.wait_event(method, None, predicate, timeout)

    def open(self, url, width=800, height=600):
        """A new tab of the given viewport, loading url."""
        context = self.send("browsingContext.create", {"type": "tab"})["context"]
        page = Page(self, context)
        page.send("browsingContext.setViewport", {"viewport": {"width": width, "height": height}})
        if url:
            page.navigate(url)
        return page

    def log(self):
        """What the browser wrote to its standard error."""
        with self._lock:
            return "".join(self._log)

    def close(self):
        if self._connection and not self._exchange.ended and self.process.poll() is None:
            try:
                self.send("browser.close", timeout=10)
            except ProtocolError:
                pass
        procgroup.end(self.process, timeout=30)
        if self._connection:
            self._connection.close()
        self._stderr.join(timeout=10)
        self.process.stderr.close()
        shutil.rmtree(self._profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    """One tab (a top-level browsing context)."""

    def __init__(self, browser, context):
        self.browser, self.context = browser, context

    def send(self, method, params=None, timeout=None):
        return self.browser.send(method, dict(params or {}, context=self.context), timeout=timeout)

    def navigate(self, url):
        self.send("browsingContext.navigate", {"url": url, "wait": "complete"})

    def evaluate(self, expression, timeout=None):
        """The expression's value (JSON-able; a promise's once settled), raising on a JavaScript exception."""
        result = self.browser.send("script.evaluate", {
            "expression": "(async () => JSON.stringify(await (%s)))()" % expression,
            "target": {"context": self.context}, "awaitPromise": True, "resultOwnership": "none",
        }, timeout=timeout)
        if result.get("type") == "exception":
            details = result.get("exceptionDetails", {})
            raise ProtocolError("JavaScript: %s" % details.get("text"))
        value = result["result"]
        return json.loads(value["value"]) if value.get("type") == "string" else None

    def perform(self, actions):
        """W3C actions (key and pointer sources), dispatched as the browser's own input events; then let go."""
        self.send("input.performActions", {"actions": actions})
        self.send("input.releaseActions")

    def close(self):
        self.browser.send("browsingContext.close", {"context": self.context})
