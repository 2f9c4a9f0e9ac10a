// Extended in software: the x87's arithmetic over plain integers, for every machine without the 80-bit format. Each
// operation works on the exact result, or on a 128-bit significand whose bit 0 stands for anything nonzero below it
// (the sticky bit), and rounds once, to nearest, ties to even, into the subnormals too. The results, the NaNs handed on
// and the sticky flags are the x87's, bit for bit (64-bit precision, every exception masked).
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "BitCast.h"
#include "ExactTrig.h"
#include "Extended.h"
#include "ExtendedAccess.h"
#include "FloatEnv.h"
#include "Int128.h"
#include "Wide.h"

namespace {

constexpr int kMaxBiased = kSpecialExponent - 1;  // the largest finite value's
// A double's layout, and its normal exponents' range.
constexpr int kDoubleFraction = 52;  // its fraction bits
constexpr int kBelowDouble = 11;     // the extended significand's bits below a double's 53
constexpr uint64_t kDoubleSpecial = 0x7FF;
constexpr int kDoubleMinExponent = -1022, kDoubleMaxExponent = 1023;
constexpr int kDoubleSubnormalUnit = -1074;  // the smallest subnormal's exponent

// This thread's sticky flags, as the x87's status word keeps its own.
thread_local unsigned gFlags = 0;

[[gnu::cold]] void Raise(unsigned flag) { gFlags |= flag; }

constexpr Extended Make(bool negative, int biased, uint64_t significand) {
  return ExtendedAccess::Make(negative, static_cast<uint32_t>(biased), significand);
}
constexpr Extended Infinity(bool negative) { return Make(negative, kSpecialExponent, kIntegerBit); }
constexpr Extended Zero(bool negative) { return Make(negative, 0, 0); }
constexpr Extended Quieted(Extended a) { return ExtendedAccess::Make(ExtendedAccess::Rep(a) | kQuietBit); }

constexpr bool Negative(Extended a) { return SignExponentOf(a) >> 15; }
constexpr int Biased(Extended a) { return SignExponentOf(a) & kSpecialExponent; }
// A normal number: the fast paths' operands.
constexpr bool IsNormal(Extended a) {
  return static_cast<unsigned>(Biased(a) - 1) < kMaxBiased && (SignificandOf(a) & kIntegerBit);
}
// A normal number or a zero, which the fast paths take as they stand.
constexpr bool IsNormalOrZero(Extended a) {
  return IsNormal(a) || (ExtendedAccess::Rep(a) & ((UInt128{1} << 79) - 1)) == 0;
}
constexpr bool IsSignalling(Extended a) { return IsNaNBits(a) && !(SignificandOf(a) & kQuietBit); }
constexpr bool IsUnsupported(Extended a) { return IsUnsupportedBits(a); }

// A finite value as m · 2^(e - kExponentBias - 63), m's top bit set unless it is zero: subnormals (and the
// pseudo-denormals the format admits) normalised below the smallest exponent.
struct Unpacked {
  uint64_t m;
  int e;
};

constexpr Unpacked Unpack(Extended a) {
  uint64_t m = SignificandOf(a);
  int e = Biased(a);
  if (e != 0) return {m, e};
  if (m == 0) return {0, 0};
  int lz = std::countl_zero(m);
  return {m << lz, 1 - lz};
}

// An invalid operation's result: the default NaN, and the flag.
[[gnu::cold]] Extended Invalid() {
  Raise(kInvalidFlag);
  return kDefaultNaN;
}

// The NaN an operation hands on, chosen as the x87 does: a quiet one before a signalling one, then the larger
// significand, then the positive sign; quieted, and a signalling operand raises the invalid flag.
[[gnu::cold]] Extended PropagateNaN(Extended a, Extended b) {
  if (IsSignalling(a) || IsSignalling(b)) Raise(kInvalidFlag);
  if (!IsNaNBits(a)) return Quieted(b);
  if (!IsNaNBits(b)) return Quieted(a);
  uint64_t ma = SignificandOf(a), mb = SignificandOf(b);
  if ((ma & kQuietBit) != (mb & kQuietBit)) return Quieted((ma & kQuietBit) ? a : b);
  if (ma != mb) return Quieted(ma > mb ? a : b);
  return Quieted(Negative(a) ? b : a);
}

// s · 2^(e - kExponentBias - 127) rounded to the format, s's top bit set: bit 64 is the result's last, bit 0 the sticky
// bit. Beyond the largest value an infinity and the overflow flag; below the smallest normal the subnormal grid, with
// one rounding.
[[gnu::always_inline]] inline Extended RoundPack(bool negative, UInt128 s, int e) {
  if (e <= 0) [[unlikely]] {
    s = ShiftRightJam(s, 1 - e);
    e = 0;
  }
  uint64_t m = High(s);
  uint64_t rest = Low(s);
  if (rest > kIntegerBit || (rest == kIntegerBit && (m & 1))) {
    if (++m == 0) {  // up to the next power of two
      m = kIntegerBit;
      ++e;
    }
  }
  if (e == 0) return Make(negative, static_cast<int>(m >> 63), m);  // a subnormal, or rounded up to the smallest normal
  if (e > kMaxBiased) [[unlikely]] {
    Raise(kOverflowFlag);
    return Infinity(negative);
  }
  return Make(negative, e, m);
}

// Member by member: emscripten 3.1.6's libc++ cannot std::swap a type of an unnamed namespace.
[[gnu::always_inline]] inline void SwapUnpacked(Unpacked& a, Unpacked& b) {
  std::swap(a.m, b.m);
  std::swap(a.e, b.e);
}

// a + b for finite operands, b's sign already flipped for a subtraction.
[[gnu::always_inline]] inline Extended AddFinite(bool na, Unpacked a, bool nb, Unpacked b) {
  if (b.m == 0) {
    if (a.m == 0) return Zero(na && nb);  // -0 only from -0 + -0
    std::swap(na, nb);
    SwapUnpacked(a, b);
  }
  if (a.m == 0) return RoundPack(nb, Join(b.m, 0), b.e);
  if (a.e < b.e || (a.e == b.e && a.m < b.m)) {  // a the larger in magnitude
    std::swap(na, nb);
    SwapUnpacked(a, b);
  }
  const UInt128 x = Join(a.m, 0);
  const UInt128 y = ShiftRightJam(Join(b.m, 0), a.e - b.e);  // exact up to a gap of 64
  int e = a.e;
  if (na == nb) {
    UInt128 s = x + y;
    if (s < x) {  // the carry, exactly: it needs a gap below 64, which leaves y's bit 0 clear
      s = Join(High(s) >> 1 | kIntegerBit, Low(s) >> 1 | High(s) << 63);
      ++e;
    }
    return RoundPack(na, s, e);
  }
  // y's sticky bit stands for a fraction of x's last bit, which the difference borrows from the bit above: x - y with
  // the sticky bit set again lies in the same gap between rounding points as the exact difference.
  UInt128 s = x - y;
  if (s == 0) return Zero(false);
  int lz = std::countl_zero(High(s));
  if (lz == 64) lz += std::countl_zero(Low(s));
  return RoundPack(na, ShiftLeft(s, lz), e - lz);
}

[[gnu::cold]] Extended AddSpecial(Extended a, Extended b, bool flipB) {
  if (IsUnsupported(a) || IsUnsupported(b)) return Invalid();
  if (IsNaNBits(a) || IsNaNBits(b)) return PropagateNaN(a, b);
  bool na = Negative(a), nb = Negative(b) != flipB;
  bool ia = IsInfiniteBits(a), ib = IsInfiniteBits(b);
  if (ia && ib) return na == nb ? Infinity(na) : Invalid();
  if (ia) return Infinity(na);
  if (ib) return Infinity(nb);
  return AddFinite(na, Unpack(a), nb, Unpack(b));
}

[[gnu::always_inline]] inline Extended Add(Extended a, Extended b, bool flipB) {
  if (IsNormalOrZero(a) && IsNormalOrZero(b)) [[likely]]
    return AddFinite(Negative(a), {SignificandOf(a), Biased(a)}, Negative(b) != flipB, {SignificandOf(b), Biased(b)});
  return AddSpecial(a, b, flipB);
}

[[gnu::always_inline]] inline Extended MulFinite(bool negative, Unpacked a, Unpacked b) {
  if (a.m == 0 || b.m == 0) return Zero(negative);
  UInt128 p = MulWide(a.m, b.m);
  int e = a.e + b.e - kExponentBias + 1;
  if (!(High(p) >> 63)) {
    p = ShiftLeft(p, 1);
    --e;
  }
  return RoundPack(negative, p, e);
}

[[gnu::cold]] Extended MulSpecial(Extended a, Extended b) {
  if (IsUnsupported(a) || IsUnsupported(b)) return Invalid();
  if (IsNaNBits(a) || IsNaNBits(b)) return PropagateNaN(a, b);
  bool negative = Negative(a) != Negative(b);
  bool ia = IsInfiniteBits(a), ib = IsInfiniteBits(b);
  Unpacked x = Unpack(a), y = Unpack(b);
  if (ia || ib) return (ia ? y.m : x.m) == 0 && !(ia && ib) ? Invalid() : Infinity(negative);
  return MulFinite(negative, x, y);
}

// a / b, both significands' top bits set: the quotient's 64 bits and the one below, which decides the rounding with the
// remainder, from one 128-by-64-bit division whose quotient fits 64 bits.
[[gnu::always_inline]] inline Extended DivFinite(bool negative, Unpacked a, Unpacked b) {
  if (a.m == 0) return Zero(negative);
  int e = a.e - b.e + kExponentBias;
  uint64_t r;
  UInt128 s;
  if (a.m >= b.m) {  // a quotient in [1, 2): 2^64 + (a - b) · 2^64 / b
    uint64_t q = DivideWide(a.m - b.m, b.m, r);
    s = Join(kIntegerBit | q >> 1, q << 63 | (r != 0));
  } else {  // in [1/2, 1): the bit below q from twice the remainder; r < b < 2^64, so 2r > b just when r > b - r
    uint64_t q = DivideWide(a.m, b.m, r);
    s = Join(q, r > b.m - r ? kIntegerBit | 1 : r == b.m - r ? kIntegerBit : r != 0);
    --e;
  }
  return RoundPack(negative, s, e);
}

[[gnu::cold]] Extended DivSpecial(Extended a, Extended b) {
  if (IsUnsupported(a) || IsUnsupported(b)) return Invalid();
  if (IsNaNBits(a) || IsNaNBits(b)) return PropagateNaN(a, b);
  bool negative = Negative(a) != Negative(b);
  bool ia = IsInfiniteBits(a), ib = IsInfiniteBits(b);
  if (ia && ib) return Invalid();
  if (ia) return Infinity(negative);
  if (ib) return Zero(negative);
  Unpacked x = Unpack(a), y = Unpack(b);
  if (y.m == 0) {
    if (x.m == 0) return Invalid();
    Raise(kZeroDivideFlag);
    return Infinity(negative);
  }
  if (x.m == 0) return Zero(negative);
  return DivFinite(negative, x, y);
}

// sqrt(n) rounded to the nearest integer (a root is never half way between two), for n in [2^126, 2^128): at most
// 2^64. The double root of n's top bits, r0, lies within 2^12 of the root s (relative errors 2^-53 from the
// conversion and the root, 2^-62 from the bits left out); one Newton step from the exact remainder,
// δ = (n - r0²) / 2r0 = (s - r0)(1 + (s - r0)/2r0), is in doubles within 2^-37 of s - r0 (the Newton term below
// 2^-40, the roundings of the remainder, the reciprocal and the product below 2^-39 each, on |δ| < 2^12). When δ's
// fraction keeps 2^-30 away from 1/2, r0 + δ rounded is s rounded (near an integer s rounds to it from either side).
// Near 1/2, where the roots of n just above 2^126 fall whenever n's low half is 2^63 (lengths just above 0.5: 1,227
// of the 5,274 roots of a rule-0 picture, 610 of a rule-1 one's), floor(s) = r0 + floor(δ) exactly and
// n - floor(s)² > floor(s) decides. Every conversion is a signed one (one instruction), and the reciprocal is ready
// before the remainder.
[[gnu::always_inline]] inline UInt128 RoundedSqrt(UInt128 n) {
  const double top = static_cast<double>(static_cast<int64_t>(High(n) >> 1)) * 2.0;
  const double root = std::sqrt(top) * 0x1p32;  // a multiple of 2^11
  const double halfInverse = 0.5 / root;
  const double halfRoot = root * 0.5;
  const uint64_t r = halfRoot < 0x1p63 ? static_cast<uint64_t>(static_cast<int64_t>(halfRoot)) << 1 : ~uint64_t{0};
  const Int128 rem = static_cast<Int128>(n - MulWide(r, r));  // |rem| < 2^78
  const double remainder = static_cast<double>(static_cast<int64_t>(rem >> 32)) * 0x1p32 +
                           static_cast<double>(static_cast<uint32_t>(rem));
  const double delta = remainder * halfInverse;
  int64_t whole = static_cast<int64_t>(delta);
  if (static_cast<double>(whole) > delta) --whole;
  const double fraction = delta - static_cast<double>(whole);
  const UInt128 floor = static_cast<UInt128>(Int128{r} + whole);
  if (std::fabs(fraction - 0.5) > 0x1p-30) [[likely]]
    return floor + (fraction > 0.5);
  const uint64_t f = static_cast<uint64_t>(floor);
  return floor + (static_cast<Int128>(n - MulWide(f, f)) > Int128{f});
}

// sqrt(m · 2^(e - kExponentBias - 63)), m's top bit set: an even power of two taken out, the rest an integer in [2^126,
// 2^128) whose root has 64 bits. Never subnormal, never an overflow.
[[gnu::always_inline]] inline Extended SqrtFinite(Unpacked a) {
  int k = a.e - kExponentBias;
  UInt128 n = (k & 1) ? Join(a.m, 0) : Join(a.m >> 1, a.m << 63);
  const int e = (k - (k & 1)) / 2 + kExponentBias;
  const UInt128 root = RoundedSqrt(n);
  if (High(root) != 0) [[unlikely]]  // 2^64
    return Make(false, e + 1, kIntegerBit);
  return Make(false, e, Low(root));
}

[[gnu::cold]] Extended SqrtSpecial(Extended a) {
  if (IsUnsupported(a)) return Invalid();
  if (IsNaNBits(a)) return PropagateNaN(a, a);
  Unpacked x = Unpack(a);
  if (x.m == 0) return a;  // ±0
  if (Negative(a)) return Invalid();
  if (IsInfiniteBits(a)) return a;
  return SqrtFinite(x);
}

}  // namespace

