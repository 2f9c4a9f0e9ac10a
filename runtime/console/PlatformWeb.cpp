// The operating system's part of the run-time in a web browser: the page is
// the console. Both standard handles are its character device; a write hands
// the bytes to the page's script, a read waits for the page's next input
// (PlatformWeb.js, which holds the JavaScript half).
#include "Platform.h"

extern "C" {
// The bytes written, or minus an error number.
int kelvara_console_write(const void* bytes, size_t n);
// The bytes read (at most n), 0 at the end of the input, or minus an error
// number. It may suspend the program until the page has input.
int kelvara_console_read(void* buffer, size_t n);
}

ConsoleHandle StandardHandle(int which) { return which; }

HandleKind ConsoleKind(ConsoleHandle h) {
  return h == 0 || h == 1 ? HandleKind::CharDevice : HandleKind::Unusable;
}

// The error numbers come from the script in Linux's numbering, so that a
// page reports what the Linux program reports (emscripten's own errno
// values are WASI's: its ENOSPC is 51, Linux's 28).
ConsoleIo ConsoleRead(ConsoleHandle h, void* buffer, size_t n) {
  if (h != 0) return {.Error = 9};  // EBADF
  int r = kelvara_console_read(buffer, n);
  if (r < 0) return {.Error = -r};
  if (r == 0) return {.Ended = true};
  return {.Bytes = static_cast<size_t>(r)};
}

ConsoleIo ConsoleWrite(ConsoleHandle h, const void* bytes, size_t n) {
  if (h != 1) return {.Error = 9};  // EBADF
  int r = kelvara_console_write(bytes, n);
  if (r < 0) return {.Error = -r};
  return {.Bytes = static_cast<size_t>(r)};
}

// Nothing ends a page's program by a signal.
void PrepareOutput() {}

// A page hands out no handles by number, so nothing opened later can take
// a standard handle's: there is nothing to open.
void OpenClosedStandardHandles() {}

// A page's code has no address in memory: every report shows the place as
// 0 (and the script makes __builtin_return_address 0, where emscripten
// would abort without its offset converter).
const void* ImageBase() { return nullptr; }
