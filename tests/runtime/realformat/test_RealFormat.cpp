// FormatReal checked column by column against an exact model of the real
// text form. The model works on the double's exact value as a GMP rational,
// so it shares nothing with the code under test: no printf, no strtod, no
// 128-bit shortcuts. The edges of both rounding stages in every decimal
// exponent are held to the first formatter as well.
#include "RealFormat.h"

#include "RealModel.h"
#include "RealTesting.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const Exact& Model() {
  static const Exact model;
  return model;
}

// Compares FormatReal with the model for every value; lists the first few
// disagreements in full.
void ExpectAllMatch(const std::vector<double>& values, size_t atLeast) {
  ASSERT_GE(values.size(), atLeast) << "the case generator came up short";
  size_t bad = 0;
  for (double v : values) {
    std::string want = Model().Format(v);
    std::string got = Formatted(v);
    if (got != want && ++bad <= 12)
      ADD_FAILURE() << "FormatReal(" << Hex(v) << ")\n  expected \"" << want << "\"\n    actual \"" << got << "\"";
  }
  EXPECT_EQ(bad, 0u) << "of " << values.size() << " values";
}

// Deterministic draws from a fixed seed (raw engine output only, so the cases
// are the same with any standard library).
struct Draw {
  std::mt19937_64 rng;
  explicit Draw(uint64_t seed) : rng(seed) {}
  uint64_t Bits() { return rng(); }
  uint64_t Below(uint64_t n) { return rng() % n; }
  mpz_class Below(const mpz_class& n) {
    mpz_class x = 0;
    for (size_t i = 0; i * 64 < mpz_sizeinbase(n.get_mpz_t(), 2) + 64; ++i) x = (x << 64) + Z(rng());
    return x % n;
  }
};

double FromBits(uint64_t b) { return std::bit_cast<double>(b); }

void PushWithNeighbours(std::vector<double>& out, double v, int each) {
  out.push_back(v);
  double up = v, down = v;
  for (int i = 0; i < each; ++i) {
    up = std::nextafter(up, std::numeric_limits<double>::infinity());
    down = std::nextafter(down, -std::numeric_limits<double>::infinity());
    out.push_back(up);
    out.push_back(down);
  }
}

// ---------------------------------------------------------------------------

struct Literal {
  double value;
  std::string text;
};

const std::vector<Literal> kLiterals = {
    {1.1, " 1.10000000000000E+0000"},
    {0.1, " 1.00000000000000E-0001"},
    {-2.5, "-2.50000000000000E+0000"},
    {123.456, " 1.23456000000000E+0002"},
    {0.0, " 0.00000000000000E+0000"},
    {-0.0, "-0.00000000000000E+0000"},
    // 9.99999999999999822...: the 16th digit carries through every 9.
    {9.999999999999998, " 1.00000000000000E+0001"},
    {10.099999999999982, " 1.01000000000000E+0001"},
    // 57.7000000000005499...: 18 digits end in ...5500, which then rounds up.
    {57.70000000000055, " 5.77000000000006E+0001"},
    // Exactly halfway at the 15th digit: half up, not to even.
    {500000000000000.5, " 5.00000000000001E+0014"},
    {1e300, " 1.00000000000000E+0300"},
    {1.7976931348623157e308, " 1.79769313486232E+0308"},
    {5e-324, " 4.94065645841247E-0324"},
    {std::numeric_limits<double>::quiet_NaN(), std::string(20, ' ') + "Nan"},
    {std::numeric_limits<double>::infinity(), std::string(19, ' ') + "+Inf"},
    {-std::numeric_limits<double>::infinity(), std::string(19, ' ') + "-Inf"},
};

TEST(RealFormat, LiteralCases) {
  for (const Literal& c : kLiterals) {
    EXPECT_EQ(c.text.size(), 23u) << c.text;
    EXPECT_EQ(Formatted(c.value), c.text) << Hex(c.value);
  }
}

// The model is only worth comparing against if it gets the literal cases right.
TEST(RealFormat, ModelAgreesWithLiteralCases) {
  for (const Literal& c : kLiterals) EXPECT_EQ(Model().Format(c.value), c.text) << Hex(c.value);
}

TEST(RealFormat, NegativeNanAndSignalingNan) {
  std::vector<double> v = {-std::numeric_limits<double>::quiet_NaN(), FromBits(0x7FF0000000000001),
                           FromBits(0xFFF0000000000001), FromBits(0x7FFFFFFFFFFFFFFF)};
  for (double x : v) EXPECT_EQ(Formatted(x), std::string(20, ' ') + "Nan") << Hex(x);
}

