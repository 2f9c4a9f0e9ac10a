// What both configurations share: naming a failure from the flags.
#include "Extended.h"

#include <cmath>

#include "FloatFlags.h"

namespace {

template <class E>
[[noreturn]] void Throw(const void* address) {
  E e;
  e.Address = CodeOffset(address);
  throw e;
}

}  // namespace

[[gnu::cold, gnu::noinline]] void RaiseFloatError(double v) {
  const void* at = __builtin_return_address(0);
  unsigned flags = RaisedFlags();
  ClearFlags();
  if (flags & kInvalidFlag) Throw<EInvalidOp>(at);
  if (flags & kZeroDivideFlag) Throw<EZeroDivide>(at);
  if (flags & kOverflowFlag) Throw<EOverflow>(at);
  if (std::isinf(v)) Throw<EOverflow>(at);
  Throw<EInvalidOp>(at);
}

[[gnu::cold, gnu::noinline]] void RaiseUnordered() {
  ClearFlags();
  Throw<EInvalidOp>(__builtin_return_address(0));
}

[[gnu::cold, gnu::noinline]] void RaiseRound(bool infinite) {
  const void* at = __builtin_return_address(0);
  // The conversion itself is the invalid operation (and has raised that flag, natively), unless the value is an
  // infinity a division by zero made.
  bool zeroDivide = infinite && (RaisedFlags() & kZeroDivideFlag);
  ClearFlags();
  if (zeroDivide) Throw<EZeroDivide>(at);
  Throw<EInvalidOp>(at);
}
