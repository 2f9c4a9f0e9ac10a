// The POSIX part's system in a web page: emscripten's descriptors, whose
// error numbers (WASI's) are handed on in Linux's numbering, so that a
// report and an exit code read as they do on Linux. WebAssembly code has
// no address in memory: reports show the place as 0.
#include <cerrno>

#include "Platform.h"
#include "PosixSystem.h"

namespace {

// Emscripten's number for each failure a console read or write can meet,
// beside Linux's.
struct ErrorNumber {
  int Here, Linux;
};
constexpr ErrorNumber kLinuxNumbers[] = {
    {EPERM, 1},      {ENOENT, 2},       {EINTR, 4},      {EIO, 5},      {ENXIO, 6},   {EBADF, 9},
    {EAGAIN, 11},    {ENOMEM, 12},      {EACCES, 13},    {EFAULT, 14},  {EBUSY, 16},  {ENODEV, 19},
    {ENOTDIR, 20},   {EISDIR, 21},      {EINVAL, 22},    {ENFILE, 23},  {EMFILE, 24}, {ENOTTY, 25},
    {EFBIG, 27},     {ENOSPC, 28},      {ESPIPE, 29},    {EROFS, 30},   {EPIPE, 32},  {ENOSYS, 38},
    {EOVERFLOW, 75}, {ECONNRESET, 104}, {ETIMEDOUT, 110}, {EDQUOT, 122},
};

}  // namespace

// Any number not in the table is told as EIO.
int ReportedError(int error) {
  for (const ErrorNumber& e : kLinuxNumbers)
    if (e.Here == error) return e.Linux;
  return 5;
}

const void* ImageBase() { return nullptr; }
