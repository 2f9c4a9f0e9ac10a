// What the console stream tests see of a stream beyond its public face, and
// what they share: a fake platform part for a stream (TextRec::Kind, Read,
// Write) that scripts reads and records writes, the fixtures, the report's
// parser and the checks that the fake and the real handles both pass.
// test_TextIO.cpp holds the shared logic to the fake; the platform's own
// files (test_TextIOPosix.cpp, test_TextIOWin32.cpp) run the streams on the
// system's real handles, with the cases every platform shares
// (HandleStreamTests.h, ReportDeathTests.h); the fuzz target reads through
// its own feed.
#pragma once

#include "TextIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// True once the input has met its end (the next byte is a 26).
inline bool AtEof(const TextRec& t) {
  return t.mode == TextRec::Mode::Input && t.Pos < t.End && t.Buffer[t.Pos] == kEofChar;
}

namespace textio_testing {

// Printable form of stream bytes for failure messages.
inline std::string Show(const std::string& s) {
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
inline std::string Pattern(size_t from, size_t n) {
  std::string s;
  for (size_t i = from; i < from + n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// A stream on a real handle of the system.
inline TextRec Stream(ConsoleHandle handle) {
  TextRec t{};
  t.Handle = handle;
  return t;
}

// The fake platform's handle kinds.
inline HandleKind KindOther(ConsoleHandle) { return HandleKind::Other; }
inline HandleKind KindCharDevice(ConsoleHandle) { return HandleKind::CharDevice; }
inline HandleKind KindUnusable(ConsoleHandle) { return HandleKind::Unusable; }

inline constexpr ConsoleHandle kFakeHandle = 7;

// A stream on the fake platform: a handle of the given kind; reads and
// writes fail with error 9 unless a test gives its own.
inline ConsoleIo NoRead(ConsoleHandle, void*, size_t) { return {.Error = 9}; }
inline ConsoleIo NoWrite(ConsoleHandle, const void*, size_t) { return {.Error = 9}; }
inline TextRec FakeStream(ConsoleKindFn kind = KindOther) {
  TextRec t{};
  t.Handle = kFakeHandle;
  t.Kind = kind;
  t.Read = NoRead;
  t.Write = NoWrite;
  return t;
}

// ---------------------------------------------------------------------------
// Scripted input: delivers `data` in pieces whose sizes run through `chunks`
// (again and again; empty means as much as asked), fails call i with the
// error failures[i] when that is not 0, and after the data ends the input.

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
inline ReadScript* gRead = nullptr;

inline ConsoleIo ScriptedRead(ConsoleHandle h, void* buf, size_t n) {
  ReadScript& s = *gRead;
  size_t call = static_cast<size_t>(s.calls++);
  s.asked.push_back(n);
  if (h != s.rec->Handle) ++s.wrongHandle;
  if (s.rec->Pos < s.rec->End) ++s.readsWithUnreadBytes;
  if (s.ended) {
    ++s.callsAfterEnd;
    return {.Ended = true};
  }
  if (call < s.failures.size() && s.failures[call] != 0) return {.Error = s.failures[call]};
  size_t left = s.data.size() - s.delivered;
  if (left == 0) {
    s.ended = true;
    return {.Ended = true};
  }
  size_t piece = s.chunks.empty() ? n : s.chunks[s.nextChunk++ % s.chunks.size()];
  size_t k = std::min({n, piece, left});
  std::memcpy(buf, s.data.data() + s.delivered, k);
  s.delivered += k;
  return {.Bytes = k};
}

// A stream on the fake platform reading through the script.
struct ScriptedInput {
  ReadScript script;
  TextRec rec = FakeStream();

  ScriptedInput(std::string data, std::vector<size_t> chunks, std::vector<int> failures = {}) {
    script.data = std::move(data);
    script.chunks = std::move(chunks);
    script.failures = std::move(failures);
    script.rec = &rec;
    rec.Read = ScriptedRead;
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

// ---------------------------------------------------------------------------
// Recording output: every write call's bytes; optionally passes them on to
// the system's handle (forward), takes at most `maxPerCall` bytes a call,
// and fails call i with the error failures[i] when that is not 0.

struct WriteLog {
  std::vector<std::string> writes;  // the bytes each successful call took
  int calls = 0;
  std::vector<int> failures;
  size_t maxPerCall = SIZE_MAX;
  int takesNothingFrom = INT_MAX;  // from this call on, each succeeds taking no byte
  bool forward = false;
};
inline WriteLog gWrite;

inline ConsoleIo RecordedWrite(ConsoleHandle h, const void* p, size_t n) {
  size_t call = static_cast<size_t>(gWrite.calls++);
  if (call < gWrite.failures.size() && gWrite.failures[call] != 0) return {.Error = gWrite.failures[call]};
  if (static_cast<int>(call) >= gWrite.takesNothingFrom) return {};
  size_t k = std::min(n, gWrite.maxPerCall);
  if (gWrite.forward) {
    ConsoleIo w = ConsoleWrite(h, p, k);
    if (w.Error != 0) return w;
    k = w.Bytes;
  }
  gWrite.writes.emplace_back(static_cast<const char*>(p), k);
  return {.Bytes = k};
}

inline std::vector<size_t> WriteSizes() {
  std::vector<size_t> sizes;
  for (const std::string& w : gWrite.writes) sizes.push_back(w.size());
  return sizes;
}

inline std::string Written() {
  std::string all;
  for (const std::string& w : gWrite.writes) all += w;
  return all;
}

class TextIO : public ::testing::Test {
 protected:
  void SetUp() override {
    InOutRes = 0;
    gWrite = WriteLog{};
  }
  void TearDown() override { InOutRes = 0; }
};

// ---------------------------------------------------------------------------
// On the system's real handles (test_TextIOPosix.cpp, test_TextIOWin32.cpp):
// a counting read in front of the system's, the fixture that resets it, and
// a long text read back line by line.

struct ReadLog {
  int calls = 0, ends = 0, callsAfterEnd = 0;
  size_t bytes = 0;
  std::vector<size_t> asked;
};
inline ReadLog gReadLog;

inline ConsoleIo CountedRead(ConsoleHandle h, void* buf, size_t n) {
  ++gReadLog.calls;
  gReadLog.asked.push_back(n);
  if (gReadLog.ends > 0) ++gReadLog.callsAfterEnd;
  ConsoleIo r = ConsoleRead(h, buf, n);
  if (r.Ended) ++gReadLog.ends;
  gReadLog.bytes += r.Bytes;
  return r;
}

class TextIOReal : public TextIO {
 protected:
  void SetUp() override {
    TextIO::SetUp();
    gReadLog = ReadLog{};
    gWrite.forward = true;
  }
};

// A text with lines of every length from 0 to past two buffers, mixed
// endings and a last line without one; the offset after each line in ends.
inline std::string LongText(std::vector<size_t>& ends) {
  std::string s;
  for (int i = 0; i < 300; ++i) {
    s += std::string(static_cast<size_t>((i * 37) % 300), static_cast<char>('A' + i % 26));
    if (i % 7 == 3) s += "\rmid";  // a lone CR, skipped
    if (i % 5 == 1) s += "\r";     // CR CR LF for odd lines
    s += (i % 2 ? "\r\n" : "\n");
    ends.push_back(s.size());
  }
  s += "no newline";
  return s;
}

// Reads `text` (LongText's) back from a handle holding it and nothing more:
// every line ends where it should, whole buffers are asked for, the end of
// the input is met once and never read past.
inline void ExpectLongTextRead(ConsoleHandle h, const std::string& text, const std::vector<size_t>& ends) {
  TextRec t = Stream(h);
  t.Read = CountedRead;
  for (size_t i = 0; i < ends.size(); ++i) {
    ReadLn(t);
    ASSERT_LE(t.End - t.Pos, gReadLog.bytes);
    ASSERT_EQ(gReadLog.bytes - (t.End - t.Pos), ends[i]) << "line " << i;
  }
  EXPECT_FALSE(AtEof(t));
  ReadLn(t);  // the last line meets the end of the data
  EXPECT_EQ(gReadLog.bytes, text.size());
  EXPECT_TRUE(AtEof(t));
  for (int i = 0; i < 3; ++i) ReadLn(t);
  EXPECT_TRUE(AtEof(t));
  EXPECT_EQ(gReadLog.ends, 1);
  EXPECT_EQ(gReadLog.callsAfterEnd, 0);
  for (size_t n : gReadLog.asked) EXPECT_EQ(n, kTextBufSize);
  EXPECT_EQ(InOutRes, 0);
}

struct ErrorCase {
  int error;
  int inOutRes;
};

// Parses "Runtime error NNN at XXXXXXXX\r\n"; false when the text is not
// exactly that.
inline bool ParseReport(const std::string& text, int& code, uint32_t& offset) {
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

// A prompt written to Output without a line break stays in its buffer while
// Input reads its lines to the end, even with Output on a character device.
// The streams go in as the global pair for the while; script, when the input
// is scripted, is pointed at the global Input.
inline void ExpectAPromptStaysPendingWhileReading(const TextRec& input, const TextRec& output,
                                                  ReadScript* script = nullptr) {
  const TextRec savedInput = Input, savedOutput = Output;
  Input = input;
  Output = output;
  Output.Write = RecordedWrite;
  if (script) script->rec = &Input;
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

// Writes that each take at most 7 bytes: everything still arrives, in order
// (delivered: what reached the other side).
inline void ExpectShortWritesDeliverEverythingInOrder(TextRec t, const std::function<std::string()>& delivered) {
  t.Write = RecordedWrite;
  gWrite.maxPerCall = 7;
  std::string s = Pattern(0, 300);
  WriteChars(t, s.data(), s.size());
  WriteLn(t);
  Flush(t);
  EXPECT_EQ(Show(delivered()), Show(s + "\r\n"));
  for (const std::string& w : gWrite.writes) EXPECT_LE(w.size(), 7u);
  EXPECT_EQ(InOutRes, 0);
}

// A block whose second write fails after the first took 10 bytes: those
// stay delivered, the rest of the block is gone, and the stream goes on
// (delivered: what reached the other side since last asked).
inline void ExpectAWriteFailingHalfwayDropsTheRestOfTheBlock(TextRec t,
                                                              const std::function<std::string()>& delivered) {
  t.Write = RecordedWrite;
  gWrite.maxPerCall = 10;
  gWrite.failures = {0, 5};
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, 5);
  EXPECT_EQ(delivered(), s.substr(0, 10));
  InOutRes = 0;
  WriteChars(t, "tail", 4);
  Flush(t);
  EXPECT_EQ(delivered(), "tail");
  EXPECT_EQ(InOutRes, 0);
}

// An output stream that cannot open: every write of a line tries again and
// fails again with 105, and nothing is ever written.
inline void ExpectOutputCannotBeOpened(TextRec t) {
  InOutRes = 0;
  gWrite = WriteLog{};
  t.Write = RecordedWrite;
  WriteChars(t, "abc", 3);
  EXPECT_EQ(InOutRes, 105);
  InOutRes = 0;
  WriteLn(t);
  EXPECT_EQ(InOutRes, 105);
  InOutRes = 0;
  Flush(t);
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(gWrite.calls, 0);
}

// A character device gets a line in one write at its break, none before.
inline void ExpectTheLineAtItsBreak(TextRec t) {
  t.Write = RecordedWrite;
  WriteChars(t, "hello", 5);
  EXPECT_EQ(gWrite.calls, 0);
  WriteLn(t);
  EXPECT_TRUE(t.CharDevice);
  EXPECT_EQ(gWrite.calls, 1);
  EXPECT_EQ(Show(Written()), "hello\\r\\n");
  EXPECT_EQ(InOutRes, 0);
}

// The report's text is exactly "Runtime error NNN at XXXXXXXX" CR LF with
// NNN the code; its offset, or 0.
inline uint32_t ExpectReport(const std::string& text, int code) {
  int reported = 0;
  uint32_t offset = 0;
  EXPECT_TRUE(ParseReport(text, reported, offset)) << Show(text);
  EXPECT_EQ(reported, code);
  return offset;
}

}  // namespace textio_testing
