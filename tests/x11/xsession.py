"""What the end-to-end window tests and the soak share about an X session.

- XServer: an Xvfb of its own on a free display (-displayfd), no window
  manager, and the environment for programs to run on it.
- Picture: an RGB picture read from a binary PPM (screenshots, the
  render_picture tool), what a client area of some size shows of a bitmap
  (the button face FACE, RGB 240,240,240, wherever the bitmap does not
  reach), and a readable description of how two pictures differ.
- Link: a little of Xlib through ctypes: the window manager's ping
  (_NET_WM_PING) that a program must answer from its event loop, the close
  request (WM_DELETE_WINDOW), plain windows to lay over a program's
  window and take away again, and a part of a window read back as a
  Picture; request_close does the close request on a
  connection of its own. No window manager is needed for any of it.
- focus: the input focus given to a window, asked again until it takes it.
"""

import ctypes
import ctypes.util
import os
import re
import select
import subprocess
import time

FACE = bytes((240, 240, 240))


# --- The X server ----------------------------------------------------------------------

class XServerError(RuntimeError):
    """Xvfb did not come up."""


class XServer:
    """A running Xvfb; display is its name (":N"), env the environment for
    programs on it (without what would send Qt elsewhere)."""

    def __init__(self, width=1280, height=1024, timeout=10.0):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-br"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise XServerError("Xvfb did not report a display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise XServerError("Xvfb ended before reporting a display")
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY"):
            self.env.pop(name, None)

    def stop(self, timeout=10.0):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# --- Pictures --------------------------------------------------------------------------

_PPM_FIELD = re.compile(rb"(?:\s|#[^\n]*\n)*(\S+)")


class Picture:
    """An RGB picture, 3 bytes a pixel, rows from the top."""

    def __init__(self, width, height, data):
        assert len(data) == width * height * 3, (width, height, len(data))
        self.width, self.height, self.data = width, height, bytes(data)

    @classmethod
    def from_ppm(cls, blob):
        # P6, width, height, maxval, one whitespace byte, then the pixels;
        # comments may sit between the fields.
        fields, pos = [], 0
        while len(fields) < 4:
            m = _PPM_FIELD.match(blob, pos)
            if not m:
                raise ValueError("not a PPM")
            fields.append(m.group(1))
            pos = m.end()
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM: %r" % fields)
        w, h = int(fields[1]), int(fields[2])
        data = blob[pos + 1:pos + 1 + w * h * 3]
        if len(data) != w * h * 3:
            raise ValueError("short PPM")
        return cls(w, h, data)

    @classmethod
    def filled(cls, width, height, colour=FACE):
        return cls(width, height, colour * (width * height))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def in_blocks(self, k):
        """Every pixel as a k x k block, as a whole display scale shows it."""
        rows = []
        for y in range(self.height):
            row = self.data[y * self.width * 3:(y + 1) * self.width * 3]
            wide = b"".join(row[i:i + 3] * k for i in range(0, len(row), 3))
            rows += [wide] * k
        return Picture(self.width * k, self.height * k, b"".join(rows))

    def shown_in(self, width, height):
        """What a client area of this size shows of this bitmap: its top-left
        part, clipped, with the button face wherever it does not reach."""
        rows = []
        w = min(self.width, width)
        for y in range(height):
            if y < self.height:
                rows.append(self.data[y * self.width * 3:(y * self.width + w) * 3] + FACE * (width - w))
            else:
                rows.append(FACE * width)
        return Picture(width, height, b"".join(rows))

    def difference(self, other):
        """None when equal, else a description for a failure message."""
        if (self.width, self.height) != (other.width, other.height):
            return "size %dx%d, expected %dx%d" % (self.width, self.height, other.width, other.height)
        if self.data == other.data:
            return None
        count, first = 0, None
        for i in range(0, len(self.data), 3):
            if self.data[i:i + 3] != other.data[i:i + 3]:
                count += 1
                if first is None:
                    first = i // 3
        x, y = first % self.width, first // self.width
        return "%d pixels differ, the first at (%d,%d): %s, expected %s" % (
            count, x, y, self.pixel(x, y), other.pixel(x, y))


# --- Xlib ------------------------------------------------------------------------------

_lib = None


def _x():
    global _lib
    if _lib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        vp, ul, i, l = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long
        for name, res, args in (
            ("XOpenDisplay", vp, [ctypes.c_char_p]),
            ("XCloseDisplay", i, [vp]),
            ("XDefaultRootWindow", ul, [vp]),
            ("XConnectionNumber", i, [vp]),
            ("XInternAtom", ul, [vp, ctypes.c_char_p, i]),
            ("XSelectInput", i, [vp, ul, l]),
            ("XSendEvent", i, [vp, ul, i, l, vp]),
            ("XFlush", i, [vp]),
            ("XSync", i, [vp, i]),
            ("XPending", i, [vp]),
            ("XNextEvent", i, [vp, vp]),
            ("XCreateSimpleWindow", ul, [vp, ul, i, i, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ul, ul]),
            ("XDestroyWindow", i, [vp, ul]),
            ("XMapRaised", i, [vp, ul]),
            ("XUnmapWindow", i, [vp, ul]),
            ("XMoveWindow", i, [vp, ul, i, i]),
            ("XGetImage", ctypes.POINTER(_XImage), [vp, ul, i, i, ctypes.c_uint, ctypes.c_uint, ul, i]),
            ("XFree", i, [vp]),
        ):
            f = getattr(lib, name)
            f.restype, f.argtypes = res, args
        # Xlib's own handler ends the process on an X error, a request for
        # a window that has just gone say; a test notices that itself.
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [_ErrorHandler]
        lib.XSetErrorHandler(_ignore_errors)
        _lib = lib
    return _lib


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ErrorHandler(lambda display, event: 0)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY = 1 << 17
SUBSTRUCTURE_NOTIFY = 1 << 19


