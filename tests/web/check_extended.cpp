// Does the operations of FILE again (written by the x87, see tests/runtime/extended/extended_records.cpp) with this
// build's arithmetic and compares every field; exit 1 and the first differences when any differs, or when the file
// holds other than the records its header counts.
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
  uint64_t count = 0;
  if (!records::ReadHeader(count, f) || count == 0) {
    std::printf("%s: no records file, or no records in it\n", argv[1]);
    return 1;
  }
  uint64_t read = 0, differ = 0;
  records::Record want;
  for (; read < count && records::Read(want, f); ++read) {
    records::Record got = records::Again(want);
    if (got == want) continue;
    if (differ++ < 5)
      std::printf("  the x87: %s\n  here:    %s\n", records::Describe(want).c_str(), records::Describe(got).c_str());
  }
  const bool more = std::fgetc(f) != EOF;
  std::fclose(f);
  const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  if (read < count) {
    std::printf("%s: %llu whole records of the %llu its header counts\n", argv[1], n(read), n(count));
    return 1;
  }
  if (more) {
    std::printf("%s: bytes after its %llu records\n", argv[1], n(count));
    return 1;
  }
  std::printf("%llu operations, %llu differ from the x87's\n", n(count), n(differ));
  return differ == 0 ? 0 : 1;
}
