// The console text streams on real pipes, files and character devices, and on
// scripted handles (ReadProc/WriteProc replacements) that cut the data into
// arbitrary pieces and fail on chosen calls. Every stream here is its own
// TextRec, except where the global Input/Output pair is the point.
#include "TextIO.h"
#include "TextTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern "C" char __executable_start;

namespace {

// ---------------------------------------------------------------------------
// Handles

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
};

// An unlinked temporary file, open for reading and writing.
int TempFile() {
  char name[] = "/tmp/kelvara_textio_XXXXXX";
  int fd = ::mkstemp(name);
  if (fd >= 0) ::unlink(name);
  return fd;
}

// A handle number that is certainly not open.
int ClosedFd() {
  int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  return fd;
}

void WriteAllTo(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    ASSERT_GT(w, 0) << std::strerror(errno);
    done += static_cast<size_t>(w);
  }
}

// Whatever can be read from fd right now without waiting (fd non-blocking).
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string ReadFileFrom0(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t r = ::pread(fd, buf, sizeof buf, at);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
    at += r;
  }
  return out;
}

off_t FileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

TextRec Stream(int handle) {
  TextRec t{};
  t.Handle = handle;
  return t;
}

// Printable form of stream bytes for failure messages.
std::string Show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == 26) out += "<26>";
    else if (c < 32 || c >= 127) out += "<" + std::to_string(c) + ">";
    else out += static_cast<char>(c);
  }
  return out;
}

