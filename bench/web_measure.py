#!/usr/bin/env python3
"""Measures the window program's page in headless chromium and prints the
figures beside their goals; it asserts nothing. Usage:

    bench/web_measure.py [WEB_BUILD_DIR] [NATIVE_BUILD_DIR] [PRESSES]
                                       (defaults: build-web, build, 200)

Needs WEB_BUILD_DIR/site (scripts/cross-test.sh web), the native
NATIVE_BUILD_DIR/bench/picture_time and chromium (scripts/deps.sh). Run it
under taskset (e.g. taskset -c 12,13 bench/web_measure.py) to keep the
browser and the native figure on cores of their own: the native figure
runs on the first of them. What it measures, in one run of the browser:

  native       picture_time, one press's picture natively at the page's
               client size (the rules alternating, as presses go), before
               and after the browser's figures; the mean of the two.
  picture      one picture's compute in the page: the page's character
               entry alone, PRESSES times in blocks of 10, each block timed
               with performance.now() (0.1 ms steps: the page is not
               cross-origin isolated); the median of the blocks' means,
               against native (goal: at most 5 x).
  press        a drawing key press in the page: the character entry and the
               paint that hands the picture to the canvas, as the page's key
               handler runs them, likewise, its blocks taking turns with the
               pictures'; against native (goal: at most 8 x).
  first paint  load event to the canvas's first paint, and navigation
               start to it, over 5 fresh loads (goal: the first within one
               frame, 16.7 ms).
  key          a real key event (DevTools Input.dispatchKeyEvent) from its
               event time stamp to the canvas painted with its picture,
               PRESSES / 10 presses, each after the last was shown (0.1 ms
               steps), in the window page and in bench/web/floor.html, a
               page that only refills and paints a canvas of the client
               size on each key, in turn, two rounds. A press's floor is the
               floor page's median plus the page's picture (goal: the
               window page's median at most 1.10 times it).
  site         the bytes of the window program's page: index.html, its
               scripts (site.js, kelvara.js) and trailplot.js, the module
               inside.
"""
import os
import pathlib
import statistics
import subprocess
import sys

sys.dont_write_bytecode = True
REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "web"))
import cdp  # noqa: E402

FRAME_MS = 1000 / 60
BLOCK = 10  # presses a timing of the picture or the press covers


def native_press_ms(build, width, height, presses):
    """picture_time's median press, on the first core this process may use."""
    core = min(os.sched_getaffinity(0))
    out = subprocess.run(["taskset", "-c", str(core), str(build / "bench" / "picture_time"), str(presses),
                          str(width), str(height)], stdout=subprocess.PIPE, check=True, timeout=300, text=True).stdout
    return float(out)


def key_delays(browser, url, count, first_paints):
    """Real key events to the painted canvas on the page at url, in ms."""
    page = browser.open(url)
    page.wait_for("kelvaraShown.paints >= %d" % first_paints)
    page.evaluate("window.keyAt = []; window.addEventListener('keydown', e => keyAt.push(e.timeStamp), true)")
    delays = []
    for i in range(count):
        page.press(key="a", code="KeyA", text="a", key_code=65)
        page.wait_for("kelvaraShown.paints >= %d" % (first_paints + i + 1))
        delays.append(page.evaluate("kelvaraShown.last - keyAt[keyAt.length - 1]"))
    page.close()
    return delays


def main():
    web = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build-web")
    native = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else REPO / "build")
    presses = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    site = web / "site"
    files = ("index.html", "site.js", "kelvara.js", "trailplot.js")
    size = sum((site / f).stat().st_size for f in files)
    print("site: %d bytes for the window page (%s)" % (size, ", ".join(
        "%s %d" % (f, (site / f).stat().st_size) for f in files)))

    with cdp.serve(site) as url, cdp.serve(REPO / "bench" / "web") as floor_url, cdp.Browser() as browser:
        page = browser.open(url + "index.html")
        page.wait_for("kelvaraShown.paints >= 1")
        width, height = page.evaluate("[document.getElementById('canvas').width, "
                                      "document.getElementById('canvas').height]")
        page.close()
        natives = [native_press_ms(native, width, height, presses)]

        loads, navs = [], []
        for _ in range(5):
            page = browser.open(url + "index.html")
            page.wait_for("kelvaraShown.paints >= 1")
            load, nav = page.evaluate("(() => { const n = performance.getEntriesByType('navigation')[0];"
                                      " return [kelvaraShown.first - n.loadEventStart, kelvaraShown.first]; })()")
            loads.append(load)
            navs.append(nav)
            page.close()

        page = browser.open(url + "index.html")
        page.wait_for("kelvaraShown.paints >= 1")
        # performance.now() moves in steps of 0.1 ms here (the page is not
        # cross-origin isolated), so each figure is a block's mean.
        pictures, drawn = page.evaluate("""(() => {
          const pictures = [], presses = [];
          for (let i = 0; i < 2 * %d; i += BLOCK) {
            const paint = (i / BLOCK) %% 2 === 1;
            const start = performance.now();
            for (let j = 0; j < BLOCK; j++) {
              Module._kelvara_character(97);
              if (paint) Module._kelvara_paint();
            }
            (paint ? presses : pictures).push((performance.now() - start) / BLOCK);
          }
          return [pictures, presses];
        })()""".replace("BLOCK", str(BLOCK)) % presses)
        page.close()

        count = max(presses // 10, 5)
        floor_page = floor_url + "floor.html?w=%d&h=%d" % (width, height)
        keys, floor_keys = [], []
        for _ in range(2):
            keys += key_delays(browser, url + "index.html", count, 1)
            floor_keys += key_delays(browser, floor_page, count, 1)
        natives.append(native_press_ms(native, width, height, presses))

    native_ms = statistics.mean(natives)
    picture, press = statistics.median(pictures), statistics.median(drawn)
    print("native: one press's picture (picture_time, %d x %d) %.3f ms (runs: %s)"
          % (width, height, native_ms, ", ".join("%.3f" % n for n in natives)))
    print("picture: median %.3f ms, fastest %.3f ms over %d presses: %.2f x native (goal: at most 5 x)"
          % (picture, min(pictures), BLOCK * len(pictures), picture / native_ms))
    print("press: picture and paint, median %.3f ms, fastest %.3f ms over %d presses: %.2f x native"
          " (goal: at most 8 x)" % (press, min(drawn), BLOCK * len(drawn), press / native_ms))
    soft = REPO / "build-soft"
    if (soft / "bench" / "picture_time").is_file():
        soft_ms = native_press_ms(soft, width, height, presses)
        print("         the software configuration natively (build-soft/, the page's arithmetic) %.3f ms:"
              " the page's picture at %.2f x that" % (soft_ms, picture / soft_ms))
    print("first paint: load event to first paint median %.1f ms (max %.1f), navigation start to it %.1f ms;"
          " goal: within one frame, %.1f ms"
          % (statistics.median(loads), max(loads), statistics.median(navs), FRAME_MS))
    k, f = statistics.median(keys), statistics.median(floor_keys)
    print("key to painted canvas over %d real key events each: window page median %.2f ms (max %.1f);"
          " floor page %.2f ms (max %.1f)" % (len(keys), k, max(keys), f, max(floor_keys)))
    print("  ratio window page / (floor page + the page's picture): %.2f (goal: at most 1.10);"
          " window page / floor page %.2f; within one frame (%.1f ms): %s"
          % (k / (f + picture), k / f, FRAME_MS, "yes" if k <= FRAME_MS else "no"))


if __name__ == "__main__":
    main()
