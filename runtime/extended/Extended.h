// Extended arithmetic with trapped failures. Every intermediate is an Extended, the 80-bit extended format (64-bit
// significand, 15-bit exponent, subnormals, ties to even); each stored value is rounded once to double. An invalid
// operation, a division by zero or an overflow surfaces as an exception of Exceptions.h; underflow, denormal operands
// and inexact results are never reported. Every operation is correctly rounded or exact, so every build of the run-time
// (the x87 natively, its own integer arithmetic in software) gives the same bits and the same failures. An optimised
// build inlines the operations across modules.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "BitCast.h"
#include "Exceptions.h"
#include "Int128.h"

// An extended value: exactly the double (or integer a double holds) it is made from; uninitialised by default.
struct Extended {
  Extended() = default;
  constexpr Extended(double d) : Rep(std::is_constant_evaluated() ? Encode(d) : FromDouble(d).Rep) {}

  // m · 2^e, which the format must hold exactly (constants, tests).
  static constexpr Extended Scaled(uint64_t m, int e);

 private:
  friend struct ExtendedAccess;  // the run-time's own sources
  static constexpr int kBias = 16383;                     // the exponent's
  static constexpr uint32_t kSpecial = 0x7FFF;            // the biased exponent of infinities and NaNs
  static constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
  static constexpr int kDoubleBias = 1023;
  static Extended FromDouble(double d);
  static constexpr UInt128 Encode(double d);
  static constexpr UInt128 Pack(bool negative, uint32_t biased, uint64_t significand) {
    return UInt128{significand} | UInt128{(negative ? 0x8000u : 0u) | biased} << 64;
  }
  // The format's memory layout: the significand (its integer bit explicit) in the low 64 bits, sign and biased exponent
  // in the 16 above; the bits above those carry nothing.
  UInt128 Rep;
};

Extended operator+(Extended a, Extended b);
Extended operator-(Extended a, Extended b);
Extended operator*(Extended a, Extended b);
Extended operator/(Extended a, Extended b);
Extended operator-(Extended a);
// sqrt(a); a NaN (invalid) below zero.
Extended Sqrt(Extended a);
// sin a and cos a, correctly rounded, in one call.
void SinCos(Extended a, Extended& sine, Extended& cosine);

// A trapped failure always leaves a non-finite value, so results are checked by value (no pipeline drain); only a
// failed check reads the sticky flags to name it: invalid, then division by zero, then overflow; with no flag raised,
// EInvalidOp for a NaN and EOverflow for an infinity. The flags are cleared before the throw.
[[noreturn]] void RaiseFloatError(double v);

// Raises unless v is finite.
inline void CheckFinite(double v) {
  if (!__builtin_isfinite(v)) [[unlikely]]
    RaiseFloatError(v);
}

// The nearest double, ties to even, into the subnormals; an infinity beyond the largest double, a NaN for a NaN.
// Nothing is checked.
double ToDouble(Extended v);

// ToDouble(Extended(a) + b) and its kin for two doubles, nothing checked: the same bits and flags, and in software a
// double operation wherever it provably gives them.
double StoredSum(double a, double b);
double StoredDifference(double a, double b);
double StoredProduct(double a, double b);
double StoredQuotient(double a, double b);

// dbl(v): the nearest double, ties to even; raises on overflow or a non-finite result.
inline double Dbl(Extended v) {
  double d = ToDouble(v);
  CheckFinite(d);
  return d;
}

// Round(v): the nearest 64-bit integer, ties to even; EInvalidOp when v is not finite or its rounding lies outside the
// signed 64-bit range (EZeroDivide when v came from a division by zero). Always inlined, so that the failure names the
// place of the call; the work is RoundTo's.
[[gnu::always_inline]] inline int64_t Round(Extended v);

// Raises EInvalidOp for an unordered comparison.
[[noreturn]] void RaiseUnordered();

// a > b as a signalling comparison: a NaN on either side raises EInvalidOp.
bool Greater(Extended a, Extended b);
// The same for two doubles, which the format holds exactly and in their order: the double comparison itself.
inline bool Greater(double a, double b) {
  if (__builtin_isunordered(a, b)) [[unlikely]]
    RaiseUnordered();
  return a > b;
}

// Round without its failure: false, and whether v is infinite, when v has no rounding in range.
bool RoundTo(Extended v, int64_t& out, bool& infinite);
// Round's failure, named for the place that calls it.
[[noreturn]] void RaiseRound(bool infinite);

inline int64_t Round(Extended v) {
  int64_t r;
  bool infinite;
  if (!RoundTo(v, r, infinite)) [[unlikely]]
    RaiseRound(infinite);
  return r;
}

// --- Constants ------------------------------------------------------------------------------------------- Only for
// constants: at run time the conversion is the machine's own.

constexpr UInt128 Extended::Encode(double d) {
  const uint64_t b = BitCast<uint64_t>(d);
  const bool negative = b >> 63;
  const uint32_t field = static_cast<uint32_t>((b >> 52) & 0x7FF);
  const uint64_t fraction = b & ((uint64_t{1} << 52) - 1);
  if (field - 1 < 0x7FE) [[likely]]  // a normal double
    return Pack(negative, field - kDoubleBias + kBias, kIntegerBit | fraction << 11);
  if (field == 0x7FF) return Pack(negative, kSpecial, kIntegerBit | fraction << 11);  // infinity, NaN
  if (fraction == 0) return Pack(negative, 0, 0);
  // A subnormal, fraction · 2^-1074, is a normal extended value.
  const int lz = std::countl_zero(fraction);
  return Pack(negative, static_cast<uint32_t>(kBias - 1074 + 63 - lz), fraction << lz);
}

constexpr Extended Extended::Scaled(uint64_t m, int e) {
  Extended r{0.0};
  if (m == 0) return r;
  int lz = std::countl_zero(m);
  uint64_t sig = m << lz;
  int biased = e - lz + 63 + kBias;
  if (biased >= static_cast<int>(kSpecial)) throw "Scaled: beyond the extended range";
  if (biased <= 0) {  // a subnormal: biased exponent 0, the significand shifted down
    int shift = 1 - biased;
    if (shift > 63 || (sig & ((uint64_t{1} << shift) - 1)) != 0) throw "Scaled: not exact in the extended format";
    sig >>= shift;
    biased = 0;
  }
  r.Rep = Pack(false, static_cast<uint32_t>(biased), sig);
  return r;
}
