// The arcs' fast path on its own, natively, for the tests and tools that
// hold it to MPFR and to SinCos; and the coordinates through SinCos alone.
#pragma once

#include "ArcTrig.h"

// dbl(cos θ · r + cx) and dbl(sin θ · r + cy) from SinCos, x stored before
// y: what ArcCoordinates must give, bit for bit, failures included.
ArcCoords SinCosArcCoordinates(double theta, double r, Extended cx, Extended cy);

#if !KELVARA_SOFT_EXTENDED
#include "ArcKernel.h"

// True and the coordinates when every cosine and sine within the error
// bound of its own rounds to the same two stored doubles; false when SinCos
// must decide (or |θ| > kFastAngleLimit, or the sizes of r, cx and cy leave
// room for a failure).
bool FastArcCoordinates(double theta, double r, long double cx, long double cy, ArcCoords& out);

// The fast sine and cosine of |θ| <= kFastAngleLimit.
SinCosL FastSinCos(double theta);
#endif
