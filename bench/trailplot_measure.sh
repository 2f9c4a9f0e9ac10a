#!/usr/bin/env bash
# Measures the trailplot window under its own Xvfb (no window manager) and
# prints the figures; it asserts nothing. Usage:
#
#   bench/trailplot_measure.sh [BUILD_DIR] [PRESSES]     (defaults: build, 200)
#
# Needs the build's bin/trailplot, tests/render_picture, bench/keylat,
# bench/qt_floor and bench/picture_time, and Xvfb, xdotool and taskset
# (scripts/deps.sh). The X
# server, the program measured and the meter each run on a core of their
# own: the last three of the machine, or the three in KELVARA_CORES
# (e.g. KELVARA_CORES=4,5,6). What it measures:
#
#  start-up    exec of the program until the window's centre pixel on the
#              screen shows the button face (the window mapped and painted
#              once); 5 fresh starts, read off the server ~every 0.5 ms.
#  one press   keylat: one XTEST key press (press + release) until the
#              window's XDAMAGE damage covers the whole window, measured from
#              outside by a C client; PRESSES presses in turn, each sent once
#              the previous repaint is done, after 10 warm-up presses, in two
#              rounds. The same for qt_floor, a Qt window that only refills a
#              708 x 333 image and repaints it on each key: the toolkit's
#              floor. Then picture_time: a press's picture alone, on the
#              program's core. A press's floor is the toolkit's floor plus
#              that picture (goal: trailplot's median at most 1.10 times
#              it); the ratio to the toolkit's floor alone is printed too.
#              Afterwards the trailplot window must show the right picture
#              for the count.
#  burst       PRESSES (made odd) presses sent at once, until the program
#              stops using CPU time (/proc schedstat; the window repaints once
#              for all it has drawn, so the screen cannot tell), and the CPU
#              time used; divided by the count: the cost of a press when
#              presses queue up. The final picture must be the right one.
#  memory      VmHWM (peak resident set) and VmRSS from /proc after start-up
#              and after the presses.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
presses=${2:-200}
trailplot=${TRAILPLOT:-$build/bin/trailplot}
render=${RENDER_PICTURE:-$build/tests/render_picture}
keylat=${KEYLAT:-$build/bench/keylat}
floor=${QT_FLOOR:-$build/bench/qt_floor}
picture=${PICTURE_TIME:-$build/bench/picture_time}
for f in "$trailplot" "$render" "$keylat" "$floor" "$picture"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build.sh $build)" >&2; exit 2; }
done
for t in Xvfb xdotool python3 taskset; do
  command -v "$t" >/dev/null || { echo "missing $t: run scripts/deps.sh" >&2; exit 2; }
done
n=$(nproc)
cores=${KELVARA_CORES:-$((n > 3 ? n - 3 : 0)),$((n > 2 ? n - 2 : 0)),$((n - 1))}

exec python3 - "$trailplot" "$render" "$presses" "$keylat" "$floor" "$cores" "$picture" <<'PYTHON'
import ctypes, ctypes.util, os, select, statistics, subprocess, sys, time

TRAILPLOT, RENDER, PRESSES, KEYLAT, FLOOR = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
SERVER_CORE, PROGRAM_CORE, METER_CORE = sys.argv[6].split(",")
PICTURE = sys.argv[7]
WARMUP, ROUNDS = 10, 2
LEFT, TOP, W, H = 192, 125, 708, 333
FACE = (240, 240, 240)
TIMEOUT = 20.0

# --- Xlib and XTEST through ctypes ---------------------------------------------
X = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
XT = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
vp, ul = ctypes.c_void_p, ctypes.c_ulong


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", vp), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


X.XOpenDisplay.restype = vp
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ul
X.XDefaultRootWindow.argtypes = [vp]
X.XGetImage.restype = ctypes.POINTER(XImage)
X.XGetImage.argtypes = [vp, ul, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ul, ctypes.c_int]
X.XFree.argtypes = [vp]
X.XStringToKeysym.restype = ul
X.XStringToKeysym.argtypes = [ctypes.c_char_p]
X.XKeysymToKeycode.restype = ctypes.c_ubyte
X.XKeysymToKeycode.argtypes = [vp, ul]
X.XFlush.argtypes = [vp]
X.XSync.argtypes = [vp, ctypes.c_int]
X.XCloseDisplay.argtypes = [vp]
X.XSetErrorHandler.argtypes = [vp]
XT.XTestFakeKeyEvent.argtypes = [vp, ctypes.c_uint, ctypes.c_int, ul]
ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF

