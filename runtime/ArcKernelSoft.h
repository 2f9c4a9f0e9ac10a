// Private to the run-time layer and its test support: the arcs' fast
// cosine and sine for the software configuration, in double-double
// arithmetic on plain IEEE doubles, and the guard that proves their stored
// doubles with the configuration's own Extended operations.
#pragma once

#include <cmath>
#include <cstdint>

#include "ArcTrig.h"
#include "BitCast.h"
#include "Extended.h"
#include "ExtendedAccess.h"

// How it is exact.
//
// Double-double. A pair (hi, lo) with |lo| <= ulp(hi)/2 stands for hi + lo.
// TwoSum and TwoProduct (Veltkamp's split, no fused multiply-add) are exact;
// Add is the accurate sum (two TwoSums and two renormalisations), relative
// error below 2^-104 of the result; Mul below 2^-104 of the product.
//
// Reduction, |θ| <= kSoftAngleLimit: k = nearest(θ · 2/π), |k| <= 4, and
// r = ((θ - k·P0) - k·P1) - k·P2 with π/2 = P0 + P1 + P2 + δ, |δ| < 2^-161;
// k·P0 and k·P1 are exact pairs (TwoProduct), each subtraction an accurate
// Add, so r is θ - kπ/2 within 2^-104·|r| + 4·2^-161 + (a few 2^-106 of the
// intermediate sums, which hold r's own size once the exact first step has
// cancelled). No double in range lies closer than 2^-54 to a non-zero
// multiple of π/2, so |r| >= 2^-54 when k != 0, and r's relative error stays
// below 2^-100.
//
// Series, |r| <= π/4 + 2^-50, z = r²: sin r = r + r·z·S(z) and cos r =
// 1 + z·C(z), Taylor terms to r^27 and r^28 (the first ones left out are
// below 2^-110 of the result), Horner in double-double with 1/n! computed
// as pairs at compile time. About 30 operations of 2^-104 each, on terms
// that shrink by z/((n+1)(n+2)) <= 0.21 at every step: below 2^-98 of the
// result for both; the quadrant swaps them and flips signs, exactly.
//
// Guard. With v the extended rounding of the pair (within 2^-64·|v|) and c
// the correctly rounded extended cosine (or sine) that SinCos returns
// (within 2^-64·|c| of the true value), |v - c| < 2^-63·(1 + 2^-30)·|v|.
// The ends ext(v ∓ e), e = 2^-62·|v| (exact), lie at least 1.5·2^-63·|v|
// from v after their own rounding (at most 2^-64·|v|), so they enclose c;
// and v ↦ dbl(ext(ext(v·r) + cx)) is monotone for fixed r and cx:
// when both ends store the same double (bit for bit, so the signs of zeros
// agree, and v != 0), c stores it too. |r| + |cx| + |cy| below 2^1000 keeps
// every value finite, so the fast path raises nothing where SinCos's path
// would.

namespace arc_soft {

inline constexpr double kSoftAngleLimit = 6.5;

struct DD {
  double hi, lo;
};

constexpr DD TwoSum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

constexpr DD FastTwoSum(double a, double b) {  // |a| >= |b|
  double s = a + b;
  return {s, b - (s - a)};
}

constexpr DD Split(double a) {
  double t = 134217729.0 * a;  // 2^27 + 1
  double hi = t - (t - a);
  return {hi, a - hi};
}

constexpr DD TwoProduct(double a, double b) {
  double p = a * b;
  DD x = Split(a), y = Split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr DD Add(DD a, DD b) {
  DD s = TwoSum(a.hi, b.hi);
  DD t = TwoSum(a.lo, b.lo);
  s = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(s.hi, s.lo + t.lo);
}

constexpr DD Neg(DD a) { return {-a.hi, -a.lo}; }

constexpr DD Mul(DD a, DD b) {
  DD p = TwoProduct(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr DD Div(DD a, double b) {  // for the constants only
  double q1 = a.hi / b;
  DD r = Add(a, Neg(TwoProduct(q1, b)));
  double q2 = r.hi / b;
  r = Add(r, Neg(TwoProduct(q2, b)));
  double q3 = r.hi / b;
  return Add(FastTwoSum(q1, q2), {q3, 0});
}

// π/2 = P0 + P1 + P2 + δ, |δ| < 2^-161.
inline constexpr double kP0 = 0x1.921fb54442d18p+0;
inline constexpr double kP1 = 0x1.1a62633145c07p-54;
inline constexpr double kP2 = -0x1.f1976b7ed8fbcp-110;
inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// (-1)^j / (2j+1)! for the sine, (-1)^j / (2j)! for the cosine, j = 1..13 and 1..14.
struct Coefficients {
  DD sine[13], cosine[14];
};
constexpr Coefficients MakeCoefficients() {
  Coefficients c{};
  DD f{1, 0};
  for (int n = 2; n <= 28; ++n) {
    f = Div(f, n);
    DD term = (n / 2) % 2 ? Neg(f) : f;
    if (n % 2 == 0) c.cosine[n / 2 - 1] = term;
    else c.sine[n / 2 - 1] = term;
  }
  return c;
}
inline constexpr Coefficients kCoefficients = MakeCoefficients();

struct SinCosDD {
  DD s, c;
};

// The pair for |θ| <= kSoftAngleLimit.
inline SinCosDD Kernel(double theta) {
  double k = std::nearbyint(theta * kTwoOverPi);
  DD r = Add({theta, 0}, Neg(TwoProduct(k, kP0)));
  r = Add(r, Neg(TwoProduct(k, kP1)));
  r = Add(r, {-k * kP2, 0});
  DD z = Mul(r, r);
  DD s = kCoefficients.sine[12];
  for (int j = 11; j >= 0; --j) s = Add(kCoefficients.sine[j], Mul(z, s));
  DD c = kCoefficients.cosine[13];
  for (int j = 12; j >= 0; --j) c = Add(kCoefficients.cosine[j], Mul(z, c));
  DD sinr = Add(r, Mul(Mul(r, z), s));
  DD cosr = Add({1, 0}, Mul(z, c));
  switch (static_cast<int>(k) & 3) {
    case 0: return {sinr, cosr};
    case 1: return {cosr, Neg(sinr)};
    case 2: return {Neg(sinr), Neg(cosr)};
    default: return {Neg(cosr), sinr};
  }
}

// dbl(c·r + offset) for every c the guard admits around the pair v, or false.
inline bool Settled(DD v, double r, Extended offset, double& out) {
  if (v.hi == 0) return false;
  Extended x = Extended(v.hi) + v.lo;
  Extended e = x * (v.hi < 0 ? -0x1p-62 : 0x1p-62);
  double lo = ToDouble((x - e) * r + offset);
  double hi = ToDouble((x + e) * r + offset);
  out = lo;
  return BitCast<uint64_t>(lo) == BitCast<uint64_t>(hi);
}

// |a| < 2^998, read from the layout: false for NaNs and infinities, no flag.
constexpr bool Small(Extended a) { return (SignExponentOf(a) & 0x7FFF) < 16383 + 998; }

inline bool Fast(double theta, double r, Extended cx, Extended cy, ArcCoords& out) {
  // Quiet comparisons: a NaN goes to SinCos, which passes it on.
  if (!__builtin_isless(std::fabs(theta), kSoftAngleLimit)) return false;
  if (!__builtin_isless(std::fabs(r), 0x1p998) || !Small(cx) || !Small(cy)) return false;
  SinCosDD sc = Kernel(theta);
  return Settled(sc.c, r, cx, out.x) && Settled(sc.s, r, cy, out.y);
}

}  // namespace arc_soft
