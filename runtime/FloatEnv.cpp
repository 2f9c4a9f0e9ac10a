#include "FloatEnv.h"

#include <cfenv>
#include <cmath>

namespace {

// x87 and SSE share the layout of their exception bits.
constexpr unsigned kInvalid = 0x01;
constexpr unsigned kZeroDivide = 0x04;
constexpr unsigned kOverflow = 0x08;
constexpr unsigned kTrapped = kInvalid | kZeroDivide | kOverflow;

// Reads both status registers. The asm statements are volatile, so the
// compiler keeps them after the arithmetic whose results were forced into
// memory before them (see Settle).
inline unsigned Flags() {
  unsigned short sw;
  unsigned mxcsr;
  asm volatile("fnstsw %0" : "=m"(sw));
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return (sw | mxcsr) & kTrapped;
}

// Makes the rounded value exist before the flags are read: without it the
// store (which is where a double overflow is detected) could be scheduled
// after the check.
template <class T>
inline T Settle(T v) {
  asm volatile("" : "+m"(v));
  return v;
}

extern "C" char __executable_start;  // the executable's load address (GNU ld)

template <class E>
[[noreturn]] void Throw(const void* address) {
  E e;
  e.Address = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(&__executable_start);
  throw e;
}

[[noreturn, gnu::cold, gnu::noinline]] void Raise(unsigned flags) {
  std::feclearexcept(FE_ALL_EXCEPT);
  const void* at = __builtin_return_address(0);
  if (flags & kInvalid) Throw<EInvalidOp>(at);
  if (flags & kZeroDivide) Throw<EZeroDivide>(at);
  Throw<EOverflow>(at);
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseNonFinite(double v) {
  const void* at = __builtin_return_address(0);
  if (std::isnan(v)) Throw<EInvalidOp>(at);
  Throw<EOverflow>(at);
}

}  // namespace

void ResetFloatEnv() {
  // Extended precision, round to nearest, every exception masked: failures
  // are detected from the sticky flags, not by hardware traps.
  unsigned short cw = 0x037F;
  asm volatile("fldcw %0" : : "m"(cw));
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

void CheckFloat() {
  if (unsigned f = Flags()) Raise(f);
}

void CheckFinite(double v) {
  v = Settle(v);
  CheckFloat();
  if (!std::isfinite(v)) RaiseNonFinite(v);
}

void CheckFinite(double a, double b) {
  a = Settle(a);
  b = Settle(b);
  CheckFloat();
  if (!std::isfinite(a)) RaiseNonFinite(a);
  if (!std::isfinite(b)) RaiseNonFinite(b);
}

double Dbl(long double v) {
  double d = Settle(static_cast<double>(v));
  CheckFinite(d);
  return d;
}

int64_t Round(long double v) {
  // llrintl signals invalid for NaN, infinity and values beyond 64 bits.
  long long r = Settle(std::llrintl(v));
  CheckFloat();
  return r;
}

bool Greater(long double a, long double b) {
  if (std::isnan(a) || std::isnan(b)) Throw<EInvalidOp>(__builtin_return_address(0));
  return a > b;
}

unsigned RaisedFloatFlags() { return Flags(); }
