// trailstep.exe end to end on Windows: a Windows parent of ours starts the
// program with CreateProcessW and STARTF_USESTDHANDLES on the handles each
// case needs (anonymous pipes, a file, the NUL device, the wrong end of a
// pipe, an event, no handle at all), reads what it writes and holds its output, its
// report ("Runtime error NNN at XXXXXXXX" CR LF) and its exit code to what
// the Windows API itself answers for the same handles. Under wine, whose
// own standard handles are Unix descriptors, this is the only way to give
// the program Windows handles of every kind.
//
//   trailstep_parent PATH\trailstep.exe
//
// Every wait is bounded; each case prints "ok" or "FAIL" and a reason, and
// the last line counts them. The exit code is 0 when every case passed.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kLine = 51;     // "(" x "," y ")" CR LF
constexpr size_t kBuffer = 128;  // the streams' buffer
constexpr DWORD kTimeoutMs = 20000;
// The first 20,000 lines of the Linux program (build/bin/trailstep), FNV-1a 64.
constexpr size_t kHashedLines = 20000;
constexpr uint64_t kFirstLinesHash = 0x7401dfa57d9e30acULL;

std::wstring gProgram;
int gPassed = 0, gFailed = 0;

void Check(bool ok, const std::string& what) {
  if (ok) {
    ++gPassed;
    std::printf("ok   %s\n", what.c_str());
  } else {
    ++gFailed;
    std::printf("FAIL %s\n", what.c_str());
  }
  std::fflush(stdout);
}

std::string Show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 32 || c >= 127) out += "<" + std::to_string(c) + ">";
    else out += static_cast<char>(c);
  }
  return out;
}

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string Line(const char* x) { return std::string("(") + x + ", 0.00000000000000E+0000)\r\n"; }

// --- handles ----------------------------------------------------------------

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  ~Handle() { Close(); }
  void Close() {
    if (h) ::CloseHandle(h);
    h = nullptr;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// An anonymous pipe; neither end is inheritable (a child gets a copy).
struct Pipe {
  Handle r, w;
  explicit Pipe(DWORD size = 0) {
    HANDLE a = nullptr, b = nullptr;
    if (!::CreatePipe(&a, &b, nullptr, size)) {
      std::printf("CreatePipe failed: %lu\n", ::GetLastError());
      std::exit(2);
    }
    r.h = a;
    w.h = b;
  }
};

// An inheritable copy of h for the child (h itself may be NULL or
// INVALID_HANDLE_VALUE: passed on as it is).
HANDLE Inheritable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return h;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    std::printf("DuplicateHandle failed: %lu\n", ::GetLastError());
    std::exit(2);
  }
  return copy;
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t dir[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH, dir);
  std::wstring path(dir, n);
  path += name;
  path += std::to_wstring(::GetCurrentProcessId());
  return path;
}

// --- the child --------------------------------------------------------------

struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;
  ~Child() {
    if (!started) return;
    if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(pi.hProcess, 1);
      ::WaitForSingleObject(pi.hProcess, kTimeoutMs);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  // The exit code, or -1 when the program has not ended in time.
  long Wait(DWORD ms = kTimeoutMs) {
    if (::WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<long>(code);
  }
  bool Running() { return ::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
};

// Starts trailstep.exe with these standard input and output handles (its
// standard error is NUL); the parent's copies stay its own.
void Start(Child& c, HANDLE in, HANDLE out) {
  Handle nul(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = Inheritable(in);
  si.hStdOutput = Inheritable(out);
  si.hStdError = Inheritable(nul.h);
  std::wstring cmd = L"\"" + gProgram + L"\"";
  BOOL ok = ::CreateProcessW(gProgram.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &c.pi);
  DWORD error = ::GetLastError();
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  if (!ok) {
    std::printf("CreateProcessW failed: %lu\n", error);
    std::exit(2);
  }
  c.started = true;
}

// Reads from a pipe until `want` bytes have come, the writer has gone, or
// the time is up; never blocks past the deadline.
std::string ReadPipe(HANDLE r, size_t want, DWORD ms = kTimeoutMs) {
  std::string data;
  ULONGLONG deadline = ::GetTickCount64() + ms;
  char buf[65536];
  while (data.size() < want) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr)) break;  // the writer has gone
    if (avail == 0) {
      if (::GetTickCount64() > deadline) break;
      ::Sleep(1);
      continue;
    }
    DWORD take = static_cast<DWORD>(std::min<size_t>({sizeof buf, avail, want - data.size()}));
    DWORD got = 0;
    if (!::ReadFile(r, buf, take, &got, nullptr) || got == 0) break;
    data.append(buf, got);
  }
  return data;
}