class Link:
    """One connection to the X server."""

    def __init__(self, display):
        x = _x()
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)
        self.protocols = x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping_atom = x.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        self.delete_atom = x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        # A client answers a ping by sending the message back to the root
        # window, for the structure or substructure masks depending on the
        # toolkit; listen for both.
        x.XSelectInput(self.dpy, self.root, STRUCTURE_NOTIFY | SUBSTRUCTURE_NOTIFY)
        x.XSync(self.dpy, 0)
        self.serial = 0

    def close(self):
        if self.dpy:
            _x().XCloseDisplay(self.dpy)
            self.dpy = None

    def _protocol_message(self, window, atom, arg1=0, arg2=0):
        ev = _Event()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = window
        ev.xclient.message_type = self.protocols
        ev.xclient.format = 32
        ev.xclient.data[0] = atom
        ev.xclient.data[1] = arg1
        ev.xclient.data[2] = arg2
        if not _x().XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        _x().XSync(self.dpy, 0)

    def ping(self, window, timeout):
        """Sends a ping and waits for its answer; the seconds it took, or
        None if none came within the timeout. The answer comes from the
        program's event loop once it has taken every event queued before."""
        x = _x()
        self.serial += 1
        tag = self.serial
        start = time.monotonic()
        self._protocol_message(window, self.ping_atom, tag, window)
        fd = x.XConnectionNumber(self.dpy)
        ev = _Event()
        while True:
            while x.XPending(self.dpy):
                x.XNextEvent(self.dpy, ctypes.byref(ev))
                m = ev.xclient
                if (ev.type == CLIENT_MESSAGE and m.message_type == self.protocols
                        and (m.data[0] & 0xFFFFFFFF) == self.ping_atom and m.data[1] == tag):
                    return time.monotonic() - start
            left = start + timeout - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)

    def request_close(self, window):
        """What a window manager sends for the close button: a
        WM_DELETE_WINDOW client message (time: CurrentTime)."""
        self._protocol_message(window, self.delete_atom, 0)

    def make_window(self, x, y, w, h, colour=0x3060C0):
        win = _x().XCreateSimpleWindow(self.dpy, self.root, x, y, w, h, 0, 0, colour)
        _x().XSync(self.dpy, 0)
        return win

    def show(self, win):
        _x().XMapRaised(self.dpy, win)
        _x().XSync(self.dpy, 0)

    def hide(self, win):
        _x().XUnmapWindow(self.dpy, win)
        _x().XSync(self.dpy, 0)

    def move(self, win, x, y):
        _x().XMoveWindow(self.dpy, win, x, y)
        _x().XSync(self.dpy, 0)

    def grab(self, window, x, y, w, h):
        """The window's pixels in that rectangle as a Picture, as the server
        holds them; None if they cannot be read. Expects a 24-bit screen
        with 32-bit little-endian pixels, as Xvfb's is."""
        p = _x().XGetImage(self.dpy, window, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not p:
            return None
        img = p.contents
        try:
            if img.bits_per_pixel != 32 or img.byte_order != 0:
                raise RuntimeError("expects a screen of 32-bit little-endian pixels")
            raw = ctypes.string_at(img.data, img.bytes_per_line * h)
            rows = [raw[r * img.bytes_per_line:r * img.bytes_per_line + 4 * w] for r in range(h)]
            bgrx = b"".join(rows)
            rgb = bytearray(3 * w * h)
            rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
            return Picture(w, h, rgb)
        finally:
            _x().XFree(img.data)
            _x().XFree(p)

    def destroy(self, win):
        _x().XDestroyWindow(self.dpy, win)
        _x().XSync(self.dpy, 0)


def request_close(display, window):
    """The close request on a connection of its own, closed again after."""
    link = Link(display)
    try:
        link.request_close(window)
    finally:
        link.close()


def focus(env, window, timeout):
    """Gives WINDOW the input focus (xdotool windowfocus --sync). A window
    just mapped, or one whose server is slow under load, may refuse it for
    a moment (BadMatch: not viewable yet), so it is asked again until it
    takes it or TIMEOUT seconds have gone."""
    deadline = time.monotonic() + timeout
    while True:
        r = subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, timeout=timeout)
        if r.returncode == 0:
            return
        if time.monotonic() > deadline:
            info = subprocess.run(["xwininfo", "-id", str(window)], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=timeout).stdout
            state = re.search(r"Map State: (\w+)", info)
            raise AssertionError("window %s (%s) does not take the focus: %s" %
                                 (window, state.group(1) if state else info.strip(), r.stderr.strip() or "no reason"))
        time.sleep(0.05)
