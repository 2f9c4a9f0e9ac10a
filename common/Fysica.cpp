#include "Fysica.h"

#include <cmath>

#include "ArcTrig.h"
#include "Extended.h"

int32_t FollowMode = 0;
TVector Front{};
TVector Rear{};
TVector Body{};

void FollowStep(TVector v) {
  TVector t = AddVectors(Body, v);
  // Each rule needs the body's length, and so does the final turn; Body does
  // not change in between, so it is computed once, where a rule needs it.
  double l = 0;
  TVector d;
  switch (FollowMode) {
    case 0: {
      l = VectorLength(Body);
      TVector u = UnitVector(t);
      TVector p = ScaleVector(u, l);
      d = SubVectors(t, p);
      break;
    }
    case 1: {
      double m = VectorLength(t);
      l = VectorLength(Body);
      TVector u = UnitVectorOfLength(Body, l);
      TVector p = ScaleVector(u, m);
      d = SubVectors(p, Body);
      break;
    }
    default:
      // No rule is defined: the rear stays where it is.
      d = {0, 0};
      break;
  }
  Rear = AddVectors(Rear, d);
  Front = AddVectors(Front, v);
  if (FollowMode != 0 && FollowMode != 1) l = VectorLength(Body);
  Body = ScaleVector(UnitVector(SubVectors(Front, Rear)), l);
}

// --- Route -----------------------------------------------------------------

int32_t RouteShape = 0;
double Radius = 0;
std::vector<double> RouteTable;

namespace {

using ext = Extended;

// pi, pi/2 and 3pi/2, each correctly rounded to the 64-bit significand.
constexpr ext kPi = ext::Scaled(0xc90fdaa22168c235, -62);
constexpr ext kHalfPi = ext::Scaled(0xc90fdaa22168c235, -63);
constexpr ext kThreeHalfPi = ext::Scaled(0x96cbe3f9990e91a8, -61);

// The segment whose closed range holds s, the last one when two do, 0 when
// none does; each comparison is signalling, so a NaN s fails at the first.
[[gnu::always_inline]] inline int Segment(double s, int segments) {
  // A table that was never built has no segments: the entry straight runs on.
  if (RouteTable.size() <= static_cast<size_t>(segments)) {
    if (std::isnan(s)) RaiseUnordered();
    return 0;
  }
  int k = 0;
  for (int i = 0; i < segments; ++i)
    if (!Greater(RouteTable[i], s) && !Greater(s, RouteTable[i + 1])) k = i;
  return k;
}

// A point of an arc about (cx, cy) at the angle theta (already a double):
// the provisional y is lifted by half a radius. ArcCoordinates stores
// cos θ · Radius + cx and sin θ · Radius + cy exactly as Cos and Sin make them.
[[gnu::always_inline]] inline TVector ArcPoint(double theta, ext cx, ext cy) {
  ArcCoords p = ArcCoordinates(theta, Radius, cx, cy);
  double y0 = p.y;
  return MakeVector(p.x, Dbl(Radius / ext{2} + y0));
}

// A point of a straight with y0 = 0.
TVector StraightPoint(double x) {
  double y0 = 0;
  return MakeVector(x, Dbl(Radius / ext{2} + y0));
}

}  // namespace

void BuildHalfTurn() {
  RouteTable.resize(6);
  ext r = Radius;
  RouteTable[0] = 0;
  RouteTable[1] = Radius;
  RouteTable[2] = Dbl(kHalfPi * r + RouteTable[1]);
  RouteTable[3] = Dbl(kPi * r + RouteTable[2]);
  RouteTable[4] = Dbl(kHalfPi * r + RouteTable[3]);
  RouteTable[5] = Dbl(r * 2 + RouteTable[4]);
}

void BuildFullTurn() {
  RouteTable.resize(6);
  ext r = Radius;
  RouteTable[0] = 0;
  RouteTable[1] = Dbl(3 * r);
  RouteTable[2] = Dbl(r * 2 * kPi + RouteTable[1]);
  RouteTable[3] = Dbl(r * 4 + RouteTable[2]);
}

void BuildRoute() {
  if (RouteShape == 0)
    BuildHalfTurn();
  else if (RouteShape == 1)
    BuildFullTurn();
}

namespace {

TVector HalfTurnPoint(double s) {
  const std::vector<double>& rt = RouteTable;
  ext r = Radius;
  switch (Segment(s, 5)) {
    case 1: return ArcPoint(Dbl((s - ext{rt[1]}) / r + kThreeHalfPi), r, r);
    case 2: return ArcPoint(Dbl(-(s - ext{rt[2]}) / r + kPi), 3 * r, r);
    case 3: return ArcPoint(Dbl((s - ext{rt[3]}) / r + kPi), 5 * r, r);
    case 4: return StraightPoint(Dbl(5 * r + s - rt[4]));
    default: return StraightPoint(s);
  }
}

TVector FullTurnPoint(double s) {
  const std::vector<double>& rt = RouteTable;
  ext r = Radius;
  switch (Segment(s, 3)) {
    case 1: return ArcPoint(Dbl((s - ext{rt[1]}) / r - kHalfPi), 3 * r, r);
    case 2: return StraightPoint(Dbl(3 * r + s - rt[2]));
    default: return StraightPoint(s);
  }
}

}  // namespace

TVector RoutePoint(double s) {
  // Any shape but 1 drives the half turn, so a point always comes back.
  return RouteShape == 1 ? FullTurnPoint(s) : HalfTurnPoint(s);
}
