#!/usr/bin/env python3
"""End-to-end tests of the trailstep console program.

The program runs as a child process on real pipes, regular files and
pseudo-terminals. Every wait is bounded by a timeout, so a program that hangs
fails its test instead of hanging the run; no test measures speed.

The binary comes from $TRAILSTEP (CTest sets it), else build/bin/trailstep
under the repository root; $TRAILSTEP_EMULATOR names the emulator that runs
a binary built for another machine.
"""

import errno
import fcntl
import os
import pathlib
import re
import resource
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pyutil'))
import suite_main  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
BINARY = os.environ.get("TRAILSTEP") or str(REPO / "build" / "bin" / "trailstep")
# A program built for another machine runs under its emulator, a command
# line such as "qemu-aarch64 -L /usr/aarch64-linux-gnu".
EMULATOR = shlex.split(os.environ.get("TRAILSTEP_EMULATOR", ""))

LINE_BYTES = 51   # "(" x "," y ")" CR LF with 23-column reals
BUFFER = 128      # the console streams' buffer size

TIMEOUT = 5.0     # longest wait for something that must happen
QUIET = 0.25      # how long nothing more may arrive when the program should be blocked

# Lines the program must print, by step number (the line after the N-th step).
TABLE = {
    1: " 1.10000000000000E+0000",
    2: " 1.20000000000000E+0000",
    3: " 1.30000000000000E+0000",
    10: " 2.00000000000000E+0000",
    40: " 5.00000000000000E+0000",
    51: " 6.10000000000000E+0000",
    52: " 6.19999999999999E+0000",
    60: " 6.99999999999999E+0000",
    90: " 9.99999999999998E+0000",
    91: " 1.01000000000000E+0001",
    567: " 5.77000000000006E+0001",
    991: " 1.00099999999999E+0002",
}
Y_ZERO = " 0.00000000000000E+0000"

LINE_RE = re.compile(rb"\(([ -]\d\.\d{14}E[+-]\d{4}),([ -]\d\.\d{14}E[+-]\d{4})\)\r\n\Z")
REPORT_RE = re.compile(rb"Runtime error (?P<code>[ \d]{3}) at (?P<addr>[0-9A-F]{8})\r\n\Z")

# Enough lines of output, without any input pending, to call a run free-running.
FREE_LINES = 400
FREE = "free-running"


def expected_line(x):
    return ("(" + x + "," + Y_ZERO + ")\r\n").encode()


def report(code, addr):
    return b"Runtime error %3d at %s\r\n" % (code, addr)


def _keep_standard_fds_open():
    # Run without standard handles (as CI may), the pipes opened here would
    # take numbers 0-2 and collide with the child's own standard handles.
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            nul = os.open(os.devnull, os.O_RDWR)
            if nul != fd:
                os.dup2(nul, fd)
                os.close(nul)


_keep_standard_fds_open()


class Sink:
    """Collects what the program writes to a pipe, a pty master or a file."""

    def __init__(self, fd=None, path=None):
        self.fd, self.path = fd, path
        self.data = b""
        self.closed = False

    def poll(self, timeout):
        """Takes in whatever arrives within timeout seconds."""
        if self.path is not None:
            time.sleep(min(timeout, 0.01))
            self.data = pathlib.Path(self.path).read_bytes()
            return
        if self.closed:
            time.sleep(timeout)
            return
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return
        try:
            chunk = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno != errno.EIO:  # a pty master reads EIO once the slave side is gone
                raise
            chunk = b""
        if chunk:
            self.data += chunk
        else:
            self.closed = True

    def wait_for(self, nbytes, timeout=TIMEOUT):
        """Reads until at least nbytes have arrived, or EOF, or timeout."""
        deadline = time.monotonic() + timeout
        while len(self.data) < nbytes and not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.poll(min(left, 0.05))
        return self.data

    def settle(self, nbytes):
        """Waits for nbytes, then for QUIET seconds in which more may arrive."""
        self.wait_for(nbytes)
        end = time.monotonic() + QUIET
        while not self.closed:
            left = end - time.monotonic()
            if left <= 0:
                break
            self.poll(left)
        return self.data

    def read_to_end(self, timeout=TIMEOUT):
        self.wait_for(float("inf"), timeout)
        return self.data


