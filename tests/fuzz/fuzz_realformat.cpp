// The real format under arbitrary 64-bit patterns: always 23 columns,
// always the text of the exact model and the bytes of the first formatter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RealFormat.h"
#include "RealFormatReference.h"
#include "RealModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 8) return 0;
  uint64_t bits;
  std::memcpy(&bits, bytes, 8);
  double v = std::bit_cast<double>(bits);
  char out[kRealWidth + 1];
  out[kRealWidth] = '#';
  FormatReal(v, out);
  if (out[kRealWidth] != '#') std::abort();  // wrote past the columns
  static const Exact model;
  std::string want = model.Format(v);
  if (want.size() != kRealWidth || std::string(out, kRealWidth) != want) {
    std::fprintf(stderr, "%016llx: got \"%.23s\", want \"%s\"\n", static_cast<unsigned long long>(bits), out,
                 want.c_str());
    std::abort();
  }
  char first[kRealWidth];
  ReferenceFormatReal(v, first);
  if (std::memcmp(out, first, kRealWidth) != 0) {
    std::fprintf(stderr, "%016llx: got \"%.23s\", the first formatter \"%.23s\"\n",
                 static_cast<unsigned long long>(bits), out, first);
    std::abort();
  }
  return 0;
}
