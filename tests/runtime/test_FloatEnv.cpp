// Trapped floating-point failures: which operations raise which exception,
// with which text, and that the flags start clean after each one. Operands
// go through volatiles so that the compiler cannot fold the operations the
// tests are about (a folded 1.0L/0 would never touch the status flags).
#include "FloatEnv.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

extern "C" char __executable_start, __etext;

namespace {

volatile long double vZero = 0.0L;
volatile long double vOne = 1.0L;

long double L(long double x) {  // opaque to the optimiser
  volatile long double v = x;
  return v;
}

class FloatEnv : public ::testing::Test {
 protected:
  void SetUp() override { ResetFloatEnv(); }
  void TearDown() override { ResetFloatEnv(); }
};

enum class Raises { EInvalidOp, EZeroDivide, EOverflow };

struct FailureCase {
  const char* name;
  std::function<void()> op;
  Raises raises;
};

const char* ClassOf(Raises r) {
  switch (r) {
    case Raises::EInvalidOp: return "EInvalidOp";
    case Raises::EZeroDivide: return "EZeroDivide";
    case Raises::EOverflow: return "EOverflow";
  }
  return "";
}

const char* MessageOf(Raises r) {
  switch (r) {
    case Raises::EInvalidOp: return "Invalid floating point operation";
    case Raises::EZeroDivide: return "Floating point division by zero";
    case Raises::EOverflow: return "Floating point overflow";
  }
  return "";
}

// The first long double above DBL_MAX that rounds up to 2^1024 (a tie, and
// DBL_MAX has an odd significand), and the one below it that still rounds
// down. DBL_MAX's last bit is 2^971; long double steps there are 2^960.
const long double kHalfUlpAboveMax = static_cast<long double>(DBL_MAX) + std::ldexp(1.0L, 970);
const long double kJustBelowTie = kHalfUlpAboveMax - std::ldexp(1.0L, 960);

std::vector<FailureCase> FailureCases() {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  return {
      {"Dbl of 1e309", [] { Dbl(L(1e309L)); }, Raises::EOverflow},
      {"Dbl of -1e4000", [] { Dbl(L(-1e4000L)); }, Raises::EOverflow},
      {"Dbl of a product past DBL_MAX", [] { Dbl(L(DBL_MAX) * L(2.0L)); }, Raises::EOverflow},
      {"Dbl of DBL_MAX + half an ulp", [] { Dbl(L(kHalfUlpAboveMax)); }, Raises::EOverflow},
      {"Dbl of a quiet NaN", [nan] { Dbl(L(nan)); }, Raises::EInvalidOp},
      {"Dbl of +inf", [inf] { Dbl(L(inf)); }, Raises::EOverflow},
      {"Dbl of -inf", [inf] { Dbl(L(-inf)); }, Raises::EOverflow},
      {"Dbl of 1/0", [] { Dbl(vOne / vZero); }, Raises::EZeroDivide},
      {"Dbl of -1/0", [] { Dbl(-vOne / vZero); }, Raises::EZeroDivide},
      {"Dbl of 0/0", [] { Dbl(vZero / vZero); }, Raises::EInvalidOp},
      {"Dbl of inf - inf", [inf] { Dbl(L(inf) - L(inf)); }, Raises::EInvalidOp},
      {"Dbl of sqrt(-1)", [] { Dbl(std::sqrt(L(-1.0L))); }, Raises::EInvalidOp},
      {"Round of NaN", [nan] { Round(L(nan)); }, Raises::EInvalidOp},
      {"Round of +inf", [inf] { Round(L(inf)); }, Raises::EInvalidOp},
      {"Round of -inf", [inf] { Round(L(-inf)); }, Raises::EInvalidOp},
      {"Round of 1e19", [] { Round(L(1e19L)); }, Raises::EInvalidOp},
      {"Round of -1e19", [] { Round(L(-1e19L)); }, Raises::EInvalidOp},
      {"Round of 2^63", [] { Round(L(9223372036854775808.0L)); }, Raises::EInvalidOp},
      // 2^63 - 0.5 is a tie whose even neighbour is 2^63, outside the range.
      {"Round of 2^63 - 0.5", [] { Round(L(9223372036854775807.5L)); }, Raises::EInvalidOp},
      {"Round of -2^63 - 1", [] { Round(L(-9223372036854775809.0L)); }, Raises::EInvalidOp},
      {"Greater with NaN left", [nan] { Greater(L(nan), L(1.0L)); }, Raises::EInvalidOp},
      {"Greater with NaN right", [nan] { Greater(L(1.0L), L(nan)); }, Raises::EInvalidOp},
      {"Greater with two NaNs", [nan] { Greater(L(nan), L(nan)); }, Raises::EInvalidOp},
      {"Greater with the NaN of 0/0", [] { Greater(vZero / vZero, L(1.0L)); }, Raises::EInvalidOp},
      {"CheckFinite of NaN", [nan] { CheckFinite(static_cast<double>(L(nan))); }, Raises::EInvalidOp},
      {"CheckFinite of -inf", [inf] { CheckFinite(static_cast<double>(L(-inf))); }, Raises::EOverflow},
      // A value handed in with flags raised is named by the flags: invalid
      // first, then division by zero, then overflow; without flags, by the
      // value.
      {"RaiseFloatError, all three flags", [inf] { std::feraiseexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID); RaiseFloatError(inf); },
       Raises::EInvalidOp},
      {"RaiseFloatError, zero divide and overflow", [inf] { std::feraiseexcept(FE_OVERFLOW | FE_DIVBYZERO); RaiseFloatError(inf); },
       Raises::EZeroDivide},
      {"RaiseFloatError, invalid and overflow", [inf] { std::feraiseexcept(FE_OVERFLOW | FE_INVALID); RaiseFloatError(inf); },
       Raises::EInvalidOp},
      {"RaiseFloatError, overflow flag with NaN", [nan] { std::feraiseexcept(FE_OVERFLOW); RaiseFloatError(nan); },
       Raises::EOverflow},
      {"RaiseFloatError, no flag, NaN", [nan] { RaiseFloatError(nan); }, Raises::EInvalidOp},
      {"RaiseFloatError, no flag, -inf", [inf] { RaiseFloatError(-inf); }, Raises::EOverflow},
  };
}

