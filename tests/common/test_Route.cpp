#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ArcTrig.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "Fysica.h"

namespace {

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

#if !KELVARA_SOFT_EXTENDED
// Every arc point the plots ask for (the running sum of 0.01 past the end
// of either layout), and those of other radii, carry the stored doubles the
// C library's cosine and sine give for the segment's angle and centre.
TEST_F(Route, ArcPointsCarryTheLibrarysCosineAndSine) {
  using ext = long double;
  const ext pi = 0xc.90fdaa22168c235p-2L, halfPi = 0xc.90fdaa22168c235p-3L, threeHalfPi = 0x9.6cbe3f9990e91a8p-1L;
  int arcPoints = 0;
  for (int32_t shape : {0, 1})
    for (double radius : {1.0, 2.0, 0.3, 1e3}) {
      Build(shape, radius);
      const std::vector<double>& rt = RouteTable;
      const ext r = radius;
      const double end = rt[shape == 0 ? 5 : 3];
      for (double s = 0; s <= end + 0.02 * radius; s = Dbl(FromNative(static_cast<ext>(s) + 0.01 * radius))) {
        // The angle and centre of the arc segment holding s, if any.
        double theta;
        ext cx;
        if (shape == 0 && rt[1] <= s && s <= rt[2] && !(rt[2] <= s && s <= rt[3]))
          theta = Dbl(FromNative((s - ext{rt[1]}) / r + threeHalfPi)), cx = r;
        else if (shape == 0 && rt[2] <= s && s <= rt[3] && !(rt[3] <= s && s <= rt[4]))
          theta = Dbl(FromNative(-(s - ext{rt[2]}) / r + pi)), cx = 3 * r;
        else if (shape == 0 && rt[3] <= s && s <= rt[4] && !(rt[4] <= s && s <= rt[5]))
          theta = Dbl(FromNative((s - ext{rt[3]}) / r + pi)), cx = 5 * r;
        else if (shape == 1 && rt[1] <= s && s <= rt[2] && !(rt[2] <= s && s <= rt[3]))
          theta = Dbl(FromNative((s - ext{rt[1]}) / r - halfPi)), cx = 3 * r;
        else
          continue;
        ++arcPoints;
        ArcCoords lib = LibraryArcCoordinates(theta, radius, FromNative(cx), FromNative(r));
        TVector want = MakeVector(lib.x, Dbl(FromNative(r / 2 + lib.y)));
        TVector p = RoutePoint(s);
        ASSERT_EQ(std::memcmp(&p, &want, sizeof p), 0)
            << "shape " << shape << " radius " << radius << " s " << s << ": " << p.x << ", " << p.y;
      }
    }
  // Both layouts' arcs, walked four times: about 2π/0.01 points each.
  EXPECT_GT(arcPoints, 4 * 2 * 600);
}
#endif

}  // namespace
