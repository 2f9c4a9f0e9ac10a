// The floor for trailstep.exe's output under wine (bench/trailstep_wine_throughput.sh):
// a bare Win32 program that writes 128-byte blocks, the size of trailstep's
// output buffer, to its standard output with WriteFile until a write fails
// or COUNT blocks are out. With --read it first reads each block from its
// standard input with ReadFile, as dd does (bench/trailstep_throughput.sh's
// floor on Linux is dd bs=128 if=/dev/zero): two calls a block.
//
//   win32_blocks [--read] [COUNT]
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  bool read = argc > 1 && std::strcmp(argv[1], "--read") == 0;
  int at = read ? 2 : 1;
  unsigned long long count = argc > at ? std::strtoull(argv[at], nullptr, 10) : ~0ULL;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  static char block[128];
  for (unsigned long long i = 0; i < count; ++i) {
    DWORD n = 0;
    if (read && (!::ReadFile(in, block, sizeof block, &n, nullptr) || n != sizeof block)) return 1;
    if (!::WriteFile(out, block, sizeof block, &n, nullptr)) return static_cast<int>(::GetLastError() & 0xFF);
  }
  return 0;
}