// What arrives within ms once nothing more is expected.
std::string ReadQuiet(HANDLE r, DWORD ms) {
  std::string data;
  ULONGLONG end = ::GetTickCount64() + ms;
  char buf[4096];
  while (::GetTickCount64() < end) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr)) break;
    if (avail == 0) {
      ::Sleep(5);
      continue;
    }
    DWORD got = 0;
    if (!::ReadFile(r, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) break;
    data.append(buf, got);
  }
  return data;
}

// Everything until the writer has gone.
std::string ReadToEnd(HANDLE r) { return ReadPipe(r, SIZE_MAX); }

// --- what the API answers -----------------------------------------------------

// The error a write to a pipe whose reader has gone fails with.
DWORD ClosedPipeWriteError() {
  Pipe p;
  p.r.Close();
  DWORD n = 0;
  char byte = 'x';
  if (::WriteFile(p.w.h, &byte, 1, &n, nullptr)) return 0;
  return ::GetLastError();
}

// The error a write fails with when the reader goes away while it waits for
// room in a full pipe (wine: ERROR_BROKEN_PIPE, not ERROR_NO_DATA).
DWORD PendingWriteError() {
  Pipe p(4096);
  struct Writer {
    HANDLE w;
    DWORD error = 0;
    static DWORD WINAPI Run(void* self) {
      auto* me = static_cast<Writer*>(self);
      static char block[1 << 20];
      DWORD n = 0;
      me->error = ::WriteFile(me->w, block, sizeof block, &n, nullptr) ? 0 : ::GetLastError();
      return 0;
    }
  } writer{p.w.h};
  HANDLE thread = ::CreateThread(nullptr, 0, Writer::Run, &writer, 0, nullptr);
  ::Sleep(200);  // the write has filled the pipe and waits
  p.r.Close();
  ::WaitForSingleObject(thread, kTimeoutMs);
  ::CloseHandle(thread);
  return writer.error;
}

// The error a write to h fails with (0 when it does not fail).
DWORD WriteError(HANDLE h) {
  DWORD n = 0;
  char byte = 'x';
  if (::WriteFile(h, &byte, 1, &n, nullptr)) return 0;
  return ::GetLastError();
}

// --- the report -------------------------------------------------------------