// The pattern written by the output tables: byte i of the stream.
std::string Pattern(size_t from, size_t n) {
  std::string s;
  for (size_t i = from; i < from + n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// ---------------------------------------------------------------------------
// Scripted input: delivers `data` in pieces whose sizes run through `chunks`
// (again and again; empty means as much as asked), fails call i with errno
// failures[i] when that is not 0, and after the data returns 0.

struct ReadScript {
  std::string data;
  std::vector<size_t> chunks;
  std::vector<int> failures;
  const TextRec* rec = nullptr;

  size_t delivered = 0, nextChunk = 0;
  int calls = 0;
  bool ended = false;
  int callsAfterEnd = 0;
  int readsWithUnreadBytes = 0;  // a refill while the buffer still held unread bytes
  int wrongHandle = 0;
  std::vector<size_t> asked;
};
ReadScript* gRead = nullptr;

ssize_t ScriptedRead(int fd, void* buf, size_t n) {
  ReadScript& s = *gRead;
  size_t call = static_cast<size_t>(s.calls++);
  s.asked.push_back(n);
  if (fd != s.rec->Handle) ++s.wrongHandle;
  if (s.rec->Pos < s.rec->End) ++s.readsWithUnreadBytes;
  if (s.ended) {
    ++s.callsAfterEnd;
    return 0;
  }
  if (call < s.failures.size() && s.failures[call] != 0) {
    errno = s.failures[call];
    return -1;
  }
  size_t left = s.data.size() - s.delivered;
  if (left == 0) {
    s.ended = true;
    return 0;
  }
  size_t piece = s.chunks.empty() ? n : s.chunks[s.nextChunk++ % s.chunks.size()];
  size_t k = std::min({n, piece, left});
  std::memcpy(buf, s.data.data() + s.delivered, k);
  s.delivered += k;
  return static_cast<ssize_t>(k);
}

// A TextRec reading through the script; the handle itself is /dev/null, so
// opening it succeeds.
struct ScriptedInput {
  ReadScript script;
  OwnedFd handle{::open("/dev/null", O_RDONLY)};
  TextRec rec = Stream(handle.fd);

  ScriptedInput(std::string data, std::vector<size_t> chunks, std::vector<int> failures = {}) {
    script.data = std::move(data);
    script.chunks = std::move(chunks);
    script.failures = std::move(failures);
    script.rec = &rec;
    rec.ReadProc = ScriptedRead;
    gRead = &script;
  }
  ~ScriptedInput() { gRead = nullptr; }
  ScriptedInput(const ScriptedInput&) = delete;
  ScriptedInput& operator=(const ScriptedInput&) = delete;

  std::string Buffered() const {
    if (rec.Pos > rec.End || rec.End > kTextBufSize) return "<Pos/End out of range>";
    return std::string(rec.Buffer + rec.Pos, rec.End - rec.Pos);
  }
  // Everything not consumed yet: the buffer's unread bytes, then what the
  // script has not delivered.
  std::string Unread() const { return Buffered() + script.data.substr(script.delivered); }
};

// A counting ReadProc in front of ::read, for real pipes and files.
struct ReadLog {
  int calls = 0, zeroReturns = 0, callsAfterZero = 0;
  size_t bytes = 0;
  std::vector<size_t> asked;
};
ReadLog gReadLog;

ssize_t CountedRead(int fd, void* buf, size_t n) {
  ++gReadLog.calls;
  gReadLog.asked.push_back(n);
  if (gReadLog.zeroReturns > 0) ++gReadLog.callsAfterZero;
  ssize_t r = ::read(fd, buf, n);
  if (r == 0) ++gReadLog.zeroReturns;
  if (r > 0) gReadLog.bytes += static_cast<size_t>(r);
  return r;
}

// ---------------------------------------------------------------------------
// Recording output: every write call's bytes; optionally passes them on to
// the real handle, takes at most `maxPerCall` bytes a call, and fails call i
// with errno failures[i] when that is not 0.

struct WriteLog {
  std::vector<std::string> writes;  // the bytes each successful call took
  int calls = 0;
  std::vector<int> failures;
  size_t maxPerCall = SIZE_MAX;
  bool forward = true;
};
WriteLog gWrite;

ssize_t RecordedWrite(int fd, const void* p, size_t n) {
  size_t call = static_cast<size_t>(gWrite.calls++);
  if (call < gWrite.failures.size() && gWrite.failures[call] != 0) {
    errno = gWrite.failures[call];
    return -1;
  }
  size_t k = std::min(n, gWrite.maxPerCall);
  if (gWrite.forward) {
    ssize_t w = ::write(fd, p, k);
    if (w < 0) return w;
    k = static_cast<size_t>(w);
  }
  gWrite.writes.emplace_back(static_cast<const char*>(p), k);
  return static_cast<ssize_t>(k);
}

std::vector<size_t> WriteSizes() {
  std::vector<size_t> sizes;
  for (const std::string& w : gWrite.writes) sizes.push_back(w.size());
  return sizes;
}

std::string Written() {
  std::string all;
  for (const std::string& w : gWrite.writes) all += w;
  return all;
}

class TextIO : public ::testing::Test {
 protected:
  void SetUp() override {
    InOutRes = 0;
    gWrite = WriteLog{};
    gReadLog = ReadLog{};
  }
  void TearDown() override { InOutRes = 0; }
};

// ---------------------------------------------------------------------------
// Line splitting

enum class Eof { No, Yes, Either };  // Either: a 26 follows a finished line and may not have been looked at

struct Step {
  std::string rest;  // all unread bytes after this ReadLn; "\x1a" alone once the data has ended
  Eof eof;
};

struct LineCase {
  const char* name;
  std::string data;
  std::vector<Step> steps;
};

const std::string kEnd = "\x1a";

std::vector<LineCase> LineCases() {
  const std::string a127(127, 'a');
  std::vector<LineCase> cases = {
      {"LF lines", "one\ntwo\n", {{"two\n", Eof::No}, {"", Eof::No}, {kEnd, Eof::Yes}, {kEnd, Eof::Yes}}},
      {"CR LF lines", "one\r\ntwo\r\n", {{"two\r\n", Eof::No}, {"", Eof::No}, {kEnd, Eof::Yes}}},
      {"lone CR inside a line", "a\rb\nc\n", {{"c\n", Eof::No}, {"", Eof::No}}},
      {"CR CR LF", "a\r\r\nb\n", {{"b\n", Eof::No}, {"", Eof::No}}},
      {"LF CR", "a\n\rb\n", {{"\rb\n", Eof::No}, {"", Eof::No}}},
      {"CR then 26", "a\r\x1a" "b\n", {{"\x1a" "b\n", Eof::Yes}, {"\x1a" "b\n", Eof::Yes}}},
      {"26 inside a line", "ab\x1a" "cd\n", {{"\x1a" "cd\n", Eof::Yes}, {"\x1a" "cd\n", Eof::Yes}}},
      {"26 after a line", "ab\n\x1a" "cd\n", {{"\x1a" "cd\n", Eof::Either}, {"\x1a" "cd\n", Eof::Yes}}},
      {"26 first", "\x1a\n", {{"\x1a\n", Eof::Yes}}},
      {"empty input", "", {{kEnd, Eof::Yes}, {kEnd, Eof::Yes}}},
      {"last line without LF", "abc", {{kEnd, Eof::Yes}, {kEnd, Eof::Yes}}},
      {"CR as the last byte", "abc\r", {{kEnd, Eof::Yes}, {kEnd, Eof::Yes}}},
      {"empty lines", "\n\r\n\n", {{"\r\n\n", Eof::No}, {"\n", Eof::No}, {"", Eof::No}, {kEnd, Eof::Yes}}},
      {"every byte value is data", std::string("a\0b\xff\x80\x7f\n", 7) + "c", {{"c", Eof::No}, {kEnd, Eof::Yes}}},
      {"line longer than the buffer", std::string(200, 'x') + "\r\ntail\n", {{"tail\n", Eof::No}, {"", Eof::No}}},
      {"line over three buffers", std::string(300, 'q') + "\nr", {{"r", Eof::No}, {kEnd, Eof::Yes}}},
      {"CR at offset 127, LF at 128", a127 + "\r\nb\n", {{"b\n", Eof::No}, {"", Eof::No}}},
      {"CR at offset 127, other byte at 128", a127 + "\rc\nd\n", {{"d\n", Eof::No}}},
      {"CR at offset 127, then the end", a127 + "\r", {{kEnd, Eof::Yes}}},
      {"CR at offset 127, 26 at 128", a127 + "\r\x1az", {{"\x1az", Eof::Yes}, {"\x1az", Eof::Yes}}},
      {"LF at offset 127", a127 + "\nnext\n", {{"next\n", Eof::No}, {"", Eof::No}}},
      {"26 at offset 128", std::string(128, 'a') + "\x1a", {{"\x1a", Eof::Yes}}},
  };
  // Many short lines of mixed endings, so line ends fall on every offset of
  // a buffer.
  LineCase many{"many short lines", "", {}};
  std::vector<std::string> lines;
  for (int i = 0; i < 90; ++i) lines.push_back(std::string(static_cast<size_t>(i % 11), 'm') + (i % 3 ? "\r\n" : "\n"));
  for (const std::string& l : lines) many.data += l;
  size_t at = 0;
  for (const std::string& l : lines) {
    at += l.size();
    many.steps.push_back({many.data.substr(at), Eof::No});
  }
  many.steps.push_back({kEnd, Eof::Yes});
  cases.push_back(many);
  return cases;
}

const std::vector<std::vector<size_t>> kChunkings = {{}, {1}, {2}, {3}, {5, 1, 7}, {127, 1}, {126, 3}, {64}, {128}};

std::string ChunkName(const std::vector<size_t>& c) {
  if (c.empty()) return "as asked";
  std::string s;
  for (size_t n : c) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s;
}

TEST_F(TextIO, ReadLnSplitsLinesTheSameForAnyReadSizes) {
  for (const LineCase& c : LineCases()) {
    for (const std::vector<size_t>& chunks : kChunkings) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + ChunkName(chunks));
      ScriptedInput in(c.data, chunks);
      for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("after ReadLn #" + std::to_string(i + 1));
        ReadLn(in.rec);
        EXPECT_EQ(Show(in.Unread()), Show(c.steps[i].rest));
        if (c.steps[i].eof != Eof::Either) {
          EXPECT_EQ(AtEof(in.rec), c.steps[i].eof == Eof::Yes);
        }
        // Byte by byte there is nothing to read ahead into: the buffer holds
        // no byte past the line, except the 26 that stopped it.
        if (chunks == std::vector<size_t>{1}) {
          EXPECT_TRUE(in.Buffered().empty() || in.Buffered() == kEnd) << Show(in.Buffered());
        }
      }
      EXPECT_EQ(in.script.callsAfterEnd, 0) << "read again after a read returned 0";
      EXPECT_EQ(in.script.readsWithUnreadBytes, 0) << "refilled a buffer that still had unread bytes";
      EXPECT_EQ(in.script.wrongHandle, 0);
      for (size_t n : in.script.asked) EXPECT_EQ(n, kTextBufSize);
      EXPECT_EQ(InOutRes, 0);
    }
  }
}

