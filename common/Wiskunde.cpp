#include "Wiskunde.h"

#include <cmath>

#include "FloatEnv.h"
#include "RealFormat.h"
#include "TextIO.h"

namespace {

using ext = long double;

// Both components rounded to double, then checked together, so a failure
// leaves no half-built result behind.
TVector Stored(ext x, ext y) {
  TVector r{static_cast<double>(x), static_cast<double>(y)};
  CheckFinite(r.x);
  CheckFinite(r.y);
  return r;
}

}  // namespace

TVector MakeVector(double x, double y) { return {x, y}; }

TVector AddVectors(TVector a, TVector b) { return Stored(ext{a.x} + b.x, ext{a.y} + b.y); }

TVector SubVectors(TVector a, TVector b) { return Stored(ext{a.x} - b.x, ext{a.y} - b.y); }

TVector ScaleVector(TVector a, double k) { return Stored(ext{k} * a.x, ext{k} * a.y); }

double VectorLength(TVector a) {
  ext p = ext{a.x} * a.x;
  ext q = ext{a.y} * a.y;
  ext s = p + q;
  return Dbl(sqrtl(s));
}

TVector UnitVector(TVector a) {
  double l = VectorLength(a);
  return Stored(a.x / ext{l}, a.y / ext{l});
}

void WriteVector(TVector a) {
  char line[2 * kRealWidth + 3];
  line[0] = '(';
  FormatReal(a.x, line + 1);
  line[1 + kRealWidth] = ',';
  FormatReal(a.y, line + 2 + kRealWidth);
  line[2 + 2 * kRealWidth] = ')';
  WriteChars(Output, line, sizeof line);
  WriteLn(Output);
  IOCheck();
}