TEST_F(FloatEnv, FailuresRaiseTheirExceptionWithCleanFlagsAfterwards) {
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    ResetFloatEnv();
    bool thrown = false;
    try {
      c.op();
    } catch (const Exception& e) {
      thrown = true;
      EXPECT_STREQ(e.ClassName(), ClassOf(c.raises));
      EXPECT_STREQ(e.what(), MessageOf(c.raises));
      EXPECT_NE(dynamic_cast<const EMathError*>(&e), nullptr);
    }
    EXPECT_TRUE(thrown) << "no exception";
    EXPECT_EQ(RaisedFloatFlags(), 0u);
    // ... so the next operation goes through.
    EXPECT_NO_THROW(EXPECT_EQ(Dbl(L(1.5L)), 1.5));
    EXPECT_NO_THROW(EXPECT_EQ(Round(L(3.0L)), 3));
  }
}

// Each class is catchable by its own type and by both bases.
TEST_F(FloatEnv, ExceptionTypes) {
  EXPECT_THROW(Dbl(L(1e309L)), EOverflow);
  EXPECT_THROW(Dbl(vOne / vZero), EZeroDivide);
  EXPECT_THROW(Dbl(vZero / vZero), EInvalidOp);
  EXPECT_THROW(Round(L(1e19L)), EMathError);
  EXPECT_THROW(Greater(L(std::numeric_limits<long double>::quiet_NaN()), 0), Exception);
  EXPECT_THROW(Dbl(L(-1e309L)), std::runtime_error);
}

