#include "ArcTrig.h"

#include "ArcKernel.h"
#include "ExtendedAccess.h"

namespace {

[[gnu::always_inline]] inline ArcCoords ThroughSinCos(double theta, double r, Extended cx, Extended cy) {
  Extended sine, cosine;
  SinCos(theta, sine, cosine);
  double x = Dbl(cosine * r + cx);
  double y = Dbl(sine * r + cy);
  return {x, y};
}

}  // namespace

// Inlined into each caller at link time, the fallback too, so that the centre never leaves the x87 registers for a
// call's arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // "might not be inlinable" until the link
[[gnu::always_inline]] ArcCoords ArcCoordinates(double theta, double r, Extended cx, Extended cy) {
#pragma GCC diagnostic pop
#if !KELVARA_SOFT_EXTENDED
  ArcCoords p;
  if (arc_kernel::Fast(theta, r, Native(cx), Native(cy), p.x, p.y)) [[likely]]
    return p;
#endif
  return ThroughSinCos(theta, r, cx, cy);
}