TEST(RealFormat, UniformBitPatterns) {
  Draw draw(0x6b656c76617261);
  std::vector<double> v;
  for (int i = 0; i < 160000; ++i) v.push_back(FromBits(draw.Bits()));
  ExpectAllMatch(v, 160000);
}

// Log-uniform over [1e-6, 1e20], the range the fast integer path serves,
// plus both ends of it.
TEST(RealFormat, FastPathRange) {
  Draw draw(20);
  std::vector<double> v;
  const double lo = 1e-6, hi = 1e20;
  while (v.size() < 100000) {
    uint64_t e = static_cast<uint64_t>(1023 - 20) + draw.Below(87);  // binades 2^-20 .. 2^66
    double x = FromBits((e << 52) | (draw.Bits() >> 12));
    if (x >= lo && x <= hi) v.push_back(draw.Below(4) == 0 ? -x : x);
  }
  PushWithNeighbours(v, lo, 3);
  PushWithNeighbours(v, hi, 3);
  ExpectAllMatch(v, 100000);
}

TEST(RealFormat, PowersOfTenAndNeighbours) {
  std::vector<double> v;
  for (int n = -323; n <= 308; ++n) {
    double p = Model().NearestScaled(1, n);
    ASSERT_TRUE(std::isfinite(p) && p > 0) << n;
    PushWithNeighbours(v, p, 2);
    PushWithNeighbours(v, -p, 1);
  }
  // Where the compiler's own conversion is exact, the helper must agree.
  EXPECT_EQ(Model().NearestScaled(1, 0), 1.0);
  EXPECT_EQ(Model().NearestScaled(1, 22), 1e22);
  ExpectAllMatch(v, 632 * 8);
}

TEST(RealFormat, PowersOfTwoAndNeighbours) {
  std::vector<double> v;
  for (int j = -1074; j <= 1023; ++j) PushWithNeighbours(v, std::ldexp(1.0, j), 1);
  ExpectAllMatch(v, 2098 * 3);
}

TEST(RealFormat, SubnormalsAndTheLargestDouble) {
  Draw draw(324);
  std::vector<double> v;
  const uint64_t kTop = uint64_t{1} << 52;
  for (uint64_t m = 1; m <= 2000; ++m) v.push_back(FromBits(m));         // smallest
  for (uint64_t m = kTop - 2000; m < kTop; ++m) v.push_back(FromBits(m));  // largest
  PushWithNeighbours(v, DBL_MIN, 3);
  for (int i = 0; i < 20000; ++i) v.push_back(FromBits(1 + draw.Below(kTop - 1)));
  PushWithNeighbours(v, DBL_MAX, 0);
  for (uint64_t i = 0; i < 2000; ++i) v.push_back(FromBits(0x7FEFFFFFFFFFFFFF - i));
  v.push_back(-DBL_MAX);
  v.push_back(-5e-324);
  ExpectAllMatch(v, 26000);
}

// Odd dyadic values m / 2^f whose m * 5^f, their significant digits, has
// exactly `digits` + 1 digits: the tail beyond `digits` digits is then
// exactly one half.
std::vector<double> DyadicTies(Draw& draw, int digits, int fmin, int fmax) {
  std::vector<double> v;
  const mpz_class kMaxM = Z((uint64_t{1} << 53) - 1);
  for (int f = fmin; f <= fmax; ++f) {
    mpz_class p5;
    mpz_ui_pow_ui(p5.get_mpz_t(), 5, static_cast<unsigned long>(f));
    mpz_class lo = (Model().P10(digits) + p5 - 1) / p5;
    mpz_class hi = std::min(mpz_class((Model().P10(digits + 1) - 1) / p5), kMaxM);
    for (int i = 0; i < 300 && lo <= hi; ++i) {
      mpz_class m = lo + draw.Below(mpz_class(hi - lo + 1));
      if (mpz_even_p(m.get_mpz_t())) {
        if (m < hi) ++m; else --m;
      }
      if (m < lo) continue;
      v.push_back(std::ldexp(m.get_d(), -f));
    }
  }
  return v;
}

// The generators are only worth as much as their ties are real.
void ExpectAllTies(const std::vector<double>& v, int digits) {
  size_t ties = 0;
  for (double x : v) {
    mpz_class r, d;
    Model().Tail(x, digits, r, d);
    ties += (r * 2 == d);
  }
  EXPECT_EQ(ties, v.size());
}

