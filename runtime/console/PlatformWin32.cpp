// The operating system's part of the run-time on Windows: Win32 handles.
#include "Platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;  // the image's load address (the linker's)

namespace {

HANDLE Win32Handle(ConsoleHandle h) { return reinterpret_cast<HANDLE>(h); }

// Reads and writes are at most a buffer long; larger requests are cut to
// what one call can take.
DWORD Count(size_t n) { return n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n); }

// A pipe in no-wait mode (PIPE_NOWAIT, set by whoever shares it) answers
// "nothing now" at once: a read fails with ERROR_NO_DATA, a write succeeds
// taking no byte. It offers nothing to wait on, so the call is made again
// after a pause, which doubles from 1 ms to at most 16 ms.
bool NoWait(HANDLE h) {
  DWORD state = 0;
  return ::GetNamedPipeHandleState(h, &state, nullptr, nullptr, nullptr, nullptr, 0) && (state & PIPE_NOWAIT) != 0;
}
void Pause(DWORD& ms) {
  ::Sleep(ms);
  if (ms < 16) ms *= 2;
}

}  // namespace

ConsoleHandle StandardHandle(int which) {
  return reinterpret_cast<ConsoleHandle>(::GetStdHandle(which == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
}

HandleKind ConsoleKind(ConsoleHandle h) {
  HANDLE handle = Win32Handle(h);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return HandleKind::Unusable;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_UNKNOWN:
      return HandleKind::Unusable;
    case FILE_TYPE_CHAR:
      return HandleKind::CharDevice;
    default:  // FILE_TYPE_DISK, FILE_TYPE_PIPE
      return HandleKind::Other;
  }
}

ConsoleIo ConsoleRead(ConsoleHandle h, void* buffer, size_t n) {
  HANDLE handle = Win32Handle(h);
  for (DWORD pause = 1;; Pause(pause)) {
    DWORD got = 0;
    if (::ReadFile(handle, buffer, Count(n), &got, nullptr)) {
      if (got == 0) return {.Ended = true};
      return {.Bytes = got};
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return {.Ended = true};  // the writer has closed its end
    if (error != ERROR_NO_DATA || !NoWait(handle)) return {.Error = static_cast<int>(error)};
  }
}

ConsoleIo ConsoleWrite(ConsoleHandle h, const void* bytes, size_t n) {
  HANDLE handle = Win32Handle(h);
  for (DWORD pause = 1;; Pause(pause)) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, Count(n), &written, nullptr)) return {.Error = static_cast<int>(::GetLastError())};
    if (written > 0 || n == 0 || !NoWait(handle)) return {.Bytes = written};
  }
}

void PrepareOutput() {}

void OpenClosedStandardHandles() {}

const void* ImageBase() { return &__ImageBase; }
