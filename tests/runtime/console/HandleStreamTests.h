// The console streams on the system's real pipes and files: the cases that
// are the same on every platform. A platform's test file includes this
// after defining, in its own terms:
//
//   struct Pipe { r, w; void CloseRead(); void CloseWrite(); };  // anonymous, open both ways
//   Native                                  // the native handle's type
//   ConsoleHandle H(Native);                // a native handle as the streams take it
//   void WriteAllTo(Native, const std::string&);
//   std::string Drain(Pipe&);               // what the pipe holds now, without waiting
//   Native TempFileHandle();                // a file of its own, gone when closed
//   bool Usable(Native); void CloseNative(Native);
//   void Rewind(Native); long long FileSize(Native); std::string FileText(Native);  // the whole file
//   kWrongWayError                          // what reading a write-only handle (or writing
//                                           // a read-only one) fails with: EBADF, ERROR_ACCESS_DENIED
//   kReaderGoneError                        // writing a pipe whose reader has gone: EPIPE, ERROR_NO_DATA
#pragma once

#include "TextTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TextIOOnHandles = textio_testing::TextIOReal;
using namespace textio_testing;

struct TempFile {
  Native h = TempFileHandle();
  TempFile() = default;
  ~TempFile() {
    if (Usable(h)) CloseNative(h);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool Ok() const { return Usable(h); }
  ConsoleHandle Handle() const { return H(h); }
};

// --- Input --------------------------------------------------------------------------

// The writer has gone after writing: the end of the input once the text is read.
TEST_F(TextIOOnHandles, ReadLnThroughAPipe) {
  std::vector<size_t> ends;
  std::string text = LongText(ends);
  ASSERT_LT(text.size(), 60000u);  // fits the pipe, so no writer thread is needed
  Pipe p;
  WriteAllTo(p.w, text);
  p.CloseWrite();
  ExpectLongTextRead(H(p.r), text, ends);
}

TEST_F(TextIOOnHandles, ReadLnFromAFile) {
  std::vector<size_t> ends;
  std::string text = LongText(ends);
  TempFile f;
  ASSERT_TRUE(f.Ok());
  WriteAllTo(f.h, text);
  Rewind(f.h);
  ExpectLongTextRead(f.Handle(), text, ends);
}

TEST_F(TextIOOnHandles, InputOnAWriteOnlyHandle) {
  Pipe p;
  TextRec t = Stream(H(p.w));
  ReadLn(t);
  EXPECT_EQ(InOutRes, kWrongWayError & 0xFF);
  EXPECT_FALSE(AtEof(t));
}

// --- Output ---------------------------------------------------------------------------

TEST_F(TextIOOnHandles, PipeGetsWholeBlocksOnly) {
  Pipe p;
  TextRec t = Stream(H(p.w));
  std::string s = Pattern(0, 100);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(Drain(p), "");
  std::string s2 = Pattern(100, 28);
  WriteChars(t, s2.data(), s2.size());
  EXPECT_EQ(Drain(p), s + s2);
  WriteLn(t);
  EXPECT_EQ(Drain(p), "");
  Flush(t);
  EXPECT_EQ(Show(Drain(p)), "\\r\\n");
  EXPECT_FALSE(t.CharDevice);
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(TextIOOnHandles, FileGetsWholeBlocksOnly) {
  TempFile f;
  ASSERT_TRUE(f.Ok());
  TextRec t = Stream(f.Handle());
  std::string s = Pattern(0, 130);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(FileSize(f.h), 128);
  WriteLn(t);
  EXPECT_EQ(FileSize(f.h), 128);
  EXPECT_FALSE(t.CharDevice);
  Flush(t);
  EXPECT_EQ(Show(FileText(f.h)), Show(s + "\r\n"));
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(TextIOOnHandles, ShortWritesOnAPipeDeliverEverythingInOrder) {
  Pipe p;
  ExpectShortWritesDeliverEverythingInOrder(Stream(H(p.w)), [&p] { return Drain(p); });
}

// The failed block is gone; the bytes after it are collected as usual.
TEST_F(TextIOOnHandles, FailedWriteOnAPipeDropsTheBlock) {
  Pipe p;
  TextRec t = Stream(H(p.w));
  t.Write = RecordedWrite;
  gWrite.failures = {28};
  std::string s = Pattern(0, 200);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, 28);
  EXPECT_EQ(Drain(p), "");
  Flush(t);
  EXPECT_EQ(Drain(p), s.substr(128));
  EXPECT_EQ(gWrite.calls, 2);
}

// A block that fails after part of it went out loses the rest of it.
TEST_F(TextIOOnHandles, WriteFailingHalfwayOnAPipeDropsTheRestOfTheBlock) {
  Pipe p;
  ExpectAWriteFailingHalfwayDropsTheRestOfTheBlock(Stream(H(p.w)), [&p] { return Drain(p); });
}

// The reader went away: an ordinary failed write (no signal ends the
// process), every time a block is written.
TEST_F(TextIOOnHandles, ClosedPipeIsAnOrdinaryWriteFailure) {
  Pipe p;
  p.CloseRead();
  TextRec t = Stream(H(p.w));
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, kReaderGoneError & 0xFF);
  InOutRes = 0;
  WriteChars(t, "abc", 3);
  WriteLn(t);
  EXPECT_EQ(InOutRes, 0);
  Flush(t);
  EXPECT_EQ(InOutRes, kReaderGoneError & 0xFF);
}

TEST_F(TextIOOnHandles, OutputOnAReadOnlyHandle) {
  Pipe p;
  TextRec t = Stream(H(p.r));
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, kWrongWayError & 0xFF);
}

}  // namespace