# A window that goes away between two grabs must not end the measurement.
_ignore = ctypes.CFUNCTYPE(ctypes.c_int, vp, vp)(lambda d, e: 0)
X.XSetErrorHandler(ctypes.cast(_ignore, vp))


def grab(dpy, drawable, x, y, w, h):
    """The drawable's pixels as (r, g, b) planes, or None if it cannot be read."""
    p = X.XGetImage(dpy, drawable, x, y, w, h, ALL_PLANES, ZPIXMAP)
    if not p:
        return None
    img = p.contents
    try:
        assert img.bits_per_pixel == 32 and img.byte_order == 0, "expects a 24-bit little-endian screen"
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        if img.bytes_per_line != 4 * w:
            raw = b"".join(raw[r * img.bytes_per_line:r * img.bytes_per_line + 4 * w] for r in range(h))
        return raw[2::4], raw[1::4], raw[0::4]
    finally:
        X.XFree(img.data)
        X.XFree(p)


def reference(*groups):
    args = [RENDER]
    for g in groups:
        args += [str(v) for v in g]
    blob = subprocess.run(args, stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    # "P6\nW H\n255\n" from render_picture
    header_end = blob.index(b"\n", blob.index(b"\n", 3) + 1) + 1
    rgb = blob[header_end:]
    assert len(rgb) == W * H * 3
    return rgb[0::3], rgb[1::3], rgb[2::3]


# --- The server ------------------------------------------------------------------
rfd, wfd = os.pipe()
xvfb = subprocess.Popen(["taskset", "-c", SERVER_CORE, "Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-br"],
                        pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
os.close(wfd)
children = []


def cleanup():
    for p in children + [xvfb]:
        if p.poll() is None:
            p.kill()
            p.wait()


try:
    if not select.select([rfd], [], [], TIMEOUT)[0]:
        raise SystemExit("Xvfb reported no display")
    display = ":" + os.read(rfd, 16).decode().strip()
    os.close(rfd)
    env = dict(os.environ, DISPLAY=display)
    for k in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY"):
        env.pop(k, None)
    dpy = X.XOpenDisplay(display.encode())
    root = X.XDefaultRootWindow(dpy)
    cx, cy = LEFT + W // 2, TOP + H // 2

    def face_at_centre():
        planes = grab(dpy, root, cx, cy, 1, 1)
        return planes is not None and (planes[0][0], planes[1][0], planes[2][0]) == FACE

    def status(pid):
        fields = {}
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                fields[k] = v.strip()
        return fields

    # --- start-up -------------------------------------------------------------------
    startups = []
    for run in range(5):
        t0 = time.perf_counter()
        proc = subprocess.Popen(["taskset", "-c", PROGRAM_CORE, TRAILPLOT], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        children.append(proc)
        while not face_at_centre():
            if time.perf_counter() - t0 > TIMEOUT or proc.poll() is not None:
                raise SystemExit("the window did not come up")
            time.sleep(0.0005)
        startups.append(time.perf_counter() - t0)
        if run < 4:
            proc.kill()
            proc.wait()
            children.remove(proc)
            while face_at_centre():  # gone from the screen before the next start
                time.sleep(0.001)
    mem_start = status(proc.pid)

    win = int(subprocess.run(["xdotool", "search", "--sync", "--name", "^Kelvara$"], env=env, check=True,
                             stdout=subprocess.PIPE, timeout=TIMEOUT, text=True).stdout.split()[0])
    subprocess.run(["xdotool", "windowfocus", "--sync", str(win)], env=env, check=True, timeout=TIMEOUT)
    keycode = X.XKeysymToKeycode(dpy, X.XStringToKeysym(b"a"))
    pictures = {1: reference((W, H, 1)), 0: reference((W, H, 2))}  # by parity of the press count

    def cpu_ns(pid):
        """CPU time of all the program's threads so far, in nanoseconds."""
        total = 0
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        return total

    def press():
        XT.XTestFakeKeyEvent(dpy, keycode, 1, 0)
        XT.XTestFakeKeyEvent(dpy, keycode, 0, 0)
        X.XFlush(dpy)

    def keylat(name):
        """Times of PRESSES presses on the window called name, in seconds."""
        out = subprocess.run(["taskset", "-c", METER_CORE, KEYLAT, "-d", display, "-n", name, "-p", str(PRESSES),
                              "-W", str(WARMUP), "-r"], env=env, check=True, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=TIMEOUT + PRESSES, text=True).stdout
        times = [float(v) / 1000 for v in out.split()]
        assert len(times) == PRESSES, out
        return times

    # --- one press at a time, trailplot and the toolkit's floor ------------------------
    floor = subprocess.Popen(["taskset", "-c", PROGRAM_CORE, FLOOR], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(floor)
    times, floor_times = [], []
    done = 0
    for _ in range(ROUNDS):
        times += keylat("Kelvara")
        done += WARMUP + PRESSES
        floor_times += keylat("Qt floor")
    floor.kill()
    floor.wait()
    picture = float(subprocess.run(["taskset", "-c", PROGRAM_CORE, PICTURE, str(PRESSES), str(W), str(H)],
                                   check=True, stdout=subprocess.PIPE, timeout=TIMEOUT + PRESSES,
                                   text=True).stdout) / 1000
    time.sleep(0.3)
    if grab(dpy, win, 0, 0, W, H) != pictures[done % 2]:
        raise SystemExit("after the timed presses the window shows the wrong picture: a press was lost or doubled")
    mem_after = status(proc.pid)

    # --- a burst -------------------------------------------------------------------------
    # An odd count, so the final picture differs from the one before: the
    # window repaints once for all the presses it has drawn in the meantime,
    # and an even burst could end without any change on the screen.
    burst = PRESSES | 1
    subprocess.run(["xdotool", "windowfocus", "--sync", str(win)], env=env, check=True, timeout=TIMEOUT)
    time.sleep(0.3)  # let the last repaint settle
    cpu_before = cpu_ns(proc.pid)
    t0 = time.perf_counter()
    for _ in range(burst):
        press()
    done += burst
    # The window repaints once for whatever it has drawn in the meantime, so
    # the screen cannot tell when the last press is done: the program's CPU
    # time can. The burst is over at the last tick of CPU time, once none
    # has been used for a while; the screen must then show the right picture.
    shown, last = None, t0
    used = cpu_ns(proc.pid)
    while time.perf_counter() - last < 0.3:
        now_used = cpu_ns(proc.pid)
        if now_used != used:
            used, last = now_used, time.perf_counter()
        if time.perf_counter() - t0 > TIMEOUT:
            raise SystemExit("the burst never settled")
        time.sleep(0.0005)
    elapsed = last - t0
    burst_cpu = cpu_ns(proc.pid) - cpu_before
    if grab(dpy, win, 0, 0, W, H) != pictures[done % 2]:
        raise SystemExit("after the burst the window shows the wrong picture: a press was lost or doubled")
    mem_burst = status(proc.pid)
    X.XCloseDisplay(dpy)

    ms = lambda s: "%.2f ms" % (s * 1000)
    p90 = lambda t: sorted(t)[(len(t) * 9 + 9) // 10 - 1]
    print("trailplot on Xvfb %s, window %dx%d; cores: server %s, program %s, meter %s"
          % (display, W, H, SERVER_CORE, PROGRAM_CORE, METER_CORE))
    print("start-up to first painted window: min %s, median %s, max %s (5 starts)"
          % (ms(min(startups)), ms(statistics.median(startups)), ms(max(startups))))
    print("key press to finished repaint (XTEST press until XDAMAGE covers the window), %d presses:" % len(times))
    for what, t in (("trailplot", times), ("qt_floor ", floor_times)):
        print("  %s median %s, p90 %s, mean %s, min %s, max %s"
              % (what, ms(statistics.median(t)), ms(p90(t)), ms(statistics.mean(t)), ms(min(t)), ms(max(t))))
    kt, kf = statistics.median(times), statistics.median(floor_times)
    print("  one press's picture alone (picture_time, median): %s" % ms(picture))
    print("  ratio trailplot / (qt_floor + one picture): %.2f (goal: at most 1.10)" % (kt / (kf + picture)))
    print("  ratio trailplot / qt_floor: %.2f" % (kt / kf))
    print("burst of %d presses: %s until done, %s a press; CPU %s, %s a press"
          % (burst, ms(elapsed), ms(elapsed / burst), ms(burst_cpu / 1e9), ms(burst_cpu / 1e9 / burst)))
    print("memory after start-up:        VmHWM %s, VmRSS %s" % (mem_start["VmHWM"], mem_start["VmRSS"]))
    print("memory after %3d presses:     VmHWM %s, VmRSS %s" % (ROUNDS * (WARMUP + PRESSES), mem_after["VmHWM"], mem_after["VmRSS"]))
    print("memory after %3d more (burst): VmHWM %s, VmRSS %s" % (burst, mem_burst["VmHWM"], mem_burst["VmRSS"]))
finally:
    cleanup()
PYTHON
