#include "Wiskunde.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "RuleModel.h"

namespace {

// Bit-for-bit equality, so -0 and 0 differ and a last-bit slip fails.
::testing::AssertionResult Same(TVector got, TVector want) {
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "got (" << got.x << ", " << got.y << "), want ("
                                       << want.x << ", " << want.y << ")";
}

struct VectorCase {
  const char* name;
  TVector got;
  TVector want;
};

TEST(Wiskunde, ArithmeticRoundsOnceFromExtended) {
  const VectorCase cases[] = {
      {"sum of tenths", AddVectors({0.1, 0.2}, {0.2, 0.1}), {0.30000000000000004, 0.30000000000000004}},
      {"difference", SubVectors({1, 0}, {1, 0}), {0, 0}},
      {"scale by zero keeps the sign", ScaleVector({-3, 2}, 0), {-0.0, 0}},
      {"unit 3-4-5", UnitVector({3, 4}), {0.6, 0.8}},
      {"unit -3-4-5", UnitVector({-3, 4}), {-0.6, 0.8}},
      {"unit axis", UnitVector({0, 2}), {0, 1}},
      {"unit diagonal", UnitVector({1, 1}), {0.7071067811865475, 0.7071067811865475}},
      // Subnormal results are no failure.
      {"underflow to subnormal", ScaleVector({DBL_MIN, 0}, 0.5), {DBL_MIN / 2, 0}},
      {"make stores unchanged", MakeVector(-0.0, 5e-324), {-0.0, 5e-324}},
  };
  for (const VectorCase& c : cases) EXPECT_TRUE(Same(c.got, c.want)) << c.name;
}

// Cases whose exact result lies just off a double's rounding boundary, so
// that rounding it to 64 bits first lands on the boundary and the tie goes
// to even, while rounding it straight to double goes the other way.
enum class Op { Add, Sub, Scale, Length, Unit };
struct RoundingCase {
  const char* why;
  Op op;
  TVector a, b;  // for Scale, b.x is the factor; Length answers in x
};

TVector ByCode(const RoundingCase& c) {
  switch (c.op) {
    case Op::Add: return AddVectors(c.a, c.b);
    case Op::Sub: return SubVectors(c.a, c.b);
    case Op::Scale: return ScaleVector(c.a, c.b.x);
    case Op::Length: return {VectorLength(c.a), 0};
    case Op::Unit: return UnitVector(c.a);
  }
  return {};
}

template <class N>
TVector ByModel(const RoundingCase& c) {
  switch (c.op) {
    case Op::Add: return rule_model::Add<N>(c.a, c.b);
    case Op::Sub: return rule_model::Sub<N>(c.a, c.b);
    case Op::Scale: return rule_model::Scale<N>(c.a, c.b.x);
    case Op::Length: return {rule_model::Length<N>(c.a), 0};
    case Op::Unit: return rule_model::Unit<N>(c.a);
  }
  return {};
}

TEST(Wiskunde, EachOperationRoundsOnceWhereTwiceDiffers) {
  const RoundingCase cases[] = {
      // 1 + 2^-53 + 2^-105 is 1 + 2^-53 in 64 bits, a tie that goes to 1;
      // straight to double it is above the tie: 1 + 2^-52. The y sum is the
      // same at twice the size, so swapped components fail too.
      {"sum", Op::Add, {1, 2}, {0x1.0000000000001p-53, 0x1.0000000000001p-52}},
      {"difference", Op::Sub, {1, -2}, {-0x1.0000000000001p-53, 0x1.0000000000001p-52}},
      // (1 + 2^-27 + 2^-52)(1 + 2^-26 + 2^-52) = 1 + 2^-26 + 2^-27 + 2^-51 +
      // 2^-53 + 2^-78 + 2^-79 + 2^-104: in 64 bits the tail past 2^-53 goes,
      // leaving a tie that stays at the even 1 + 2^-26 + 2^-27 + 2^-51.
      {"scale", Op::Scale, {0x1.0000002000001p+0, -0x1.0000002000001p-3}, {0x1.0000004000001p+0, 0}},
      // Found by trying tenths and small integers; the model below has the
      // last word on each.
      {"length of tenths", Op::Length, {0.1, 0.1}, {}},
      {"length of a tenth and 1.5", Op::Length, {0.1, 1.5}, {}},
      // x / |a| rounds differently twice; mirrored for y.
      {"unit of (31, 35)", Op::Unit, {31, 35}, {}},
      {"unit of (35, 31)", Op::Unit, {35, 31}, {}},
  };
  for (const RoundingCase& c : cases) {
    const TVector want = ByModel<rule_model::Ext>(c);
    ASSERT_FALSE(Same(ByModel<rule_model::Plain>(c), want)) << c.why << ": one rounding and two agree";
    EXPECT_TRUE(Same(ByCode(c), want)) << c.why;
  }
}

TEST(Wiskunde, LengthKeepsTheExtendedRange) {
  EXPECT_EQ(VectorLength({3, 4}), 5.0);
  EXPECT_EQ(VectorLength({1e200, 1e200}), 1.414213562373095e200);
  EXPECT_EQ(VectorLength({1e-200, 1e-200}), 1.414213562373095e-200);
  EXPECT_EQ(VectorLength({0, 0}), 0.0);
  // The largest double has a length that fits; twice it does not.
  EXPECT_EQ(VectorLength({DBL_MAX, 0}), DBL_MAX);
  EXPECT_THROW(VectorLength({DBL_MAX, DBL_MAX}), EOverflow);
}

TEST(Wiskunde, ResultMayBeStoredIntoAnArgument) {
  TVector front{1.25, -3};
  front = AddVectors(front, front);
  EXPECT_TRUE(Same(front, {2.5, -6}));
  front = UnitVector(front);
  EXPECT_TRUE(Same(front, UnitVector({2.5, -6})));
}

TEST(Wiskunde, FailuresRaiseTypedErrors) {
  EXPECT_THROW(UnitVector({0, 0}), EInvalidOp);
  EXPECT_THROW(AddVectors({DBL_MAX, 0}, {DBL_MAX, 0}), EOverflow);
  EXPECT_THROW(SubVectors({0, -DBL_MAX}, {0, DBL_MAX}), EOverflow);
  EXPECT_THROW(ScaleVector({1e300, 1}, 1e10), EOverflow);
  // A NaN or infinity handed in never comes back out as a value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(AddVectors({nan, 0}, {1, 1}), EInvalidOp);
  EXPECT_THROW(ScaleVector({1, inf}, 2), EOverflow);
  try {
    UnitVector({0, 0});
    FAIL() << "no error";
  } catch (const EInvalidOp& e) {
    EXPECT_STREQ(e.what(), "Invalid floating point operation");
  }
  // The failed operation leaves the environment clean for the next one.
  EXPECT_EQ(RaisedFloatFlags(), 0u);
  EXPECT_TRUE(Same(UnitVector({0, 3}), {0, 1}));
}

}  // namespace
