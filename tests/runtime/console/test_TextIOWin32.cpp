// The console streams on Win32's real handles (under wine in the cross
// build): what only Win32 has here (no handle at all, kinds of handles,
// GetStdHandle, the NUL device), then the cases of every platform on
// anonymous pipes and files (HandleStreamTests.h: a reader that goes away is
// ERROR_NO_DATA, handles the wrong way round ERROR_ACCESS_DENIED) and the
// run-time error report in death tests (ReportDeathTests.h). The streams'
// shared logic is test_TextIO.cpp's.
#include "ImageTesting.h"
#include "TextTesting.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace textio_testing;

ConsoleHandle H(HANDLE h) { return reinterpret_cast<ConsoleHandle>(h); }

struct OwnedHandle {
  HANDLE h = nullptr;
  explicit OwnedHandle(HANDLE v) : h(v) {}
  ~OwnedHandle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
};

struct Pipe {
  HANDLE r = nullptr, w = nullptr;
  explicit Pipe(DWORD size = 1 << 16) { EXPECT_TRUE(::CreatePipe(&r, &w, nullptr, size)); }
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

void WriteAllTo(HANDLE h, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(h, s.data() + done, static_cast<DWORD>(s.size() - done), &n, nullptr)) << ::GetLastError();
    done += n;
  }
}

// Whatever the pipe holds now, without waiting.
std::string Drain(HANDLE r) {
  std::string out;
  for (;;) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
    std::string buf(avail, '\0');
    DWORD got = 0;
    if (!::ReadFile(r, buf.data(), avail, &got, nullptr)) break;
    out.append(buf, 0, got);
  }
  return out;
}

// A file of its own in the temporary folder, deleted when closed.
std::wstring TempName(const wchar_t* stem) {
  wchar_t dir[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir, n) + stem + std::to_wstring(::GetCurrentProcessId());
}

