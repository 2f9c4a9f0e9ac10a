/*
 * Opens an Extended's bits, flags and native value to tests by forwarding to the run-time's own
 * accessors.
 */
#include "ExtendedTesting.h"

#include "ExtendedAccess.h"

// Callers test RaisedFloatFlags against the header's constants, so a mismatch with the run-time's
// bits must stop the build.
static_assert(kFlagInvalid == kInvalidFlag && kFlagZeroDivide == kZeroDivideFlag &&
              kFlagOverflow == kOverflowFlag);

ExtendedBits BitsOf(Extended a) { return {SignificandOf(a), SignExponentOf(a)}; }
Extended FromBits(ExtendedBits b) {
  return ExtendedAccess::Make(b.signExponent >> 15, b.signExponent & 0x7FFFu, b.significand);
}
bool IsNaN(Extended a) { return IsNaNBits(a); }

unsigned RaisedFloatFlags() { return RaisedFlags(); }

Extended Sin(Extended a) {
  Extended s, c;
  SinCos(a, s, c);
  return s;
}

Extended Cos(Extended a) {
  Extended s, c;
  SinCos(a, s, c);
  return c;
}

#if !KELVARA_SOFT_EXTENDED
long double ToNative(Extended a) { return Native(a); }
Extended FromNative(long double x) { return ExtendedOf(x); }
#endif