// "Runtime error NNN at XXXXXXXX\r\n" exactly: its number and address.
bool ParseReport(const std::string& text, int& code, std::string& address) {
  const std::string head = "Runtime error ";
  if (text.size() != head.size() + 3 + 4 + 8 + 2 || text.compare(0, head.size(), head) != 0) return false;
  std::string num = text.substr(head.size(), 3);
  if (text.compare(head.size() + 3, 4, " at ") != 0 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
  address = text.substr(head.size() + 7, 8);
  for (char c : address)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  char expected[8];
  code = std::atoi(num.c_str());
  std::snprintf(expected, sizeof expected, "%3d", code);
  return num == expected;
}

// --- cases ------------------------------------------------------------------

std::string gReference;  // the first kHashedLines lines, from the pipe run

// What the API answers for a write whose reader has gone: a write after it
// went, or one that was waiting for room when it went. The program ends
// with one of the two, by how far it was when the pipe closed.
DWORD gClosedError = 0, gPendingError = 0;
bool ClosedPipeCode(long code) {
  return code == static_cast<long>(gClosedError & 0xFF) || code == static_cast<long>(gPendingError & 0xFF);
}


// Free-running into a pipe (input: a pipe whose writer has gone, so the
// first read fails with ERROR_BROKEN_PIPE: the end of the input): the first
// 20,000 lines are the Linux program's; then the parent closes its end and
// the program ends with the error of a write to a closed pipe.
void FreeRunningIntoAPipe() {
  Pipe in, out;
  in.w.Close();
  Child c;
  Start(c, in.r.h, out.w.h);
  out.w.Close();
  std::string data = ReadPipe(out.r.h, kHashedLines * kLine);
  Check(data.size() == kHashedLines * kLine,
        "pipe: " + std::to_string(data.size() / kLine) + " lines arrive free-running");
  Check(Fnv1a(data) == kFirstLinesHash, "pipe: the first 20,000 lines are the Linux program's (FNV-1a 64)");
  const std::pair<size_t, const char*> kTable[] = {{1, " 1.10000000000000E+0000"},
                                                   {52, " 6.19999999999999E+0000"},
                                                   {991, " 1.00099999999999E+0002"}};
  for (auto [step, x] : kTable) {
    bool ok = data.size() >= step * kLine && data.compare((step - 1) * kLine, kLine, Line(x)) == 0;
    Check(ok, "pipe: line " + std::to_string(step) + " reads" + x);
  }
  gReference = data;
  out.r.Close();
  long code = c.Wait();
  Check(ClosedPipeCode(code), "pipe closed while running: exit code " + std::to_string(code));
}

// The reader takes N bytes, then closes the pipe: what it read is the
// start of the output, and the exit code is the closed pipe's error.
void PipeClosedAfter(size_t n) {
  Pipe in, out;
  in.w.Close();
  Child c;
  Start(c, in.r.h, out.w.h);
  out.w.Close();
  std::string data = ReadPipe(out.r.h, n);
  out.r.Close();
  std::string label = "pipe closed after " + std::to_string(n) + (n == 1 ? " byte: " : " bytes: ");
  Check(data.size() == n && gReference.compare(0, n, data) == 0, label + "the bytes read are the output's first");
  long code = c.Wait();
  Check(ClosedPipeCode(code), label + "exit code " + std::to_string(code));
}

// Output to a file: whole 128-byte blocks only, the same bytes as the pipe's.
void FreeRunningIntoAFile() {
  std::wstring path = TempPath(L"trailstep_out_");
  Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  Check(::GetFileType(in.h) == FILE_TYPE_CHAR, "file: the input NUL is a character device");
  Child c;
  Start(c, in.h, file.h);
  LARGE_INTEGER size{};
  ULONGLONG deadline = ::GetTickCount64() + kTimeoutMs;
  while (::GetFileSizeEx(file.h, &size) && static_cast<size_t>(size.QuadPart) < gReference.size() &&
         ::GetTickCount64() < deadline)
    ::Sleep(2);
  ::TerminateProcess(c.pi.hProcess, 1);
  c.Wait();
  ::GetFileSizeEx(file.h, &size);
  Check(size.QuadPart >= static_cast<LONGLONG>(gReference.size()) && size.QuadPart % kBuffer == 0,
        "file: " + std::to_string(size.QuadPart) + " bytes, in whole blocks of 128");
  std::string data(gReference.size(), '\0');
  DWORD got = 0;
  LARGE_INTEGER zero{};
  ::SetFilePointerEx(file.h, zero, nullptr, FILE_BEGIN);
  bool read = ::ReadFile(file.h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr) && got == data.size();
  Check(read && data == gReference, "file: the same bytes as the pipe's");
}

// Lines fed through an input pipe kept open: one step per line, output in
// whole blocks; once the input ends the program runs free.
void LinesThroughAnInputPipe() {
  Pipe in, out;
  Child c;
  Start(c, in.r.h, out.w.h);
  in.r.Close();
  out.w.Close();
  DWORD n = 0;
  const char typed[] = "one\r\ntwo\n";  // two lines: three steps, 153 bytes, one block out
  ::WriteFile(in.w.h, typed, sizeof typed - 1, &n, nullptr);
  std::string data = ReadPipe(out.r.h, kBuffer);
  data += ReadQuiet(out.r.h, 300);
  Check(data.size() == kBuffer && gReference.compare(0, kBuffer, data) == 0,
        "input pipe: two lines give three steps, of which the first full block arrives (" +
            std::to_string(data.size()) + " bytes)");
  Check(c.Running(), "input pipe: the program waits for the next line");
  const char more[] = "3\n4\n5\n6\n7\n";  // eight steps: 408 bytes, three blocks
  ::WriteFile(in.w.h, more, sizeof more - 1, &n, nullptr);
  data += ReadPipe(out.r.h, 3 * kBuffer - data.size());
  data += ReadQuiet(out.r.h, 300);
  Check(data.size() == 3 * kBuffer && gReference.compare(0, data.size(), data) == 0,
        "input pipe: five lines more, " + std::to_string(data.size()) + " bytes in all");
  in.w.Close();  // the writer goes: the next read fails with ERROR_BROKEN_PIPE, the end of the input
  std::string rest = ReadPipe(out.r.h, 1000 * kLine);
  data += rest;
  Check(data.size() >= 1000 * kLine && gReference.compare(0, data.size(), data) == 0,
        "input pipe: once its writer has gone the program runs free");
  out.r.Close();
  c.Wait();
}

// A pipe in no-wait mode (the mode belongs to the pipe's end, which the
// child shares): a read of an empty one fails with ERROR_NO_DATA, a write to
// a full one takes nothing. The program waits instead, as on a pipe in wait
// mode.
void SetNoWait(HANDLE h) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
    std::printf("SetNamedPipeHandleState failed: %lu\n", ::GetLastError());
    std::exit(2);
  }
}

