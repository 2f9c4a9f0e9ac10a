// The console streams on Win32's real handles (under wine in the cross
// build): what only Win32 has here (no handle at all, kinds of handles,
// GetStdHandle, the NUL device), then the cases of every platform on
// anonymous pipes and files (HandleStreamTests.h: a reader that goes away is
// ERROR_NO_DATA, handles the wrong way round ERROR_ACCESS_DENIED) and the
// run-time error report in death tests (ReportDeathTests.h). The streams'
// shared logic is test_TextIO.cpp's.
#include "ImageTesting.h"
#include "TextScripts.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>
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
struct TempFile {
  HANDLE h = TempFileHandle();
  TempFile() = default;
  ~TempFile() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool Ok() const { return h != INVALID_HANDLE_VALUE; }
  ConsoleHandle Handle() const { return H(h); }
  void Rewind() const {
    LARGE_INTEGER zero{};
    ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
  }
  long long Size() const { return FileSize(h); }
  std::string Text() const { return FileText(h); }
};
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
  TextRec t = Stream(H(nul.h));
  t.Write = RecordedWrite;
  WriteChars(t, "hello", 5);
  EXPECT_EQ(gWrite.calls, 0);
  WriteLn(t);
  EXPECT_TRUE(t.CharDevice);
  ASSERT_EQ(gWrite.calls, 1);
  EXPECT_EQ(Show(Written()), "hello\\r\\n");
  EXPECT_EQ(InOutRes, 0);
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