class TrailstepTestCase(unittest.TestCase):
    _reference = None

    def setUp(self):
        self.assertTrue(os.access(BINARY, os.X_OK), "no program at " + BINARY)
        self._fds = set()
        self.addCleanup(self._close_all)

    # --- file descriptors, each closed once --------------------------------

    def own(self, fd):
        self._fds.add(fd)
        return fd

    def close(self, fd):
        if fd in self._fds:
            self._fds.discard(fd)
            os.close(fd)

    def _close_all(self):
        for fd in list(self._fds):
            self.close(fd)

    def pipe(self):
        r, w = os.pipe()
        return self.own(r), self.own(w)

    def pty(self):
        """A terminal whose output is passed on unchanged and whose input is
        not echoed: what the master reads is exactly what the program wrote."""
        master, slave = os.openpty()
        self.own(master)
        self.own(slave)
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        attrs[3] &= ~(termios.ECHO | termios.ECHONL)
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        return master, slave

    def temp_path(self):
        fd, path = tempfile.mkstemp(prefix="trailstep-")
        os.close(fd)
        self.addCleanup(os.unlink, path)
        return path

    def file_with(self, content):
        path = self.temp_path()
        pathlib.Path(path).write_bytes(content)
        return self.own(os.open(path, os.O_RDONLY))

    def out_file(self):
        path = self.temp_path()
        return self.own(os.open(path, os.O_WRONLY | os.O_TRUNC)), path

    def devnull(self):
        return self.own(os.open(os.devnull, os.O_RDONLY))

    # --- the child ---------------------------------------------------------

    def spawn(self, stdin, stdout, args=(), sigpipe=signal.SIG_DFL, close=(), file_size=None):
        """Starts the program on the given descriptors. close lists standard
        handles (0, 1) to leave closed in the child; sigpipe is the SIGPIPE
        disposition the child inherits (SIGXFSZ's is the default); file_size
        a limit in bytes on the files it writes."""

        def child_setup():
            signal.signal(signal.SIGPIPE, sigpipe)
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            if file_size is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
            for fd in close:
                os.close(fd)

        proc = subprocess.Popen([*EMULATOR, BINARY, *args], stdin=stdin, stdout=stdout,
                                stderr=subprocess.DEVNULL, preexec_fn=child_setup)
        self.addCleanup(self._reap, proc)
        return proc

    @staticmethod
    def _reap(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=TIMEOUT)

    def wait_exit(self, proc):
        try:
            return proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end")

    # --- reference output --------------------------------------------------

    def reference(self):
        """The output of a free-running run (empty input), 2000 lines; every
        run prints a prefix of it, whatever its input."""
        cls = TrailstepTestCase
        if cls._reference is None:
            r, w = self.pipe()
            proc = self.spawn(self.devnull(), w)
            self.close(w)
            data = Sink(r).wait_for(2000 * LINE_BYTES)
            proc.kill()
            self.assertGreaterEqual(len(data), 2000 * LINE_BYTES, "free-running output stopped")
            cls._reference = data[:2000 * LINE_BYTES]
        return cls._reference

    def assert_prefix_of_reference(self, data):
        ref = self.reference()
        n = min(len(data), len(ref))
        self.assertEqual(data[:n], ref[:n], "output differs from the free-running run")