TEST_F(TextIO, CrAtTheEndOfOneReadAndLfAtTheStartOfTheNext) {
  ScriptedInput in(std::string(127, 'a') + "\r\nb\n", {});
  ReadLn(in.rec);
  EXPECT_EQ(in.script.calls, 2);
  EXPECT_EQ(in.rec.Pos, 1u);
  EXPECT_EQ(in.rec.End, 3u);  // "\nb\n"
  EXPECT_FALSE(AtEof(in.rec));
}

TEST_F(TextIO, NothingIsReadOnceTheEndIsMet) {
  for (const char* data : {"", "x\n", "x", "x\r", "x\x1ay\n"}) {
    SCOPED_TRACE(Show(data));
    ScriptedInput in(data, {});
    for (int i = 0; i < 5; ++i) ReadLn(in.rec);
    ASSERT_TRUE(AtEof(in.rec));
    int calls = in.script.calls;
    for (int i = 0; i < 5; ++i) {
      ReadLn(in.rec);
      EXPECT_TRUE(AtEof(in.rec));
    }
    EXPECT_EQ(in.script.calls, calls);
    EXPECT_EQ(in.script.callsAfterEnd, 0);
  }
}

// ---------------------------------------------------------------------------
// Read failures

struct ErrnoCase {
  int error;
  int inOutRes;
};