// Every operation is inlined into its callers at link time; the special cases stay out of line.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // "might not be inlinable" until the link
#define KELVARA_INLINE [[gnu::always_inline]]

// As the x87 loads a double: exactly, a signalling NaN quieted with the invalid flag.
KELVARA_INLINE Extended Extended::FromDouble(double d) {
  Extended r = ExtendedAccess::Make(Encode(d));
  if (IsSignalling(r)) [[unlikely]] {
    Raise(kInvalidFlag);
    r = Quieted(r);
  }
  return r;
}

KELVARA_INLINE Extended operator+(Extended a, Extended b) { return Add(a, b, false); }
KELVARA_INLINE Extended operator-(Extended a, Extended b) { return Add(a, b, true); }

KELVARA_INLINE Extended operator*(Extended a, Extended b) {
  if (IsNormalOrZero(a) && IsNormalOrZero(b)) [[likely]]
    return MulFinite(Negative(a) != Negative(b), {SignificandOf(a), Biased(a)}, {SignificandOf(b), Biased(b)});
  return MulSpecial(a, b);
}

KELVARA_INLINE Extended operator/(Extended a, Extended b) {
  if (IsNormalOrZero(a) && IsNormal(b)) [[likely]]
    return DivFinite(Negative(a) != Negative(b), {SignificandOf(a), Biased(a)}, {SignificandOf(b), Biased(b)});
  return DivSpecial(a, b);
}

