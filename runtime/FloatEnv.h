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

// A trapped failure always leaves a non-finite result behind (invalid: NaN;
// division by zero and overflow: an infinity), so results are checked by
// value, which costs no pipeline drain; only a failed check reads the
// sticky flags, to name the failure: invalid first, then division by zero,
// then overflow. A non-finite value handed in without any flag raised is
// EInvalidOp for a NaN, EOverflow for an infinity. The flags are cleared
// before the throw, so the next operation starts clean.
[[noreturn]] void RaiseFloatError(long double v);

// Raises unless v is finite.
inline void CheckFinite(double v) {
  if (!__builtin_isfinite(v)) [[unlikely]]
    RaiseFloatError(v);
}

// dbl(v): rounds an extended value to the nearest double, ties to even;
// raises on overflow or on a non-finite result.
inline double Dbl(long double v) {
  double d = static_cast<double>(v);
  CheckFinite(d);
  return d;
}

// Raises the failure of Round(v); only Round calls it.
[[noreturn]] void RaiseRound(long double v);

// Round(v): nearest 64-bit integer, ties to even; EInvalidOp when v is not
// finite or its rounding lies outside the signed 64-bit range (EZeroDivide
// when v came from a division by zero). One x87 store under the rounding
// mode ResetFloatEnv set: the instruction the C library's llrintl runs too,
// without the call.
[[gnu::always_inline]] inline int64_t Round(long double v) {
  int64_t r;
  asm("fistpll %0" : "=m"(r) : "t"(v) : "st");
  // The integer indefinite stands for every failure, and for -2^63 itself.
  if (r == INT64_MIN && !(v >= -0x1p63L && v <= -0x1p63L + 0.5L)) [[unlikely]]
    RaiseRound(v);
  return r;
}

// Raises EInvalidOp for an unordered comparison.
[[noreturn]] void RaiseUnordered();

// a > b as a signalling comparison: a NaN on either side raises EInvalidOp.
inline bool Greater(long double a, long double b) {
  if (__builtin_isunordered(a, b)) [[unlikely]]
    RaiseUnordered();
  return a > b;
}

// An address in the program as an offset from the executable's load
// address: the same from run to run of one build.
uintptr_t CodeOffset(const void* address);

// The trapped flags as they stand (invalid, zero divide, overflow bits); for tests.
unsigned RaisedFloatFlags();
