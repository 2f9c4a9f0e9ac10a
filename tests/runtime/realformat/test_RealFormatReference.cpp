// FormatReal held byte for byte to the first formatter, which it replaced
// for speed: ten million random bit patterns, most of them where the
// integer paths work and their edges lie, and every line trailstep prints
// in its first ten million steps. Needs no GMP, so Windows runs it too.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "FloatEnv.h"
#include "Fysica.h"
#include "RealTesting.h"

namespace {

// KELVARA_REALFORMAT_COUNT sets another count (sanitisers, an emulator).
size_t Count(size_t fallback) {
  const char* env = std::getenv("KELVARA_REALFORMAT_COUNT");
  return env ? static_cast<size_t>(std::strtod(env, nullptr)) : fallback;
}

// Seven in eight draws keep their significand and sign and take a binary
// exponent from 2^-24 to 2^136: the span of the integer paths (2^-16 to
// 2^127) and a margin beyond both ends; the rest are the raw 64 bits.
TEST(RealFormatReference, RandomBitPatterns) {
  std::mt19937_64 rng(0x5265616c);
  const size_t n = Count(10000000);
  ReferenceComparison c;
  for (size_t i = 0; i < n; ++i) {
    uint64_t b = rng();
    if ((b & 7) != 0) {
      uint64_t field = 1023 - 24 + (b >> 52) % 161;
      b = (b & 0x800FFFFFFFFFFFFF) | (field << 52);
    }
    c.Check(std::bit_cast<double>(b));
  }
  c.ExpectNoneDiffered(n);
}

// trailstep's main loop without its input and output: the front moves by
// (0.1, 0) a step under the pull rule, and both of its components are
// printed after every step.
TEST(RealFormatReference, EveryValueTrailstepPrints) {
  ResetFloatEnv();
  Front = MakeVector(1, 0);
  Body = MakeVector(1, 0);
  Rear = SubVectors(Front, Body);
  const TVector v = MakeVector(0.1, 0);
  const size_t n = Count(10000000);
  ReferenceComparison c;
  for (size_t i = 0; i < n; ++i) {
    FollowStep(v);
    c.Check(Front.x);
    c.Check(Front.y);
  }
  c.ExpectNoneDiffered(2 * n);
  // The front went where trailstep's does: 1 + 0.1 a step, give or take the
  // rounding of ten million sums.
  EXPECT_NEAR(Front.x, 1 + 0.1 * static_cast<double>(n), 1e-3 * static_cast<double>(n));
}

}  // namespace
