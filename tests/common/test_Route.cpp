#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ArcTrig.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "Fysica.h"
#include "MpfrReference.h"
#include "RuleModel.h"

namespace {

using rule_model::Ext;

// Bit-for-bit equality, so a last-bit slip fails.
::testing::AssertionResult Same(TVector got, TVector want) {
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "got (" << got.x << ", " << got.y << "), want ("
                                       << want.x << ", " << want.y << ")";
}

// --- The route as the rule makes it ------------------------------------------
// Each function reads the table it is given (the model's own, never the code's)
// and may round one partial result to double first, the second rounding a
// faulty build would make, so that each case can show it tells the two apart.

const Ext kPi = Ext::PiTimes(1, 1), kHalfPi = Ext::PiTimes(1, 2), kThreeHalfPi = Ext::PiTimes(3, 2);

// A partial result as a build that rounds it to double (twice) carries it on.
Ext Once(const Ext& v, bool twice) { return twice ? Ext(Stored(v)) : v; }

// The table for a layout; twice rounds each entry's product to double before
// the sum with the previous entry (as one rounding made that), so an entry
// differs only where its own formula tells one rounding from two.
std::vector<double> ModelTable(int32_t shape, double radius, bool twice = false) {
  const Ext r = radius;
  std::vector<double> t{0}, once{0};
  auto next = [&](const Ext& product) {
    t.push_back(Stored(Once(product, twice) + once.back()));
    once.push_back(Stored(product + once.back()));
  };
  if (shape == 0) {
    t.push_back(radius);
    once.push_back(radius);
    next(kHalfPi * r);
    next(kPi * r);
    next(kHalfPi * r);
    next(r * 2);
  } else {
    t.push_back(Stored(Ext(3) * r));
    once.push_back(t.back());
    next(r * 2 * kPi);
    next(r * 4);
  }
  return t;
}

// The angle on arc segment seg at s; twice rounds the quotient to double first.
double ModelAngle(int32_t shape, int seg, double s, const std::vector<double>& t, double radius, bool twice) {
  Ext q = (Ext(s) - t[seg]) / radius;
  if (shape == 0 && seg == 2) q = -q;  // the middle arc runs backwards
  const Ext start = shape == 1 ? -kHalfPi : seg == 1 ? kThreeHalfPi : kPi;
  return Stored(Once(q, twice) + start);
}

// The arc point at angle theta about (cx, radius), its cosine and sine taken
// nudge units in their last place (64 bits) away from the correctly rounded.
TVector ModelArcPoint(double theta, double radius, const Ext& cx, int nudge) {
  const Ext r = radius;
  const double x = Stored(Nudged(Cos(Ext(theta)), nudge) * r + cx);
  const double y0 = Stored(Nudged(Sin(Ext(theta)), nudge) * r + r);
  return {x, Stored(r / 2 + y0)};
}

// The exit straight's point at s; twice rounds its first sum to double.
TVector ModelExitPoint(int32_t shape, double s, const std::vector<double>& t, double radius, bool twice) {
  const Ext r = radius;
  const Ext sum = Ext(shape == 0 ? 5 : 3) * r + s;
  return {Stored(Once(sum, twice) - t[shape == 0 ? 4 : 2]), Stored(r / 2 + 0)};
}

class Route : public ::testing::Test {
 protected:
  void TearDown() override {
    RouteShape = 0;
    Radius = 0;
    RouteTable.clear();
  }
  static void Build(int32_t shape, double radius = 1) {
    RouteShape = shape;
    Radius = radius;
    BuildRoute();
  }
};

TEST_F(Route, TablesForBothLayouts) {
  Build(0);
  EXPECT_EQ(RouteTable, (std::vector<double>{0, 1, 2.5707963267948966, 5.71238898038469, 7.283185307179586,
                                             9.283185307179586}));
  // A full turn built over the half turn keeps entries 4 and 5 ...
  Build(1);
  EXPECT_EQ(RouteTable, (std::vector<double>{0, 3, 9.283185307179586, 13.283185307179586, 7.283185307179586,
                                             9.283185307179586}));
  // ... and a fresh one leaves them zero.
  RouteTable.clear();
  Build(1);
  EXPECT_EQ(RouteTable, (std::vector<double>{0, 3, 9.283185307179586, 13.283185307179586, 0, 0}));
  // Any other shape leaves the table as it was.
  const std::vector<double> before = RouteTable;
  Build(2);
  EXPECT_EQ(RouteTable, before);
}

// Radii where a product by pi rounded to double before its sum moves the
// entry; the coverage check below says which entry each one catches.
TEST_F(Route, TableEntriesRoundOnceWhereTwiceDiffers) {
  const double radii[] = {1 + 0x1p-52, 1 + 15 * 0x1p-52, 0.1 * 18};
  // Entries with a product by pi in either layout, and whether a radius told
  // one rounding from two there.
  std::vector<bool> caught[2] = {std::vector<bool>(6), std::vector<bool>(4)};
  for (int32_t shape : {0, 1})
    for (double radius : radii) {
      const std::vector<double> want = ModelTable(shape, radius), twice = ModelTable(shape, radius, true);
      for (size_t i = 0; i < want.size(); ++i) caught[shape][i] = caught[shape][i] || want[i] != twice[i];
      RouteTable.clear();
      Build(shape, radius);
      RouteTable.resize(want.size());  // the full turn leaves entries 4 and 5 alone
      EXPECT_EQ(RouteTable, want) << std::hexfloat << "shape " << shape << " radius " << radius;
    }
  EXPECT_EQ(caught[0], (std::vector<bool>{false, false, true, true, true, false}));
  EXPECT_EQ(caught[1], (std::vector<bool>{false, false, true, false}));
}

// The point at arc length j/64 past the start of segment seg, the start
// taken from the model's table; each j was found by trying small ones until
// the formula's second rounding moved the stored point.
struct RouteCase {
  int32_t shape;
  int seg;
  int j;
};
// At radius 1 every quotient by the radius is exact, so nothing would be
// rounded twice.
constexpr double kOddRadius = 1 + 15 * 0x1p-52;

double ArcLength(const RouteCase& c, const std::vector<double>& t) {
  const double s = Stored(Ext(t[c.seg]) + c.j / 64.0);
  EXPECT_TRUE(t[c.seg] < s && s < t[c.seg + 1]) << "s must lie inside segment " << c.seg;
  return s;
}

TEST_F(Route, ArcAnglesRoundOnceWhereTwiceDiffers) {
  const RouteCase cases[] = {{0, 1, 46}, {0, 2, 36}, {0, 3, 24}, {1, 1, 18}};
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " segment " << c.seg << " j " << c.j);
    const std::vector<double> t = ModelTable(c.shape, kOddRadius);
    const double s = ArcLength(c, t);
    const Ext cx = Ext(c.shape == 1 || c.seg == 2 ? 3 : c.seg == 1 ? 1 : 5) * kOddRadius;
    TVector point[2];
    for (bool twice : {false, true}) {
      const double theta = ModelAngle(c.shape, c.seg, s, t, kOddRadius, twice);
      point[twice] = ModelArcPoint(theta, kOddRadius, cx, 0);
      // The native cosine and sine are within two units of the true value,
      // MPFR's within half a unit: any within four units of MPFR's must store
      // the same point, and as the stored doubles are monotone in them, the
      // two ends decide.
      ASSERT_TRUE(Same(ModelArcPoint(theta, kOddRadius, cx, -4), ModelArcPoint(theta, kOddRadius, cx, 4)))
          << "the point hangs on the cosine's or sine's last bit";
    }
    ASSERT_FALSE(Same(point[1], point[0])) << "one rounding and two agree";
    Build(c.shape, kOddRadius);
    EXPECT_TRUE(Same(RoutePoint(s), point[0]));
  }
}

