// The run-time error report and Halt on the system's real standard output:
// the same cases on every platform. They end the process, so each runs in a
// death test child. A platform's test file includes this last, after the
// one thing that differs between systems, which it defines:
//
//   struct Captured {
//     explicit Captured(const std::string& tag);  // a capture unique to tag
//     void Redirect() const;     // in the child: standard output to the
//                                // capture, and Output opened on it afresh
//     std::string Text() const;  // in the parent: what the child wrote
//   };
//
// No ASSERT inside the loops: where a death test child is a new process
// (Windows), it runs the cases before its own with their death statements
// skipped, and must go on to its own.
#pragma once

#include "ImageTesting.h"
#include "TextTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

uint32_t OffsetOf(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(ImageStart()));
}

[[gnu::noinline]] void CheckHere() {
  IOCheck();
  asm volatile("" ::: "memory");  // keeps the call a call, not a jump
}

TEST(TextIODeathTest, IOCheckEndsTheProgramWithTheReport) {
  for (int code : {104, 105, 232}) {
    SCOPED_TRACE(code);
    Captured out("iocheck" + std::to_string(code));
    EXPECT_EXIT(
        {
          out.Redirect();
          InOutRes = 0;
          CheckHere();  // nothing pending: carries on
          InOutRes = code;
          CheckHere();
        },
        ::testing::ExitedWithCode(code), "");
    const uint32_t offset = textio_testing::ExpectReport(out.Text(), code);
    // The address is where IOCheck was called from: just past the call in
    // CheckHere, as an offset from the image's start.
    uint32_t fn = OffsetOf(reinterpret_cast<const void*>(&CheckHere));
    EXPECT_GT(offset, fn);
    EXPECT_LT(offset, fn + 64);
  }
}

// A standard output whose writes succeed without taking a byte, with
// nothing to wait for (the platform part waits out a full pipe in no-wait
// mode), ends the program at the line's check with 101, not in an endless
// loop and not with 0.
ConsoleIo TakesNothing(ConsoleHandle, const void*, size_t) { return {}; }

TEST(TextIODeathTest, OutputThatTakesNothingEndsWithTheReport) {
  Captured out("takesnothing");
  EXPECT_EXIT(
      {
        out.Redirect();
        Output.Write = TakesNothing;
        WriteChars(Output, "line", 4);
        WriteLn(Output);
        Flush(Output);
        CheckHere();
      },
      ::testing::ExitedWithCode(101), "");
  textio_testing::ExpectReport(out.Text(), 101);
}

struct ReportCase {
  int code;
  uint32_t offset;
  const char* pending;  // buffered on Output when the report is made
  const char* text;
};

TEST(TextIODeathTest, RunErrorWritesPendingOutputThenTheReport) {
  const ReportCase kCases[] = {
      {201, 0x1234, "", "Runtime error 201 at 00001234\r\n"},
      {215, 0xABCDEF, "pending", "pendingRuntime error 215 at 00ABCDEF\r\n"},
      {106, 0x7FFFFFF0, "line\r\n", "line\r\nRuntime error 106 at 7FFFFFF0\r\n"},
  };
  for (const ReportCase& c : kCases) {
    SCOPED_TRACE(c.text);
    Captured out("runerror" + std::to_string(c.code));
    EXPECT_EXIT(
        {
          out.Redirect();
          WriteChars(Output, c.pending, std::strlen(c.pending));
          RunError(c.code, ImageStart() + c.offset);
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(textio_testing::Show(out.Text()), textio_testing::Show(c.text));
  }
}

TEST(TextIODeathTest, HaltWritesPendingOutputAndExits) {
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    Captured out("halt" + std::to_string(code));
    EXPECT_EXIT(
        {
          out.Redirect();
          WriteChars(Output, "bye", 3);
          WriteLn(Output);
          WriteChars(Output, "!", 1);
          Halt(code);
        },
        ::testing::ExitedWithCode(code), "");
    EXPECT_EQ(textio_testing::Show(out.Text()), "bye\\r\\n!");
  }
}

}  // namespace