TEST_F(TextIO, FailedReadSetsInOutResAndConsumesNothing) {
  const ErrnoCase kCases[] = {{EIO, 5}, {EBADF, 9}, {EAGAIN, 11}, {0x1FF, 0xFF}, {300, 44}, {0x105, 5}};
  for (ErrnoCase f : kCases) {
    SCOPED_TRACE("errno " + std::to_string(f.error));
    InOutRes = 0;
    ScriptedInput in("abc\n", {}, {f.error});
    ReadLn(in.rec);
    EXPECT_EQ(InOutRes, f.inOutRes);
    EXPECT_EQ(Show(in.Unread()), "abc\\n");
    EXPECT_FALSE(AtEof(in.rec));
    // A failure is not the end of the input: the next ReadLn reads on.
    InOutRes = 0;
    ReadLn(in.rec);
    EXPECT_EQ(InOutRes, 0);
    EXPECT_EQ(in.Unread(), "");
    EXPECT_FALSE(AtEof(in.rec));
  }
}

TEST_F(TextIO, FailedReadInsideALineKeepsWhatWasConsumed) {
  ScriptedInput in("abcdef\nxyz\n", {3}, {0, EIO});
  ReadLn(in.rec);
  EXPECT_EQ(InOutRes, 5);
  EXPECT_EQ(Show(in.Unread()), "def\\nxyz\\n");
  InOutRes = 0;
  ReadLn(in.rec);
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(Show(in.Unread()), "xyz\\n");
}

TEST_F(TextIO, ReadLnReturnsWhenEveryReadFails) {
  ScriptedInput in("abc\n", {}, std::vector<int>(1000, EIO));
  ReadLn(in.rec);
  EXPECT_EQ(InOutRes, 5);
  EXPECT_FALSE(AtEof(in.rec));
  EXPECT_LT(in.script.calls, 1000);
}

TEST_F(TextIO, InputThatCannotBeOpened) {
  for (int fd : {ClosedFd(), -1, 1 << 20}) {
    SCOPED_TRACE("handle " + std::to_string(fd));
    InOutRes = 0;
    TextRec t = Stream(fd);
    ReadLn(t);
    EXPECT_EQ(InOutRes, 104);
    EXPECT_FALSE(AtEof(t));
  }
}

TEST_F(TextIO, InputOnAWriteOnlyHandle) {
  Pipe p;
  TextRec t = Stream(p.w);
  ReadLn(t);
  EXPECT_EQ(InOutRes, EBADF & 0xFF);
}

// ---------------------------------------------------------------------------
// Real pipes and files

// A text with lines of every length from 0 to past two buffers, mixed
// endings and a last line without one; returns the offset after each line.
std::string BigText(std::vector<size_t>& lineEnds) {
  std::string s;
  for (int i = 0; i < 300; ++i) {
    s += std::string(static_cast<size_t>((i * 37) % 300), static_cast<char>('A' + i % 26));
    if (i % 7 == 3) s += "\rmid";  // a lone CR, skipped
    if (i % 5 == 1) s += "\r";     // CR CR LF for odd lines
    s += (i % 2 ? "\r\n" : "\n");
    lineEnds.push_back(s.size());
  }
  s += "no newline";
  return s;
}

