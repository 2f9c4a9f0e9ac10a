#include "FloatEnv.h"

#include <cfenv>
#include <cmath>

extern "C" char __executable_start;  // the executable's load address (GNU ld)

namespace {

// x87 and SSE share the layout of their exception bits.
constexpr unsigned kInvalid = 0x01;
constexpr unsigned kZeroDivide = 0x04;
constexpr unsigned kOverflow = 0x08;
constexpr unsigned kTrapped = kInvalid | kZeroDivide | kOverflow;

unsigned Flags() {
  unsigned short sw;
  unsigned mxcsr;
  asm volatile("fnstsw %0" : "=m"(sw));
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return (sw | mxcsr) & kTrapped;
}

template <class E>
[[noreturn]] void Throw(const void* address) {
  E e;
  e.Address = CodeOffset(address);
  throw e;
}

[[noreturn]] void Raise(long double v, const void* at) {
  unsigned flags = Flags();
  std::feclearexcept(FE_ALL_EXCEPT);
  if (flags & kInvalid) Throw<EInvalidOp>(at);
  if (flags & kZeroDivide) Throw<EZeroDivide>(at);
  if (flags & kOverflow) Throw<EOverflow>(at);
  if (std::isinf(v)) Throw<EOverflow>(at);
  Throw<EInvalidOp>(at);
}

}  // namespace

void ResetFloatEnv() {
  // Extended precision, round to nearest, every exception masked: failures
  // are found from the results, not by hardware traps.
  unsigned short cw = 0x037F;
  asm volatile("fldcw %0" : : "m"(cw));
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

[[gnu::cold, gnu::noinline]] void RaiseFloatError(long double v) { Raise(v, __builtin_return_address(0)); }

[[gnu::cold, gnu::noinline]] void RaiseRound(long double v) {
  // The conversion itself is the invalid operation (and has raised that
  // flag), unless the value is an infinity a division by zero made.
  bool zeroDivide = std::isinf(v) && (Flags() & kZeroDivide);
  std::feclearexcept(FE_ALL_EXCEPT);
  if (zeroDivide) Throw<EZeroDivide>(__builtin_return_address(0));
  Throw<EInvalidOp>(__builtin_return_address(0));
}

[[gnu::cold, gnu::noinline]] void RaiseUnordered() {
  std::feclearexcept(FE_ALL_EXCEPT);
  Throw<EInvalidOp>(__builtin_return_address(0));
}

uintptr_t CodeOffset(const void* address) {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(&__executable_start);
}

unsigned RaisedFloatFlags() { return Flags(); }
