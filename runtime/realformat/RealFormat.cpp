#include "RealFormat.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BitCast.h"
#include "Int128.h"

namespace {

// 10^0 to 10^19, every power of ten a 64-bit word holds.
constexpr std::array<uint64_t, 20> kPow10 = [] {
  std::array<uint64_t, 20> t{};
  t[0] = 1;
  for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
  return t;
}();

UInt128 Pow10(int n) {  // n in 0..38
  return n <= 19 ? UInt128{kPow10[n]} : UInt128{kPow10[19]} * kPow10[n - 19];
}

// "00" to "99": the digits go out in pairs, a multiplication and a load a pair instead of a division a digit.
constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline void Put2(char* p, uint32_t n) { std::memcpy(p, kPairs.data() + 2 * n, 2); }

// The first 15 significant digits after both rounding stages, and the decimal exponent of the first.
struct Digits {
  uint64_t f15;  // 10^14 <= f15 <= 10^15, before the carry is resolved
  int k;
};

// Rounding to 18 digits ties-to-even and then half up to 15 adds one to the 15-digit prefix exactly when
// a * 10^(14 - k) has a fraction of at least 0.4995; with x = floor(a * 10^(18 - k)) that is floor((x + 5005) / 10^4).
inline Digits FromEighteen(uint64_t x, int k) { return {(x + 5005) / 10000, k}; }

// a = m * 2^e exactly (2^52 <= m < 2^53), and k0 = floor(log10 2^(e + 52)), so the decimal exponent of a is k0 or
// k0 + 1. Exact integer arithmetic wherever 128 bits hold the scaled value: false outside that.
bool IntegerDigits(uint64_t m, int e, int k0, Digits& out) {
  int q = 17 - k0;
  if (q >= 0) {
    // a * 10^q = m * 10^q * 2^e, below 2^127 for q <= 22; a * 10^q < 10^19.
    if (q > 22) return false;
    UInt128 p = q <= 19 ? UInt128{m} * kPow10[q] : UInt128{m * kPow10[q - 19]} * kPow10[19];
    int s = 0;  // fraction bits of p
    if (e >= 0)
      p <<= e;  // k0 <= 17 and a >= 2^52: e <= 7 and q <= 2
    else
      s = -e;  // at most 68, since a >= 2^-16
    uint64_t x17 = static_cast<uint64_t>(p >> s);  // floor(a * 10^(17 - k0)), at least 10^17
    if (x17 >= kPow10[18]) return out = FromEighteen(x17, k0 + 1), true;
    UInt128 fraction = p & ((UInt128{1} << s) - 1);
    return out = FromEighteen(10 * x17 + static_cast<uint64_t>((fraction * 10) >> s), k0), true;
  }
  // a >= 10^18, an integer: divide, where a fits in 127 bits.
  if (e > 74) return false;
  UInt128 n = UInt128{m} << e;
  UInt128 d = Pow10(-q);
  uint64_t x17 = static_cast<uint64_t>(n / d);
  if (x17 >= kPow10[18]) return out = FromEighteen(x17, k0 + 1), true;
  return out = FromEighteen(static_cast<uint64_t>(n / Pow10(-q - 1)), k0), true;
}

// Anything else (below 2^-16, from 2^127 up, subnormal): 18 digits from the C library, whose conversion is exact as
// well, then the half-up stage.
Digits LibraryDigits(double a) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.17e", a);
  uint64_t d18 = 0;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d18 = d18 * 10 + static_cast<uint64_t>(*p - '0');
  return {d18 / 1000 + (d18 % 1000 >= 500 ? 1 : 0), std::atoi(p + 1)};
}

Digits Round15(uint64_t magnitude) {
  int field = static_cast<int>(magnitude >> 52);
  if (field != 0) {
    uint64_t m = (magnitude & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    int e = field - 1075;
    // floor(n * log10 2) for |n| < 1650 (78913 / 2^18 just below log10 2); C++20 shifts a negative value
    // arithmetically, which is the floor.
    int k0 = ((e + 52) * 78913) >> 18;
    Digits d;
    if (IntegerDigits(m, e, k0, d)) return d;
  }
  return LibraryDigits(BitCast<double>(magnitude));
}

void PutRight(const char* text, char* out) {
  size_t n = std::strlen(text);
  std::memset(out, ' ', kRealWidth - n);
  std::memcpy(out + kRealWidth - n, text, n);
}

}  // namespace

void FormatReal(double v, char* out) {
  const uint64_t bits = BitCast<uint64_t>(v);
  uint64_t magnitude = bits & ~(uint64_t{1} << 63);
  bool negative = bits >> 63;
  if (magnitude >= uint64_t{0x7FF} << 52) {
    if (magnitude != uint64_t{0x7FF} << 52) return PutRight("Nan", out);
    return PutRight(negative ? "-Inf" : "+Inf", out);
  }
  out[0] = negative ? '-' : ' ';
  Digits d{0, 0};
  if (magnitude != 0) {
    d = Round15(magnitude);
    if (d.f15 == kPow10[15]) {  // the carry ran out of the first digit
      d.f15 = kPow10[14];
      ++d.k;
    }
  }
  // The 15 digits as 10^8 * hi + lo, the first digit and six more in hi, eight in lo; each part then in pairs.
  uint32_t hi = static_cast<uint32_t>(d.f15 / 100000000);  // 7 digits
  uint32_t lo = static_cast<uint32_t>(d.f15 - uint64_t{hi} * 100000000);
  uint32_t first = hi / 1000000;
  uint32_t six = hi - first * 1000000;
  out[1] = static_cast<char>('0' + first);
  out[2] = '.';
  Put2(out + 3, six / 10000);
  Put2(out + 5, six / 100 % 100);
  Put2(out + 7, six % 100);
  uint32_t four = lo / 10000;
  uint32_t last = lo % 10000;
  Put2(out + 9, four / 100);
  Put2(out + 11, four % 100);
  Put2(out + 13, last / 100);
  Put2(out + 15, last % 100);
  out[17] = 'E';
  out[18] = d.k < 0 ? '-' : '+';
  uint32_t ak = static_cast<uint32_t>(d.k < 0 ? -d.k : d.k);  // at most 324
  Put2(out + 19, ak / 100);
  Put2(out + 21, ak % 100);
}
