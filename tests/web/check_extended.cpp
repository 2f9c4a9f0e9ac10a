// Does the operations of FILE again (written by the x87, see
// tests/runtime/extended/extended_records.cpp) with this build's arithmetic and
// compares every field; exit 1 and the first differences when any differs.
//   node check_extended.js FILE
#include <cstdio>

#include "ExtendedRecords.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check_extended FILE\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 2;
  }
  long count = 0, differ = 0;
  records::Record want;
  while (records::Read(want, f)) {
    ++count;
    records::Record got = records::Evaluate(want.op, FromBits(want.a), FromBits(want.b));
    if (got == want) continue;
    if (differ++ < 5)
      std::printf("  the x87: %s\n  here:    %s\n", records::Describe(want).c_str(), records::Describe(got).c_str());
  }
  std::fclose(f);
  std::printf("%ld operations, %ld differ from the x87's\n", count, differ);
  return count > 0 && differ == 0 ? 0 : 1;
}