HANDLE TempFileHandle() {
  return ::CreateFileW(TempName(L"kelvara_textio_").c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string FileText(HANDLE f) {
  LARGE_INTEGER zero{};
  ::SetFilePointerEx(f, zero, nullptr, FILE_BEGIN);
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

LONGLONG FileSize(HANDLE f) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(f, &size) ? size.QuadPart : -1;
}

// What the shared cases (HandleStreamTests.h) need, on Win32 handles.
std::string Drain(Pipe& p) { return Drain(p.r); }
using Native = HANDLE;
bool Usable(HANDLE h) { return h != INVALID_HANDLE_VALUE; }
void CloseNative(HANDLE h) { ::CloseHandle(h); }
void Rewind(HANDLE h) {
  LARGE_INTEGER zero{};
  ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
}
constexpr int kWrongWayError = ERROR_ACCESS_DENIED;
constexpr int kReaderGoneError = ERROR_NO_DATA;

using TextIOWin32 = TextIOReal;

// ---------------------------------------------------------------------------
// Opening

TEST_F(TextIOWin32, NoHandleCannotBeOpened) {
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

TEST_F(TextIOWin32, KindsOfHandles) {
  Pipe p;
  OwnedHandle file(TempFileHandle());
  OwnedHandle nul(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
  ASSERT_NE(nul.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ConsoleKind(H(p.r)), HandleKind::Other);
  EXPECT_EQ(ConsoleKind(H(p.w)), HandleKind::Other);
  EXPECT_EQ(ConsoleKind(H(file.h)), HandleKind::Other);
  EXPECT_EQ(ConsoleKind(H(nul.h)), HandleKind::CharDevice);
  EXPECT_EQ(ConsoleKind(H(nullptr)), HandleKind::Unusable);
  EXPECT_EQ(ConsoleKind(H(INVALID_HANDLE_VALUE)), HandleKind::Unusable);
  // No file at all: FILE_TYPE_UNKNOWN.
  OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_NE(event.h, nullptr);
  EXPECT_EQ(::GetFileType(event.h), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  EXPECT_EQ(ConsoleKind(H(event.h)), HandleKind::Unusable);
  InOutRes = 0;
  TextRec in = Stream(H(event.h));
  ReadLn(in);
  EXPECT_EQ(InOutRes, 104);
  InOutRes = 0;
  TextRec out = Stream(H(event.h));
  WriteLn(out);
  EXPECT_EQ(InOutRes, 105);
}

// The standard streams take GetStdHandle's answer when they first open.
TEST_F(TextIOWin32, StandardHandlesAreLookedUpAtOpening) {
  EXPECT_EQ(StandardHandle(0), H(::GetStdHandle(STD_INPUT_HANDLE)));
  EXPECT_EQ(StandardHandle(1), H(::GetStdHandle(STD_OUTPUT_HANDLE)));
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  Pipe p;
  ASSERT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, p.w));
  TextRec t{.Standard = 1};
  std::string s = Pattern(0, 128);
  WriteChars(t, s.data(), s.size());
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  EXPECT_EQ(t.Handle, H(p.w));
  EXPECT_EQ(Drain(p.r), s);
  EXPECT_EQ(InOutRes, 0);
}

// ---------------------------------------------------------------------------
// Input

// What the end of the input on a pipe is here (HandleStreamTests.h reads
// through one): ReadFile fails with ERROR_BROKEN_PIPE once the writer has
// gone.
TEST_F(TextIOWin32, AReadAfterTheWriterHasGoneFailsWithBrokenPipe) {
  char byte;
  DWORD n = 0;
  Pipe probe;
  probe.CloseWrite();
  EXPECT_FALSE(::ReadFile(probe.r, &byte, 1, &n, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// ---------------------------------------------------------------------------
// Output

// NUL, like a console, is a character device: each line goes out at its break.
TEST_F(TextIOWin32, CharacterDeviceGetsEachLineAtItsBreak) {
  OwnedHandle nul(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(nul.h, INVALID_HANDLE_VALUE);
  ExpectTheLineAtItsBreak(Stream(H(nul.h)));
}

// ---------------------------------------------------------------------------
// A pipe in no-wait mode

// Whoever shares a pipe may have set it to PIPE_NOWAIT: a read of an empty
// one fails with ERROR_NO_DATA, a write to a full one succeeds taking
// nothing. The streams wait instead, as on a pipe in wait mode. The helper
// brings what the call waits for a while after it starts, so that a call
// that does not wait has returned by then.
void SetNoWait(HANDLE h) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  EXPECT_TRUE(::SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) << ::GetLastError();
}

std::thread Later(std::function<void()> then) {
  return std::thread([then] {
    ::Sleep(50);
    then();
  });
}

TEST_F(TextIOWin32, ReadOnANoWaitPipeWaitsForData) {
  Pipe p;
  SetNoWait(p.r);
  char byte = 0;
  DWORD n = 0;
  ASSERT_FALSE(::ReadFile(p.r, &byte, 1, &n, nullptr));
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  TextRec t = Stream(H(p.r));
  t.Read = CountedRead;
  std::thread helper = Later([&p] {
    WriteAllTo(p.w, "ab");
    ::Sleep(20);
    WriteAllTo(p.w, "c\r\nd\n");
  });
  ReadLn(t);
  ReadLn(t);
  helper.join();
  EXPECT_EQ(InOutRes, 0);
  EXPECT_EQ(gReadLog.bytes, 7u);
  EXPECT_EQ(t.Pos, t.End);
  p.CloseWrite();
  ReadLn(t);
  EXPECT_TRUE(AtEof(t));
}

TEST_F(TextIOWin32, WriteOnAFullNoWaitPipeWaitsForRoom) {
  Pipe p(4096);
  SetNoWait(p.w);
  // Full to the last byte: blocks while they fit, then single bytes.
  size_t filled = 0;
  const std::string block(4096, 'f');
  for (DWORD size : {DWORD{4096}, DWORD{1}})
    for (DWORD n = 1; n > 0 && ::WriteFile(p.w, block.data(), size, &n, nullptr);) filled += n;
  ASSERT_GT(filled, 0u);
  DWORD n = 1;
  ASSERT_TRUE(::WriteFile(p.w, "x", 1, &n, nullptr));
  ASSERT_EQ(n, 0u) << "a write to the full pipe in no-wait mode takes a byte";
  TextRec t = Stream(H(p.w));
  std::string s = Pattern(0, 3 * 128);
  std::string drained;
  std::thread helper = Later([&] {
    while (drained.size() < filled + s.size()) {
      char buf[4096];
      DWORD got = 0;
      if (!::ReadFile(p.r, buf, sizeof buf, &got, nullptr)) break;
      drained.append(buf, got);
    }
  });
  WriteChars(t, s.data(), s.size());
  p.CloseWrite();  // the reader ends, whatever went in
  helper.join();
  EXPECT_EQ(InOutRes, 0);
  ASSERT_EQ(drained.size(), filled + s.size());
  EXPECT_EQ(drained.substr(filled), s);
}

// ---------------------------------------------------------------------------
// The run-time error report and Halt (ReportDeathTests.h): a death test
// child is a new process on Windows, so its standard output is a file of a
// name both sides know; the parent reads it afterwards.

// The file the child writes its standard output to.
struct Captured {
  std::wstring path;
  explicit Captured(const std::string& tag) {
    path = TempName(L"kelvara_report_");
    path.resize(path.size() - std::to_wstring(::GetCurrentProcessId()).size());  // the same name in the child
    path += std::wstring(tag.begin(), tag.end());
    ::DeleteFileW(path.c_str());
  }
  ~Captured() { ::DeleteFileW(path.c_str()); }
  // In the child: standard output to the file, and Output opens on it afresh.
  void Redirect() const {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ::SetStdHandle(STD_OUTPUT_HANDLE, f);
    Output = TextRec{.Standard = 1};
  }
  std::string Text() const {
    OwnedHandle f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    if (f.h == INVALID_HANDLE_VALUE) return "<no file>";
    return FileText(f.h);
  }
};

}  // namespace

#include "HandleStreamTests.h"
#include "ReportDeathTests.h"
