#include "TextIO.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Exceptions.h"

TextRec Input{.Handle = 0};
TextRec Output{.Handle = 1};
int InOutRes = 0;

namespace {

ssize_t ReadOf(TextRec& t, void* buf, size_t n) {
  for (;;) {
    ssize_t r = (t.ReadProc ? t.ReadProc : ::read)(t.Handle, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Writes all n bytes, or fails with errno set.
bool WriteAll(TextRec& t, const char* p, size_t n) {
  auto proc = t.WriteProc ? t.WriteProc : ::write;
  while (n > 0) {
    ssize_t w = proc(t.Handle, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void SetError(int err) { InOutRes = err & 0xFF; }

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool Open(TextRec& t, TextRec::Mode mode) {
  if (t.mode == mode) return true;
  struct stat st;
  if (fstat(t.Handle, &st) != 0) {
    InOutRes = mode == TextRec::Mode::Input ? 104 : 105;
    return false;
  }
  if (mode == TextRec::Mode::Output) {
    // A reader that went away, or a file grown to its size limit, must
    // surface as a failed write (EPIPE, EFBIG), reported like any other,
    // not as a silent death by signal.
    IgnoreWriteSignals();
    static bool flushAtExit = (std::atexit([] { Flush(Output); }), true);
    (void)flushAtExit;
  }
  t.mode = mode;
  t.CharDevice = S_ISCHR(st.st_mode);
  t.Pos = t.End = 0;
  return true;
}

// The next unread byte, refilling the buffer with one read when it is empty;
// kEofChar at the end of the input (left in place), -1 after a failed read.
int Peek(TextRec& t) {
  if (t.Pos == t.End) {
    ssize_t r = ReadOf(t, t.Buffer, kTextBufSize);
    if (r < 0) {
      SetError(errno);
      return -1;
    }
    t.Pos = 0;
    if (r == 0) {
      t.Buffer[0] = kEofChar;
      t.End = 1;
    } else {
      t.End = static_cast<size_t>(r);
    }
  }
  return static_cast<unsigned char>(t.Buffer[t.Pos]);
}

}  // namespace

void Flush(TextRec& t) {
  if (t.mode != TextRec::Mode::Output || t.End == 0) return;
  size_t n = t.End;
  t.End = 0;  // a failed write drops the bytes
  if (!WriteAll(t, t.Buffer, n)) SetError(errno);
}

void WriteChars(TextRec& t, const char* s, size_t n) {
  if (!Open(t, TextRec::Mode::Output)) return;
  while (n > 0) {
    size_t room = kTextBufSize - t.End;
    size_t k = n < room ? n : room;
    std::memcpy(t.Buffer + t.End, s, k);
    t.End += k;
    s += k;
    n -= k;
    if (t.End == kTextBufSize) Flush(t);
  }
}

void WriteLn(TextRec& t) {
  WriteChars(t, "\r\n", 2);
  if (t.mode == TextRec::Mode::Output && t.CharDevice) Flush(t);
}

// Out of line, like WriteVector: a check after either then has one place in
// the program, which the optimiser cannot copy onto paths it knows more of.
[[gnu::noinline]] void ReadLn(TextRec& t) {
  if (!Open(t, TextRec::Mode::Input)) return;
  for (;;) {
    int c = Peek(t);
    if (c < 0 || c == kEofChar) return;
    ++t.Pos;
    if (c == '\n') return;
    if (c == '\r') {
      c = Peek(t);
      if (c < 0) return;
      if (c == '\n') {
        ++t.Pos;
        return;
      }
      // Any other byte is scanned again as part of this line.
    }
  }
}

[[gnu::noinline]] void IOCheck() {
  if (InOutRes != 0) RunError(InOutRes, __builtin_return_address(0));
}

void WriteReport(const char* text, size_t n) {
  IgnoreWriteSignals();
  TextRec out{.Handle = 1};
  (void)WriteAll(out, text, n);
}

void RunError(int code, const void* address) {
  IgnoreWriteSignals();  // failures of the report's own writes are ignored
  Flush(Output);
  auto offset = static_cast<uint32_t>(CodeOffset(address));
  char text[40];
  int n = std::snprintf(text, sizeof text, "Runtime error %3d at %08X\r\n", code, offset);
  WriteReport(text, static_cast<size_t>(n));
  Halt(code);
}

void Halt(int code) {
  Flush(Output);
  std::exit(code);
}