void ReadBigTextFrom(int fd, const std::string& text, const std::vector<size_t>& lineEnds) {
  TextRec t = Stream(fd);
  t.ReadProc = CountedRead;
  for (size_t i = 0; i < lineEnds.size(); ++i) {
    ReadLn(t);
    ASSERT_LE(t.End - t.Pos, gReadLog.bytes);
    size_t consumed = gReadLog.bytes - (t.End - t.Pos);
    ASSERT_EQ(consumed, lineEnds[i]) << "line " << i;
  }
  EXPECT_FALSE(AtEof(t));
  ReadLn(t);  // the last line meets the end of the data
  EXPECT_EQ(gReadLog.bytes, text.size());
  EXPECT_TRUE(AtEof(t));
  for (int i = 0; i < 3; ++i) ReadLn(t);
  EXPECT_TRUE(AtEof(t));
  EXPECT_EQ(gReadLog.zeroReturns, 1);
  EXPECT_EQ(gReadLog.callsAfterZero, 0);
  for (size_t n : gReadLog.asked) EXPECT_EQ(n, kTextBufSize);
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(TextIO, ReadLnThroughAPipe) {
  std::vector<size_t> ends;
  std::string text = BigText(ends);
  ASSERT_LT(text.size(), 60000u);  // fits the pipe, so no writer thread is needed
  Pipe p;
  WriteAllTo(p.w, text);
  p.CloseWrite();
  ReadBigTextFrom(p.r, text, ends);
}

TEST_F(TextIO, ReadLnFromAFile) {
  std::vector<size_t> ends;
  std::string text = BigText(ends);
  OwnedFd f(TempFile());
  ASSERT_GE(f.fd, 0);
  WriteAllTo(f.fd, text);
  ::lseek(f.fd, 0, SEEK_SET);
  ReadBigTextFrom(f.fd, text, ends);
}

// The line ends inside what one read brought; nothing more may be read (the
// writer is still there, so a second read would block).
TEST_F(TextIO, ReadLnStopsAtTheLineEndOnAnOpenPipe) {
  Pipe p;
  WriteAllTo(p.w, "first\r\nsec");
  SetNonBlocking(p.r);  // a stray read fails with EAGAIN rather than hanging
  TextRec t = Stream(p.r);
  t.ReadProc = CountedRead;
  ReadLn(t);
  EXPECT_EQ(gReadLog.calls, 1);
  EXPECT_EQ(t.End, 10u);
  EXPECT_EQ(t.Pos, 7u);
  EXPECT_EQ(InOutRes, 0);
}

// ---------------------------------------------------------------------------
// Output blocks

struct Op {
  enum Kind { Chars, Lines, Flush } kind;
  size_t n;                      // bytes for Chars, WriteLn calls for Lines
  std::vector<size_t> writes;    // sizes of all write calls so far
};

struct OutputCase {
  const char* name;
  bool charDevice;
  std::vector<Op> ops;
};

const OutputCase kOutputCases[] = {
    {"pipe: below a block", false,
     {{Op::Chars, 127, {}}, {Op::Chars, 1, {128}}, {Op::Lines, 1, {128}}, {Op::Flush, 0, {128, 2}}, {Op::Flush, 0, {128, 2}}}},
    {"pipe: one call over several blocks", false, {{Op::Chars, 300, {128, 128}}, {Op::Flush, 0, {128, 128, 44}}}},
    {"pipe: lines fill a block", false, {{Op::Lines, 63, {}}, {Op::Lines, 1, {128}}, {Op::Flush, 0, {128}}}},
    {"pipe: block ends between CR and LF", false, {{Op::Chars, 127, {}}, {Op::Lines, 1, {128}}, {Op::Flush, 0, {128, 1}}}},
    {"pipe: flush of an empty buffer", false, {{Op::Flush, 0, {}}, {Op::Chars, 5, {}}, {Op::Flush, 0, {5}}}},
    {"device: line goes out at once", true, {{Op::Chars, 3, {}}, {Op::Lines, 1, {5}}, {Op::Lines, 2, {5, 2, 2}}}},
    {"device: full block before the line", true,
     {{Op::Chars, 127, {}}, {Op::Chars, 1, {128}}, {Op::Lines, 1, {128, 2}}, {Op::Flush, 0, {128, 2}}}},
    {"device: long text then a line", true, {{Op::Chars, 300, {128, 128}}, {Op::Lines, 1, {128, 128, 46}}}},
    {"device: block ends between CR and LF", true, {{Op::Chars, 127, {}}, {Op::Lines, 1, {128, 1}}}},
};

TEST_F(TextIO, OutputIsWrittenInBlocksAndAtLineBreaksOfDevices) {
  for (const OutputCase& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    gWrite = WriteLog{};
    Pipe p;
    SetNonBlocking(p.r);
    OwnedFd devnull(::open("/dev/null", O_WRONLY));
    TextRec t = Stream(c.charDevice ? devnull.fd : p.w);
    t.WriteProc = RecordedWrite;
    std::string expected, piped;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const Op& op = c.ops[i];
      SCOPED_TRACE("op #" + std::to_string(i + 1));
      switch (op.kind) {
        case Op::Chars: {
          std::string s = Pattern(expected.size(), op.n);
          WriteChars(t, s.data(), s.size());
          expected += s;
          break;
        }
        case Op::Lines:
          for (size_t k = 0; k < op.n; ++k) {
            WriteLn(t);
            expected += "\r\n";
          }
          break;
        case Op::Flush:
          Flush(t);
          break;
      }
      EXPECT_EQ(WriteSizes(), op.writes);
      std::string out = Written();
      EXPECT_EQ(Show(out), Show(expected.substr(0, out.size())));
      if (!c.charDevice) {
        piped += Drain(p.r);
        EXPECT_EQ(Show(piped), Show(out));
      }
    }
    EXPECT_EQ(t.CharDevice, c.charDevice);
    EXPECT_EQ(InOutRes, 0);
  }
}