// The sign alone changes, as with the x87's FCHS: NaNs too, quietly.
KELVARA_INLINE Extended operator-(Extended a) {
  return ExtendedAccess::Make(ExtendedAccess::Rep(a) ^ UInt128{0x8000} << 64);
}

KELVARA_INLINE Extended Sqrt(Extended a) {
  if (IsNormal(a) && !Negative(a)) [[likely]]
    return SqrtFinite({SignificandOf(a), Biased(a)});
  return SqrtSpecial(a);
}

// The run-time's own correctly rounded pair, as natively; the edges are the x87's: a NaN passes (quieted), an infinity
// or an undefined encoding is invalid. One call for all its callers: its work is hundreds of operations, the call's a
// few.
[[gnu::noinline]] void SinCos(Extended a, Extended& sine, Extended& cosine) {
  if (Biased(a) == kSpecialExponent || IsUnsupported(a)) [[unlikely]] {
    sine = cosine = IsNaNBits(a) ? Quieted(a) : Invalid();
    return;
  }
  ExactSinCos(a, sine, cosine);
}

namespace {

constexpr double DoubleOf(bool negative, uint64_t biasedAndFraction) {
  return BitCast<double>(uint64_t{negative} << 63 | biasedAndFraction);
}
constexpr uint64_t kDoubleInfinity = kDoubleSpecial << kDoubleFraction;

// Beyond a double's normal range: an infinity or NaN, an overflow, or m · 2^(e - kExponentBias - 63) on the grid of
// 2^-1074, rounded once (a carry into the smallest normal sets the exponent field by itself).
[[gnu::cold]] double ToDoubleSpecial(Extended v) {
  const bool negative = Negative(v);
  if (IsUnsupported(v)) {
    Raise(kInvalidFlag);
    return DoubleOf(true, kDoubleInfinity | uint64_t{1} << 51);  // the default NaN
  }
  if (Biased(v) == kSpecialExponent) {
    if (IsInfiniteBits(v)) return DoubleOf(negative, kDoubleInfinity);
    // A NaN keeps the top of its payload; a signalling one is quieted.
    if (IsSignalling(v)) Raise(kInvalidFlag);
    return DoubleOf(negative, kDoubleInfinity | uint64_t{1} << 51 | (SignificandOf(v) << 1) >> 12);
  }
  const Unpacked x = Unpack(v);
  if (x.m == 0) return DoubleOf(negative, 0);
  if (x.e > kExponentBias + kDoubleMaxExponent) {
    Raise(kOverflowFlag);
    return DoubleOf(negative, kDoubleInfinity);
  }
  // Below the normal range: q = m · 2^(e - kExponentBias - 63 + 1074) counts the smallest subnormals.
  const int shift = kExponentBias + 63 + kDoubleSubnormalUnit - x.e;  // at least 12
  if (shift > 64) return DoubleOf(negative, 0);                        // below half the smallest subnormal
  const UInt128 s = ShiftRight(Join(x.m, 0), shift);
  uint64_t q = High(s);
  const uint64_t rest = Low(s);
  q += rest > kIntegerBit || (rest == kIntegerBit && (q & 1));
  return DoubleOf(negative, q);
}

}  // namespace

