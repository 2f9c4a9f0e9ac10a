// The arcs' fast cosine and sine: within their error bound of the exact
// values (MPFR), and, through the guard, the very stored doubles SinCos's
// correctly rounded cosine and sine give, with their failures.
#include "ArcTesting.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "ExtendedTesting.h"
#include "FloatEnv.h"

namespace {

class ArcTrig : public ::testing::Test {
 protected:
  void SetUp() override { ResetFloatEnv(); }
  void TearDown() override { ResetFloatEnv(); }
};

bool SameBits(const ArcCoords& a, const ArcCoords& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Describe(double theta, double r, long double cx, long double cy) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "theta %a r %a cx %La cy %La", theta, r, cx, cy);
  return buf;
}

// |v - exact| in ulps (64-bit significand) of exact.
double Ulps(long double v, const mpfr_t exact, mpfr_t scratch) {
  mpfr_set_ld(scratch, v, MPFR_RNDN);
  mpfr_sub(scratch, scratch, exact, MPFR_RNDN);
  mpfr_abs(scratch, scratch, MPFR_RNDN);
  mpfr_div_2si(scratch, scratch, mpfr_get_exp(exact) - 64, MPFR_RNDN);
  return mpfr_get_d(scratch, MPFR_RNDN);
}

// The error bound the guard relies on, on random angles and on the angles
// next to the multiples of π/2, where the reduction cancels most.
TEST_F(ArcTrig, FastPairStaysWithinItsErrorBound) {
  mpfr_t theta, s, c, scratch;
  mpfr_inits2(256, theta, s, c, scratch, static_cast<mpfr_ptr>(nullptr));
  std::vector<double> angles;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> any(-kFastAngleLimit, kFastAngleLimit);
  for (int i = 0; i < 200000; ++i) angles.push_back(any(rng));
  for (int k = -4; k <= 4; ++k) {
    double a = k * M_PI_2;
    for (int i = 0; i < 64; ++i) {
      angles.push_back(a);
      angles.push_back(-a);
      a = std::nextafter(a, 10.0);
    }
  }
  angles.insert(angles.end(), {0.0, -0.0, 1e-300, -5e-324, 0.78539816339744828, 0.78539816339744840, 6.4999999});
  double worst = 0;
  for (double a : angles) {
    mpfr_set_d(theta, a, MPFR_RNDN);
    mpfr_sin_cos(s, c, theta, MPFR_RNDN);
    SinCosL f = FastSinCos(a);
    double e = std::max(a == 0 ? 0.0 : Ulps(f.s, s, scratch), Ulps(f.c, c, scratch));
    if (a == 0) {
      EXPECT_EQ(f.s, 0.0L);
    }
    worst = std::max(worst, e);
    ASSERT_LE(e, kFastErrorUlps) << Describe(a, 1, 0, 0);
  }
  // The measure is live: somewhere a 64-bit result is off by more than
  // half an ulp, as every finite-precision sine or cosine is.
  EXPECT_GT(worst, 0.5);
  mpfr_clears(theta, s, c, scratch, static_cast<mpfr_ptr>(nullptr));
}

struct Arc {
  double r;
  long double cx, cy;
};

// The arcs the route draws (radius 1 about centres 1, 3 and 5, lifted by
// 1), other sizes, a zero and a negative radius, and centres at 0 where
// nothing cancels.
const Arc kArcs[] = {
    {1, 1, 1}, {1, 3, 1}, {1, 5, 1}, {2, 6, 2}, {0.5, 1.5L, 0.5L}, {1e-3, 3e-3L, 1e-3L}, {1000, 3000, 1000},
    {3.7, -2.25L, 11}, {0, 3, 1}, {-0.0, 0, 0}, {0, 0, 0}, {-1, -3, -1}, {-2.5, 7, 0.125L}, {1, 0, 0},
    {0x1p-1000, 0x1p-1000L, -0x1p-999L}, {0x1p900, 0x1p900L, 0},
};

