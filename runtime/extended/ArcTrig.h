// The coordinates of a point on an arc, dbl(cos θ · r + cx) and dbl(sin θ · r + cy) with extended intermediates, from
// SinCos's correctly rounded cosine and sine. Natively a short reduction and polynomial serve every angle whose stored
// coordinates they can prove, and SinCos serves the rest.
#pragma once

#include "Extended.h"

struct ArcCoords {
  double x;  // dbl(cos θ · r + cx)
  double y;  // dbl(sin θ · r + cy)
};

// The coordinates, bit for bit those of SinCos's cosine and sine taken through the same operations (x stored before y),
// with their failures (Dbl's) for the same arguments.
ArcCoords ArcCoordinates(double theta, double r, Extended cx, Extended cy);