class FreeRunningOutput(TrailstepTestCase):
    """With no input the program prints without pause, line after line."""

    def empty_inputs(self):
        r, w = self.pipe()
        self.close(w)
        return [("/dev/null", self.devnull()),
                ("empty file", self.file_with(b"")),
                ("pipe closed at once", r)]

    def test_lines_match_the_table(self):
        count = max(TABLE)
        for name, stdin in self.empty_inputs():
            with self.subTest(stdin=name):
                r, w = self.pipe()
                proc = self.spawn(stdin, w)
                self.close(w)
                data = Sink(r).wait_for(count * LINE_BYTES)
                proc.kill()
                self.close(r)
                self.assertGreaterEqual(len(data), count * LINE_BYTES)
                lines = [data[i:i + LINE_BYTES] for i in range(0, count * LINE_BYTES, LINE_BYTES)]
                previous = None
                for step, line in enumerate(lines, start=1):
                    m = LINE_RE.match(line)
                    self.assertIsNotNone(m, "step %d: %r" % (step, line))
                    self.assertEqual(m.group(2), Y_ZERO.encode(), "step %d" % step)
                    x = float(m.group(1))
                    if previous is not None:
                        self.assertGreater(x, previous, "step %d" % step)
                    previous = x
                for step, x in TABLE.items():
                    self.assertEqual(lines[step - 1], expected_line(x), "step %d" % step)

    def test_arguments_are_ignored(self):
        ref = self.reference()
        for args in (["--help"], ["-v", "10"], ["", "a b", "\x1a"], ["/dev/null"]):
            with self.subTest(args=args):
                r, w = self.pipe()
                proc = self.spawn(self.devnull(), w, args=args)
                self.close(w)
                data = Sink(r).wait_for(len(ref))
                proc.kill()
                self.close(r)
                self.assertEqual(data[:len(ref)], ref)


class PipeBuffering(TrailstepTestCase):
    """Output to a pipe or a file goes out in whole 128-byte buffers only;
    reading a line never writes pending output out."""

    def test_only_full_buffers_arrive_while_waiting_for_input(self):
        for kind in ("pipe", "file"):
            with self.subTest(stdout=kind):
                if kind == "pipe":
                    r, w = self.pipe()
                    sink = Sink(fd=r)
                else:
                    w, path = self.out_file()
                    sink = Sink(path=path)
                stdin_r, stdin_w = self.pipe()
                proc = self.spawn(stdin_r, w)
                self.close(w)
                self.close(stdin_r)
                for fed in range(6):
                    if fed:
                        os.write(stdin_w, b"line %d\n" % fed)
                    printed = (fed + 1) * LINE_BYTES  # one step per line fed, plus the first
                    want = printed // BUFFER * BUFFER
                    data = sink.settle(want)
                    self.assertEqual(len(data), want,
                                     "%d lines fed, %d bytes printed" % (fed, printed))
                    self.assert_prefix_of_reference(data)
                    self.assertIsNone(proc.poll(), "the program ended while waiting for input")
                proc.kill()
                self.close(stdin_w)


