// The console streams' shared logic, on every system alike: line splitting,
// output blocks and line breaks, and the I/O result of failed reads and
// writes, on a fake platform part (TextTesting.h) that cuts the data into
// arbitrary pieces and fails on chosen calls. The system's own part on real
// handles is in test_TextIOPosix.cpp and test_TextIOWin32.cpp.
#include "TextTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace textio_testing;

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

TEST_F(TextIO, FailedReadSetsInOutResAndConsumesNothing) {
  // POSIX's EIO, EBADF and EAGAIN; numbers past a byte; Windows's
  // ERROR_NO_DATA and ERROR_OPERATION_ABORTED (995); multiples of 256
  // (1280 is ERROR_ALREADY_FIBER), whose low byte would say success: 100.
  const ErrorCase kCases[] = {{5, 5},     {9, 9},     {11, 11},   {0x1FF, 0xFF}, {300, 44},  {0x105, 5},
                              {232, 232}, {995, 0xE3}, {256, 100}, {1280, 100},  {0x10000, 100}};
  for (ErrorCase f : kCases) {
    SCOPED_TRACE("error " + std::to_string(f.error));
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
  ScriptedInput in("abcdef\nxyz\n", {3}, {0, 5});
  ReadLn(in.rec);
  EXPECT_EQ(InOutRes, 5);
  EXPECT_EQ(Show(in.Unread()), "def\\nxyz\\n");
  InOutRes = 0;
  ReadLn(in.rec);
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(Show(in.Unread()), "xyz\\n");
}

TEST_F(TextIO, ReadLnReturnsWhenEveryReadFails) {
  ScriptedInput in("abc\n", {}, std::vector<int>(1000, 5));
  ReadLn(in.rec);
  EXPECT_EQ(InOutRes, 5);
  EXPECT_FALSE(AtEof(in.rec));
  EXPECT_LT(in.script.calls, 1000);
}

// A handle the platform part calls unusable: 104, and nothing is read.
TEST_F(TextIO, InputThatCannotBeOpened) {
  ScriptedInput in("abc\n", {});
  in.rec.Kind = KindUnusable;
  for (int i = 0; i < 3; ++i) {
    InOutRes = 0;
    ReadLn(in.rec);
    EXPECT_EQ(InOutRes, 104);
    EXPECT_FALSE(AtEof(in.rec));
  }
  EXPECT_EQ(in.script.calls, 0);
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
    TextRec t = FakeStream(c.charDevice ? KindCharDevice : KindOther);
    t.Write = RecordedWrite;
    std::string expected;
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
    }
    EXPECT_EQ(t.CharDevice, c.charDevice);
    EXPECT_EQ(InOutRes, 0);
  }
}

TEST_F(TextIO, ShortWritesDeliverEverythingInOrder) { ExpectShortWritesDeliverEverythingInOrder(FakeStream(), Written); }

// ---------------------------------------------------------------------------
// Write failures

TEST_F(TextIO, FailedWriteSetsInOutRes) {
  // POSIX's ENOSPC, EIO and EPIPE; numbers past a byte; Windows's
  // ERROR_NO_DATA (a closed pipe), ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL;
  // multiples of 256, whose low byte would say success: 101.
  const ErrorCase kCases[] = {{28, 28},   {5, 5},     {32, 32}, {0x1234, 0x34}, {0x2FF, 0xFF}, {232, 232},
                              {112, 112}, {39, 39},   {256, 101}, {512, 101},   {0x4E00, 101}};
  for (ErrorCase f : kCases) {
    SCOPED_TRACE("error " + std::to_string(f.error));
    InOutRes = 0;
    gWrite = WriteLog{};
    gWrite.failures = {f.error};
    TextRec t = FakeStream(KindCharDevice);
    t.Write = RecordedWrite;
    WriteChars(t, "x", 1);
    WriteLn(t);
    EXPECT_EQ(InOutRes, f.inOutRes);
  }
}

// A write that succeeds without taking a byte is a failure: 101, the block
// dropped, once, wherever in a block it comes; not asked again for ever.
TEST_F(TextIO, WriteThatTakesNothingFailsOnce) {
  for (size_t before : {0u, 1u, 5u}) {
    SCOPED_TRACE("after " + std::to_string(before) + " writes of 10 bytes");
    InOutRes = 0;
    gWrite = WriteLog{};
    gWrite.maxPerCall = 10;
    gWrite.takesNothingFrom = static_cast<int>(before);
    TextRec t = FakeStream();
    t.Write = RecordedWrite;
    std::string s = Pattern(0, 128);
    WriteChars(t, s.data(), s.size());
    EXPECT_EQ(InOutRes, 101);
    EXPECT_EQ(gWrite.calls, static_cast<int>(before) + 1);
    EXPECT_EQ(Written(), s.substr(0, 10 * before));
    EXPECT_EQ(t.End, 0u);
  }
}

// The failed block is gone; the bytes after it are collected as usual.
TEST_F(TextIO, FailedWriteDropsTheBlock) {
  TextRec t = FakeStream();
  t.Write = RecordedWrite;
  gWrite.failures = {28};
  std::string s = Pattern(0, 200);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, 28);
  EXPECT_EQ(Written(), "");
  Flush(t);
  EXPECT_EQ(Written(), s.substr(128));
  EXPECT_EQ(gWrite.calls, 2);
}

// A block that fails after part of it went out loses the rest of it.
TEST_F(TextIO, WriteFailingHalfwayDropsTheRestOfTheBlock) {
  size_t taken = 0;  // what Written() held when last asked
  ExpectAWriteFailingHalfwayDropsTheRestOfTheBlock(FakeStream(), [&taken] {
    std::string all = Written(), news = all.substr(taken);
    taken = all.size();
    return news;
  });
}

// A failure is one I/O result, not the end of the stream: later blocks are
// written as usual and fail again as they come.
TEST_F(TextIO, EveryFailedBlockSetsTheResultAgain) {
  TextRec t = FakeStream();
  t.Write = RecordedWrite;
  gWrite.failures = {232, 0, 232};
  std::string s = Pattern(0, 3 * 128);
  WriteChars(t, s.data(), 128);
  EXPECT_EQ(InOutRes, 232);
  InOutRes = 0;
  WriteChars(t, s.data() + 128, 128);
  EXPECT_EQ(InOutRes, 0);
  WriteChars(t, s.data() + 256, 128);
  EXPECT_EQ(InOutRes, 232);
  EXPECT_EQ(Written(), s.substr(128, 128));
}

TEST_F(TextIO, OutputThatCannotBeOpened) {
  ExpectOutputCannotBeOpened(FakeStream(KindUnusable));
}

// ---------------------------------------------------------------------------
// Reading and writing together

// A prompt written to Output without a line break stays in its buffer while
// Input reads lines, even with Output on a character device.
TEST_F(TextIO, ReadingInputDoesNotFlushOutput) {
  ScriptedInput in("answer\n", {});
  ExpectAPromptStaysPendingWhileReading(in.rec, FakeStream(KindCharDevice), &in.script);
}

}  // namespace
