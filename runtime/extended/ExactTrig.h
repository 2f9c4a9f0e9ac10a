// Private to the extended arithmetic and its test support: the correctly rounded sine and cosine of an extended value,
// in integer arithmetic of its own, so that SinCos gives the same bits in every configuration, whatever the C library
// of the machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Extended.h"

// Which evaluation settled the rounding of both results.
enum class ExactPath : uint8_t {
  Tiny,        // |a| < 2^-32: sin a rounds to a and cos a to 1, whatever the digits
  Fixed128,    // the 128-bit fixed-point evaluation
  Fixed256,    // the 256-bit one, where 128 bits left a result too near a midpoint
  Fixed512,    // the 512-bit one
  Unsettled,   // not even 512 bits decided (no such argument is known; see ExactTrig.cpp)
};

// sin a and cos a, each rounded to nearest (64-bit significand, ties cannot occur); a must be finite.
ExactPath ExactSinCos(Extended a, Extended& sine, Extended& cosine);

// One precision alone, 2, 4 or 8 words: false when it cannot settle both roundings (|a| < 2^-32 needs none and is
// always settled).
bool ExactSinCosAt(int words, Extended a, Extended& sine, Extended& cosine);

// The constants the evaluation stands on, for the tests to hold against an independent computation: 2/π's binary digits
// after the point, 64 a word (most significant first), and π/4 truncated to words the same way.
struct ExactTrigConstants {
  const uint64_t* twoOverPi;
  size_t twoOverPiWords;
  const uint64_t* quarterPi;
  size_t quarterPiWords;
};
ExactTrigConstants GetExactTrigConstants();