// The double's normal range by hand, ties to even; the edges out of line.
KELVARA_INLINE double ToDouble(Extended v) {
  const uint16_t se = SignExponentOf(v);
  const int biased = se & kSpecialExponent;
  const uint64_t sig = SignificandOf(v);
  if (biased >= kExponentBias + kDoubleMinExponent && biased <= kExponentBias + kDoubleMaxExponent &&
      (sig & kIntegerBit)) [[likely]] {
    constexpr uint64_t kHalf = uint64_t{1} << (kBelowDouble - 1);
    uint64_t q = sig >> kBelowDouble;
    const uint64_t rest = sig & ((kHalf << 1) - 1);
    q += rest > kHalf || (rest == kHalf && (q & 1));
    uint64_t e = static_cast<uint64_t>(biased - kExponentBias + kDoubleBias);
    if (q >> (kDoubleFraction + 1)) {  // rounded up to the next power of two
      q >>= 1;
      ++e;
    }
    if (e < kDoubleSpecial) [[likely]]
      return DoubleOf(se >> 15, e << kDoubleFraction | (q & ((uint64_t{1} << kDoubleFraction) - 1)));
    Raise(kOverflowFlag);
    return DoubleOf(se >> 15, kDoubleInfinity);
  }
  return ToDoubleSpecial(v);
}