// Without a WriteProc: what reaches a pipe, a file and a terminal.
TEST_F(TextIO, PipeGetsWholeBlocksOnly) {
  Pipe p;
  SetNonBlocking(p.r);
  TextRec t = Stream(p.w);
  std::string s = Pattern(0, 100);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(Drain(p.r), "");
  std::string s2 = Pattern(100, 28);
  WriteChars(t, s2.data(), s2.size());
  EXPECT_EQ(Drain(p.r), s + s2);
  WriteLn(t);
  EXPECT_EQ(Drain(p.r), "");
  Flush(t);
  EXPECT_EQ(Show(Drain(p.r)), "\\r\\n");
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(TextIO, FileGetsWholeBlocksOnly) {
  OwnedFd f(TempFile());
  ASSERT_GE(f.fd, 0);
  TextRec t = Stream(f.fd);
  std::string s = Pattern(0, 130);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(FileSize(f.fd), 128);
  WriteLn(t);
  EXPECT_EQ(FileSize(f.fd), 128);
  EXPECT_FALSE(t.CharDevice);
  Flush(t);
  EXPECT_EQ(Show(ReadFileFrom0(f.fd)), Show(s + "\r\n"));
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(TextIO, TerminalGetsEachLineAtItsBreak) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  OwnedFd m(master);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  OwnedFd slave(::open(::ptsname(master), O_RDWR | O_NOCTTY));
  ASSERT_GE(slave.fd, 0);
  struct termios raw;
  ASSERT_EQ(::tcgetattr(slave.fd, &raw), 0);
  ::cfmakeraw(&raw);  // no CR/LF translation on the way to the master
  ASSERT_EQ(::tcsetattr(slave.fd, TCSANOW, &raw), 0);

  TextRec t = Stream(slave.fd);
  t.WriteProc = RecordedWrite;
  WriteChars(t, "hello", 5);
  EXPECT_EQ(gWrite.calls, 0);
  WriteLn(t);
  EXPECT_TRUE(t.CharDevice);
  ASSERT_EQ(gWrite.calls, 1);
  // The bytes come out of the master side as written.
  std::string got;
  while (got.size() < 7) {
    struct pollfd pfd{master, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10000), 1) << "the line never reached the terminal";
    char buf[64];
    ssize_t r = ::read(master, buf, sizeof buf);
    ASSERT_GT(r, 0);
    got.append(buf, static_cast<size_t>(r));
  }
  EXPECT_EQ(Show(got), "hello\\r\\n");
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(TextIO, ShortWritesDeliverEverythingInOrder) {
  Pipe p;
  SetNonBlocking(p.r);
  TextRec t = Stream(p.w);
  t.WriteProc = RecordedWrite;
  gWrite.maxPerCall = 7;
  std::string s = Pattern(0, 300);
  WriteChars(t, s.data(), s.size());
  WriteLn(t);
  Flush(t);
  EXPECT_EQ(Show(Drain(p.r)), Show(s + "\r\n"));
  for (const std::string& w : gWrite.writes) EXPECT_LE(w.size(), 7u);
  EXPECT_EQ(InOutRes, 0);
}

// ---------------------------------------------------------------------------
// Write failures

TEST_F(TextIO, FailedWriteSetsInOutRes) {
  const ErrnoCase kCases[] = {{ENOSPC, 28}, {EIO, 5}, {EPIPE, 32}, {0x1234, 0x34}, {0x2FF, 0xFF}};
  for (ErrnoCase f : kCases) {
    SCOPED_TRACE("errno " + std::to_string(f.error));
    InOutRes = 0;
    gWrite = WriteLog{};
    gWrite.forward = false;
    gWrite.failures = {f.error};
    OwnedFd devnull(::open("/dev/null", O_WRONLY));
    TextRec t = Stream(devnull.fd);
    t.WriteProc = RecordedWrite;
    WriteChars(t, "x", 1);
    WriteLn(t);
    EXPECT_EQ(InOutRes, f.inOutRes);
  }
}

// The failed block is gone; the bytes after it are collected as usual.
TEST_F(TextIO, FailedWriteDropsTheBlock) {
  Pipe p;
  SetNonBlocking(p.r);
  TextRec t = Stream(p.w);
  t.WriteProc = RecordedWrite;
  gWrite.failures = {ENOSPC};
  std::string s = Pattern(0, 200);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, ENOSPC);
  EXPECT_EQ(Drain(p.r), "");
  Flush(t);
  EXPECT_EQ(Drain(p.r), s.substr(128));
  EXPECT_EQ(gWrite.calls, 2);
}

