// What the run-time asks of the operating system: the standard handles and
// single reads and writes on them for the console text streams, and the
// address the program is loaded at for the failure reports. TextIO.cpp and
// Exceptions.cpp hold everything else, written once; the build picks one
// implementation: PlatformPosix.cpp over file descriptors, PlatformWin32.cpp
// over Win32 handles, PlatformWeb.cpp over a web page's script.
//
// The console calls are plain functions on plain values, so a stream can be
// given another platform part in their place (TextRec::Kind, Read, Write):
// the tests script reads and writes through that.
#pragma once

#include <cstddef>
#include <cstdint>

// A handle as a number: a file descriptor, or the value of a Win32 HANDLE.
using ConsoleHandle = intptr_t;

// What a stream makes of its handle when it opens.
enum class HandleKind {
  Unusable,    // none, not open, or of a kind no stream knows: 104 or 105
  CharDevice,  // a terminal or console (or the null device): output at every line break
  Other,       // a file or a pipe: output in whole buffers
};

// What one read or write did.
struct ConsoleIo {
  size_t Bytes = 0;  // moved by the call
  int Error = 0;     // 0, or the system's error number (errno; GetLastError())
  bool Ended = false;  // a read only: the input has ended, nothing more comes
};

using ConsoleKindFn = HandleKind (*)(ConsoleHandle);
using ConsoleReadFn = ConsoleIo (*)(ConsoleHandle, void* buffer, size_t n);
using ConsoleWriteFn = ConsoleIo (*)(ConsoleHandle, const void* bytes, size_t n);

// The standard input (0) or output (1), looked up when asked: the
// descriptor itself on POSIX and in a page; GetStdHandle's answer (maybe
// none) on Windows.
ConsoleHandle StandardHandle(int which);

// POSIX: Unusable when fstat fails, CharDevice for a character device.
// Windows: Unusable for no handle (NULL, INVALID_HANDLE_VALUE) and for
// GetFileType's FILE_TYPE_UNKNOWN, CharDevice for FILE_TYPE_CHAR.
// A page: both standard handles are its console, a character device.
HandleKind ConsoleKind(ConsoleHandle h);

// One read and one write both wait, as on a blocking handle, where the
// handle was left non-blocking (POSIX: O_NONBLOCK, EAGAIN; Windows: a pipe in
// no-wait mode) and can move nothing yet; POSIX retries a call that a signal
// interrupted.

// One read of up to n bytes (n > 0). Ended when it brings nothing (and on
// Windows when it fails with ERROR_BROKEN_PIPE: the writer has gone);
// otherwise a failure is Error.
ConsoleIo ConsoleRead(ConsoleHandle h, void* buffer, size_t n);

// One write of up to n bytes, which may take fewer; a failure is Error.
ConsoleIo ConsoleWrite(ConsoleHandle h, const void* bytes, size_t n);

// Before output: a reader that went away, or a file at its size limit, must
// surface as a failed write, not as a silent death by signal (POSIX:
// SIGPIPE and SIGXFSZ ignored; Windows and a page: nothing to do, the
// write fails).
void PrepareOutput();

// For a program that opens more than its standard handles: a standard
// input, output or error that is closed at start-up is opened on the null
// device, so that nothing opened later (a display connection) takes its
// number and a report meant for the console lands in it. POSIX: descriptors
// 0, 1 and 2. Windows and a page hand out no handle by number, so a
// missing standard handle can be taken by nothing: it is left missing, for
// the program to see that nobody reads its reports.
void OpenClosedStandardHandles();

// The executable's load address (GNU ld's __executable_start; __ImageBase of
// a Windows image): the origin of the addresses that reports show. Null
// where code has no address in memory (WebAssembly): every report then
// shows the place as 0.
const void* ImageBase();
