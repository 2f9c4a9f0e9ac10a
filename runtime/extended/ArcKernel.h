// Private to the extended arithmetic and its test support: the arcs' fast cosine and sine on the x87, and the guard
// that proves their stored doubles.
#pragma once

#include <cmath>
#include <cstdint>

#include "BitCast.h"

#if !KELVARA_SOFT_EXTENDED

// The fast pair: sin θ and cos θ for |θ| <= kFastAngleLimit, each within kFastErrorUlps (64-bit ulps) of the true
// value.
struct SinCosL {
  long double s, c;
};

constexpr double kFastAngleLimit = 6.5;
// Error bounds in ulps of the true value: the fast pair's (its analysis below) and SinCos's, which rounds correctly
// (ExactTrig.cpp).
constexpr double kFastErrorUlps = 2;
constexpr double kReferenceErrorUlps = 0.5;

// How the fast path is exact.
//
// Reduction. k = Round(θ · 2/π), |k| <= 4 for |θ| <= 6.5, and r = θ - k·π/2 with π/2 = P1 + P2 + P3 (residual 2^-187).
// P1 and P2 carry 61 bits, so k·P1 and k·P2 are exact; θ and k·P1 are multiples of 2^-60 and |θ - k·P1| < 1, so
// r1 = θ - k·P1 is exact too. r = fl(r1 - k·P2) and rlo, its rounding error (Fast2Sum: no double lies closer than 2^-54
// to a non-zero multiple of π/2 in range, so |r1| > 2^-55 > |k·P2| when k != 0), less k·P3: r + rlo is θ - k·π/2 within
// 2^-180, which is 2^-126 of |r| since |r| >= 2^-54 whenever k != 0.
//
// Polynomials, |r| <= π/4 + 2^-60, z = r²: sin r = r + r·z·S(z) with the Taylor terms up to r^19 (the first one left
// out is below 0.003 ulp), cos r = 1 + z·C(z) up to r^18 (below 0.09 ulp); rlo enters through sin(r + rlo) ≈ sin
// r + rlo·(1 - z/2) and cos(r + rlo) ≈ cos r - rlo·r. Rounding, with u = 2^-64 (each operation's relative error;
// u·|v| < 1 ulp of v): for the sine, z, r·z, the product with S and S's own Horner sum (2.1u) make 5.1u of a term below
// 0.114·|sin r|, 0.58 ulp; the sum with the correction 0.12 ulp; the final sum 0.5 ulp: 1.22 ulp. For the cosine (in
// [0.707, 1], where an ulp is 2^-64 = u), z·C carries z (u), the product (u) and C (1.3u) on a term below 0.293, 0.97
// ulp; the sum with the correction 0.29 ulp; the final sum 0.5 ulp; the truncation 0.09: 1.85 ulp. Coefficients held in
// 53 bits add below 0.01 ulp. Hence 2 ulps for both (kFastErrorUlps); the quadrant only swaps them and flips signs.
//
// Guard. For fixed r and cx, v ↦ dbl(ext(ext(v·r) + cx)) is monotone (non-decreasing for r >= 0, non-increasing for
// r < 0), so when both ends of [v - e, v + e] give the same stored double, every value between them does, the
// reference's among them if it lies between the ends. The fast value is within 2 ulps of the true one and the reference
// within half an ulp, so |v - reference| <= 2.5 ulps of the true value; e = 3.5·2^-63·|v| covers those and the rounding
// of v ± e itself (half an ulp of v, taken as a whole one; ulp(v) <= 2^-63·|v|), and the factor is inflated by 2^-12
// for the rounding of e and the step from the true value's ulp to v's (|true| <= |v|·(1 + 2^-61)). The ends must also
// agree in the sign of a zero, so their bits are compared, and v itself must not be zero (e would be zero and the sign
// of the reference's zero unknown). |r| + |cx| + |cy| below 2^1000 keeps every stored value finite, so the fast path
// raises nothing (and leaves no flag) where the reference path would.

