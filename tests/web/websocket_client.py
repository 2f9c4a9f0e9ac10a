"""A WebSocket client in the standard library, as much of it as a browser's
automation needs (RFC 6455): text messages both ways, fragments joined,
pings answered, no extensions. Firefox's WebDriver BiDi server speaks it
(bidi.py).

    ws = websocket_client.connect("127.0.0.1", 9222, "/session")
    ws.send_text('{"id": 1, ...}')
    text = ws.receive_text()   # None once the server has closed
    ws.close()
"""

import base64
import hashlib
import os
import socket
import struct
import threading

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
_CONTINUATION, _TEXT, _BINARY, _CLOSE, _PING, _PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA


class HandshakeError(Exception):
    pass


class Connection:
    """One WebSocket over a connected socket; send_text may be called from any thread, receive_text from one."""

    def __init__(self, sock, file):
        self._sock, self._file = sock, file
        self._send_lock = threading.Lock()

    def send_text(self, text):
        self._send(_TEXT, text.encode())

    def receive_text(self):
        """The next whole text message, or None when the server has closed the connection."""
        parts = []
        while True:
            frame = self._frame()
            if frame is None:
                return None
            fin, opcode, payload = frame
            if opcode == _PING:
                self._send(_PONG, payload)
            elif opcode == _CLOSE:
                self._answer_close(payload)
                return None
            elif opcode in (_TEXT, _BINARY, _CONTINUATION):
                parts.append(payload)
                if fin:
                    return b"".join(parts).decode()

    def close(self):
        """Says goodbye (best effort) and closes the socket; receive_text then returns None."""
        try:
            self._send(_CLOSE, struct.pack("!H", 1000))
        except OSError:
            pass
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._file.close()
        self._sock.close()

    def _answer_close(self, payload):
        try:
            self._send(_CLOSE, payload[:2])
        except OSError:
            pass

    def _send(self, opcode, payload):
        # A client masks every frame it sends; the mask is any 4 bytes.
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 1 << 16:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        with self._send_lock:
            self._sock.sendall(head + mask + _masked(payload, mask))

    def _read(self, n):
        data = self._file.read(n)
        if data is None or len(data) < n:
            raise EOFError
        return data

    def _frame(self):
        """(fin, opcode, payload), or None at the end of the stream."""
        try:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            payload = self._read(n) if n else b""
        except (EOFError, OSError, ValueError):
            return None
        if mask:
            payload = _masked(payload, mask)
        return bool(first & 0x80), first & 0x0F, payload


def _masked(payload, mask):
    # XOR as one integer: a byte at a time is slow for the megabyte a picture's pixels come to.
    n = len(payload)
    if not n:
        return b""
    key = int.from_bytes((mask * (n // 4 + 1))[:n], "big")
    return (int.from_bytes(payload, "big") ^ key).to_bytes(n, "big")


def connect(host, port, path, timeout=30.0):
    """Opens a WebSocket to ws://host:port/path; raises HandshakeError when the server will not upgrade."""
    sock = socket.create_connection((host, port), timeout=timeout)
    try:
        key = base64.b64encode(os.urandom(16))
        sock.sendall(b"GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                     % (path.encode(), host.encode(), port, key))
        # The reply's head line by line from the same buffered reader as the
        # frames, so that a frame right behind it is not lost.
        file = sock.makefile("rb")
        status = file.readline().decode("latin-1")
        if status.split()[1:2] != ["101"]:
            raise HandshakeError("no upgrade: %s" % status.strip())
        fields = {}
        while True:
            line = file.readline().decode("latin-1")
            if not line:
                raise HandshakeError("the server closed the connection during the handshake")
            if line in ("\r\n", "\n"):
                break
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        expected = base64.b64encode(hashlib.sha1(key + _GUID).digest()).decode()
        if fields.get("sec-websocket-accept") != expected:
            raise HandshakeError("wrong Sec-WebSocket-Accept")
        sock.settimeout(None)  # the reader waits as long as the browser is quiet
    except BaseException:
        sock.close()
        raise
    return Connection(sock, file)