// The output in no-wait mode and a reader that pauses until the pipe is
// full, takes a little and pauses again: every byte arrives, in order, and
// the program goes on.
void NoWaitOutputAndAReaderThatPauses() {
  constexpr DWORD kPipe = 4096;
  Pipe in, out(kPipe);
  in.w.Close();
  SetNoWait(out.w.h);
  Child c;
  Start(c, in.r.h, out.w.h);
  out.w.Close();
  std::string data;
  for (int pause = 0; pause < 4; ++pause) {
    DWORD avail = 0;
    ULONGLONG deadline = ::GetTickCount64() + kTimeoutMs;
    while (::PeekNamedPipe(out.r.h, nullptr, 0, nullptr, &avail, nullptr) && avail + kBuffer < kPipe &&
           ::GetTickCount64() < deadline)
      ::Sleep(1);
    ::Sleep(100);  // time for a program that would not wait to give up
    data += ReadPipe(out.r.h, 1500);
  }
  data += ReadPipe(out.r.h, gReference.size() - data.size());
  Check(data == gReference, "no-wait output: a reader that pauses gets " + std::to_string(data.size() / kLine) +
                                " lines, the Linux program's");
  Check(c.Running(), "no-wait output: the program goes on");
  out.r.Close();
  long code = c.Wait();
  Check(ClosedPipeCode(code), "no-wait output: the pipe closed, exit code " + std::to_string(code));
}

// The input in no-wait mode, lines given one after another: one step each,
// the program waiting between them; then the writer goes and it runs free.
void NoWaitInput() {
  Pipe in, out;
  SetNoWait(in.r.h);
  Child c;
  Start(c, in.r.h, out.w.h);
  in.r.Close();
  out.w.Close();
  std::string data = ReadQuiet(out.r.h, 300);
  Check(data.empty() && c.Running(), "no-wait input: the program waits for the first line (" +
                                         std::to_string(data.size()) + " bytes out)");
  DWORD n = 0;
  for (const char* line : {"one\r\n", "two\n"}) {
    ::WriteFile(in.w.h, line, static_cast<DWORD>(std::strlen(line)), &n, nullptr);
    ::Sleep(100);
  }
  data += ReadPipe(out.r.h, kBuffer);
  data += ReadQuiet(out.r.h, 300);
  Check(data.size() == kBuffer && gReference.compare(0, kBuffer, data) == 0 && c.Running(),
        "no-wait input: two lines give three steps, of which the first full block arrives (" +
            std::to_string(data.size()) + " bytes)");
  in.w.Close();
  data += ReadPipe(out.r.h, 1000 * kLine);
  Check(data.size() >= 1000 * kLine && gReference.compare(0, data.size(), data) == 0,
        "no-wait input: once its writer has gone the program runs free");
  out.r.Close();
  c.Wait();
}

// No standard output, or one of no known kind: 105, and no report to see.
void NoOutputHandle() {
  for (HANDLE out : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
    std::string label = out ? "standard output INVALID_HANDLE_VALUE: " : "standard output NULL: ";
    Pipe in;
    in.w.Close();  // the input ends at once: the check after the first read reports
    Child c;
    Start(c, in.r.h, out);
    long code = c.Wait();
    Check(code == 105, label + "exit code " + std::to_string(code));
  }
}

// No standard input: the first line, then the report of 104, exit code 104;
// the address the same whichever way the handle is missing.
void NoInputHandle() {
  std::vector<std::string> addresses;
  for (HANDLE in : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
    std::string label = in ? "standard input INVALID_HANDLE_VALUE: " : "standard input NULL: ";
    Pipe out;
    Child c;
    Start(c, in, out.w.h);
    out.w.Close();
    std::string data = ReadToEnd(out.r.h);
    long code = c.Wait();
    Check(code == 104, label + "exit code " + std::to_string(code));
    Check(data.compare(0, kLine, gReference, 0, kLine) == 0, label + "the first line comes before the report");
    int reported = 0;
    std::string address;
    std::string report = data.size() > kLine ? data.substr(kLine) : "";
    Check(ParseReport(report, reported, address) && reported == 104,
          label + "the report reads " + Show(report));
    addresses.push_back(address);
  }
  Check(addresses[0] == addresses[1] && addresses[1] == addresses[2] && addresses[0] != "00000000",
        "no standard input: the report's address is the same every run (" + addresses[0] + ")");
}

