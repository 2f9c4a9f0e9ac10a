// The console streams on Win32's real handles (under wine in the cross
// build): anonymous pipes and files, no handle at all, a reader that goes
// away, a writer that goes away (the end of the input); the streams' shared
// logic is test_TextIO.cpp's.
#include "ImageTesting.h"
#include "TextScripts.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace {

using namespace textio_testing;

ConsoleHandle H(HANDLE h) { return reinterpret_cast<ConsoleHandle>(h); }

struct Pipe {
  HANDLE r = nullptr, w = nullptr;
  Pipe() { EXPECT_TRUE(::CreatePipe(&r, &w, nullptr, 1 << 16)); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (r) ::CloseHandle(r);
    r = nullptr;
  }
  void CloseWrite() {
    if (w) ::CloseHandle(w);
    w = nullptr;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

TEST_F(TextIO, Win32NoHandleCannotBeOpened) {
  for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
    InOutRes = 0;
    TextRec in = Stream(H(h));
    ReadLn(in);
    EXPECT_EQ(InOutRes, 104);
    InOutRes = 0;
    TextRec out = Stream(H(h));
    WriteChars(out, "abc", 3);
    EXPECT_EQ(InOutRes, 105);
  }
}

}  // namespace
