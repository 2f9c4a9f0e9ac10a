// The console streams on the system's real pipes and files: the cases that
// are the same on every platform. A platform's test file includes this
// after defining, in its own terms:
//
//   struct Pipe { r, w; void CloseRead(); void CloseWrite(); };  // anonymous, open both ways
//   ConsoleHandle H(native handle);         // a native handle as the streams take it
//   void WriteAllTo(native handle, const std::string&);
//   std::string Drain(Pipe&);               // what the pipe holds now, without waiting
//   struct TempFile {                       // a file of its own, gone when closed
//     bool Ok() const; ConsoleHandle Handle() const; void Rewind();
//     long long Size() const; std::string Text() const;  // the whole file
//     native handle h;
//   };
//   kWrongWayError                          // what reading a write-only handle (or writing
//                                           // a read-only one) fails with: EBADF, ERROR_ACCESS_DENIED
//   kReaderGoneError                        // writing a pipe whose reader has gone: EPIPE, ERROR_NO_DATA
#pragma once

#include "TextScripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TextIOOnHandles = textio_testing::TextIOReal;
using namespace textio_testing;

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
  f.Rewind();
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
  EXPECT_EQ(f.Size(), 128);
  WriteLn(t);
  EXPECT_EQ(f.Size(), 128);
  EXPECT_FALSE(t.CharDevice);
  Flush(t);
  EXPECT_EQ(Show(f.Text()), Show(s + "\r\n"));
  EXPECT_EQ(InOutRes, 0);
}

TEST_F(TextIOOnHandles, ShortWritesOnAPipeDeliverEverythingInOrder) {
  Pipe p;
  TextRec t = Stream(H(p.w));
  t.Write = RecordedWrite;
  gWrite.maxPerCall = 7;
  std::string s = Pattern(0, 300);
  WriteChars(t, s.data(), s.size());
  WriteLn(t);
  Flush(t);
  EXPECT_EQ(Show(Drain(p)), Show(s + "\r\n"));
  for (const std::string& w : gWrite.writes) EXPECT_LE(w.size(), 7u);
  EXPECT_EQ(InOutRes, 0);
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
  TextRec t = Stream(H(p.w));
  t.Write = RecordedWrite;
  gWrite.maxPerCall = 10;
  gWrite.failures = {0, 5};
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  EXPECT_EQ(InOutRes, 5);
  EXPECT_EQ(Drain(p), s.substr(0, 10));
  InOutRes = 0;
  WriteChars(t, "tail", 4);
  Flush(t);
  EXPECT_EQ(Drain(p), "tail");
  EXPECT_EQ(InOutRes, 0);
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