// A handle that is no file (an event): GetFileType calls it
// FILE_TYPE_UNKNOWN, and the stream cannot open on it: 105 for the output;
// for the input the first line, the report of 104 and 104.
void HandlesOfUnknownType() {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Check(::GetFileType(event.h) == FILE_TYPE_UNKNOWN, "an event handle is of type FILE_TYPE_UNKNOWN");
  {
    Pipe in;
    in.w.Close();
    Child c;
    Start(c, in.r.h, event.h);
    long code = c.Wait();
    Check(code == 105, "standard output an event handle: exit code " + std::to_string(code));
  }
  Pipe out;
  Child c;
  Start(c, event.h, out.w.h);
  out.w.Close();
  std::string data = ReadToEnd(out.r.h);
  long code = c.Wait();
  int reported = 0;
  std::string address;
  std::string report = data.size() > kLine ? data.substr(kLine) : "";
  Check(code == 104 && data.compare(0, kLine, gReference, 0, kLine) == 0 && ParseReport(report, reported, address) &&
            reported == 104,
        "standard input an event handle: exit code " + std::to_string(code) + ", the first line, then " + Show(report));
}

// An input handle that cannot be read (a pipe's write end): the first line,
// the report with the error ReadFile gives on it, and that as exit code.
void InputThatCannotBeRead() {
  Pipe in, out;
  DWORD n = 0;
  char buf[1];
  DWORD api = ::ReadFile(in.w.h, buf, 1, &n, nullptr) ? 0 : ::GetLastError();
  Child c;
  Start(c, in.w.h, out.w.h);
  out.w.Close();
  std::string data = ReadToEnd(out.r.h);
  long code = c.Wait();
  std::string label = "standard input the write end of a pipe (ReadFile fails with " + std::to_string(api) + "): ";
  Check(api != 0 && code == static_cast<long>(api & 0xFF), label + "exit code " + std::to_string(code));
  int reported = 0;
  std::string address;
  std::string report = data.size() > kLine ? data.substr(kLine) : "";
  Check(data.compare(0, kLine, gReference, 0, kLine) == 0 && ParseReport(report, reported, address) &&
            reported == static_cast<int>(api & 0xFF),
        label + "the first line, then " + Show(report));
}

// An output handle that cannot be written (a pipe's read end): the exit
// code is the error WriteFile gives on it.
void OutputThatCannotBeWritten() {
  Pipe in, out;
  DWORD api = WriteError(out.r.h);
  Child c;
  Start(c, in.r.h, out.r.h);
  in.r.Close();
  in.w.Close();
  long code = c.Wait();
  Check(api != 0 && code == static_cast<long>(api & 0xFF),
        "standard output the read end of a pipe (WriteFile fails with " + std::to_string(api) + "): exit code " +
            std::to_string(code));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: trailstep_parent PATH\\trailstep.exe\n");
    return 2;
  }
  gProgram = argv[1];
  // A Unix path (CTest's, under wine) names the file on drive Z:, wine's /.
  if (!gProgram.empty() && gProgram[0] == L'/') gProgram = L"Z:" + gProgram;
  for (wchar_t& ch : gProgram)
    if (ch == L'/') ch = L'\\';

  gClosedError = ClosedPipeWriteError();
  gPendingError = PendingWriteError();
  Check(gClosedError == ERROR_NO_DATA, "a write to a pipe whose reader has gone fails with " +
                                           std::to_string(gClosedError) + " (ERROR_NO_DATA 232)");
  Check(gPendingError != 0, "a write waiting when the reader goes fails with " + std::to_string(gPendingError) +
                                " (ERROR_NO_DATA 232 or ERROR_BROKEN_PIPE 109)");
  FreeRunningIntoAPipe();
  if (gReference.size() != kHashedLines * kLine) {
    std::printf("no reference output: the remaining cases are not run\n");
    ++gFailed;
  } else {
    for (size_t n : {size_t{1000}, size_t{1}, size_t{128}, size_t{4096}, size_t{100000}}) PipeClosedAfter(n);
    FreeRunningIntoAFile();
    LinesThroughAnInputPipe();
    NoWaitOutputAndAReaderThatPauses();
    NoWaitInput();
    NoOutputHandle();
    NoInputHandle();
    HandlesOfUnknownType();
    InputThatCannotBeRead();
    OutputThatCannotBeWritten();
  }
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