// --- Stored operations on two doubles ---------------------------------------------------------------------------
// A double operation wherever it provably gives the bits of the extended operation stored (the machine's doubles
// round to nearest, FloatEnv.h), the integer path elsewhere; infinite and NaN results always take the integer path,
// for their flags.

namespace {

constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << kDoubleFraction) - 1;
constexpr uint64_t FieldOf(uint64_t bits) { return bits >> kDoubleFraction & kDoubleSpecial; }
// A normal double's 53-bit significand.
constexpr uint64_t DoubleSignificand(uint64_t bits) { return (bits & kDoubleFractionMask) | (kDoubleFractionMask + 1); }
constexpr bool IsNormalField(uint64_t field) { return field - 1 < kDoubleSpecial - 1; }
// A product or quotient at least 2^-1021 and finite: the exact one lies in the normal range too.
constexpr bool IsWellInsideField(uint64_t field) { return field - 2 < kDoubleSpecial - 2; }
constexpr bool IsZeroBits(uint64_t bits) { return (bits << 1) == 0; }

// Both finite, and their biased exponents at most 10 apart or one of them zero: both are multiples of the smaller's
// last place 2^k, so a + b is an integer times 2^k below 2^(53 + 10 + 1) = 2^64, exact in the extended format, and
// its one rounding to double is the double sum's. A subnormal's field 0 stands one below its place, which only
// narrows the gap it is allowed.
[[gnu::always_inline]] inline bool IsExactSum(uint64_t ua, uint64_t ub) {
  const uint64_t fa = FieldOf(ua), fb = FieldOf(ub);
  const uint64_t gap = fa > fb ? fa - fb : fb - fa;
  return fa != kDoubleSpecial && fb != kDoubleSpecial && (gap <= 10 || IsZeroBits(ua) || IsZeroBits(ub));
}