namespace arc_kernel {

using ext = long double;

constexpr ext kP1 = 0xc.90fdaa22168c230p-3L;   // π/2 to 61 bits, truncated
constexpr ext kP2 = 0x9.898cc51701b8398p-64L;  // the next 61 bits, truncated
constexpr ext kP3 = 0x8.948127044533e64p-126L; // the next 64, rounded
constexpr ext kTwoOverPi = 0xa.2f9836e4e44152ap-4L;

// (-1)^j / (2j+1)! and (-1)^j / (2j)!, j = 1..9, rounded; from r^9 and r^8 on a double's 53 bits do (they move the sum
// by less than 0.01 ulp) and load in one step.
constexpr ext kS3 = -0xa.aaaaaaaaaaaaaabp-6L;
constexpr ext kS5 = 0x8.888888888888889p-10L;
constexpr ext kS7 = -0xd.00d00d00d00d00dp-16L;
constexpr double kS9 = static_cast<double>(0xb.8ef1d2ab6399c7dp-22L);
constexpr double kS11 = static_cast<double>(-0xd.7322b3faa271c7fp-29L);
constexpr double kS13 = static_cast<double>(0xb.092309d43684be5p-36L);
constexpr double kS15 = static_cast<double>(-0xd.73f9f399dc0f88fp-44L);
constexpr double kS17 = static_cast<double>(0xc.a963b81856a5359p-52L);
constexpr double kS19 = static_cast<double>(-0x9.7a4da340a0ab926p-60L);
constexpr ext kC2 = -0x8.000000000000000p-4L;
constexpr ext kC4 = 0xa.aaaaaaaaaaaaaabp-8L;
constexpr ext kC6 = -0xb.60b60b60b60b60bp-13L;
constexpr double kC8 = static_cast<double>(0xd.00d00d00d00d00dp-19L);
constexpr double kC10 = static_cast<double>(-0x9.3f27dbbc4fae397p-25L);
constexpr double kC12 = static_cast<double>(0x8.f76c77fc6c4bdaap-32L);
constexpr double kC14 = static_cast<double>(-0xc.9cba54603e4e906p-40L);
constexpr double kC16 = static_cast<double>(0xd.73f9f399dc0f88fp-48L);
constexpr double kC18 = static_cast<double>(-0xb.413c31dcbecbbdep-56L);

// 3.5·2^-63 · (1 + 2^-12), rounded up: see the guard above.
constexpr ext kGuard = 0x1.c02p-62L;
static_assert(kGuard >= (kFastErrorUlps + kReferenceErrorUlps + 1) * 0x1p-63L * (1 + 0x1p-12L));

// dbl(v·r + offset) for every v within the bound of v, or false.
[[gnu::always_inline]] inline bool Settled(ext v, double r, ext offset, double& out) {
  ext e = std::fabs(v) * kGuard;
  double lo = static_cast<double>((v - e) * r + offset);
  double hi = static_cast<double>((v + e) * r + offset);
  out = lo;
  return BitCast<uint64_t>(lo) == BitCast<uint64_t>(hi);
}

// The pair for |θ| <= kFastAngleLimit, kept in registers by its callers.
[[gnu::always_inline]] inline SinCosL Kernel(double theta) {
  // k to the nearest integer by the 2^63-step of 1.5·2^63 (|θ · 2/π| < 5), kept in the x87 registers; its integer copy
  // only picks the quadrant.
  ext kk = (theta * kTwoOverPi + 0x1.8p63L) - 0x1.8p63L;
  int64_t k;
  asm("fistpll %0" : "=m"(k) : "t"(kk) : "st");
  ext r1 = theta - kk * kP1;
  ext a = kk * kP2;
  ext r = r1 - a;
  ext rlo = ((r1 - r) - a) - kk * kP3;
  ext z = r * r;
  // Horner for the leading terms, pairs in powers of z² for the small tail: shorter chains, the same rounding where it
  // counts.
  ext w = z * z;
  ext st = (kS9 + z * kS11) + w * ((kS13 + z * kS15) + w * (kS17 + z * kS19));
  ext sp = (kS3 + z * kS5) + w * (kS7 + z * st);
  ext ct = (kC8 + z * kC10) + w * ((kC12 + z * kC14) + w * (kC16 + z * kC18));
  ext cp = (kC2 + z * kC4) + w * (kC6 + z * ct);
  ext sinr = r + ((r * z) * sp + (rlo - (rlo * z) * 0.5L));
  ext cosr = 1 + (z * cp - r * rlo);
  switch (k & 3) {
    case 0: return {sinr, cosr};
    case 1: return {cosr, -sinr};
    case 2: return {-sinr, -cosr};
    default: return {-cosr, sinr};
  }
}

// dbl(cos θ · r + cx) into x and dbl(sin θ · r + cy) into y, or false where the guard cannot prove them.
[[gnu::always_inline]] inline bool Fast(double theta, double r, ext cx, ext cy, double& x, double& y) {
  // Quiet comparisons: a NaN goes to SinCos's path, which fails on it.
  if (!__builtin_isless(std::fabs(theta), kFastAngleLimit)) return false;
  if (!__builtin_isless(std::fabs(ext{r}) + std::fabs(cx) + std::fabs(cy), 0x1p1000L)) return false;
  SinCosL sc = Kernel(theta);
  if (sc.c == 0 || sc.s == 0) return false;
  return Settled(sc.c, r, cx, x) && Settled(sc.s, r, cy, y);
}

}  // namespace arc_kernel

#endif
