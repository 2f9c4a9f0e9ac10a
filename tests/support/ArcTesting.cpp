/*
 * Computes arc coordinates through SinCos and, where Extended is native, hands the fast path's
 * calls straight to arc_kernel.
 */
#include "ArcTesting.h"

ArcCoords SinCosArcCoordinates(double theta, double r, Extended cx, Extended cy) {
  Extended sine, cosine;
  SinCos(theta, sine, cosine);
  // Product and sum stay Extended; Dbl narrows only the finished coordinate.
  double x = Dbl(cosine * r + cx);
  double y = Dbl(sine * r + cy);
  return {x, y};
}

#if !KELVARA_SOFT_EXTENDED
bool FastArcCoordinates(double theta, double r, long double cx, long double cy, ArcCoords& out) {
  return arc_kernel::Fast(theta, r, cx, cy, out.x, out.y);
}

SinCosL FastSinCos(double theta) { return arc_kernel::Kernel(theta); }
#endif