// An infinity that a division by zero made stays a division by zero when it
// is rounded to an integer, although the conversion raises the invalid
// flag as well; only other infinities are invalid there.
TEST_F(FloatEnv, RoundOfADivisionByZeroIsEZeroDivide) {
  for (long double sign : {1.0L, -1.0L}) {
    SCOPED_TRACE(static_cast<double>(sign));
    ResetFloatEnv();
    try {
      Round(sign * vOne / vZero);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EZeroDivide");
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
    EXPECT_EQ(RaisedFloatFlags(), 0u);
  }
}

uintptr_t OffsetOf(const void* p) {
  return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(&__executable_start);
}

[[gnu::noinline]] int64_t RoundHere(long double v) {
  int64_t r = Round(v);
  asm volatile("" ::: "memory");  // keeps the call a call, not a jump
  return r;
}

template <class F>
uintptr_t AddressOfFailure(F op) {
  try {
    op();
  } catch (const Exception& e) {
    return e.Address;
  }
  ADD_FAILURE() << "no exception";
  return 0;
}

// The failure carries the place it was raised from as an offset into the
// executable: for Round, the call in its caller; for the inline checks, a
// place in the program's code.
TEST_F(FloatEnv, FailuresCarryAnAddressInTheProgram) {
  uintptr_t fn = OffsetOf(reinterpret_cast<const void*>(&RoundHere));
  uintptr_t at = AddressOfFailure([] { RoundHere(L(std::numeric_limits<long double>::quiet_NaN())); });
  EXPECT_GT(at, fn);
  EXPECT_LT(at, fn + 512);  // past the inline range check, longer unoptimised

  const uintptr_t textEnd = OffsetOf(&__etext);
  const std::pair<const char*, uintptr_t> kInline[] = {
      {"Dbl", AddressOfFailure([] { Dbl(L(1e309L)); })},
      {"Dbl of 1/0", AddressOfFailure([] { Dbl(vOne / vZero); })},
      {"Greater", AddressOfFailure([] { Greater(L(std::numeric_limits<long double>::quiet_NaN()), 1); })},
      {"CheckFinite", AddressOfFailure([] { CheckFinite(static_cast<double>(vOne / vZero)); })},
  };
  for (const auto& [name, address] : kInline) {
    EXPECT_GT(address, 0u) << name;
    EXPECT_LT(address, textEnd) << name;
  }
}

struct DblCase {
  long double in;
  double out;
};

// Results that are not failures: underflow, denormals and inexact results
// pass silently.
TEST_F(FloatEnv, DblRoundsWithoutReportingUnderflowOrInexact) {
  volatile double denormal = 5e-324;
  const DblCase kCases[] = {
      {L(1e-300L) * L(1e-300L), 0.0},
      {-L(1e-300L) * L(1e-300L), -0.0},
      {L(1e-310L), 1e-310},
      {denormal * vOne, 5e-324},     // denormal operand
      {L(1.0L) / L(3.0L), 1.0 / 3},  // inexact
      {L(kJustBelowTie), DBL_MAX},
      {L(-kJustBelowTie), -DBL_MAX},
      {L(1.0L) + std::ldexp(1.0L, -53), 1.0},                                   // tie to even: down
      {L(1.0L) + 3 * std::ldexp(1.0L, -53), 1.0 + std::ldexp(1.0, -51)},        // tie to even: up
      {L(1.0L) + std::ldexp(1.0L, -53) + std::ldexp(1.0L, -63), 1.0 + DBL_EPSILON},  // above the tie
  };
  for (const DblCase& c : kCases) {
    SCOPED_TRACE(static_cast<double>(c.in));
    ResetFloatEnv();
    double got = 0;
    EXPECT_NO_THROW(got = Dbl(L(c.in)));
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(std::signbit(got), std::signbit(c.out));
    EXPECT_EQ(RaisedFloatFlags(), 0u);
  }
}

TEST_F(FloatEnv, UnderflowInTheArithmeticIsNotReported) {
  volatile long double tiny = 1e-300L;
  double product = 1;
  EXPECT_NO_THROW(product = Dbl(tiny * tiny));
  EXPECT_EQ(product, 0.0);
  EXPECT_EQ(RaisedFloatFlags(), 0u);
  // Nor does it taint a later failure's name.
  try {
    Dbl(L(1e309L));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EOverflow");
  }
}

struct RoundCase {
  long double in;
  int64_t out;
};

TEST_F(FloatEnv, RoundIsToNearestTiesToEven) {
  const RoundCase kCases[] = {
      {0.5L, 0},
      {1.5L, 2},
      {2.5L, 2},
      {3.5L, 4},
      {-0.5L, 0},
      {-1.5L, -2},
      {-2.5L, -2},
      {0.49999999999999999L, 0},
      {2.5000000000000001L, 3},
      {-7.75L, -8},
      {1e18L, 1000000000000000000},
      {9223372036854775806.5L, 9223372036854775806},
      {9223372036854775807.0L, INT64_MAX},
      {-9223372036854775808.0L, INT64_MIN},
      {-9223372036854775807.5L, INT64_MIN},  // a tie; the even side is -2^63
      {-9223372036854775806.5L, -9223372036854775806},
  };
  for (const RoundCase& c : kCases) {
    SCOPED_TRACE(static_cast<double>(c.in));
    int64_t got = -1;
    EXPECT_NO_THROW(got = Round(L(c.in)));
    EXPECT_EQ(got, c.out);
  }
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

// Round is llrintl without the call: the same integer for every value that
// rounds into range (random ones over every magnitude, ties, the ends of the
// range), and a failure wherever llrintl raises the invalid operation.
TEST_F(FloatEnv, RoundAgreesWithTheLibrarysLlrintl) {
  std::vector<long double> values = {0.0L, -0.0L, 0.5L, -0.5L, 1.5L, 2.5L, 0x1p62L, -0x1p62L, 0x1p63L - 1,
                                     0x1p63L - 0.5L, 0x1p63L, -0x1p63L, -0x1p63L + 0.5L, -0x1p63L - 1, 0x1p64L,
                                     LDBL_MAX, -LDBL_MAX, LDBL_TRUE_MIN, std::numeric_limits<long double>::infinity(),
                                     -std::numeric_limits<long double>::infinity(),
                                     std::numeric_limits<long double>::quiet_NaN()};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200000; ++i) {
    long double v = std::ldexp(static_cast<long double>(rng()), static_cast<int>(rng() % 140) - 130);
    if (i % 3 == 0) v = std::floor(v) + 0.5L;  // a tie where the format holds one
    values.push_back(i % 2 ? -v : v);
  }
  for (long double v : values) {
    SCOPED_TRACE(std::to_string(static_cast<double>(v)));
    ResetFloatEnv();
    long long want = llrintl(L(v));
    bool fails = std::fetestexcept(FE_INVALID);
    ResetFloatEnv();
    if (fails) {
      EXPECT_THROW(Round(L(v)), EInvalidOp);
    } else {
      int64_t got = 0;
      EXPECT_NO_THROW(got = Round(L(v)));
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(RaisedFloatFlags(), 0u);
  }
}

struct GreaterCase {
  long double a, b;
  bool greater;
};

TEST_F(FloatEnv, GreaterOrdersNumbers) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const GreaterCase kCases[] = {
      {2, 1, true}, {1, 2, false}, {1, 1, false}, {-0.0L, 0.0L, false}, {0.0L, -0.0L, false},
      {inf, LDBL_MAX, true}, {-inf, -LDBL_MAX, false}, {1.0L + LDBL_EPSILON, 1.0L, true},
  };
  for (const GreaterCase& c : kCases) {
    SCOPED_TRACE(std::to_string(static_cast<double>(c.a)) + " > " + std::to_string(static_cast<double>(c.b)));
    EXPECT_EQ(Greater(L(c.a), L(c.b)), c.greater);
  }
}

// Code outside ours may leave a different rounding mode, a shorter x87
// precision or raised flags; the reset undoes all three.
TEST_F(FloatEnv, ResetRestoresNearestExtendedAndCleanFlags) {
  std::fesetround(FE_UPWARD);
  unsigned short doublePrecision = 0x027F;
  asm volatile("fldcw %0" : : "m"(doublePrecision));
  std::feraiseexcept(FE_INVALID | FE_OVERFLOW);
  ResetFloatEnv();
  EXPECT_EQ(RaisedFloatFlags(), 0u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(Round(L(2.5L)), 2);
  EXPECT_EQ(Round(L(-2.5L)), -2);
  // 64-bit significands again: 1 + 2^-60 differs from 1.
  volatile long double sum = vOne + std::ldexp(1.0L, -60);
  EXPECT_NE(sum, vOne);
}

TEST_F(FloatEnv, ExceptionClassNames) {
  const EInvalidOp invalid;
  const EZeroDivide zeroDivide;
  const EOverflow overflow;
  const std::pair<const Exception*, const char*> kCases[] = {
      {&invalid, "EInvalidOp"}, {&zeroDivide, "EZeroDivide"}, {&overflow, "EOverflow"}};
  for (const auto& [e, name] : kCases) {
    EXPECT_STREQ(e->ClassName(), name);
    EXPECT_NE(dynamic_cast<const EMathError*>(e), nullptr) << name;
  }
}

}  // namespace
