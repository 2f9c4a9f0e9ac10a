// The failures the run-time raises. Each carries the run-time's own message
// text as what() and, where known, the place it was raised from.
#pragma once

#include <cstdint>
#include <stdexcept>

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

// An address in the program as an offset from the executable's load
// address: the same from run to run of one build.
uintptr_t CodeOffset(const void* address);
