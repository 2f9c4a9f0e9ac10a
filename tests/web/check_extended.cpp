// Does the operations of FILE again (written by the x87, see
// tests/runtime/extended/extended_records.cpp) with this build's arithmetic and
// compares every field; exit 1 and the first differences when any differs.
//   node check_extended.js FILE
#include <cstdio>

#include "ExtendedRecords.h"

namespace {

void Show(const char* what, const records::Record& r) {
  std::printf("  %s: op %u, %04x:%016llx, %04x:%016llx -> %04x:%016llx flags %u, stored %016llx flags %u, round %u %lld\n",
              what, r.op, r.a.signExponent, static_cast<unsigned long long>(r.a.significand), r.b.signExponent,
              static_cast<unsigned long long>(r.b.significand), r.result.signExponent,
              static_cast<unsigned long long>(r.result.significand), r.flags,
              static_cast<unsigned long long>(r.stored), r.storedFlags, r.inRange, static_cast<long long>(r.rounded));
}

}  // namespace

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
    if (differ++ < 5) {
      Show("the x87", want);
      Show("here   ", got);
    }
  }
  std::fclose(f);
  std::printf("%ld operations, %ld differ from the x87's\n", count, differ);
  return count > 0 && differ == 0 ? 0 : 1;
}
