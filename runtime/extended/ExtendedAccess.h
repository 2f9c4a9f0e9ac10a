// Private to the extended arithmetic and its test support: the way into an Extended's representation, the format's
// constants, and each configuration's link to the machine.
#pragma once

#include <cstdint>

#include "Extended.h"
#include "FloatFlags.h"
#include "Int128.h"

struct ExtendedAccess {
  static constexpr int kBias = Extended::kBias;
  static constexpr uint32_t kSpecial = Extended::kSpecial;
  static constexpr uint64_t kIntegerBit = Extended::kIntegerBit;
  static constexpr int kDoubleBias = Extended::kDoubleBias;
  static constexpr UInt128 Rep(Extended a) { return a.Rep; }
  static constexpr Extended Make(UInt128 rep) {
    Extended r;
    r.Rep = rep;
    return r;
  }
  static constexpr Extended Make(bool negative, uint32_t biased, uint64_t significand) {
    return Make(Extended::Pack(negative, biased, significand));
  }
};

inline constexpr int kExponentBias = ExtendedAccess::kBias;
inline constexpr uint32_t kSpecialExponent = ExtendedAccess::kSpecial;  // infinities and NaNs
inline constexpr uint64_t kIntegerBit = ExtendedAccess::kIntegerBit;
inline constexpr uint64_t kQuietBit = uint64_t{1} << 62;  // a NaN's
inline constexpr int kDoubleBias = ExtendedAccess::kDoubleBias;

// The x87's default NaN, which its invalid operations produce: what every configuration gives for one.
inline constexpr Extended kDefaultNaN = ExtendedAccess::Make(true, kSpecialExponent, kIntegerBit | kQuietBit);

// The layout's two fields.
constexpr uint64_t SignificandOf(Extended a) { return static_cast<uint64_t>(ExtendedAccess::Rep(a)); }
constexpr uint16_t SignExponentOf(Extended a) { return static_cast<uint16_t>(ExtendedAccess::Rep(a) >> 64); }

#if !KELVARA_SOFT_EXTENDED
// Natively the representation is the x87's long double itself; the casts compile to nothing once inlined.
inline long double Native(Extended a) { return __builtin_bit_cast(long double, ExtendedAccess::Rep(a)); }
inline Extended ExtendedOf(long double x) { return ExtendedAccess::Make(__builtin_bit_cast(UInt128, x)); }
static_assert(sizeof(long double) == sizeof(UInt128), "the native configuration needs a 16-byte long double");
#endif

// The classes of the layout: an encoding the format leaves undefined (no integer bit above the subnormals: a
// pseudo-infinity, a pseudo-NaN, an unnormal), which the x87 refuses as an invalid operand; an infinity; a NaN.
constexpr bool IsUnsupportedBits(Extended a) {
  return (SignExponentOf(a) & kSpecialExponent) != 0 && !(SignificandOf(a) & kIntegerBit);
}
constexpr bool IsInfiniteBits(Extended a) {
  return (SignExponentOf(a) & kSpecialExponent) == kSpecialExponent && SignificandOf(a) == kIntegerBit;
}
constexpr bool IsNaNBits(Extended a) {
  return (SignExponentOf(a) & kSpecialExponent) == kSpecialExponent && SignificandOf(a) > kIntegerBit;
}
