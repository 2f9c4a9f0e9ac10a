"""A little of Xlib through ctypes, for the soak: the window manager's ping
(_NET_WM_PING) that the program must answer from its event loop, the close
request (WM_DELETE_WINDOW), and plain windows to lay over the program's
window and take away again. No window manager is needed for any of it."""

import ctypes
import ctypes.util
import select
import time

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
        ):
            f = getattr(lib, name)
            f.restype, f.argtypes = res, args
        _lib = lib
    return _lib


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
        """What a window manager sends for the close button."""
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

    def destroy(self, win):
        _x().XDestroyWindow(self.dpy, win)
        _x().XSync(self.dpy, 0)