// A block that fails after part of it went out loses the rest of it.
TEST_F(TextIO, WriteFailingHalfwayDropsTheRestOfTheBlock) {
  Pipe p;
  SetNonBlocking(p.r);
  TextRec t = Stream(p.w);
  t.WriteProc = RecordedWrite;
  gWrite.maxPerCall = 10;
  gWrite.failures = {0, EIO};
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, EIO);
  EXPECT_EQ(Drain(p.r), s.substr(0, 10));
  InOutRes = 0;
  WriteChars(t, "tail", 4);
  Flush(t);
  EXPECT_EQ(Drain(p.r), "tail");
  EXPECT_EQ(InOutRes, 0);
}

// The reader went away: the write fails with EPIPE instead of the signal
// ending the process, every time.
TEST_F(TextIO, ClosedPipeIsAnOrdinaryWriteFailure) {
  Pipe p;
  p.CloseRead();
  TextRec t = Stream(p.w);
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, EPIPE);
  InOutRes = 0;
  WriteChars(t, "abc", 3);
  WriteLn(t);
  EXPECT_EQ(InOutRes, 0);
  Flush(t);
  EXPECT_EQ(InOutRes, EPIPE);
}

TEST_F(TextIO, OutputThatCannotBeOpened) {
  for (int fd : {ClosedFd(), -1}) {
    SCOPED_TRACE("handle " + std::to_string(fd));
    InOutRes = 0;
    gWrite = WriteLog{};
    TextRec t = Stream(fd);
    t.WriteProc = RecordedWrite;
    WriteChars(t, "abc", 3);
    EXPECT_EQ(InOutRes, 105);
    InOutRes = 0;
    WriteLn(t);
    EXPECT_EQ(InOutRes, 105);
    InOutRes = 0;
    Flush(t);
    EXPECT_EQ(gWrite.calls, 0);
  }
}

TEST_F(TextIO, OutputOnAReadOnlyHandle) {
  Pipe p;
  TextRec t = Stream(p.r);
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, EBADF & 0xFF);
}

// ---------------------------------------------------------------------------
// Reading and writing together

