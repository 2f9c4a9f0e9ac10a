"""The site as the pages' tests break it or look at it, for both pages' tests.

Each of its scripts lost: blocked on the way (the network fails while it
loads), or answered by a server's own page in its place (a catch-all's, with
status 200, as for a file the server lacks); a slow network; the icons a page
declares; what a page and the browser log as errors.

    for name in sitecases.scripts(site):
        with sitecases.served(site, "blocked", name) as (url, prepare):
            page = browser.open(None); prepare(page); page.navigate(url + "index.html")
"""

import contextlib
import os
import pathlib
import shutil
import tempfile
import time

import cdp

LOSSES = ("blocked", "replaced")
NOT_FOUND = "<!DOCTYPE html><title>Not found</title><h1>Not found</h1>\n"


def scripts(site):
    """The site's scripts and modules, whichever page loads them."""
    return sorted(f.name for f in pathlib.Path(site).iterdir() if f.suffix in (".js", ".wasm"))


def copy(site, folder):
    for f in pathlib.Path(site).iterdir():
        if f.is_file():
            shutil.copy(f, folder)


@contextlib.contextmanager
def served(site, loss, name):
    """The site from a server of its own (so that no browser keeps any of it yet) with the named
    file lost that way (LOSSES); yields its URL and what to do to a tab before it loads."""
    if loss == "blocked":
        def prepare(page):
            page.send("Network.enable")
            page.send("Network.setBlockedURLs", {"urls": ["*/" + name]})
        with cdp.serve(site) as url:
            yield url, prepare
        return
    with tempfile.TemporaryDirectory() as folder:
        copy(site, folder)
        pathlib.Path(folder, name).write_text(NOT_FOUND)
        with cdp.serve(folder) as url:
            yield url, lambda page: None


def assert_each_loss_told(test, site, program, outcome, assert_told):
    """Each script of the site lost each way (LOSSES): the page either starts ("started": the
    script is the other page's) or says what failed, which assert_told checks; the program's
    script is among those. outcome(url, prepare) opens the page on the site and gives what it did."""
    for loss in LOSSES:
        told = []
        for name in scripts(site):
            with test.subTest(loss=loss, file=name), served(site, loss, name) as (url, prepare):
                said = outcome(url, prepare)
                if said != "started":
                    assert_told(said, name)
                    told.append(name)
        test.assertIn(program, told, loss)


def within_seconds(page, expression, seconds=10):
    """The expression's value once truthy, or "nothing said" after that many seconds; asked again
    while the page is not yet there to answer (the tab still blank, or its document on its way)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = page.evaluate(expression)
            if value:
                return value
        except cdp.ProtocolError:
            pass
        time.sleep(0.05)
    return "nothing said"


def throttled(page):
    """The network at 400 kbit/s for the tab, before it loads."""
    page.send("Network.enable")
    page.send("Network.emulateNetworkConditions", {"offline": False, "latency": 20, "downloadThroughput": 50000,
                                                   "uploadThroughput": 50000})


def watch_log(page):
    """Before the tab loads: what logged_errors reads."""
    page.send("Log.enable")


def logged_errors(page):
    """The errors the page and the browser logged for it, and the exceptions nothing caught."""
    errors = [e["entry"]["text"] for e in page.events("Log.entryAdded") if e["entry"]["level"] == "error"]
    return errors + [e["exceptionDetails"]["text"] for e in page.events("Runtime.exceptionThrown")]


def assert_icons(test, page, site):
    """The page names icons, each a file of the site that comes as an image."""
    icons = page.evaluate("Promise.all([...document.querySelectorAll('link[rel~=icon]')].map(l => fetch(l.href)"
                          ".then(r => [l.getAttribute('href'), r.status, r.headers.get('content-type')])))",
                          await_promise=True)
    test.assertTrue(icons, "no icon")
    for href, status, kind in icons:
        test.assertTrue(os.path.isfile(os.path.join(site, href)), href)
        test.assertEqual(status, 200, href)
        test.assertTrue(kind.startswith("image/"), (href, kind))
