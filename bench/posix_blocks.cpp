// The floor for trailstep's output on Linux (bench/trailstep_throughput.sh):
// a bare program that writes 128-byte blocks, the size of trailstep's
// output buffer, to its standard output with write(2) until a write fails
// or COUNT blocks are out. One call a block, as trailstep makes; dd, the
// script's other floor, reads each block first.
//
//   posix_blocks [COUNT]
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : ~0ULL;
  static char block[128];
  for (unsigned long long i = 0; i < count; ++i)
    if (::write(1, block, sizeof block) != static_cast<ssize_t>(sizeof block)) return 1;
  return 0;
}