// A prompt written to Output without a line break stays in its buffer while
// Input reads lines, even with Output on a character device.
TEST_F(TextIO, ReadingInputDoesNotFlushOutput) {
  const TextRec savedInput = Input, savedOutput = Output;
  Pipe in;
  WriteAllTo(in.w, "answer\n");
  in.CloseWrite();
  OwnedFd devnull(::open("/dev/null", O_WRONLY));
  Output = Stream(devnull.fd);
  Output.WriteProc = RecordedWrite;
  Input = Stream(in.r);
  WriteChars(Output, "prompt> ", 8);
  ReadLn(Input);
  ReadLn(Input);
  bool eof = AtEof(Input);
  int calls = gWrite.calls;
  size_t pending = Output.End;
  Input = savedInput;
  Output = savedOutput;
  EXPECT_TRUE(eof);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(pending, 8u);
}

// ---------------------------------------------------------------------------
// The run-time error report and Halt. They end the process, so each runs in
// a death test child with handle 1 sent to a temporary file the parent reads
// afterwards (the "fast" style forks, so the child shares the file).

uint32_t OffsetOf(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(&__executable_start));
}

[[gnu::noinline]] void CheckHere() {
  IOCheck();
  asm volatile("" ::: "memory");  // keeps the call a call, not a jump
}

struct Captured {
  int fd = TempFile();
  ~Captured() {
    if (fd >= 0) ::close(fd);
  }
  std::string Text() const { return ReadFileFrom0(fd); }
};

// Parses "Runtime error NNN at XXXXXXXX\r\n"; false when the text is not
// exactly that.
bool ParseReport(const std::string& text, int& code, uint32_t& offset) {
  const std::string head = "Runtime error ";
  if (text.size() != head.size() + 3 + 4 + 8 + 2 || text.compare(0, head.size(), head) != 0) return false;
  std::string num = text.substr(head.size(), 3), at = text.substr(head.size() + 3, 4),
              hex = text.substr(head.size() + 7, 8), end = text.substr(head.size() + 15);
  if (at != " at " || end != "\r\n") return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  code = std::atoi(num.c_str());
  offset = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
  return true;
}

TEST(TextIODeathTest, IOCheckEndsTheProgramWithTheReport) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int code : {104, 105, 232}) {
    SCOPED_TRACE(code);
    Captured out;
    ASSERT_GE(out.fd, 0);
    std::fflush(nullptr);
    EXPECT_EXIT(
        {
          ::dup2(out.fd, 1);
          InOutRes = 0;
          CheckHere();  // nothing pending: carries on
          InOutRes = code;
          CheckHere();
        },
        ::testing::ExitedWithCode(code), "");
    int reported = 0;
    uint32_t offset = 0;
    std::string text = out.Text();
    ASSERT_TRUE(ParseReport(text, reported, offset)) << Show(text);
    EXPECT_EQ(reported, code);
    // The address is where IOCheck was called from: just past the call in CheckHere.
    uint32_t fn = OffsetOf(reinterpret_cast<const void*>(&CheckHere));
    EXPECT_GT(offset, fn);
    EXPECT_LT(offset, fn + 64);
  }
}

struct ReportCase {
  int code;
  uint32_t offset;
  const char* pending;  // buffered on Output when the report is made
  const char* text;
};

TEST(TextIODeathTest, RunErrorWritesPendingOutputThenTheReport) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const ReportCase kCases[] = {
      {201, 0x1234, "", "Runtime error 201 at 00001234\r\n"},
      {215, 0xABCDEF, "pending", "pendingRuntime error 215 at 00ABCDEF\r\n"},
      {106, 0x7FFFFFF0, "line\r\n", "line\r\nRuntime error 106 at 7FFFFFF0\r\n"},
  };
  for (const ReportCase& c : kCases) {
    SCOPED_TRACE(c.text);
    Captured out;
    ASSERT_GE(out.fd, 0);
    std::fflush(nullptr);
    EXPECT_EXIT(
        {
          ::dup2(out.fd, 1);
          WriteChars(Output, c.pending, std::strlen(c.pending));
          RunError(c.code, &__executable_start + c.offset);
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(Show(out.Text()), Show(c.text));
  }
}

TEST(TextIODeathTest, HaltWritesPendingOutputAndExits) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    Captured out;
    ASSERT_GE(out.fd, 0);
    std::fflush(nullptr);
    EXPECT_EXIT(
        {
          ::dup2(out.fd, 1);
          WriteChars(Output, "bye", 3);
          WriteLn(Output);
          WriteChars(Output, "!", 1);
          Halt(code);
        },
        ::testing::ExitedWithCode(code), "");
    EXPECT_EQ(Show(out.Text()), "bye\\r\\n!");
  }
}

}  // namespace
