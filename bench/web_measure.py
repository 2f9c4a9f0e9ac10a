#!/usr/bin/env python3
"""Measures the window program's page in headless chromium and prints the
figures beside their goals; it asserts nothing. Usage:

    bench/web_measure.py [WEB_BUILD_DIR] [NATIVE_BUILD_DIR] [PRESSES]
                                       (defaults: build-web, build, 200)

Needs WEB_BUILD_DIR/site (scripts/cross-test.sh web), the native
NATIVE_BUILD_DIR/bench/bench_picture (Google Benchmark) and chromium
(scripts/deps.sh). What it measures, in one run of the browser:

  picture      one whole picture in the page: PRESSES calls of the page's
               key entry in a row (rules 0 and 1 alternating), each timed
               with performance.now() (5 us steps in a headless browser);
               the median and the fastest, beside bench_picture's rule-0
               picture on this machine (goal: at most 3 x native), and
               beside the software configuration's (build-soft/, when it
               has bench_picture), the arithmetic the page runs.
  first paint  load event to the canvas's first paint, and navigation
               start to it, over 5 fresh loads (goal: the first within one
               frame, 16.7 ms).
  key          a real key event (DevTools Input.dispatchKeyEvent) from its
               event time stamp to the canvas painted with its picture,
               PRESSES / 10 presses, each after the last was shown (goal:
               within one frame).
  site         the bytes of the window program's page: index.html, its
               scripts (site.js, kelvara.js) and trailplot.js, the module
               inside.
"""
import json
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


def native_picture_ms(build):
    out = subprocess.run([str(build / "bench" / "bench_picture"), "--benchmark_filter=BM_Picture/rule:0",
                          "--benchmark_format=json", "--benchmark_repetitions=5"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, timeout=300).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}
    return min(b["real_time"] * scale[b["time_unit"]] for b in runs)


def main():
    web = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build-web")
    native = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else REPO / "build")
    presses = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    site = web / "site"
    files = ("index.html", "site.js", "kelvara.js", "trailplot.js")
    size = sum((site / f).stat().st_size for f in files)
    print("site: %d bytes for the window page (%s)" % (size, ", ".join(
        "%s %d" % (f, (site / f).stat().st_size) for f in files)))
    native_ms = native_picture_ms(native)

    with cdp.serve(site) as url, cdp.Browser() as browser:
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
        times = page.evaluate("""(() => {
          const t = [];
          for (let i = 0; i < %d; i++) {
            const start = performance.now();
            Module._kelvara_character(97);
            t.push(performance.now() - start);
          }
          return t;
        })()""" % presses)
        page.close()

        page = browser.open(url + "index.html")
        page.wait_for("kelvaraShown.paints >= 1")
        page.evaluate("window.keyAt = []; window.addEventListener('keydown', e => keyAt.push(e.timeStamp), true)")
        delays = []
        for i in range(max(presses // 10, 5)):
            page.press(key="a", code="KeyA", text="a", key_code=65)
            page.wait_for("kelvaraShown.paints >= %d" % (i + 2))
            delays.append(page.evaluate("kelvaraShown.last - keyAt[keyAt.length - 1]"))
        page.close()

    median, fastest = statistics.median(times), min(times)
    print("picture: median %.3f ms, fastest %.3f ms over %d presses; native (bench_picture, rule 0) %.3f ms:"
          " %.2f x native (goal: at most 3 x)" % (median, fastest, presses, native_ms, median / native_ms))
    soft = REPO / "build-soft"
    if (soft / "bench" / "bench_picture").is_file():
        soft_ms = native_picture_ms(soft)
        print("         the software configuration natively (build-soft/, the page's arithmetic) %.3f ms:"
              " the page at %.2f x that" % (soft_ms, median / soft_ms))
    print("first paint: load event to first paint median %.1f ms (max %.1f), navigation start to it %.1f ms;"
          " goal: within one frame, %.1f ms" % (statistics.median(loads), max(loads), statistics.median(navs), FRAME_MS))
    print("key to canvas: median %.1f ms, max %.1f ms over %d real key events; goal: within one frame, %.1f ms"
          % (statistics.median(delays), max(delays), len(delays), FRAME_MS))


if __name__ == "__main__":
    main()
