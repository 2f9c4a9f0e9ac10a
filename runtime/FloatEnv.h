// Extended arithmetic with trapped failures.
// Intermediates are computed in the 80-bit extended format (long double on
// x86-64), each stored value is rounded to double, and an invalid operation,
// a division by zero or an overflow never yields a value: it surfaces as one
// of the typed exceptions below, carrying the run-time's own message text.
// Underflow, denormal operands and inexact results are never reported.
#pragma once

#include <cfloat>
#include <cstdint>
#include <stdexcept>
#include <string>

static_assert(LDBL_MANT_DIG == 64, "the arithmetic needs the 80-bit extended format as long double");

// Root of every failure the run-time raises; what() is the message text.
struct Exception : std::runtime_error {
  using std::runtime_error::runtime_error;
  // Where the failure was raised, as an offset into the executable; 0 when unknown.
  uintptr_t Address = 0;
  // The class name a failure report shows.
  virtual const char* ClassName() const noexcept { return "Exception"; }
};
struct EMathError : Exception {
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EMathError"; }
};
struct EInvalidOp : EMathError {
  EInvalidOp() : EMathError("Invalid floating point operation") {}
  const char* ClassName() const noexcept override { return "EInvalidOp"; }
};
struct EZeroDivide : EMathError {
  EZeroDivide() : EMathError("Floating point division by zero") {}
  const char* ClassName() const noexcept override { return "EZeroDivide"; }
};
struct EOverflow : EMathError {
  EOverflow() : EMathError("Floating point overflow") {}
  const char* ClassName() const noexcept override { return "EOverflow"; }
};

// Sets round-to-nearest, extended precision and clears every sticky flag.
// Called once at start-up and by each entry point that code outside ours
// (a toolkit, a test) may have left with flags raised.
void ResetFloatEnv();

// Raises the pending failure, if any: invalid first, then division by zero,
// then overflow. Clears the flags before it throws, so the next operation
// starts clean.
void CheckFloat();

// Raises EInvalidOp (NaN) or EOverflow (infinity) for a value that must be
// finite; also raises any failure pending in the flags.
void CheckFinite(double v);
void CheckFinite(double a, double b);

// dbl(v): rounds an extended value to the nearest double, ties to even,
// raising on overflow or on a non-finite result.
double Dbl(long double v);

// Round(v): nearest 64-bit integer, ties to even; EInvalidOp when v is not
// finite or outside the signed 64-bit range.
int64_t Round(long double v);

// a > b as a signalling comparison: a NaN on either side raises EInvalidOp.
bool Greater(long double a, long double b);

// The flags as they stand (invalid, zero divide, overflow bits only); for tests.
unsigned RaisedFloatFlags();
