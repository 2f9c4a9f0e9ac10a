// Random operands for holding the extended arithmetic to the x87: drawn
// over the whole format, and paired so that the hard cases come often.
#pragma once

#include <cstdint>
#include <random>

#include "ExtendedTesting.h"

namespace operands {

// Keeps the compiler from folding an operation on its result.
[[gnu::noinline]] inline Extended Opaque(Extended x) {
  asm volatile("" : "+m"(x));
  return x;
}

// A random operand: a number of any size, one near 1, one at either edge of
// the range, a subnormal, one at the edges of the double range, or now and
// then a zero, an infinity, a NaN (quiet or signalling, any payload, either
// sign) or one of the encodings the format leaves undefined.
struct Operands {
  std::mt19937_64 rng;
  explicit Operands(uint64_t seed) : rng(seed) {}
  uint64_t Bits() { return rng(); }
  Extended Next() {
    uint64_t sig = rng() | uint64_t{1} << 63;
    if (rng() % 4 == 0) sig &= ~uint64_t{0} << (rng() % 64);  // short significands make ties
    uint16_t sign = rng() % 2 ? 0x8000 : 0;
    int biased;
    switch (rng() % 20) {
      case 0: return FromBits({0, sign});
      case 1: return FromBits({uint64_t{1} << 63, static_cast<uint16_t>(sign | 0x7FFF)});
      case 2: {  // a NaN
        uint64_t payload = rng() % 2 ? rng() : rng() % 4;
        uint64_t nan = (uint64_t{1} << 63) | (payload & ~(uint64_t{1} << 63));
        if ((nan << 1) == 0) nan |= 1;
        return FromBits({nan, static_cast<uint16_t>(sign | 0x7FFF)});
      }
      case 3: case 4: biased = 0x7FFE - static_cast<int>(rng() % 70); break;
      case 5: case 6: biased = 1 + static_cast<int>(rng() % 70); break;
      case 7: return FromBits({(sig >> (1 + rng() % 63)) | 1, sign});  // a subnormal
      case 8: case 9: case 10: biased = 0x3FFF - 70 + static_cast<int>(rng() % 140); break;
      // Where a double runs into its subnormals and where it overflows.
      case 11: biased = 0x3FFF - 1022 - 60 + static_cast<int>(rng() % 64); break;
      case 12: biased = 0x3FFF + 1023 - 2 + static_cast<int>(rng() % 4); break;
      case 13:  // without its integer bit: an unnormal, a pseudo-NaN or -infinity, or a pseudo-denormal
        if (rng() % 8 == 0) return FromBits({sig, sign});
        return FromBits({sig >> 1, static_cast<uint16_t>(sign | (rng() % 2 ? 0x7FFF : 1 + rng() % 0x7FFE))});
      default: biased = 1 + static_cast<int>(rng() % 0x7FFE); break;
    }
    return FromBits({sig, static_cast<uint16_t>(biased | sign)});
  }
};

// A random double: any size, near 1, near either end of the range, a subnormal, or now and then a zero, an infinity
// or a NaN (quiet or signalling, either sign); its significand often short, so that results meet ties.
inline double NextDouble(Operands& gen) {
  uint64_t fraction = gen.Bits() & ((uint64_t{1} << 52) - 1);
  if (gen.Bits() % 3 == 0) fraction &= ~uint64_t{0} << (gen.Bits() % 53);
  const uint64_t sign = gen.Bits() % 2 ? uint64_t{1} << 63 : 0;
  uint64_t field;
  switch (gen.Bits() % 16) {
    case 0: return __builtin_bit_cast(double, sign);
    case 1: return __builtin_bit_cast(double, sign | uint64_t{0x7FF} << 52);
    case 2: return __builtin_bit_cast(double, sign | uint64_t{0x7FF} << 52 | (fraction | 1));  // a NaN
    case 3: field = 0; break;                                                                 // a subnormal
    case 4: field = 1 + gen.Bits() % 8; break;
    case 5: field = 0x7FE - gen.Bits() % 8; break;
    case 6: case 7: case 8: case 9: field = 1023 - 8 + gen.Bits() % 16; break;
    default: field = 1 + gen.Bits() % 0x7FE; break;
  }
  return __builtin_bit_cast(double, sign | field << 52 | fraction);
}

// The n-th pair of doubles: the second 0 to 12 binades from the first (where a sum stops being exact at 11), a few
// units from it or from its negation (cancellation), a short multiple of it, or independent.
inline void PickDoubles(Operands& gen, long n, double& a, double& b) {
  a = NextDouble(gen);
  const uint64_t bits = __builtin_bit_cast(uint64_t, a);
  switch (n / 7 % 5) {
    case 0: {
      const uint64_t field = bits >> 52 & 0x7FF, shift = gen.Bits() % 13;
      const uint64_t to = gen.Bits() % 2 ? field + shift : field - shift;  // may wrap into the specials: a rare edge
      const uint64_t signAndFraction = gen.Bits() & (uint64_t{1} << 63 | ((uint64_t{1} << 52) - 1));
      b = __builtin_bit_cast(double, signAndFraction | (to & 0x7FF) << 52);
      break;
    }
    case 1: b = __builtin_bit_cast(double, bits + gen.Bits() % 9 - 4); break;
    case 2: b = -__builtin_bit_cast(double, bits + gen.Bits() % 9 - 4); break;
    case 3: b = a * static_cast<double>(1 + gen.Bits() % 15) * 0.0625; break;
    default: b = NextDouble(gen); break;
  }
}

// The n-th pair. The second operand is made hard by the first: near it or
// its negation (cancellation), a small step from it, or independent; for
// a square root, the first is now and then near a perfect square; and now
// and then the first is a power of two and the second has its last bits
// 64 to 68 places below it, where a lost sticky bit would show.
inline void PickOperands(Operands& gen, long n, bool root, Extended& a, Extended& b) {
  a = gen.Next();
  if (root && n % 3 == 0) {
    Extended c = gen.Next();
    a = Opaque(c * c + Extended::Scaled(gen.Bits() % 8, static_cast<int>(gen.Bits() % 64) - 130));
  }
  Extended nearOne = Extended::Scaled(gen.Bits() | uint64_t{1} << 63, -63 - static_cast<int>(gen.Bits() % 3));
  switch (n / 5 % 7) {
    case 0: b = Opaque(a * nearOne); break;
    case 1: b = Opaque(-(a * nearOne)); break;
    case 2: b = Opaque(a + Extended::Scaled(gen.Bits() % 16, static_cast<int>(gen.Bits() % 200) - 100)); break;
    default: b = gen.Next(); break;
  }
  if (n % 11 == 0 && !IsNaN(a)) {
    a = FromBits({uint64_t{1} << 63, BitsOf(a).signExponent});
    b = Opaque(a * Extended::Scaled((uint64_t{1} << 63) | gen.Bits() % 4, -63 - 62 - static_cast<int>(gen.Bits() % 6)));
  }
}

}  // namespace operands
