// The software configuration's fast cosine and sine for the arcs: the
// double-double pair within the error bound its guard assumes (MPFR at 320
// bits as the judge), and, through the guard, the very stored doubles that
// SinCos's correctly rounded pair gives.
#include "ArcTesting.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "FloatEnv.h"

namespace {

class ArcTrigSoft : public ::testing::Test {
 protected:
  void SetUp() override { ResetFloatEnv(); }
  void TearDown() override { ResetFloatEnv(); }
};

// Random angles over the whole range, and the doubles on both sides of each
// multiple of π/2 in it, where the reduction cancels most.
std::vector<double> Angles(int random) {
  std::vector<double> angles = {0.0, -0.0, 5e-324, -5e-324, 1e-300, 0x1p-30, arc_soft::kSoftAngleLimit - 0x1p-50};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> any(-arc_soft::kSoftAngleLimit, arc_soft::kSoftAngleLimit);
  for (int i = 0; i < random; ++i) angles.push_back(any(rng));
  for (int k = -4; k <= 4; ++k) {
    double up = k * M_PI_2, down = up;
    for (int i = 0; i < 40; ++i) {
      angles.push_back(up);
      angles.push_back(down);
      up = std::nextafter(up, 10.0);
      down = std::nextafter(down, -10.0);
    }
  }
  return angles;
}

// |pair - exact| / |exact| as a power of two (-inf for an exact pair).
double RelativeErrorLog2(arc_soft::DD v, const mpfr_t exact, mpfr_t scratch) {
  mpfr_set_d(scratch, v.hi, MPFR_RNDN);
  mpfr_add_d(scratch, scratch, v.lo, MPFR_RNDN);
  mpfr_sub(scratch, scratch, exact, MPFR_RNDN);
  if (mpfr_zero_p(scratch)) return -INFINITY;
  mpfr_div(scratch, scratch, exact, MPFR_RNDN);
  mpfr_abs(scratch, scratch, MPFR_RNDN);
  return std::log2(mpfr_get_d(scratch, MPFR_RNDN));
}

TEST_F(ArcTrigSoft, PairStaysWithinItsErrorBound) {
  mpfr_t theta, s, c, scratch;
  mpfr_inits2(320, theta, s, c, scratch, static_cast<mpfr_ptr>(nullptr));
  double worst = -INFINITY;
  for (double a : Angles(200000)) {
    arc_soft::SinCosDD got = arc_soft::Kernel(a);
    mpfr_set_d(theta, a, MPFR_RNDN);
    mpfr_sin_cos(s, c, theta, MPFR_RNDN);
    if (mpfr_zero_p(s)) {
      EXPECT_EQ(got.s.hi, 0.0) << std::hexfloat << a;
    } else {
      double e = RelativeErrorLog2(got.s, s, scratch);
      worst = std::max(worst, e);
      ASSERT_LT(e, -98) << "sine of " << std::hexfloat << a;
    }
    double e = RelativeErrorLog2(got.c, c, scratch);
    worst = std::max(worst, e);
    ASSERT_LT(e, -98) << "cosine of " << std::hexfloat << a;
  }
  RecordProperty("worst_relative_error_log2", std::to_string(worst));
  mpfr_clears(theta, s, c, scratch, static_cast<mpfr_ptr>(nullptr));
}

// Whatever the guard decides is what the correctly rounded pair stores,
// bit for bit, on the arcs' own centres and radii and on random ones; and
// it decides nearly always.
TEST_F(ArcTrigSoft, GuardedCoordinatesAreTheCorrectlyRoundedOnes) {
  struct Arc {
    double r;
    Extended cx, cy;
  };
  std::vector<Arc> arcs;
  for (double r : {0.5, 1.0, 2.0, 3.0}) {
    arcs.push_back({r, r, r});
    arcs.push_back({r, Extended(3) * r, r});
    arcs.push_back({r, Extended(5) * r, r});
  }
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> size(-8, 8);
  for (int i = 0; i < 8; ++i) arcs.push_back({size(rng), size(rng), size(rng)});
  long decided = 0, all = 0;
  for (double a : Angles(20000)) {
    for (const Arc& arc : arcs) {
      ArcCoords fast;
      ++all;
      if (!arc_soft::Fast(a, arc.r, arc.cx, arc.cy, fast)) continue;
      ++decided;
      ArcCoords want = SinCosArcCoordinates(a, arc.r, arc.cx, arc.cy);
      ASSERT_EQ(std::memcmp(&fast, &want, sizeof fast), 0)
          << std::hexfloat << "theta " << a << " r " << arc.r << ": " << fast.x << " " << fast.y << " want " << want.x
          << " " << want.y;
    }
  }
  EXPECT_GT(decided, all * 9 / 10);
}

// Outside what the guard can prove, it hands over: angles beyond its range,
// NaN, and sizes that could overflow.
TEST_F(ArcTrigSoft, HandsOverWhatItCannotProve) {
  ArcCoords out;
  EXPECT_FALSE(arc_soft::Fast(7.0, 1, 1, 1, out));
  EXPECT_FALSE(arc_soft::Fast(NAN, 1, 1, 1, out));
  EXPECT_FALSE(arc_soft::Fast(1.0, 0x1p999, 1, 1, out));
  EXPECT_FALSE(arc_soft::Fast(1.0, 1, Extended::Scaled(1, 1000), 1, out));
  EXPECT_FALSE(arc_soft::Fast(1.0, 1, 1, -Extended::Scaled(1, 1000), out));
  EXPECT_TRUE(arc_soft::Fast(1.0, 1, 1, 1, out));
}

}  // namespace