// Millions of random angles: the stored doubles agree with SinCos's
// whenever the fast path answers, and it answers for most of them.
TEST_F(ArcTrig, StoredDoublesAreSinCossOnRandomAngles) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> angle(-2 * M_PI, 2 * M_PI);
  for (const Arc& arc : kArcs) {
    SCOPED_TRACE(Describe(0, arc.r, arc.cx, arc.cy));
    const int n = 250000;
    int fast = 0;
    for (int i = 0; i < n; ++i) {
      double a = angle(rng);
      ArcCoords f;
      if (!FastArcCoordinates(a, arc.r, arc.cx, arc.cy, f)) continue;
      ++fast;
      ArcCoords ref = SinCosArcCoordinates(a, arc.r, FromNative(arc.cx), FromNative(arc.cy));
      ASSERT_TRUE(SameBits(f, ref)) << Describe(a, arc.r, arc.cx, arc.cy) << ": fast " << f.x << ", " << f.y;
      ASSERT_TRUE(SameBits(ArcCoordinates(a, arc.r, FromNative(arc.cx), FromNative(arc.cy)), ref));
    }
    // Only a cancellation against a centre that is not 0 pushes many to
    // SinCos; a zero radius never needs it.
    EXPECT_GT(fast, n / 2);
    if (arc.r == 0) {
      EXPECT_EQ(fast, n);
    }
  }
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

// Whether fast or not, ArcCoordinates gives SinCos's doubles; here on the
// angles where either path is most delicate.
TEST_F(ArcTrig, StoredDoublesAreSinCossOnHardAngles) {
  std::vector<double> angles = {0.0, -0.0, 5e-324, -1e-300, 1e-10, 6.5, -6.5, 6.4999999999999991, 7, -7, 100,
                                1e22, -1e300, DBL_MAX};
  for (int k = -4; k <= 4; ++k) {
    double a = k * M_PI_4;
    for (int i = 0; i < 40; ++i) {
      angles.push_back(a);
      angles.push_back(-a);
      a = std::nextafter(a, 10.0);
    }
  }
  for (const Arc& arc : kArcs)
    for (double a : angles) {
      ArcCoords f = ArcCoordinates(a, arc.r, FromNative(arc.cx), FromNative(arc.cy));
      EXPECT_TRUE(SameBits(f, SinCosArcCoordinates(a, arc.r, FromNative(arc.cx), FromNative(arc.cy)))) << Describe(a, arc.r, arc.cx, arc.cy);
    }
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

// Angles beyond the fast range, and a NaN, are SinCos's alone.
TEST_F(ArcTrig, OutsideTheFastRangeSinCosDecides) {
  ArcCoords f;
  for (double a : {6.5, -6.5, 7.0, 1e10, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(FastArcCoordinates(a, 1, 3, 1, f)) << a;
  // Just inside the range the fast path answers, with SinCos's doubles.
  ASSERT_TRUE(FastArcCoordinates(6.4999999999999991, 1, 0, 0, f));
  EXPECT_TRUE(SameBits(f, SinCosArcCoordinates(6.4999999999999991, 1, 0.0, 0.0)));
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

template <class E>
void ExpectFailure(double theta, double r, long double cx, long double cy) {
  SCOPED_TRACE(Describe(theta, r, cx, cy));
  EXPECT_THROW(SinCosArcCoordinates(theta, r, FromNative(cx), FromNative(cy)), E);
  EXPECT_EQ(RaisedFloatFlags(), 0u);
  EXPECT_THROW(ArcCoordinates(theta, r, FromNative(cx), FromNative(cy)), E);
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

// The failures are SinCos's path's, named the same, with clean flags after.
TEST_F(ArcTrig, FailuresAreSinCossPaths) {
  const double inf = std::numeric_limits<double>::infinity();
  ExpectFailure<EInvalidOp>(std::numeric_limits<double>::quiet_NaN(), 1, 3, 1);
  ExpectFailure<EInvalidOp>(inf, 1, 3, 1);
  ExpectFailure<EOverflow>(0.5, DBL_MAX, 0x1p1024L, 0);
  ExpectFailure<EOverflow>(0.1, 1, 3, 0x1p1100L);
  ExpectFailure<EOverflow>(2.0, inf, 0, 0);
  ExpectFailure<EInvalidOp>(2.0, inf, static_cast<long double>(inf), 0);  // -inf + inf
  // Just below the overflow the coordinates are still stored.
  ArcCoords f = ArcCoordinates(0.0, DBL_MAX, 0.0, 0.0);
  EXPECT_EQ(f.x, DBL_MAX);
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

}  // namespace