class LineCounting(TrailstepTestCase):
    """The input is a pipe kept open and the output a terminal, which gets
    every line at once: the number of lines out tells how many input lines
    the program took, one step each, before it blocked again."""

    def run_chunks(self, chunks, expected, non_blocking=False):
        """Writes each chunk in turn (None closes the input) and returns the
        line count seen before the first chunk and after each; FREE when the
        output ran on past FREE_LINES. non_blocking leaves the input pipe so
        for the program, as a parent may."""
        master, slave = self.pty()
        stdin_r, stdin_w = self.pipe()
        if non_blocking:
            os.set_blocking(stdin_r, False)
        proc = self.spawn(stdin_r, slave)
        self.close(slave)
        self.close(stdin_r)
        sink = Sink(master)
        counts = []
        for i, want in enumerate(expected):
            if i:
                chunk = chunks[i - 1]
                if chunk is None:
                    self.close(stdin_w)
                else:
                    os.write(stdin_w, chunk)
            if want == FREE:
                data = sink.wait_for(len(sink.data) + FREE_LINES * LINE_BYTES)
            elif i == 0 and len(expected) > 1:
                # Too many lines before the first read would show in the
                # later counts as well.
                data = sink.wait_for(want * LINE_BYTES)
            else:
                data = sink.settle(want * LINE_BYTES)
            lines = len(data) // LINE_BYTES
            if want == FREE:
                counts.append(FREE if lines >= FREE_LINES else lines)
            else:
                # Blocked on input, the program has just ended a line.
                self.assertEqual(len(data) % LINE_BYTES, 0, "partial line: %r" % data[-LINE_BYTES:])
                counts.append(lines)
            self.assert_prefix_of_reference(data)
            if counts[-1] == FREE:
                break
        proc.kill()
        return counts

    def check_cases(self, cases, non_blocking=False):
        for name, chunks, expected in cases:
            with self.subTest(name):
                self.assertEqual(len(chunks) + 1, len(expected))
                self.assertEqual(self.run_chunks(chunks, expected, non_blocking), expected)

    def test_line_feed_ends_a_line(self):
        self.check_cases([
            ("nothing typed yet", [], [1]),
            ("three lines", [b"a\nb\nc\n"], [1, 4]),
            ("empty lines", [b"\n\n\n\n"], [1, 5]),
            ("one line at a time", [b"first\n", b"\n", b"third\n"], [1, 2, 3, 4]),
            ("line in pieces", [b"ab", b"cd", b"\n"], [1, 1, 1, 2]),
            ("line longer than the buffer", [b"x" * 300 + b"\n"], [1, 2]),
            ("lines spanning several buffers", [b"q\n" * 150], [1, 151]),
        ])

    def test_carriage_returns(self):
        self.check_cases([
            ("CR LF", [b"a\r\nb\r\n"], [1, 3]),
            ("empty CR LF lines", [b"\r\n\r\n"], [1, 3]),
            ("lone CR inside a line", [b"a\rb\n"], [1, 2]),
            ("lone CRs only", [b"\r\r\r"], [1, 1]),
            ("CR before CR LF", [b"a\r\r\n"], [1, 2]),
            ("CR, then LF in a later read", [b"a\r", b"\nb\n"], [1, 1, 3]),
            ("CR, then another byte in a later read", [b"a\r", b"b\n"], [1, 1, 2]),
            ("CR LF split by the buffer boundary", [b"x" * (BUFFER - 1) + b"\r\ny\n"], [1, 3]),
        ])

    def test_byte_26_ends_the_input(self):
        self.check_cases([
            ("after two lines", [b"a\nb\n\x1aignored\n"], [1, FREE]),
            ("in a later read", [b"a\n", b"\x1a"], [1, 2, FREE]),
            ("inside a line", [b"ab\x1acd\n"], [1, FREE]),
            ("after a CR", [b"a\r\x1a\n"], [1, FREE]),
            ("at the start", [b"\x1a\n\n"], [1, FREE]),
        ])

    def test_end_of_input(self):
        self.check_cases([
            ("three lines, then EOF", [b"a\nb\nc\n", None], [1, 4, FREE]),
            ("EOF inside a line", [b"abc", None], [1, 1, FREE]),
            ("EOF after a CR", [b"a\r", None], [1, 1, FREE]),
            ("EOF at once", [None], [1, FREE]),
        ])

    def test_non_blocking_input_waits_for_each_line(self):
        # A read that finds nothing yet waits, as on a blocking pipe.
        self.check_cases([
            ("nothing typed yet", [], [1]),
            ("one line at a time", [b"first\n", b"\n", b"third\n"], [1, 2, 3, 4]),
            ("line in pieces", [b"ab", b"cd", b"\n"], [1, 1, 1, 2]),
            ("CR, then LF in a later read", [b"a\r", b"\nb\n"], [1, 1, 3]),
            ("lines, then EOF", [b"a\nb\n", None], [1, 3, FREE]),
        ], non_blocking=True)

    def test_arguments_do_not_change_the_input_handling(self):
        master, slave = self.pty()
        stdin_r, stdin_w = self.pipe()
        proc = self.spawn(stdin_r, slave, args=["-n", "5", "input.txt"])
        self.close(slave)
        os.write(stdin_w, b"a\nb\n")
        data = Sink(master).settle(3 * LINE_BYTES)
        proc.kill()
        self.assertEqual(data, self.reference()[:3 * LINE_BYTES])


