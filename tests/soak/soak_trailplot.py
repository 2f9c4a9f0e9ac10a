#!/usr/bin/env python3
"""The window half of the soak: trailplot in its own Xvfb (no window
manager), driven for a long while with real key presses (XTEST through
xdotool) in batches, its window resized between the batches, covered and
uncovered by windows of our own, unmapped and mapped again, and pushed off
the screen and back.

After every batch the program must answer two pings (_NET_WM_PING) in a
row; the second answer can only come once the event loop has handled every
key typed before the first, so it is both the hang check and the point at
which the press count is known to have landed. At checkpoints the window
must come to show what the plotting code draws for the same history of
presses and sizes (render_picture replays it without a window), and nothing
else may have appeared (a message box means a drawing failed).

The last resize puts the window back at its start size before the last
batch, whose first press clears, so the final picture is compared at the
size the bitmap was made at. Memory (VmRSS, VmHWM) is read after the batch
that passes the 500th press and at the end; the end may not be more than
--growth-kib above it. Finally a close request must end the program with
exit code 0.

Prints "name=value" figures on standard output; exit code 0 when every
check held, 1 otherwise, 2 for a setup problem (no Xvfb, say).

  soak_trailplot.py --trailplot BIN --render BIN [--presses N] [--resizes N]
                    [--seed N] [--wrapper 'valgrind ...'] [--no-pictures]
                    [--no-memory] [--timeout S]
"""

import argparse
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
import xsession  # noqa: E402
from xsession import Picture  # noqa: E402

CAPTION = "Kelvara"
SCREEN_W, SCREEN_H = 1280, 1024

# Keys that draw (each one press) and keys that must draw nothing.
DRAWING = list("abcdefghijklmnopqrstuvwxyz0123456789") + [
    "space", "Return", "comma", "period", "minus", "slash", "BackSpace", "Escape", "ctrl+b"]
SILENT = ["Left", "Right", "Up", "Down", "Tab", "F3", "F11", "Shift_L", "Control_L", "Delete", "Home",
          "alt+x"]


class Failure(Exception):
    pass


class SetupError(Exception):
    pass


# --- The run ---------------------------------------------------------------------------

