// Writes COUNT random operations of each kind, as the x87 does them, to
// FILE (tests/support/ExtendedRecords.h); a machine without the x87 does
// them again and compares (scripts/cross-test.sh web, under node).
//   extended_records COUNT FILE
#include <cstdio>
#include <cstdlib>

#include "ExtendedRecords.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extended_records COUNT FILE\n");
    return 2;
  }
  const long count = static_cast<long>(std::atof(argv[1])) * records::kOps;
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) {
    std::perror(argv[2]);
    return 1;
  }
  records::WriteHeader(static_cast<uint64_t>(count), f);
  operands::Operands gen(20261226);
  for (long n = 0; n < count; ++n) records::Write(records::Next(gen, n), f);
  if (std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
