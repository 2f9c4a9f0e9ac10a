// Console text streams on the standard handles, the I/O result and the
// run-time error report.
// Each stream has a 128-byte buffer and opens on its handle at first use.
// Output writes CR LF; a character device gets every line at its break, a
// file or pipe only when the buffer is full and at an orderly end. Input
// reads a line up to LF (CR LF too, a lone CR is skipped); a byte 26 or the
// end of the data ends the input for good, and the handle is not read again.
// A failure never interrupts the call: it lands in InOutRes, and IOCheck at
// the places the program chooses turns it into the run-time error report.
// This is the same on every system; the handles and the single reads and
// writes are the operating system's part (Platform.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform.h"

inline constexpr size_t kTextBufSize = 128;
inline constexpr char kEofChar = 26;

struct TextRec {
  enum class Mode { Closed, Input, Output };
  ConsoleHandle Handle = -1;  // the handle the stream reads or writes
  int Standard = -1;          // 0 or 1: opens on that standard handle, looked up then, into Handle
  Mode mode = Mode::Closed;
  bool CharDevice = false;
  size_t Pos = 0, End = 0;  // Input: unread bytes are Buffer[Pos, End); Output: Buffer[0, End)
  // The platform's part (Platform.h) unless replaced: ConsoleKind, ConsoleRead, ConsoleWrite.
  ConsoleKindFn Kind = nullptr;
  ConsoleReadFn Read = nullptr;
  ConsoleWriteFn Write = nullptr;
  char Buffer[kTextBufSize] = {};
};

extern TextRec Input;   // on the standard input (handle 0 on POSIX)
extern TextRec Output;  // on the standard output (handle 1 on POSIX)

// The I/O result: 0, or the number of the last failure not yet checked:
// 104 (input cannot be opened), 105 (output cannot be opened), or the low
// 8 bits of the operating system's error code (errno; GetLastError()); 100
// for a failed read and 101 for a failed write where those bits are 0 (or
// a write took nothing), so that a failure never reads as 0.
extern int InOutRes;

// Appends n bytes to an output stream, writing out each full buffer.
void WriteChars(TextRec& t, const char* s, size_t n);
// Appends CR LF; a character device is written out at once.
void WriteLn(TextRec& t);
// Writes out whatever the buffer holds.
void Flush(TextRec& t);
// Consumes one line of an input stream and discards it.
void ReadLn(TextRec& t);

// Ends the program through the run-time error report when InOutRes is not
// zero; the report names the address of the call.
void IOCheck();

// Writes the bytes straight to the standard output handle, past Output and
// its buffer: all of them, unless a write fails or takes nothing (the rest
// is then dropped). A failure raises no signal and is not reported: this is
// for the reports that are the last thing a program does.
void WriteStandardOutput(const char* text, size_t n);

// The run-time error report: pending output written, "Runtime error NNN at
// XXXXXXXX" and CR LF straight to the standard output in one write, then
// Halt(code). The address is an offset into the executable (CodeOffset),
// stable from run to run of one build.
[[noreturn]] void RunError(int code, const void* address);

// Orderly end: buffered output written, static state released, exit code.
[[noreturn]] void Halt(int code);