class InputNotReadPastByte26(TrailstepTestCase):
    """After a byte 26 the standard input is not read again: what follows it
    stays in the file or the pipe."""

    def test_rest_of_input_is_left_unread(self):
        cases = [("26 in the first buffer", b"a\nb\n"),
                 ("26 in the second buffer", b"line\n" * 40)]
        filler = b"ignored\n" * 400
        for name, head in cases:
            content = head + b"\x1a" + filler
            # The buffer that holds the 26 is the last one read.
            read_upto = (len(head) // BUFFER + 1) * BUFFER
            for kind in ("file", "pipe"):
                with self.subTest(name, stdin=kind):
                    if kind == "file":
                        stdin = self.file_with(content)
                    else:
                        stdin, stdin_w = self.pipe()
                        self.assertEqual(os.write(stdin_w, content), len(content))
                    r, w = self.pipe()
                    proc = self.spawn(stdin, w)
                    self.close(w)
                    data = Sink(r).wait_for(len(self.reference()))
                    self.assertEqual(data[:len(self.reference())], self.reference())
                    self.assertIsNone(proc.poll())
                    if kind == "file":
                        self.assertEqual(os.lseek(stdin, 0, os.SEEK_CUR), read_upto)
                    else:
                        unread = bytearray(4)
                        fcntl.ioctl(stdin_w, termios.FIONREAD, unread)
                        self.assertEqual(int.from_bytes(unread, "little"), len(content) - read_upto)
                        # The program still holds the read end: the pipe stays writable.
                        self.assertEqual(os.write(stdin_w, b"later\n"), 6)
                    proc.kill()
                    self.close(r)
                    self.close(stdin)


class Terminal(TrailstepTestCase):
    """On a terminal each line is shown at once, one per line typed."""

    def start(self):
        master, slave = self.pty()
        proc = self.spawn(slave, slave)
        self.close(slave)
        return master, proc

    def test_one_line_per_typed_line(self):
        master, proc = self.start()
        sink = Sink(master)
        ref = self.reference()
        data = sink.settle(LINE_BYTES)
        self.assertEqual(data, ref[:LINE_BYTES], "first line, before anything is typed")
        typed = [b"\n", b"hello\n", b"a b c\n", b"  \n", b"x" * 200 + b"\n"]
        for n, line in enumerate(typed, start=2):
            os.write(master, line)
            data = sink.settle(n * LINE_BYTES)
            self.assertEqual(data, ref[:n * LINE_BYTES], "after typing %r" % line)
        self.assertIsNone(proc.poll())

    def test_end_of_terminal_input_runs_free(self):
        master, proc = self.start()
        sink = Sink(master)
        os.write(master, b"one\n")
        self.assertEqual(sink.settle(2 * LINE_BYTES), self.reference()[:2 * LINE_BYTES])
        eof = termios.tcgetattr(master)[6][termios.VEOF]
        os.write(master, eof)
        data = sink.wait_for(FREE_LINES * LINE_BYTES)
        self.assertGreaterEqual(len(data), FREE_LINES * LINE_BYTES)
        self.assert_prefix_of_reference(data)


class NonBlockingOutput(TrailstepTestCase):
    """A parent may leave the standard output non-blocking (the flag belongs
    to the open file, which the program shares). A full pipe or terminal
    then makes the program wait until the reader takes more, as a blocking
    one would, never end on EAGAIN. The reader here pauses until the
    program waits, takes a little, and pauses again."""

    def blocked(self, proc):
        """True once the program sleeps (free-running, it sleeps only when
        its output is full) and has not ended; False when it ends or the
        time is up first."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                with open("/proc/%d/stat" % proc.pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "S":
                        return proc.poll() is None
            except OSError:
                break
            time.sleep(0.005)
        return False

    def outputs(self):
        """(name, fd for the child, fd to read) for a small pipe and a terminal."""
        r, w = self.pipe()
        if hasattr(fcntl, "F_SETPIPE_SZ"):
            fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
        yield "pipe", w, r
        master, slave = self.pty()
        yield "terminal", slave, master

    def test_a_reader_that_pauses_gets_every_byte(self):
        ref = self.reference()
        for name, w, r in self.outputs():
            with self.subTest(stdout=name):
                os.set_blocking(w, False)
                proc = self.spawn(self.devnull(), w)
                self.close(w)
                data = b""
                for pause in range(4):
                    self.assertTrue(self.blocked(proc), "pause %d: the program did not wait, exit code %s, %d bytes"
                                    % (pause, proc.poll(), len(data)))
                    # Less than the full output, so that it fills up again.
                    data += os.read(r, 1500)
                sink = Sink(r)
                sink.data = data
                data = sink.wait_for(len(ref))
                self.assertEqual(data[:len(ref)], ref)
                self.assertIsNone(proc.poll())

    def test_the_report_waits_for_room_too(self):
        # The output full before the program starts: the first line and the
        # report of its input fault (a directory: EISDIR) wait for the reader.
        r, w = self.pipe()
        if hasattr(fcntl, "F_SETPIPE_SZ"):
            fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(w, False)
        prefill = b""
        try:
            while True:
                prefill += b"#" * os.write(w, b"#" * 4096)
        except BlockingIOError:
            pass
        directory = tempfile.mkdtemp(prefix="trailstep-")
        self.addCleanup(os.rmdir, directory)
        proc = self.spawn(self.own(os.open(directory, os.O_RDONLY)), w)
        self.close(w)
        self.assertTrue(self.blocked(proc), "the program did not wait: exit code %s" % proc.poll())
        data = Sink(r).read_to_end()
        self.assertEqual(self.wait_exit(proc), errno.EISDIR)
        self.assertEqual(data[:len(prefill)], prefill)
        tail = data[len(prefill):]
        self.assertEqual(tail[:LINE_BYTES], self.reference()[:LINE_BYTES])
        m = REPORT_RE.match(tail[LINE_BYTES:])
        self.assertIsNotNone(m, repr(tail[LINE_BYTES:]))
        self.assertEqual(m.group(0), report(errno.EISDIR, m.group("addr")))


class Faults(TrailstepTestCase):
    """A failed open, read or write ends the program with the run-time error
    report on standard output and the error number as exit code."""

    def stdout_kinds(self):
        """(name, fd for the child, sink) for each kind of standard output on
        which the report can be seen."""
        r, w = self.pipe()
        yield "pipe", w, Sink(fd=r)
        w, path = self.out_file()
        yield "file", w, Sink(path=path)
        master, slave = self.pty()
        yield "terminal", slave, Sink(fd=master)

    def input_fault(self, case, stdout):
        """Starts the program with a broken standard input."""
        if case == "closed":
            return self.spawn(None, stdout, close=[0])
        directory = tempfile.mkdtemp(prefix="trailstep-")
        self.addCleanup(os.rmdir, directory)
        return self.spawn(self.own(os.open(directory, os.O_RDONLY)), stdout)

    def run_input_fault(self, case, code):
        """Runs one input fault on each kind of output; returns the addresses."""
        addresses = []
        for kind, w, sink in self.stdout_kinds():
            with self.subTest(stdin=case, stdout=kind):
                proc = self.input_fault(case, w)
                self.close(w)
                self.assertEqual(self.wait_exit(proc), code)
                if kind == "file":
                    sink.poll(0)
                data = sink.read_to_end() if kind != "file" else sink.data
                first = self.reference()[:LINE_BYTES]
                self.assertEqual(data[:LINE_BYTES], first, "the first line comes before the report")
                m = REPORT_RE.match(data[LINE_BYTES:])
                self.assertIsNotNone(m, repr(data[LINE_BYTES:]))
                self.assertEqual(m.group(0), report(code, m.group("addr")))
                addresses.append(m.group("addr"))
        return addresses

    def output_fault_report(self):
        """A failed write whose report can still be seen: the output is a
        file sealed against growing with room for less than a buffer (a
        memfd, F_SEAL_GROW), so the first full buffer fails with EPERM while
        the bytes still pending and the report after them fit."""
        if not hasattr(os, "memfd_create") or not hasattr(fcntl, "F_SEAL_GROW"):
            self.skipTest("no memfd sealing here")
        w = self.own(os.memfd_create("trailstep-out", os.MFD_ALLOW_SEALING))
        os.ftruncate(w, BUFFER - 1)
        fcntl.fcntl(w, fcntl.F_ADD_SEALS, fcntl.F_SEAL_GROW | fcntl.F_SEAL_SHRINK)
        code = self.wait_exit(self.spawn(self.devnull(), w))
        data = os.pread(w, 2 * BUFFER, 0)
        self.assertEqual(code, errno.EPERM)
        self.assertEqual(len(data), BUFFER - 1, "the file grew")
        text = data.rstrip(b"\0")
        m = re.search(REPORT_RE.pattern, text)
        self.assertIsNotNone(m, repr(data))
        self.assertEqual(m.group(0), report(code, m.group("addr")))
        # Whatever was still pending goes out first; it ends where the step
        # that hit the failure ended.
        pending = text[:m.start()]
        self.assertTrue(self.reference()[:3 * LINE_BYTES].endswith(pending), repr(pending))
        return m.group("addr")

    def test_input_faults(self):
        for case, code in (("closed", 104), ("directory", errno.EISDIR)):
            addresses = self.run_input_fault(case, code)
            with self.subTest(stdin=case):
                self.assertEqual(len(set(addresses)), 1, "address differs from run to run")

    def test_output_faults(self):
        def closed():
            return self.spawn(self.devnull(), None, close=[1])

        def dev_full():
            return self.spawn(self.devnull(), self.own(os.open("/dev/full", os.O_WRONLY)))

        def reader_gone(sigpipe):
            def start():
                r, w = self.pipe()
                self.close(r)
                return self.spawn(self.devnull(), w, sigpipe=sigpipe)
            return start

        def reader_leaves():
            r, w = self.pipe()
            proc = self.spawn(self.devnull(), w)
            self.close(w)
            Sink(r).wait_for(100 * LINE_BYTES)
            self.close(r)
            return proc

        cases = [("stdout closed", closed, 105),
                 ("stdout /dev/full", dev_full, errno.ENOSPC & 0xFF),
                 ("reader gone, SIGPIPE default", reader_gone(signal.SIG_DFL), errno.EPIPE),
                 ("reader gone, SIGPIPE ignored", reader_gone(signal.SIG_IGN), errno.EPIPE),
                 ("reader leaves while running", reader_leaves, errno.EPIPE)]
        for name, start, code in cases:
            with self.subTest(name):
                if name == "stdout /dev/full" and not os.path.exists("/dev/full"):
                    self.skipTest("no /dev/full")
                self.assertEqual(self.wait_exit(start()), code)

    def test_file_size_limit(self):
        # The write that passes the limit fails with EFBIG like any other
        # failed write, not with the signal: the report (whose own write
        # fails too) and exit code 27. What went out before stays: up to
        # the limit, a buffer cut short included.
        for limit in (0, 100, 1000, 1024, 51 * 40):
            with self.subTest(limit=limit):
                w, path = self.out_file()
                proc = self.spawn(self.devnull(), w, file_size=limit)
                self.close(w)
                self.assertEqual(self.wait_exit(proc), errno.EFBIG)
                self.assertEqual(pathlib.Path(path).read_bytes(), self.reference()[:limit])

    def test_write_failure_report(self):
        addresses = {self.output_fault_report() for _ in range(2)}
        self.assertEqual(len(addresses), 1, "address differs from run to run")

    def test_report_addresses_tell_input_from_output(self):
        input_addresses = set()
        for case, code in (("closed", 104), ("directory", errno.EISDIR)):
            r, w = self.pipe()
            proc = self.input_fault(case, w)
            self.close(w)
            self.assertEqual(self.wait_exit(proc), code)
            m = REPORT_RE.search(Sink(r).read_to_end())
            self.assertIsNotNone(m)
            input_addresses.add(m.group("addr"))
        # 104 and 21 both come from the check after reading a line.
        self.assertEqual(len(input_addresses), 1, input_addresses)
        self.assertNotIn(self.output_fault_report(), input_addresses)


if __name__ == "__main__":
    suite_main.main()