// Doubles whose exact decimal expansion ends in a 5 right after the 15th
// significant digit: the half-up stage must round them up. Dyadic ties do
// it, and integers too: odd ones below 2^53 ending in 5, and even ones
// below 2^54 ending in 50.
TEST(RealFormat, ExactTiesAtTheFifteenthDigit) {
  Draw draw(15);
  std::vector<double> v = DyadicTies(draw, 15, 1, 22);
  v.insert(v.end(), {500000000000000.5, 1000000000000005.0, 10000000000000050.0});
  for (int i = 0; i < 500; ++i) {
    uint64_t p = 100000000000000 + draw.Below(800719925474098);  // 10p + 5 < 2^53
    v.push_back(static_cast<double>(10 * p + 5));
    uint64_t q = 100000000000000 + draw.Below(80143985094819);  // 100q + 50 < 2^54
    v.push_back(static_cast<double>(100 * q + 50));
  }
  ExpectAllTies(v, 15);
  ExpectAllMatch(v, 6000);
}

// Exact ties at the 18th digit. To even decides the 18th digit, which can
// then decide the 15th.
TEST(RealFormat, ExactTiesAtTheEighteenthDigit) {
  Draw draw(18);
  std::vector<double> v = DyadicTies(draw, 18, 3, 27);
  ExpectAllTies(v, 18);
  ExpectAllMatch(v, 6000);
}

// The band where the two stages disagree with a single rounding: beyond the
// 15th digit lies a fraction in [0.4995, 0.5), which reaches ...500 at 18
// digits and then rounds up. Its neighbours just below 0.4995 and just at or
// above 0.5 are built too.
//
// Construction: in a binade m * 2^u (2^52 <= m < 2^53) with decimal
// exponent k, the fraction is (m * a mod b) / b for a / b = 2^u / 10^(k-14)
// in lowest terms; a residue in the band gives m = residue / a (mod b).
// That only finds doubles in range when b is small (k roughly -9..39); the
// rest of the exponent range gets the doubles nearest to targets
// (P + 0.4995) * 10^(k-14) and (P + 0.5) * 10^(k-14) and their neighbours.
struct Band {
  int lo, hi;  // fraction in [lo, hi) / 10000
};
constexpr Band kDoubleRoundingBand{4995, 5000};
constexpr Band kBands[] = {{4990, 4995}, kDoubleRoundingBand, {5000, 5005}};

bool InBand(double x, Band band) {
  if (x == 0 || !std::isfinite(x)) return false;
  mpz_class r, d;
  Model().Tail(x, 15, r, d);
  return r * 10000 >= d * band.lo && r * 10000 < d * band.hi;
}

