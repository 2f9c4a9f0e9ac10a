#!/usr/bin/env bash
# Measures trailplot.exe under wine in its own Xvfb against win_floor.exe, a
# minimal Win32 program that refills and repaints a DIB on each key, and
# prints the figures; it asserts nothing. Usage:
#
#   bench/win32/trailplot_wine_measure.sh [WINDOWS_BUILD] [LINUX_BUILD] [PRESSES]
#                                         (defaults: build-windows, build, 200)
#
# Needs the Windows build's bin/trailplot.exe, bench/win_floor.exe and
# bench/picture_time.exe, the Linux build's bench/keylat, and wine and
# Xvfb (scripts/cross-test.sh windows, scripts/deps.sh). Wine runs in its
# default mode, so with no window manager each X window is the client area
# alone, which is what keylat's damage must cover. What it measures:
#
#  start-up    exec of `wine PROGRAM` until the centre of the client area on
#              the screen shows the button face (the window mapped and
#              painted once); 5 fresh starts of each, every process of the
#              prefix already running.
#  one press   keylat: one XTEST key press until the window's XDAMAGE
#              damage covers the whole client area; PRESSES presses after
#              10 warm-up presses, for each program in turn, two rounds.
#  picture     picture_time.exe: the key handler alone under wine, no window,
#              at the client area's size.
#
# The goal for a press: trailplot.exe's median at most 1.10 times its
# floor, win_floor.exe's median plus one press's picture.
set -euo pipefail
cd "$(dirname "$0")/../.."
win=${1:-build-windows}
linux=${2:-build}
presses=${3:-200}
for f in "$win/bin/trailplot.exe" "$win/bench/win_floor.exe" "$win/bench/picture_time.exe" "$linux/bench/keylat"; do
  [[ -e $f ]] || { echo "missing $f: build first" >&2; exit 2; }
done
exec python3 - "$win" "$linux" "$presses" <<'PYTHON'
import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, "tests/win32")
sys.path.insert(0, "tests/x11")
import xsession
from wineprefix import Prefix

win, linux, PRESSES = sys.argv[1], sys.argv[2], int(sys.argv[3])
TRAILPLOT = os.path.abspath(win + "/bin/trailplot.exe")
FLOOR = os.path.abspath(win + "/bench/win_floor.exe")
PICTURE = os.path.abspath(win + "/bench/picture_time.exe")
KEYLAT = os.path.abspath(linux + "/bench/keylat")
WARMUP, ROUNDS, TIMEOUT = 10, 2, 30.0
CLIENT = (196, 148, 700, 306)  # where wine puts the client area of the outer 708 x 333 at (192, 125)

server = xsession.XServer()
prefix = None
children = []
try:
    prefix = Prefix(server.display, frames_by_wine=False)
    link = xsession.Link(server.display)
    cx, cy = CLIENT[0] + CLIENT[2] // 2, CLIENT[1] + CLIENT[3] // 2

    def face_at_centre():
        p = link.grab(link.root, cx, cy, 1, 1)
        return p is not None and p.pixel(0, 0) == (240, 240, 240)

    def start(program):
        t0 = time.perf_counter()
        proc = subprocess.Popen([prefix.wine, program], env=prefix.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not face_at_centre():
            if time.perf_counter() - t0 > TIMEOUT or proc.poll() is not None:
                raise SystemExit("the window of %s did not come up" % program)
            time.sleep(0.0005)
        return proc, time.perf_counter() - t0

    def startups(program):
        times = []
        for _ in range(5):
            proc, t = start(program)
            times.append(t)
            proc.kill()
            proc.wait()
            while face_at_centre():
                time.sleep(0.001)
        return times

    def keylat(name):
        out = subprocess.run([KEYLAT, "-d", server.display, "-n", name, "-p", str(PRESSES), "-W", str(WARMUP), "-r"],
                             env=server.env, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=TIMEOUT + PRESSES, text=True).stdout
        return [float(v) for v in out.split()]

    start(FLOOR)[0].kill()  # the prefix's first window: wine's own start-up off the figures
    up_trailplot, up_floor = startups(TRAILPLOT), startups(FLOOR)

    key_trailplot, key_floor = [], []
    for _ in range(ROUNDS):
        for program, name, times in ((TRAILPLOT, "Kelvara", key_trailplot), (FLOOR, "Win32 floor", key_floor)):
            proc, _ = start(program)
            children.append(proc)
            times += keylat(name)
            proc.kill()
            proc.wait()
            children.remove(proc)
            while face_at_centre():
                time.sleep(0.001)
    picture = float(prefix.run(PICTURE, str(PRESSES), str(CLIENT[2]), str(CLIENT[3])).stdout)

    ms = lambda s: "%.1f ms" % (s * 1000)
    print("start-up to first painted window (5 starts, median): trailplot.exe %s, win_floor.exe %s, ratio %.2f"
          % (ms(statistics.median(up_trailplot)), ms(statistics.median(up_floor)),
             statistics.median(up_trailplot) / statistics.median(up_floor)))
    kt, kf = statistics.median(key_trailplot), statistics.median(key_floor)
    print("key press to finished repaint (%d presses each, median): trailplot.exe %.3f ms, win_floor.exe %.3f ms"
          % (len(key_trailplot), kt, kf))
    print("one picture under wine (median): %.3f ms" % picture)
    print("ratio trailplot.exe / (win_floor.exe + one picture): %.2f (goal: at most 1.10)" % (kt / (kf + picture)))
    print("ratio trailplot.exe / win_floor.exe: %.2f" % (kt / kf))
finally:
    for proc in children:
        proc.kill()
        proc.wait()
    if prefix:
        prefix.end()
    server.stop()
PYTHON