def memory_kib(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                out[name] = int(value.split()[0])
    return out


class Soak:
    def __init__(self, args):
        self.args = args
        self.timeout = args.timeout
        self.rng = random.Random(args.seed)
        self.figures = {}
        self.tmp = tempfile.mkdtemp(prefix="soak-trailplot-")
        self.xvfb = None
        self.app = None
        self.link = None
        self.history = []  # (width, height, presses): the image's size at each run of presses
        self.presses = 0
        self.counts = dict(resizes=0, covers=0, covered_batches=0, hides=0, offscreen=0, checkpoints=0,
                           silent_keys=0, pings=0)
        self.slowest_ping = 0.0

    # X server and helpers ---------------------------------------------------------------

    def start_server(self):
        for tool in ("Xvfb", "xdotool", "xwininfo", "import"):
            if not shutil.which(tool):
                raise SetupError(tool + " is not installed (scripts/deps.sh installs it)")
        try:
            self.xvfb = xsession.XServer(SCREEN_W, SCREEN_H, timeout=20)
        except xsession.XServerError as e:
            raise SetupError(str(e))
        self.display = self.xvfb.display
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(self.xvfb.env, XDG_RUNTIME_DIR=runtime)
        self.link = xsession.Link(self.display)

    def x(self, *args, timeout=None):
        try:
            return subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                                  timeout=timeout or self.timeout, text=True).stdout
        except subprocess.TimeoutExpired:
            raise Failure("%s did not return within %ss" % (" ".join(args[:3]), timeout or self.timeout))
        except subprocess.CalledProcessError as e:
            raise Failure("%s failed (%d): %s" % (" ".join(args[:3]), e.returncode, e.stderr.strip()))

    def start_app(self):
        self.log = open(os.path.join(self.tmp, "trailplot.log"), "w+b")
        command = shlex.split(self.args.wrapper) + [self.args.trailplot]
        self.app = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                    stderr=subprocess.STDOUT)
        deadline = time.monotonic() + self.timeout
        ids = []
        while time.monotonic() < deadline and self.app.poll() is None:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid), "--name",
                                "^%s$" % CAPTION], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, timeout=self.timeout)
            ids = r.stdout.split()
            if ids:
                break
            time.sleep(0.2)
        if len(ids) != 1:
            raise Failure("expected one visible window called %s, found %r (program %s)"
                          % (CAPTION, ids, "running" if self.app.poll() is None else "ended"))
        self.window = int(ids[0])
        self.focus()
        self.start_geometry = self.geometry()
        self.figures["start_size"] = "%dx%d" % self.start_geometry[2:]

    def focus(self):
        xsession.focus(self.env, self.window, self.timeout)

    def geometry(self):
        info = self.x("xwininfo", "-id", str(self.window))
        field = lambda name: int(re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), info, re.M).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def screenshot(self):
        try:
            out = subprocess.run(["import", "-silent", "-window", str(self.window), "-depth", "8", "ppm:-"],
                                 env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                                 timeout=self.timeout).stdout
        except (subprocess.TimeoutExpired, subprocess.CalledProcessError) as e:
            raise Failure("screenshot failed: %s" % e)
        return Picture.from_ppm(out)

    def rendered(self):
        args = [self.args.render]
        for w, h, n in self.history:
            args += [str(w), str(h), str(n)]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        if r.returncode != 0:
            raise SetupError("render_picture failed: " + r.stderr.decode(errors="replace"))
        return Picture.from_ppm(r.stdout)

    # Probes -----------------------------------------------------------------------------

    def alive(self, what):
        if self.app.poll() is not None:
            raise Failure("trailplot ended (exit %s) %s; its output:\n%s" % (self.app.returncode, what, self.output()))

    def sync(self, what):
        """Two pings in a row: the program is alive and responding, and has
        handled everything typed before."""
        self.alive(what)
        for _ in range(2):
            t = self.link.ping(self.window, self.timeout)
            self.counts["pings"] += 1
            if t is None:
                self.alive(what)
                raise Failure("no answer to a ping within %ss %s (%d presses so far)"
                              % (self.timeout, what, self.presses))
            self.slowest_ping = max(self.slowest_ping, t)

    def probe_name(self, what):
        name = self.x("xdotool", "getwindowname", str(self.window)).strip()
        if name != CAPTION:
            raise Failure("window name %r %s" % (name, what))

    def checkpoint(self, what):
        self.sync(what)
        self.probe_name(what)
        visible = self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid), "--name", ".").split()
        if visible != [str(self.window)]:
            names = [self.x("xdotool", "getwindowname", v).strip() for v in visible]
            raise Failure("windows of the program %s: %r %r (a message box?)" % (what, visible, names))
        self.counts["checkpoints"] += 1
        if self.args.no_pictures:
            return
        _, _, w, h = self.geometry()
        expected = self.rendered().shown_in(w, h)
        deadline = time.monotonic() + self.timeout
        while True:
            shot = self.screenshot()
            diff = shot.difference(expected)
            if diff is None:
                # It must stay: the repaint is complete, not under way.
                time.sleep(0.3)
                diff = self.screenshot().difference(expected)
                if diff is None:
                    return
            if time.monotonic() > deadline:
                raise Failure("%s (%d presses, window %dx%d): %s" % (what, self.presses, w, h, diff))
            time.sleep(0.1)

    # Actions ----------------------------------------------------------------------------

    def press(self, count):
        """count drawing keys, with a few silent ones among them."""
        names = [self.rng.choice(DRAWING) for _ in range(count)]
        for _ in range(self.rng.randint(0, 2)):
            names.insert(self.rng.randint(0, len(names)), self.rng.choice(SILENT))
            self.counts["silent_keys"] += 1
        # Long batches go in pieces, so one xdotool call stays short.
        for i in range(0, len(names), 60):
            self.x("xdotool", "key", "--delay", "0", *names[i:i + 60])
        _, _, w, h = self.size_now
        if self.history and self.history[-1][:2] == (w, h):
            self.history[-1] = (w, h, self.history[-1][2] + count)
        else:
            self.history.append((w, h, count))
        self.presses += count

    def resize(self, w, h):
        self.x("xdotool", "windowsize", "--sync", str(self.window), str(w), str(h))
        g = self.geometry()
        if g[2:] != (w, h):
            raise Failure("asked for %dx%d, the window is %dx%d" % (w, h, g[2], g[3]))
        self.size_now = g
        self.counts["resizes"] += 1

    def cover(self, keys_meanwhile):
        """Lays a window of ours over part of the program's and takes it
        away again, maybe typing while it is there."""
        gx, gy, gw, gh = self.size_now
        cw, ch = self.rng.randint(20, 400), self.rng.randint(20, 300)
        cx = gx + self.rng.randint(-cw // 2, max(0, gw - cw // 2))
        cy = gy + self.rng.randint(-ch // 2, max(0, gh - ch // 2))
        win = self.link.make_window(cx, cy, cw, ch, colour=self.rng.randint(0, 0xFFFFFF))
        try:
            self.link.show(win)
            self.sync("with a window over it")
            if keys_meanwhile:
                self.press(keys_meanwhile)
                self.counts["covered_batches"] += 1
            self.link.hide(win)
        finally:
            self.link.destroy(win)
        self.counts["covers"] += 1

    def hide_and_show(self):
        """What minimising and restoring come to without a window manager."""
        self.x("xdotool", "windowunmap", "--sync", str(self.window))
        self.sync("while unmapped")
        self.x("xdotool", "windowmap", "--sync", str(self.window))
        self.focus()
        self.counts["hides"] += 1

    def off_screen_and_back(self):
        gx, gy, _, _ = self.size_now
        self.x("xdotool", "windowmove", "--sync", str(self.window), str(SCREEN_W - 30), str(SCREEN_H - 20))
        self.sync("off the screen")
        self.x("xdotool", "windowmove", "--sync", str(self.window), str(gx), str(gy))
        if self.geometry()[:2] != (gx, gy):
            raise Failure("the window did not come back to %d,%d" % (gx, gy))
        self.counts["offscreen"] += 1

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    # The whole soak ---------------------------------------------------------------------

    def sizes(self, n):
        """n window sizes that keep the window on the screen; the extremes
        come first, so memory has seen the largest window before the 500th
        press, and the last is the start size."""
        x0, y0, w0, h0 = self.start_geometry
        wmax, hmax = SCREEN_W - x0, SCREEN_H - y0
        first = [(wmax, hmax), (1, 1), (wmax, 1), (1, hmax), (w0 + 1, h0 - 1), (w0 - 1, h0 + 1)]
        out = first[:max(0, n - 1)]
        while len(out) < n - 1:
            out.append((self.rng.randint(1, wmax), self.rng.randint(1, hmax)))
        out.append((w0, h0))
        return out[:n]

    def batches(self, count, total, last):
        """count batch sizes of at least one press, summing to total, the
        last one `last`."""
        if count == 1:
            return [total]
        cuts = sorted(self.rng.sample(range(1, total - last), count - 2))
        edges = [0] + cuts + [total - last]
        return [b - a for a, b in zip(edges, edges[1:])] + [last]

    def run(self):
        a = self.args
        self.start_server()
        self.start_app()
        self.size_now = self.start_geometry
        # First press at the start size: it makes the bitmap. The last
        # batch, back at the start size, begins with a clearing press.
        total = a.presses
        last = 2 if total % 2 == 0 else 1
        sizes = self.sizes(a.resizes)
        plan = self.batches(len(sizes) + 1, total, last)
        mem_mark = None
        checkpoint_every = max(1, len(plan) // 10)
        for i, n in enumerate(plan):
            if i > 0:
                self.resize(*sizes[i - 1])
            covered = self.rng.random() < 0.25 and n > 1
            before = self.rng.randint(1, n - 1) if covered else n
            self.press(before)
            self.sync("after batch %d" % i)
            self.probe_name("after batch %d" % i)
            self.cover(n - before)
            if i % 10 == 3:
                self.hide_and_show()
            if i % 10 == 7:
                self.off_screen_and_back()
            if not a.no_memory and mem_mark is None and self.presses >= 500:
                self.sync("at the memory mark")
                mem_mark = memory_kib(self.app.pid)
                self.figures["mem_mark_presses"] = self.presses
                self.figures["rss_kib_mark"] = mem_mark["VmRSS"]
                self.figures["hwm_kib_mark"] = mem_mark["VmHWM"]
            if i % checkpoint_every == 0 and i != len(plan) - 1:
                self.checkpoint("checkpoint after batch %d" % i)
        # The plan put the last batch (of one or two presses, the first an
        # odd one, so it clears) after the resize back to the start size.
        if self.geometry()[2:] != self.start_geometry[2:]:
            raise Failure("the window is not back at its start size")
        self.checkpoint("final picture")
        self.figures["final_picture"] = "skipped" if a.no_pictures else "equal"
        if not a.no_memory:
            end = memory_kib(self.app.pid)
            self.figures["rss_kib_end"] = end["VmRSS"]
            self.figures["hwm_kib_end"] = end["VmHWM"]
            limit = a.growth_kib
            if mem_mark is None:
                raise Failure("fewer than 500 presses: no memory mark")
            if end["VmRSS"] - mem_mark["VmRSS"] > limit or end["VmHWM"] - mem_mark["VmHWM"] > limit:
                raise Failure("memory grew: VmRSS %d -> %d KiB, VmHWM %d -> %d KiB (bound +%d KiB)"
                              % (mem_mark["VmRSS"], end["VmRSS"], mem_mark["VmHWM"], end["VmHWM"], limit))
        self.link.request_close(self.window)
        try:
            code = self.app.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            raise Failure("still running %ss after a close request" % self.timeout)
        self.figures["exit_code"] = code
        if code != 0:
            raise Failure("exit code %d after a close request; output:\n%s" % (code, self.output()))

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        if self.link:
            self.link.close()
        if self.xvfb:
            self.xvfb.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--trailplot", required=True)
    p.add_argument("--render", required=True, help="the render_picture tool")
    p.add_argument("--presses", type=int, default=5000)
    p.add_argument("--resizes", type=int, default=200)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--wrapper", default="", help="command line put before the program (valgrind)")
    p.add_argument("--no-pictures", action="store_true", help="skip the picture comparisons")
    p.add_argument("--no-memory", action="store_true", help="skip the memory readings")
    p.add_argument("--growth-kib", type=int, default=5 * 1024)
    p.add_argument("--timeout", type=float, default=30.0, help="longest wait for any one answer")
    args = p.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    if args.presses < 2 or args.resizes < 1 or args.presses < args.resizes + 3:
        p.error("need at least 2 presses, 1 resize and a press for every batch")

    # A timeout's SIGTERM still takes the program and the X server down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    soak = Soak(args)
    status = 0
    started = time.monotonic()
    try:
        soak.run()
    except Failure as e:
        print("FAIL: %s" % e, flush=True)
        status = 1
    except SetupError as e:
        print("SETUP: %s" % e, flush=True)
        status = 2
    finally:
        soak.stop()
    f = soak.figures
    f.update(soak.counts)
    f["seed"] = args.seed
    f["presses"] = soak.presses
    f["slowest_ping_s"] = "%.3f" % soak.slowest_ping
    f["seconds"] = "%.0f" % (time.monotonic() - started)
    f["status"] = "pass" if status == 0 else "fail"
    for k in sorted(f):
        print("%s=%s" % (k, f[k]))
    return status


if __name__ == "__main__":
    sys.exit(main())
