// The coordinates of a point on an arc, dbl(cos θ · r + cx) and
// dbl(sin θ · r + cy) with extended intermediates, exactly as the C
// library's extended cosine and sine make them, but mostly without the C
// library: a short reduction and polynomial serve every angle whose stored
// coordinates they can prove, and the library serves the rest. In the
// software configuration the cosine and sine are the software's own
// (correctly rounded) and there is no fast path.
#pragma once

#include <cstdint>

#include "FloatEnv.h"

struct ArcCoords {
  double x;  // dbl(cos θ · r + cx)
  double y;  // dbl(sin θ · r + cy)
};

// The coordinates, bit for bit those of LibraryArcCoordinates, with its
// failures (Dbl's) for the same arguments.
ArcCoords ArcCoordinates(double theta, double r, Extended cx, Extended cy);

// The coordinates through SinCos (the C library's sincosl natively), x
// stored before y.
ArcCoords LibraryArcCoordinates(double theta, double r, Extended cx, Extended cy);

#if !KELVARA_SOFT_EXTENDED

// The fast path alone: true and the coordinates when every cosine and sine
// within the error bound below of its own rounds to the same two stored
// doubles, false when the library must decide (or |θ| > kFastAngleLimit, or
// the sizes of r, cx and cy leave room for a failure).
bool FastArcCoordinates(double theta, double r, long double cx, long double cy, ArcCoords& out);

// The fast cosine and sine of |θ| <= kFastAngleLimit, each within
// kFastErrorUlps units in the last place (64-bit significand) of the true
// value.
struct SinCosL {
  long double s, c;
};
SinCosL FastSinCos(double theta);

constexpr double kFastAngleLimit = 6.5;
// Error bounds in ulps of the true value: the fast pair (from its rounding
// analysis), and the C library's sincosl (its published figure is about 1
// ulp, the largest error seen against MPFR over 10^8 angles 1.4; nothing
// proves either, hence 2).
constexpr double kFastErrorUlps = 2;
constexpr double kLibraryErrorUlps = 2;
#endif
