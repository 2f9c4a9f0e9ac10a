// What tests and measuring tools see of an Extended beyond the run-time's
// public face: its bits, the sticky flags, single sine and cosine, and
// natively the x87 value itself, to hold results against independent
// long double or MPFR computations.
#pragma once

#include <cstdint>

#include "Extended.h"

// The value in the x87's memory layout: the 64-bit significand with its
// explicit integer bit, and sign and biased exponent in 16 bits. Zeros,
// numbers and infinities have one layout each, in every configuration.
struct ExtendedBits {
  uint64_t significand;
  uint16_t signExponent;
  bool operator==(const ExtendedBits&) const = default;
};
ExtendedBits BitsOf(Extended a);
// The value with the given layout.
Extended FromBits(ExtendedBits b);
// Whether a is a NaN; no flag is raised.
bool IsNaN(Extended a);

// The trapped flags as they stand: invalid, zero divide, overflow bits.
unsigned RaisedFloatFlags();
inline constexpr unsigned kFlagInvalid = 0x01;
inline constexpr unsigned kFlagZeroDivide = 0x04;
inline constexpr unsigned kFlagOverflow = 0x08;

// One of SinCos's two results.
Extended Sin(Extended a);
Extended Cos(Extended a);

#if !KELVARA_SOFT_EXTENDED
// Natively an Extended is the x87's long double.
long double ToNative(Extended a);
Extended FromNative(long double x);
#endif
