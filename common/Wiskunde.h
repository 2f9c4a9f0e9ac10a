// Plane vectors: the two-double value record and its arithmetic.
// Every operation computes in extended precision and rounds each result
// component once to double; it reads all inputs before writing its result,
// so a result may be stored into one of its own arguments. A result that
// would overflow, or a zero vector handed to UnitVector, raises the
// run-time's floating-point error instead of returning.
#pragma once

#include "Extended.h"

struct TVector {
  double x;
  double y;
};

// (x, y), stored unchanged.
TVector MakeVector(double x, double y);
// a + b; EOverflow beyond the largest double.
TVector AddVectors(TVector a, TVector b);
// a - b; EOverflow beyond the largest double.
TVector SubVectors(TVector a, TVector b);
// k * a; ScaleVector((-3, 2), 0) is (-0, 0).
TVector ScaleVector(TVector a, double k);
// |a| from extended squares, so (1e200, 1e200) and (1e-200, 1e-200) keep
// their length; EOverflow only when the length itself exceeds a double.
double VectorLength(TVector a);
// a / |a|, both divisions by the rounded length; EInvalidOp for (0, 0).
TVector UnitVector(TVector a);
// a / length, both divisions by length: UnitVector(a) for a caller that
// has VectorLength(a) already.
TVector UnitVectorOfLength(TVector a, double length);
// One line to standard output: "(" x "," y ")" CR LF, 51 bytes for finite
// components; checks the I/O result after the line break.
void WriteVector(TVector a);

// The arithmetic is inline: each operation is a handful of instructions or
// one library call, and a call around it would cost as much again.

inline TVector MakeVector(double x, double y) { return {x, y}; }

namespace wiskunde_detail {
// Both components, each already rounded to double, checked; the flags
// either component raised name the failure.
inline TVector Checked(double x, double y) {
  CheckFinite(x);
  CheckFinite(y);
  return {x, y};
}
}  // namespace wiskunde_detail

inline TVector AddVectors(TVector a, TVector b) {
  return wiskunde_detail::Checked(StoredSum(a.x, b.x), StoredSum(a.y, b.y));
}

inline TVector SubVectors(TVector a, TVector b) {
  return wiskunde_detail::Checked(StoredDifference(a.x, b.x), StoredDifference(a.y, b.y));
}

inline TVector ScaleVector(TVector a, double k) {
  return wiskunde_detail::Checked(StoredProduct(k, a.x), StoredProduct(k, a.y));
}

inline double VectorLength(TVector a) {
  Extended p = Extended(a.x) * a.x;
  Extended q = Extended(a.y) * a.y;
  Extended s = p + q;
  return Dbl(Sqrt(s));
}

inline TVector UnitVectorOfLength(TVector a, double length) {
  return wiskunde_detail::Checked(StoredQuotient(a.x, length), StoredQuotient(a.y, length));
}

inline TVector UnitVector(TVector a) { return UnitVectorOfLength(a, VectorLength(a)); }