// Whether the 53 bits below a double's last place of a significand taken to [2^105, 2^106) lie within 2^41 (half the
// extended's last place) of 2^52 (the double's midpoint): only there can the extended rounding land on the midpoint.
constexpr bool NearMidpoint(uint64_t below) {
  constexpr uint64_t kHalfExtendedPlace = uint64_t{1} << 41;
  return ((below + kHalfExtendedPlace - (uint64_t{1} << 52)) & ((uint64_t{1} << 53) - 1)) <= 2 * kHalfExtendedPlace;
}

// The integer path of each, out of line: it serves the few operands the double operation cannot, and inlined at every
// stored operation it would be most of the program's code.
[[gnu::noinline]] double ExtendedSum(double a, double b) { return ToDouble(Extended(a) + b); }
[[gnu::noinline]] double ExtendedDifference(double a, double b) { return ToDouble(Extended(a) - b); }
[[gnu::noinline]] double ExtendedProduct(double a, double b) { return ToDouble(Extended(a) * b); }
[[gnu::noinline]] double ExtendedQuotient(double a, double b) { return ToDouble(Extended(a) / b); }

}  // namespace

KELVARA_INLINE double StoredSum(double a, double b) {
  const double s = a + b;
  if (IsExactSum(BitCast<uint64_t>(a), BitCast<uint64_t>(b)) && __builtin_isfinite(s)) [[likely]]
    return s;
  return ExtendedSum(a, b);
}

KELVARA_INLINE double StoredDifference(double a, double b) {
  const double s = a - b;
  if (IsExactSum(BitCast<uint64_t>(a), BitCast<uint64_t>(b)) && __builtin_isfinite(s)) [[likely]]
    return s;
  return ExtendedDifference(a, b);
}

// The double product rounds the exact product P once, the extended one stored rounds it twice, and the two differ
// only where the first rounding lands on a midpoint of two doubles. For normal factors and a product inside the normal
// range, NearMidpoint of P's low bits (P = A·B, the significands', in [2^104, 2^106)) rules that out but for one
// product in 2^11, which takes the integer path. A zero factor of a finite one gives the same signed zero both ways.
KELVARA_INLINE double StoredProduct(double a, double b) {
  const double p = a * b;
  const uint64_t ua = BitCast<uint64_t>(a), ub = BitCast<uint64_t>(b);
  if (IsNormalField(FieldOf(ua)) && IsNormalField(FieldOf(ub)) && IsWellInsideField(FieldOf(BitCast<uint64_t>(p))))
      [[likely]] {
    const UInt128 exact = MulWide(DoubleSignificand(ua), DoubleSignificand(ub));
    if (!NearMidpoint(High(exact) >> 41 ? Low(exact) : Low(exact) << 1)) return p;
  } else if ((IsZeroBits(ua) || IsZeroBits(ub)) && FieldOf(ua) != kDoubleSpecial && FieldOf(ub) != kDoubleSpecial) {
    return p;
  }
  return ExtendedProduct(a, b);
}

