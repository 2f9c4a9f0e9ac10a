// The real format as it was first written (frexp, a floating-point
// estimate of the decimal exponent, up to three tries of an exact 128-bit
// product, the digits one by one), kept unchanged for the tests to hold the
// faster FormatReal to, byte for byte.
#include "RealFormatReference.h"

#include "RealFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Int128.h"

namespace {

constexpr uint64_t kPow10[20] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull,
                                 10000000000000000000ull};

UInt128 Pow10(int n) {  // n in 0..38
  return n <= 19 ? UInt128{kPow10[n]} : UInt128{kPow10[19]} * kPow10[n - 19];
}

// floor(m * 2^e * 10^q) exactly, when the product stays inside 128 bits;
// false when this value and power lie outside what 128 bits cover.
bool ScaledFloor(uint64_t m, int e, int q, uint64_t& out) {
  UInt128 x = m;
  if (q >= 0) {
    if (q > 22) return false;  // m < 2^53, 10^22 < 2^74
    x *= Pow10(q);
    if (e >= 64 || -e >= 128) return false;
    if (e > 0) {
      if ((x >> (128 - e)) != 0) return false;
      x <<= e;
    } else {
      x >>= -e;
    }
  } else {
    if (-q > 38 || e < 0 || e > 74) return false;  // m * 2^e < 2^127
    x <<= e;
    x /= Pow10(-q);
  }
  if (x >> 64) return false;
  out = static_cast<uint64_t>(x);
  return true;
}

// The first 18 significant digits, exactly rounded, and the decimal exponent
// of the first: the fast path is exact integer arithmetic; anything it does
// not cover goes through the C library, whose conversion is exact as well.
struct Digits {
  uint64_t f15;  // 10^14 <= f15 <= 10^15, before the carry is resolved
  int k;
};

Digits Round15(double a) {
  int e2;
  double fr = std::frexp(a, &e2);  // a = fr * 2^e2, 0.5 <= fr < 1
  uint64_t m = static_cast<uint64_t>(std::ldexp(fr, 53));
  int e = e2 - 53;
  // k = floor(log10 a), estimated from the binary exponent, then corrected.
  int k = static_cast<int>(std::floor((e2 - 1) * 0.30102999566398120));
  for (int tries = 0; tries < 3; ++tries) {
    uint64_t x;  // floor(a * 10^(18 - k)), wanted in [10^18, 10^19)
    if (!ScaledFloor(m, e, 18 - k, x)) break;
    if (x < kPow10[18]) { --k; continue; }
    if (x >= kPow10[19]) { ++k; continue; }
    // Rounding to 18 digits ties-to-even and then half up to 15 adds one to
    // the 15-digit prefix exactly when a * 10^(14 - k) has a fraction of at
    // least 0.4995, i.e. it is floor((x + 5005) / 10^4).
    return {(x + 5005) / 10000, k};
  }
  // General path: 18 digits from the library, then the half-up stage.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.17e", a);
  uint64_t d18 = 0;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d18 = d18 * 10 + static_cast<uint64_t>(*p - '0');
  k = std::atoi(p + 1);
  return {d18 / 1000 + (d18 % 1000 >= 500 ? 1 : 0), k};
}

void PutRight(const char* text, char* out) {
  size_t n = std::strlen(text);
  std::memset(out, ' ', kRealWidth - n);
  std::memcpy(out + kRealWidth - n, text, n);
}

}  // namespace

void ReferenceFormatReal(double v, char* out) {
  if (std::isnan(v)) return PutRight("Nan", out);
  if (std::isinf(v)) return PutRight(v > 0 ? "+Inf" : "-Inf", out);
  out[0] = std::signbit(v) ? '-' : ' ';
  double a = std::fabs(v);
  uint64_t f15 = 0;
  int k = 0;
  if (a != 0) {
    Digits d = Round15(a);
    f15 = d.f15;
    k = d.k;
    if (f15 == kPow10[15]) {  // the carry ran out of the first digit
      f15 = kPow10[14];
      ++k;
    }
  }
  char digits[15];
  for (int i = 14; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + f15 % 10);
    f15 /= 10;
  }
  out[1] = digits[0];
  out[2] = '.';
  std::memcpy(out + 3, digits + 1, 14);
  out[17] = 'E';
  out[18] = k < 0 ? '-' : '+';
  unsigned ak = static_cast<unsigned>(k < 0 ? -k : k);
  for (int i = 22; i >= 19; --i) {
    out[i] = static_cast<char>('0' + ak % 10);
    ak /= 10;
  }
}
