// The correctly rounded reference the tests and measuring tools hold the
// run-time's cosine and sine, the arcs' coordinates and the route's points
// to: MPFR, at the extended format's 64-bit significand and exponent range
// (subnormals included), apart from the run-time's own arithmetic.
#pragma once

#include <cstdint>
#include <vector>

#include "ArcTrig.h"
#include "Extended.h"

// sin a and cos a, each rounded to nearest at 64 bits; a NaN for a NaN or
// an infinity.
void ReferenceSinCos(Extended a, Extended& sine, Extended& cosine);

// dbl(cos θ · r + cx) and dbl(sin θ · r + cy) from ReferenceSinCos's values,
// each operation rounded to the extended format, then to double.
ArcCoords ReferenceArcCoordinates(double theta, double r, Extended cx, Extended cy);
// The same from ReferenceSinCos's values already at hand.
ArcCoords ReferenceArcCoordinates(Extended sine, Extended cosine, double r, Extended cx, Extended cy);

// The route's point at arc length s for the layout (0: half turn, 1: full
// turn) and radius, from the route's formulas (common/Fysica.cpp) in MPFR.
struct Point {
  double x, y;
};
Point ReferenceRoutePoint(int32_t shape, double radius, double s);

// The arc lengths the plots walk, a running sum of 0.01 from 0 (each sum
// rounded from extended to double) past the end of the layout's route.
std::vector<double> PlotArcLengths(int32_t shape, double radius);

// The angle and centre of every arc point among those arc lengths, as the
// route's formulas make them.
struct ArcAngle {
  double s, theta;
  Extended cx, cy;
};
std::vector<ArcAngle> PlotArcAngles(int32_t shape, double radius);

// The distance of the true sin a (or cos a) from the nearest midpoint of
// two adjacent extended values, in ulps, log2, at 600 bits.
double Log2SineMidpointDistance(Extended a);
double Log2CosineMidpointDistance(Extended a);