// For normal operands and a quotient inside the normal range, the significands' quotient q = A/B lies in (1/2, 2) and
// never rounds across a power of two, so the double quotient's significand W is q·2^s rounded (s = 52 for A >= B,
// else 53) and R = A·2^s - W·B, |R| <= B/2 < 2^52 (its low 64 bits are it), is the exact remainder: q·2^s = W + R/B.
// The extended rounding moves q·2^s by at most 2^-12, so while 2|R| < B - B·2^-11 it cannot reach a midpoint W ± 1/2,
// and the double quotient is the extended one stored; the rest (one quotient in 2^11) takes the integer path. A zero
// over a finite, non-zero divisor gives the same signed zero both ways.
KELVARA_INLINE double StoredQuotient(double a, double b) {
  const double q = a / b;
  const uint64_t ua = BitCast<uint64_t>(a), ub = BitCast<uint64_t>(b), uq = BitCast<uint64_t>(q);
  if (IsNormalField(FieldOf(ua)) && IsNormalField(FieldOf(ub)) && IsWellInsideField(FieldOf(uq))) [[likely]] {
    const uint64_t dividend = DoubleSignificand(ua), divisor = DoubleSignificand(ub);
    const int s = dividend >= divisor ? 52 : 53;
    const int64_t remainder = static_cast<int64_t>((dividend << s) - DoubleSignificand(uq) * divisor);
    const uint64_t twice = static_cast<uint64_t>(remainder < 0 ? -remainder : remainder) << 1;
    if (twice < divisor - (divisor >> 11) - 1) return q;
  } else if (IsZeroBits(ua) && !IsZeroBits(ub) && FieldOf(ub) != kDoubleSpecial) {
    return q;
  }
  return ExtendedQuotient(a, b);
}

namespace {

// The magnitude as an integer that orders as the values do; a pseudo-denormal counts at the smallest normal exponent,
// its own.
constexpr UInt128 Magnitude(Extended a) {
  constexpr UInt128 kMagnitude = (UInt128{1} << 79) - 1;
  UInt128 m = ExtendedAccess::Rep(a) & kMagnitude;
  if (Biased(a) == 0 && (SignificandOf(a) & kIntegerBit)) m += UInt128{1} << 64;
  return m;
}

}  // namespace

// Apart from NaNs the layout orders magnitudes as integers do; an undefined encoding is unordered, as NaNs are.
KELVARA_INLINE bool Greater(Extended a, Extended b) {
  if (IsNaNBits(a) || IsNaNBits(b) || IsUnsupported(a) || IsUnsupported(b)) [[unlikely]]
    RaiseUnordered();
  UInt128 ma = Magnitude(a), mb = Magnitude(b);
  if (ma == 0 && mb == 0) return false;  // -0 = +0
  bool na = Negative(a), nb = Negative(b);
  if (na != nb) return nb;
  return na ? ma < mb : ma > mb;
}

// The nearest integer, ties to even; what has none in range raises the invalid flag, as the x87's store does.
KELVARA_INLINE bool RoundTo(Extended v, int64_t& out, bool& infinite) {
  const uint16_t se = SignExponentOf(v);
  const uint64_t sig = SignificandOf(v);
  const int biased = se & kSpecialExponent;
  infinite = IsInfiniteBits(v);
  // NaNs, infinities, undefined encodings and everything from 2^64 up fail; below 1/2 is zero.
  if (biased == static_cast<int>(kSpecialExponent) || biased > kExponentBias + 63 || IsUnsupported(v)) [[unlikely]] {
    Raise(kInvalidFlag);
    return false;
  }
  if (biased < kExponentBias - 1 || sig == 0) {
    out = 0;
    return true;
  }
  // |v| = sig · 2^-shift: the integer part and the bits below it.
  const unsigned shift = static_cast<unsigned>(kExponentBias + 63 - biased);
  uint64_t q = shift == 64 ? 0 : sig >> shift;
  const uint64_t rest = shift == 0 ? 0 : sig & (~uint64_t{0} >> (64 - shift));
  const uint64_t half = shift == 0 ? 1 : uint64_t{1} << (shift - 1);
  const bool up = shift != 0 && (rest > half || (rest == half && (q & 1)));
  bool inRange = !(up && q == ~uint64_t{0});  // not 2^64
  q += up;
  inRange = inRange && (se >> 15 ? q <= uint64_t{1} << 63 : q <= static_cast<uint64_t>(INT64_MAX));
  if (!inRange) [[unlikely]] {
    Raise(kInvalidFlag);
    return false;
  }
  out = se >> 15 ? static_cast<int64_t>(0 - q) : static_cast<int64_t>(q);
  return true;
}

#undef KELVARA_INLINE
#pragma GCC diagnostic pop

unsigned RaisedFlags() { return gFlags; }

void ClearFlags() {
  gFlags = 0;
  std::feclearexcept(FE_ALL_EXCEPT);
}

// Nearest rounding, which the stored operations and the square root's estimate rely on, and clean flags.
void ResetFloatEnv() {
  std::fesetround(FE_TONEAREST);
  ClearFlags();
}
