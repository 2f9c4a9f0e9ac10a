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
  DWORD got = 0;
  if (::ReadFile(Win32Handle(h), buffer, Count(n), &got, nullptr)) {
    if (got == 0) return {.Ended = true};
    return {.Bytes = got};
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE) return {.Ended = true};  // the writer has closed its end
  return {.Error = static_cast<int>(error)};
}

ConsoleIo ConsoleWrite(ConsoleHandle h, const void* bytes, size_t n) {
  DWORD written = 0;
  if (::WriteFile(Win32Handle(h), bytes, Count(n), &written, nullptr)) return {.Bytes = written};
  return {.Error = static_cast<int>(::GetLastError())};
}

void PrepareOutput() {}

void OpenClosedStandardHandles() {}

const void* ImageBase() { return &__ImageBase; }
