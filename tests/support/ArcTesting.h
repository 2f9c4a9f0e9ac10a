// The arcs' fast path on its own, natively, for the tests and tools that
// hold it to MPFR and to SinCos.
#pragma once

#include "ArcTrig.h"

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
