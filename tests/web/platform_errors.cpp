// The run-time's POSIX part as a web page has it (PosixWeb.cpp), run under
// node on the real file system: failed console reads and writes give
// Linux's error numbers, not emscripten's, and a report's place is 0.
// Prints one line a case and "N passed, N failed"; exits 1 on a failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Exceptions.h"
#include "Platform.h"

namespace {

void SomeCode() {}

struct Case {
  const char* what;
  int got, want;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: platform_errors SCRATCH_FOLDER\n");
    return 2;
  }
  const std::string file = std::string(argv[1]) + "/read-only";
  int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (made < 0 || ::close(made) != 0) {
    std::fprintf(stderr, "platform_errors: cannot make %s\n", file.c_str());
    return 2;
  }
  const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY);
  const int readOnly = ::open(file.c_str(), O_RDONLY);
  const int closed = ::open(file.c_str(), O_RDONLY);
  ::close(closed);
  char buffer[16];
  static const char kByte[] = "x";
  const Case cases[] = {
      {"a read of a folder: EISDIR", ConsoleRead(folder, buffer, sizeof buffer).Error, 21},
      {"a write on a descriptor open for reading: EBADF", ConsoleWrite(readOnly, kByte, 1).Error, 9},
      {"a read of a closed descriptor: EBADF", ConsoleRead(closed, buffer, sizeof buffer).Error, 9},
      {"a write on a closed descriptor: EBADF", ConsoleWrite(closed, kByte, 1).Error, 9},
      {"a read of the file: no failure", ConsoleRead(readOnly, buffer, sizeof buffer).Error, 0},
      {"a report's place", static_cast<int>(CodeOffset(reinterpret_cast<const void*>(&SomeCode))), 0},
  };
  int failed = 0;
  for (const Case& c : cases) {
    const bool ok = c.got == c.want;
    failed += !ok;
    std::printf("%s: %s: %d", ok ? "ok" : "FAIL", c.what, c.got);
    if (!ok) std::printf(", not %d", c.want);
    std::printf("\n");
  }
  std::printf("%d passed, %d failed\n", static_cast<int>(sizeof cases / sizeof cases[0]) - failed, failed);
  ::unlink(file.c_str());
  return failed ? 1 : 0;
}