TEST_F(Route, ExitStraightsRoundOnceWhereTwiceDiffers) {
  const RouteCase cases[] = {{0, 4, 46}, {1, 2, 1}};
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " j " << c.j);
    const std::vector<double> t = ModelTable(c.shape, kOddRadius);
    const double s = ArcLength(c, t);
    const TVector want = ModelExitPoint(c.shape, s, t, kOddRadius, false);
    ASSERT_FALSE(Same(ModelExitPoint(c.shape, s, t, kOddRadius, true), want)) << "one rounding and two agree";
    Build(c.shape, kOddRadius);
    EXPECT_TRUE(Same(RoutePoint(s), want));
  }
}

TEST_F(Route, TablesScaleWithTheRadius) {
  Build(0, 2);
  EXPECT_EQ(RouteTable[1], 2);
  EXPECT_NEAR(RouteTable[5], 6 + 4 * M_PI, 1e-14);
  Build(1, 0.5);
  EXPECT_NEAR(RouteTable[3], 3.5 + M_PI, 1e-15);
}

TEST_F(Route, SamplePoints) {
  struct Case {
    int32_t shape;
    double s;  // arc length, or an offset from a table entry
    int entry; // -1: s is absolute
    double x, y;
  };
  const double q = M_PI / 4;
  const Case cases[] = {
      {0, -1, -1, -1, 0.5},
      {0, 0, -1, 0, 0.5},
      {0, 0.5, -1, 0.5, 0.5},
      {0, 0, 1, 1, 0.5},
      {0, q, 1, 1.707107, 0.792893},
      {0, 0, 2, 2, 1.5},
      {0, M_PI / 2, 2, 3, 2.5},
      {0, 0, 3, 4, 1.5},
      {0, 6, -1, 4.041076, 1.216338},
      {0, q, 3, 4.292893, 0.792893},
      {0, 7, -1, 4.720585, 0.539830},
      {0, 0, 4, 5, 0.5},
      {0, 1, 4, 6, 0.5},
      {0, 0, 5, 7, 0.5},
      {0, 0.01, 5, 9.293185, 0.5},
      {0, 1, 5, 10.283185, 0.5},
      {1, -1, -1, -1, 0.5},
      {1, 0, -1, 0, 0.5},
      {1, 0, 1, 3, 0.5},
      {1, M_PI / 2, 1, 4, 1.5},
      {1, M_PI, 1, 3, 2.5},
      {1, 3 * M_PI / 2, 1, 2, 1.5},
      {1, 0, 2, 3, 0.5},
      {1, 2, 2, 5, 0.5},
      {1, 0, 3, 7, 0.5},
      {1, 0.01, 3, 13.293185, 0.5},
  };
  for (const Case& c : cases) {
    Build(c.shape);
    double s = c.entry < 0 ? c.s : RouteTable[c.entry] + c.s;
    TVector p = RoutePoint(s);
    EXPECT_NEAR(p.x, c.x, 5e-7) << "shape " << c.shape << " s " << s;
    EXPECT_NEAR(p.y, c.y, 5e-7) << "shape " << c.shape << " s " << s;
  }
}

