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

#if KELVARA_SOFT_EXTENDED
// In software one call for every arc: SinCos's work dwarfs the call's, and inlined at each of the route's arcs it would be
// most of the route's code.
[[gnu::noinline]] ArcCoords ArcCoordinates(double theta, double r, Extended cx, Extended cy) {
  return ThroughSinCos(theta, r, cx, cy);
}
#else
// Inlined into each caller at link time, the fallback too, so that the centre never leaves the x87 registers for a
// call's arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // "might not be inlinable" until the link
[[gnu::always_inline]] ArcCoords ArcCoordinates(double theta, double r, Extended cx, Extended cy) {
#pragma GCC diagnostic pop
  ArcCoords p;
  if (arc_kernel::Fast(theta, r, Native(cx), Native(cy), p.x, p.y)) [[likely]]
    return p;
  return ThroughSinCos(theta, r, cx, cy);
}
#endif
