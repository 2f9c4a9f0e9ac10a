// Extended arithmetic with trapped failures.
// Every intermediate is an Extended: the 80-bit extended format (64-bit
// significand, 15-bit exponent, subnormals, ties to even). Each stored value
// is rounded once to double, and an invalid operation, a division by zero or
// an overflow never yields a value: it surfaces as one of the exceptions of
// Exceptions.h. Underflow, denormal operands and inexact results are never
// reported.
//
// Arithmetic, square root, SinCos, the rounding to double, Round and the
// comparison are correctly rounded or exact, so they give the same bits and
// the same failures in every build of the run-time (the x87 natively, the
// run-time's own integer arithmetic in software, the run-time's own cosine
// and sine in both). The
// operations live in the run-time's sources; an optimised build inlines
// them across modules.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "BitCast.h"
#include "Exceptions.h"

__extension__ typedef unsigned __int128 ExtendedRep;

// An extended value. Constructed from a double (or an integer a double
// holds) exactly; uninitialised by default, like a double.
struct Extended {
  Extended() = default;
  constexpr Extended(double d) : Rep(std::is_constant_evaluated() ? Encode(d) : FromDouble(d).Rep) {}

  // m * 2^e, which the extended format must hold exactly (constants, tests).
  static constexpr Extended Scaled(uint64_t m, int e);

 private:
  friend struct ExtendedAccess;  // the run-time's own sources
  static Extended FromDouble(double d);
  static constexpr ExtendedRep Encode(double d);
  static constexpr ExtendedRep Pack(bool negative, uint32_t biased, uint64_t significand) {
    return ExtendedRep{significand} | ExtendedRep{(negative ? 0x8000u : 0u) | biased} << 64;
  }
  // The value in the extended format's memory layout: the significand with
  // its explicit integer bit in the low 64 bits, sign and biased exponent
  // in the 16 above; the bits above those carry nothing.
  ExtendedRep Rep;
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

// A trapped failure always leaves a non-finite result behind (invalid: NaN;
// division by zero and overflow: an infinity), so results are checked by
// value, which costs no pipeline drain; only a failed check reads the
// sticky flags, to name the failure: invalid first, then division by zero,
// then overflow. A non-finite value handed in without any flag raised is
// EInvalidOp for a NaN, EOverflow for an infinity. The flags are cleared
// before the throw, so the next operation starts clean.
[[noreturn]] void RaiseFloatError(double v);

// Raises unless v is finite.
inline void CheckFinite(double v) {
  if (!__builtin_isfinite(v)) [[unlikely]]
    RaiseFloatError(v);
}

// The nearest double, ties to even, into the subnormals; beyond the largest
// double an infinity, a NaN stays a NaN. Nothing is checked.
double ToDouble(Extended v);

// dbl(v): rounds an extended value to the nearest double, ties to even;
// raises on overflow or on a non-finite result.
inline double Dbl(Extended v) {
  double d = ToDouble(v);
  CheckFinite(d);
  return d;
}

// Round(v): nearest 64-bit integer, ties to even; EInvalidOp when v is not
// finite or its rounding lies outside the signed 64-bit range (EZeroDivide
// when v came from a division by zero). The failure names the place of the
// call in every build, so Round is always inlined; the work is RoundTo's.
[[gnu::always_inline]] inline int64_t Round(Extended v);

// Raises EInvalidOp for an unordered comparison.
[[noreturn]] void RaiseUnordered();

// a > b as a signalling comparison: a NaN on either side raises EInvalidOp.
bool Greater(Extended a, Extended b);

// Round without its failure: false, and whether v is infinite, when v has
// no rounding in range.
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

// --- Constant construction ---------------------------------------------------
// Only for constants: at run time the conversion is the machine's own.

constexpr ExtendedRep Extended::Encode(double d) {
  uint64_t b = BitCast<uint64_t>(d);
  bool negative = b >> 63;
  uint32_t be = static_cast<uint32_t>((b >> 52) & 0x7FF);
  if (be - 1 < 0x7FE) [[likely]]  // a normal double: the fraction below the integer bit
    return Pack(negative, be - 1023 + 16383, b << 11 | uint64_t{1} << 63);
  uint64_t m = b & ((uint64_t{1} << 52) - 1);
  if (be == 0x7FF) return Pack(negative, 0x7FFF, uint64_t{1} << 63 | m << 11);  // infinity, NaN
  if (m == 0) return Pack(negative, 0, 0);
  // A double subnormal is a normal extended value.
  int lz = std::countl_zero(m);
  return Pack(negative, static_cast<uint32_t>(16383 - 1011 - lz), m << lz);
}

constexpr Extended Extended::Scaled(uint64_t m, int e) {
  Extended r{0.0};
  if (m == 0) return r;
  int lz = std::countl_zero(m);
  uint64_t sig = m << lz;
  int biased = e - lz + 63 + 16383;
  if (biased >= 0x7FFF) throw "Scaled: beyond the extended range";
  if (biased <= 0) {  // a subnormal: biased exponent 0, the significand shifted down
    int shift = 1 - biased;
    if (shift > 63 || (sig & ((uint64_t{1} << shift) - 1)) != 0) throw "Scaled: not exact in the extended format";
    sig >>= shift;
    biased = 0;
  }
  r.Rep = Pack(false, static_cast<uint32_t>(biased), sig);
  return r;
}