TEST_F(Route, BoundariesToTheBit) {
  Build(0);
  // At a join the later segment's formula applies, with its own rounding.
  EXPECT_EQ(RoutePoint(1).x, 0.9999999999999998);
  EXPECT_EQ(RoutePoint(1).y, 0.5);
  EXPECT_EQ(RoutePoint(RouteTable[2]).x, 2);
  EXPECT_EQ(RoutePoint(RouteTable[2]).y, 1.5000000000000002);
  EXPECT_EQ(RoutePoint(RouteTable[5]).x, 7);
  EXPECT_EQ(RoutePoint(RouteTable[5]).y, 0.5);
  // Past the end the entry straight runs on.
  EXPECT_EQ(RoutePoint(9.293185307179586).x, 9.293185307179586);
  EXPECT_EQ(RoutePoint(9.293185307179586).y, 0.5);
  EXPECT_EQ(RoutePoint(0).x, 0);
  EXPECT_EQ(RoutePoint(-2.5).x, -2.5);
  // The route is continuous: consecutive points 0.01 apart stay 0.01 apart.
  for (int32_t shape : {0, 1}) {
    Build(shape);
    TVector prev = RoutePoint(0);
    for (double s = 0.01; s < RouteTable[shape == 0 ? 5 : 3]; s += 0.01) {
      TVector p = RoutePoint(s);
      EXPECT_NEAR(std::hypot(p.x - prev.x, p.y - prev.y), 0.01, 1e-5) << shape << " " << s;
      prev = p;
    }
  }
}

TEST_F(Route, FullTurnOverHalfTurnGivesTheSamePoints) {
  Build(0);
  Build(1);
  std::vector<TVector> over;
  for (double s = -0.5; s < 14; s += 0.37) over.push_back(RoutePoint(s));
  RouteTable.clear();
  Build(1);
  size_t i = 0;
  for (double s = -0.5; s < 14; s += 0.37, ++i) {
    TVector p = RoutePoint(s);
    EXPECT_EQ(std::memcmp(&p, &over[i], sizeof p), 0) << s;
  }
}

TEST_F(Route, NaNArcLengthFails) {
  Build(0);
  EXPECT_THROW(RoutePoint(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
  Build(1);
  EXPECT_THROW(RoutePoint(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
  RouteTable.clear();
  EXPECT_THROW(RoutePoint(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

TEST_F(Route, UnbuiltTableFallsBackToTheEntryStraight) {
  Radius = 1;
  TVector p = RoutePoint(3.25);
  EXPECT_EQ(p.x, 3.25);
  EXPECT_EQ(p.y, 0.5);
}

// Every point the plots ask for (the running sum of 0.01 past the end of
// either layout) at four radii, and points at random arc lengths along the
// whole route and beyond its ends: the stored doubles the route's formulas
// give with correctly rounded cosines and sines (MPFR), in every
// configuration.
TEST_F(Route, PointsAreTheCorrectlyRoundedOnes) {
  std::mt19937_64 rng(3);
  long arcPoints = 0;
  for (int32_t shape : {0, 1})
    for (double radius : {0.5, 1.0, 2.0, 3.0, 0.3}) {
      Build(shape, radius);
      const double end = RouteTable[shape == 0 ? 5 : 3];
      std::vector<double> lengths = PlotArcLengths(shape, radius);
      for (int i = 0; i < 20000; ++i)
        lengths.push_back(-1 + (end + 2) * static_cast<double>(rng() >> 11) * 0x1p-53);
      for (double s : lengths) {
        TVector p = RoutePoint(s);
        Point want = ReferenceRoutePoint(shape, radius, s);
        ASSERT_TRUE(p.x == want.x && p.y == want.y && std::signbit(p.x) == std::signbit(want.x))
            << std::hexfloat << "shape " << shape << " radius " << radius << " s " << s << ": " << p.x << ", "
            << p.y << "; MPFR " << want.x << ", " << want.y;
        arcPoints += RouteTable[1] < s && s < RouteTable[shape == 0 ? 4 : 2];
      }
    }
  // The plots' points on the arcs of both layouts at five radii (2π·radius
  // / 0.01 each), and a good share of the random ones.
  EXPECT_GT(arcPoints, 2 * 628 * (0.5 + 1 + 2 + 3 + 0.3) * 0.95 + 2 * 5 * 1000);
}

}  // namespace
