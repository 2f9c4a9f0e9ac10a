#include "TextIO.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Exceptions.h"

TextRec Input{.Standard = 0};
TextRec Output{.Standard = 1};
int InOutRes = 0;

namespace {

ConsoleIo ReadOf(TextRec& t, void* buf, size_t n) { return (t.Read ? t.Read : ConsoleRead)(t.Handle, buf, n); }

// The I/O result of a failed read or write whose error number says nothing
// in its low 8 bits: a multiple of 256 (a Windows error can be one), or no
// number at all (a write that took nothing and did not fail). It must never
// read as success.
constexpr int kReadFault = 100, kWriteFault = 101;

void SetError(int err, int fault) { InOutRes = (err & 0xFF) != 0 ? err & 0xFF : fault; }

// Writes all n bytes; false, with the system's error number (0 when it gave
// none), when a write fails. A write that succeeds without taking a byte
// counts as failed: the platform part has waited wherever a wait helps (a
// full pipe in no-wait mode), so asked again it would take nothing again.
bool WriteAll(TextRec& t, const char* p, size_t n, int& error) {
  auto write = t.Write ? t.Write : ConsoleWrite;
  while (n > 0) {
    ConsoleIo w = write(t.Handle, p, n);
    if (w.Error != 0 || w.Bytes == 0) {
      error = w.Error;
      return false;
    }
    p += w.Bytes;
    n -= w.Bytes;
  }
  return true;
}

bool Open(TextRec& t, TextRec::Mode mode) {
  if (t.mode == mode) return true;
  if (t.Standard >= 0) t.Handle = StandardHandle(t.Standard);
  HandleKind kind = (t.Kind ? t.Kind : ConsoleKind)(t.Handle);
  if (kind == HandleKind::Unusable) {
    InOutRes = mode == TextRec::Mode::Input ? 104 : 105;
    return false;
  }
  if (mode == TextRec::Mode::Output) {
    PrepareOutput();
    static bool flushAtExit = (std::atexit([] { Flush(Output); }), true);
    (void)flushAtExit;
  }
  t.mode = mode;
  t.CharDevice = kind == HandleKind::CharDevice;
  t.Pos = t.End = 0;
  return true;
}

// The next unread byte, refilling the buffer with one read when it is empty;
// kEofChar at the end of the input (left in place), -1 after a failed read.
int Peek(TextRec& t) {
  if (t.Pos == t.End) {
    ConsoleIo r = ReadOf(t, t.Buffer, kTextBufSize);
    if (r.Error != 0) {
      SetError(r.Error, kReadFault);
      return -1;
    }
    t.Pos = 0;
    if (r.Ended || r.Bytes == 0) {
      t.Buffer[0] = kEofChar;
      t.End = 1;
    } else {
      t.End = r.Bytes < kTextBufSize ? r.Bytes : kTextBufSize;
    }
  }
  return static_cast<unsigned char>(t.Buffer[t.Pos]);
}

}  // namespace

void Flush(TextRec& t) {
  if (t.mode != TextRec::Mode::Output || t.End == 0) return;
  size_t n = t.End;
  t.End = 0;  // a failed write drops the bytes
  int error = 0;
  if (!WriteAll(t, t.Buffer, n, error)) SetError(error, kWriteFault);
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

void WriteStandardOutput(const char* text, size_t n) {
  PrepareOutput();
  const ConsoleHandle out = StandardHandle(1);
  while (n > 0) {
    ConsoleIo w = ConsoleWrite(out, text, n);
    if (w.Error != 0 || w.Bytes == 0) return;  // nobody to tell
    text += w.Bytes;
    n -= w.Bytes;
  }
}

void RunError(int code, const void* address) {
  PrepareOutput();  // failures of the report's own writes are ignored
  Flush(Output);
  auto offset = static_cast<uint32_t>(CodeOffset(address));
  char text[40];
  int n = std::snprintf(text, sizeof text, "Runtime error %3d at %08X\r\n", code, offset);
  WriteStandardOutput(text, static_cast<size_t>(n));
  Halt(code);
}

void Halt(int code) {
  Flush(Output);
  std::exit(code);
}
