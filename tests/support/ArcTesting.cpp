#include "ArcTesting.h"

#if !KELVARA_SOFT_EXTENDED
bool FastArcCoordinates(double theta, double r, long double cx, long double cy, ArcCoords& out) {
  return arc_kernel::Fast(theta, r, cx, cy, out);
}

SinCosL FastSinCos(double theta) { return arc_kernel::Kernel(theta); }
#endif
