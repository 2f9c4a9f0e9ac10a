"""What a browser's automation protocol is the same in, whether its JSON
messages come over a pipe (cdp.py) or a WebSocket (bidi.py): commands
numbered, each reply handed to the thread that waits for it, events
queued by where they come from (a session; None for the browser's own)
until someone waits for them.

    ex = Exchange(timeout, log)           # log(): the browser's output, for failures
    ident = ex.number()                   # then send the command
    ex.reply(ident, message)              # the reader thread, for each reply
    ex.event(session, message)            # ... for each event
    ex.end()                              # ... when the browser has gone
    message = ex.wait_reply(ident, "Page.navigate")
"""

import queue
import threading
import time


class ProtocolError(Exception):
    pass


class Exchange:
    def __init__(self, timeout, log):
        self.timeout, self._log = timeout, log
        self._lock = threading.Lock()
        self._next = 0
        self._replies = {}
        self._reply_ready = threading.Condition()
        self._events = {}  # where from -> queue of events
        self.ended = False

    def number(self):
        """The next command's number."""
        with self._lock:
            self._next += 1
            return self._next

    def reply(self, ident, message):
        with self._reply_ready:
            self._replies[ident] = message
            self._reply_ready.notify_all()

    def event(self, source, message):
        self._queue(source).put(message)

    def end(self):
        """No more messages come: whoever waits for a reply is told the browser has gone."""
        with self._reply_ready:
            self.ended = True
            self._reply_ready.notify_all()

    def gone(self, what):
        """The error for a browser that has gone while what was asked."""
        return ProtocolError("%s: the browser has gone:\n%s" % (what, self._log()[-2000:]))

    def wait_reply(self, ident, method, timeout=None):
        """The reply to command ident; ProtocolError when none comes in time or the browser has gone."""
        deadline = time.monotonic() + (timeout or self.timeout)
        with self._reply_ready:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self.ended:
                    raise self.gone(method + ": no reply")
                if left <= 0:
                    raise ProtocolError("%s: no reply in %ss" % (method, timeout or self.timeout))
                self._reply_ready.wait(left)
            return self._replies.pop(ident)

    def wait_event(self, method, source=None, predicate=None, timeout=None):
        """The params of the next event of that name from source (for which predicate holds); others are
        dropped."""
        events = self._queue(source)
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ProtocolError("no %s event in time" % method)
            try:
                event = events.get(timeout=left)
            except queue.Empty:
                continue
            if event.get("method") == method and (predicate is None or predicate(event.get("params", {}))):
                return event.get("params", {})

    def events(self, method, source=None):
        """The params of the events of that name from source that have come so far, without waiting; others
        are dropped."""
        events, found = self._queue(source), []
        while True:
            try:
                event = events.get_nowait()
            except queue.Empty:
                return found
            if event.get("method") == method:
                found.append(event.get("params", {}))

    def _queue(self, source):
        with self._lock:
            return self._events.setdefault(source, queue.Queue())