std::vector<double> BandCasesByResidue(Draw& draw) {
  std::vector<double> v;
  const mpz_class kLoM = Z(uint64_t{1} << 52), kHiM = Z(uint64_t{1} << 53);
  for (int k = -12; k <= 40; ++k) {
    int g = k - 14;
    int firstE = static_cast<int>(std::floor(k * 3.3219280948873623)) - 1;
    for (int e = firstE; e <= firstE + 4; ++e) {
      int u = e - 52;
      mpz_class a = 1, b = 1;
      if (u >= 0) a <<= static_cast<mp_bitcnt_t>(u); else b <<= static_cast<mp_bitcnt_t>(-u);
      if (g >= 0) b *= Model().P10(g); else a *= Model().P10(-g);
      mpz_class gcd;
      mpz_gcd(gcd.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
      a /= gcd;
      b /= gcd;
      if (b == 1) continue;
      // m with 10^k <= m * 2^u < 10^(k+1), inside the binade.
      mpz_class mlo, mhi, n, d;
      Model().Scale(1, 1, k, n, d);
      if (u >= 0) d <<= static_cast<mp_bitcnt_t>(u); else n <<= static_cast<mp_bitcnt_t>(-u);
      mlo = (n + d - 1) / d;
      Model().Scale(1, 1, k + 1, n, d);
      if (u >= 0) d <<= static_cast<mp_bitcnt_t>(u); else n <<= static_cast<mp_bitcnt_t>(-u);
      mhi = (n + d - 1) / d;  // exclusive
      mlo = std::max(mlo, kLoM);
      mhi = std::min(mhi, kHiM);
      if (mlo >= mhi) continue;
      mpz_class inv;
      if (mpz_invert(inv.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t()) == 0) continue;
      for (Band band : kBands) {
        mpz_class rlo = (b * band.lo + 9999) / 10000, rhi = (b * band.hi + 9999) / 10000;
        if (rlo >= rhi) continue;
        int found = 0;
        for (int tries = 0; tries < 400 && found < 40; ++tries) {
          mpz_class r = rlo + draw.Below(mpz_class(rhi - rlo));
          mpz_class m0 = (r * inv) % b;
          // m = m0 + t * b inside [mlo, mhi)
          mpz_class tmin = (mlo - m0 + b - 1);
          mpz_fdiv_q(tmin.get_mpz_t(), tmin.get_mpz_t(), b.get_mpz_t());
          mpz_class tmax = mhi - 1 - m0;
          mpz_fdiv_q(tmax.get_mpz_t(), tmax.get_mpz_t(), b.get_mpz_t());
          if (tmin > tmax) continue;
          mpz_class m = m0 + (tmin + draw.Below(mpz_class(tmax - tmin + 1))) * b;
          v.push_back(std::ldexp(m.get_d(), u));
          ++found;
        }
      }
    }
  }
  return v;
}

std::vector<double> BandCasesByTarget(Draw& draw) {
  std::vector<double> v;
  for (int k = -323; k <= 308; ++k) {
    for (int i = 0; i < 8; ++i) {
      // A leading 1 gives the finest steps between doubles relative to the
      // 15th digit, so the most hits in a band 0.0005 wide.
      uint64_t p = (i == 0 ? 100000000000000 : 100000000000000 + draw.Below(899999999999999));
      for (int t : {4995, 4998, 5000}) {
        mpz_class x = Z(p) * 10000 + t;
        double d = Model().NearestScaled(x, k - 18);
        if (!std::isfinite(d) || d == 0) continue;
        PushWithNeighbours(v, d, 2);
      }
    }
  }
  return v;
}

TEST(RealFormat, DoubleRoundingBand) {
  Draw draw(4995);
  std::vector<double> v = BandCasesByResidue(draw);
  size_t built = v.size();
  size_t inBand = 0;
  for (double x : v) inBand += InBand(x, kDoubleRoundingBand);
  std::vector<double> t = BandCasesByTarget(draw);
  size_t targetedInBand = 0;
  for (double x : t) targetedInBand += InBand(x, kDoubleRoundingBand);
  v.insert(v.end(), t.begin(), t.end());
  // The generators must actually reach the band, or the comparison below
  // proves little.
  EXPECT_GE(inBand, 500u) << "of " << built;
  EXPECT_GE(targetedInBand, 100u) << "of " << t.size();
  ExpectAllMatch(v, 10000);
}

// Values d * 10^n just under a power of ten, where the carry runs out of the
// first digit and bumps the exponent, for every decimal exponent.
TEST(RealFormat, CarryIntoTheExponent) {
  const char* kNines[] = {"999999999999999",   "9999999999999994",   "9999999999999995",
                          "99999999999999949", "99999999999999950",  "999999999999999499",
                          "999999999999999500", "9999999999999994999", "9999999999999995001"};
  std::vector<double> v;
  for (int n = -324; n <= 307; ++n) {
    for (const char* s : kNines) {
      mpz_class x(s);
      int len = static_cast<int>(std::char_traits<char>::length(s));
      double d = Model().NearestScaled(x, n + 1 - len);  // x / 10^len * 10^(n+1)
      if (!std::isfinite(d) || d == 0) continue;
      PushWithNeighbours(v, d, 1);
    }
  }
  ExpectAllMatch(v, 15000);
}

// Both sides of the rounding edges in every decimal exponent, held to the
// first formatter byte for byte: a 15-digit prefix P and its half, P + 0.5;
// the point where the two stages together round up, P + 0.4995; and an
// 18-digit prefix Q and its half, Q + 0.5; each the double nearest it and
// two on either side.
TEST(RealFormat, RoundingEdgesMatchReference) {
  Draw draw(1518);
  const mpz_class kP15 = Model().P10(14), kP18 = Model().P10(17);
  ReferenceComparison c;
  for (int k = -323; k <= 308; ++k) {
    for (int i = 0; i < 40; ++i) {
      mpz_class p = kP15 + draw.Below(mpz_class(9 * kP15));
      mpz_class q = kP18 + draw.Below(mpz_class(9 * kP18));
      // In units of 10^(k - 18): P + 0.5 and P + 0.4995 at 15 digits, Q + 0.5 at 18.
      const mpz_class edges[] = {p * 10000 + 5000, p * 10000 + 4995, q * 10 + 5};
      for (const mpz_class& edge : edges) {
        double d = Model().NearestScaled(edge, k - 18);
        if (!std::isfinite(d) || d == 0) continue;
        std::vector<double> v;
        PushWithNeighbours(v, d, 2);
        for (double x : v) {
          c.Check(x);
          c.Check(-x);
        }
      }
    }
  }
  c.ExpectNoneDiffered(632 * 40 * 3 * 10 - 2000);
}

}  // namespace
