// Trapped floating-point failures: which operations raise which exception,
// with which text, and that the flags start clean after each one; the
// extended format's edges, which both configurations must meet to the bit.
// Operands go through Opaque so that the compiler cannot fold the
// operations the tests are about (a folded 1/0 would never touch the flags).
#include "ExtendedOperands.h"
#include "ExtendedRecords.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

[[gnu::noinline]] Extended Opaque(Extended x) {
  asm volatile("" : "+m"(x));
  return x;
}
using E = Extended;
E L(E x) { return Opaque(x); }

// Keeps a result that nothing reads, so that its operation is carried out.
void Sink(E x) { asm volatile("" : : "m"(x)); }

const E kInf = std::numeric_limits<double>::infinity();
const E kNaN = std::numeric_limits<double>::quiet_NaN();
const E kZero = 0.0;
const E kOne = 1.0;
const E kTwo = 2.0;
const E kMaxExtended = E::Scaled(~uint64_t{0}, 16384 - 64);

// Real operations that raise each sticky flag and leave it raised.
void RaiseOverflowFlag() { Sink(L(E::Scaled(1, 16383)) * L(kTwo)); }
void RaiseZeroDivideFlag() { Sink(L(kOne) / L(kZero)); }
void RaiseInvalidFlag() { Sink(L(kZero) / L(kZero)); }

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

// The first extended value above DBL_MAX that rounds up to 2^1024 (a tie,
// and DBL_MAX has an odd significand), and the one below it that still
// rounds down. DBL_MAX's last bit is 2^971; extended steps there are 2^960.
const E kHalfUlpAboveMax = E(DBL_MAX) + E::Scaled(1, 970);
const E kJustBelowTie = kHalfUlpAboveMax - E::Scaled(1, 960);

std::vector<FailureCase> FailureCases() {
  return {
      {"Dbl of 2^1027", [] { Dbl(L(E::Scaled(1, 1027))); }, Raises::EOverflow},
      {"Dbl of -2^13000", [] { Dbl(L(-E::Scaled(1, 13000))); }, Raises::EOverflow},
      {"Dbl of a product past DBL_MAX", [] { Dbl(L(DBL_MAX) * L(2.0)); }, Raises::EOverflow},
      {"Dbl of DBL_MAX + half an ulp", [] { Dbl(L(kHalfUlpAboveMax)); }, Raises::EOverflow},
      {"Dbl of an extended overflow", [] { Dbl(L(kMaxExtended) * L(kTwo)); }, Raises::EOverflow},
      {"Dbl of a quiet NaN", [] { Dbl(L(kNaN)); }, Raises::EInvalidOp},
      {"Dbl of +inf", [] { Dbl(L(kInf)); }, Raises::EOverflow},
      {"Dbl of -inf", [] { Dbl(L(-kInf)); }, Raises::EOverflow},
      {"Dbl of 1/0", [] { Dbl(L(kOne) / L(kZero)); }, Raises::EZeroDivide},
      {"Dbl of -1/0", [] { Dbl(-L(kOne) / L(kZero)); }, Raises::EZeroDivide},
      {"Dbl of 0/0", [] { Dbl(L(kZero) / L(kZero)); }, Raises::EInvalidOp},
      {"Dbl of inf - inf", [] { Dbl(L(kInf) - L(kInf)); }, Raises::EInvalidOp},
      {"Dbl of 0 * inf", [] { Dbl(L(kZero) * L(kInf)); }, Raises::EInvalidOp},
      {"Dbl of sqrt(-1)", [] { Dbl(Sqrt(L(-1.0))); }, Raises::EInvalidOp},
      {"Dbl of cos(inf)", [] { Dbl(Cos(L(kInf))); }, Raises::EInvalidOp},
      {"Dbl of the sine of -inf", [] { E s, c; SinCos(L(-kInf), s, c); Dbl(s); }, Raises::EInvalidOp},
      {"Round of NaN", [] { Round(L(kNaN)); }, Raises::EInvalidOp},
      {"Round of +inf", [] { Round(L(kInf)); }, Raises::EInvalidOp},
      {"Round of -inf", [] { Round(L(-kInf)); }, Raises::EInvalidOp},
      {"Round of 1e19", [] { Round(L(E::Scaled(10000000000000000000u, 0))); }, Raises::EInvalidOp},
      {"Round of -1e19", [] { Round(L(-E::Scaled(10000000000000000000u, 0))); }, Raises::EInvalidOp},
      {"Round of 2^63", [] { Round(L(E::Scaled(1, 63))); }, Raises::EInvalidOp},
      {"Round of 2^64 - 1", [] { Round(L(E::Scaled(~uint64_t{0}, 0))); }, Raises::EInvalidOp},
      {"Round of 2^64 - 1/2", [] { Round(L(E::Scaled(~uint64_t{0}, 0) + 0.5)); }, Raises::EInvalidOp},
      // 2^63 - 0.5 is a tie whose even neighbour is 2^63, outside the range.
      {"Round of 2^63 - 0.5", [] { Round(L(E::Scaled(~uint64_t{0}, -1))); }, Raises::EInvalidOp},
      {"Round of -2^63 - 1", [] { Round(L(-E::Scaled(0x8000000000000001, 0))); }, Raises::EInvalidOp},
      {"Round of the largest extended", [] { Round(L(kMaxExtended)); }, Raises::EInvalidOp},
      {"Greater with NaN left", [] { Greater(L(kNaN), L(1.0)); }, Raises::EInvalidOp},
      {"Greater with NaN right", [] { Greater(L(1.0), L(kNaN)); }, Raises::EInvalidOp},
      {"Greater with two NaNs", [] { Greater(L(kNaN), L(kNaN)); }, Raises::EInvalidOp},
      {"Greater with the NaN of 0/0", [] { Greater(L(kZero) / L(kZero), L(1.0)); }, Raises::EInvalidOp},
      {"CheckFinite of NaN", [] { CheckFinite(ToDouble(L(kNaN))); }, Raises::EInvalidOp},
      {"CheckFinite of -inf", [] { CheckFinite(ToDouble(L(-kInf))); }, Raises::EOverflow},
      // A value handed in with flags raised is named by the flags: invalid
      // first, then division by zero, then overflow; without flags, by the
      // value.
      {"RaiseFloatError, all three flags",
       [] { RaiseOverflowFlag(); RaiseZeroDivideFlag(); RaiseInvalidFlag(); RaiseFloatError(ToDouble(kInf)); },
       Raises::EInvalidOp},
      {"RaiseFloatError, zero divide and overflow",
       [] { RaiseOverflowFlag(); RaiseZeroDivideFlag(); RaiseFloatError(ToDouble(kInf)); }, Raises::EZeroDivide},
      {"RaiseFloatError, invalid and overflow",
       [] { RaiseOverflowFlag(); RaiseInvalidFlag(); RaiseFloatError(ToDouble(kInf)); }, Raises::EInvalidOp},
      {"RaiseFloatError, overflow flag with NaN", [] { RaiseOverflowFlag(); RaiseFloatError(ToDouble(kNaN)); },
       Raises::EOverflow},
      {"RaiseFloatError, no flag, NaN", [] { RaiseFloatError(ToDouble(kNaN)); }, Raises::EInvalidOp},
      {"RaiseFloatError, no flag, -inf", [] { RaiseFloatError(ToDouble(-kInf)); }, Raises::EOverflow},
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
    EXPECT_NO_THROW(EXPECT_EQ(Dbl(L(1.5)), 1.5));
    EXPECT_NO_THROW(EXPECT_EQ(Round(L(3.0)), 3));
  }
}

// Each class is catchable by its own type and by both bases.
TEST_F(FloatEnv, ExceptionTypes) {
  EXPECT_THROW(Dbl(L(E::Scaled(1, 1027))), EOverflow);
  EXPECT_THROW(Dbl(L(kOne) / L(kZero)), EZeroDivide);
  EXPECT_THROW(Dbl(L(kZero) / L(kZero)), EInvalidOp);
  EXPECT_THROW(Round(L(E::Scaled(10000000000000000000u, 0))), EMathError);
  EXPECT_THROW(Greater(L(kNaN), 0), Exception);
  EXPECT_THROW(Dbl(L(-E::Scaled(1, 1027))), std::runtime_error);
}

// An infinity that a division by zero made stays a division by zero when it
// is rounded to an integer, although the conversion raises the invalid
// flag as well; only other infinities are invalid there.
TEST_F(FloatEnv, RoundOfADivisionByZeroIsEZeroDivide) {
  for (double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    ResetFloatEnv();
    try {
      Round(E(sign) * L(kOne) / L(kZero));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EZeroDivide");
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
    EXPECT_EQ(RaisedFloatFlags(), 0u);
  }
}

uintptr_t OffsetOf(const void* p) {
  return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(ImageStart());
}

volatile int64_t gRounded = 0;

[[gnu::noinline]] int64_t RoundHere(E v) {
  int64_t r = Round(v);
  gRounded = r;  // work after the call keeps an out-of-line Round a call, not a jump
  return r;
}

[[gnu::noinline]] int64_t RoundThere(E v) {
  int64_t r = Round(v);
  gRounded = r + 1;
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
// executable, the same each time: for Round, the place of the failed check,
// which tells one caller from another (the compiler may move it out of its
// function's body, to the cold code); for the inline checks, a place in the
// program's code.
TEST_F(FloatEnv, FailuresCarryAnAddressInTheProgram) {
  EXPECT_EQ(RoundHere(L(2.0)), 2);
  uintptr_t here = AddressOfFailure([] { RoundHere(L(kNaN)); });
  uintptr_t there = AddressOfFailure([] { RoundThere(L(kNaN)); });
  EXPECT_EQ(AddressOfFailure([] { RoundHere(L(kInf)); }), here);
  EXPECT_NE(here, there);
  EXPECT_GT(here, 0u);
  EXPECT_LT(here, OffsetOf(TextEnd()));

  const uintptr_t textEnd = OffsetOf(TextEnd());
  const std::pair<const char*, uintptr_t> kInline[] = {
      {"Dbl", AddressOfFailure([] { Dbl(L(E::Scaled(1, 1027))); })},
      {"Dbl of 1/0", AddressOfFailure([] { Dbl(L(kOne) / L(kZero)); })},
      {"Greater", AddressOfFailure([] { Greater(L(kNaN), 1); })},
      {"CheckFinite", AddressOfFailure([] { CheckFinite(ToDouble(L(kOne) / L(kZero))); })},
  };
  for (const auto& [name, address] : kInline) {
    EXPECT_GT(address, 0u) << name;
    EXPECT_LT(address, textEnd) << name;
  }
}

struct DblCase {
  E in;
  double out;
};

// Results that are not failures: underflow, denormals and inexact results
// pass silently; every rounding to double is a single one, into the double
// subnormals too.
TEST_F(FloatEnv, DblRoundsWithoutReportingUnderflowOrInexact) {
  const E tiny = 1e-300;
  const E kMinSub = 5e-324;  // 2^-1074
  const DblCase kCases[] = {
      {L(tiny) * L(tiny), 0.0},
      {-L(tiny) * L(tiny), -0.0},
      {L(1e-310), 1e-310},
      {L(kMinSub) * L(kOne), 5e-324},  // denormal operand
      {L(1.0) / L(3.0), 1.0 / 3},      // inexact
      {L(kJustBelowTie), DBL_MAX},
      {L(-kJustBelowTie), -DBL_MAX},
      {L(1.0) + E::Scaled(1, -53), 1.0},                                           // tie to even: down
      {L(1.0) + E::Scaled(3, -53), 1.0 + std::ldexp(1.0, -51)},                    // tie to even: up
      {L(1.0) + E::Scaled(1, -53) + E::Scaled(1, -63), 1.0 + DBL_EPSILON},            // above the tie
      {L(kMinSub) / L(2.0), 0.0},                                               // a tie below the subnormals
      {L(kMinSub) * L(1.5), 1e-323},                                            // a tie to even: 2 * 2^-1074
      {L(kMinSub) * L(2.5), 1e-323},                                            // a tie to even: 2 * 2^-1074
      {L(kMinSub) * L(E::Scaled(0x8000000000000001, -62)), 1e-323},                // just above 2
      {L(kMinSub) / L(2.0) + E::Scaled(1, -1074 - 63), 5e-324},                    // just above half
      // Below the smallest normal: rounded up to it, a tie rounded up to
      // it, and just below the tie the largest subnormal.
      {L(E::Scaled(0xFFFFFFFFFFFFFFFF, -1086)), std::ldexp(1.0, -1022)},
      {L(E::Scaled(0xFFFFFFFFFFFFF800, -1086)), std::ldexp(1.0, -1022)},
      {L(E::Scaled(0xFFFFFFFFFFFFF7FF, -1086)), std::ldexp(0x1.ffffffffffffep-1, -1022)},
  };
  for (const DblCase& c : kCases) {
    SCOPED_TRACE(c.out);
    ResetFloatEnv();
    double got = 0;
    EXPECT_NO_THROW(got = Dbl(L(c.in)));
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(std::signbit(got), std::signbit(c.out));
    EXPECT_EQ(RaisedFloatFlags(), 0u);
  }
}

TEST_F(FloatEnv, UnderflowInTheArithmeticIsNotReported) {
  const E tiny = 1e-300;
  double product = 1;
  EXPECT_NO_THROW(product = Dbl(L(tiny) * L(tiny)));
  EXPECT_EQ(product, 0.0);
  EXPECT_NO_THROW(Sink(L(E::Scaled(1, -16445)) / L(kTwo)));
  EXPECT_EQ(RaisedFloatFlags(), 0u);
  // Nor does it taint a later failure's name.
  try {
    Dbl(L(E::Scaled(1, 1027)));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EOverflow");
  }
}

struct RoundCase {
  E in;
  int64_t out;
};

TEST_F(FloatEnv, RoundIsToNearestTiesToEven) {
  const RoundCase kCases[] = {
      {0.0, 0},
      {-0.0, 0},
      {E::Scaled(1, -16445), 0},
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {0.75, 1},
      {E::Scaled(~uint64_t{0}, -65), 0},          // just below 1/2
      {E::Scaled(0xA000000000000001, -62), 3},    // just above 2.5
      {-7.75, -8},
      {1e18, 1000000000000000000},
      {E::Scaled(0xFFFFFFFFFFFFFFFD, -1), 9223372036854775806},   // 2^63 - 1.5, a tie
      {E::Scaled(0x7FFFFFFFFFFFFFFF, 0), INT64_MAX},
      {-E::Scaled(1, 63), INT64_MIN},
      {-E::Scaled(~uint64_t{0}, -1), INT64_MIN},  // -2^63 + 0.5, a tie; the even side is -2^63
      {-E::Scaled(0xFFFFFFFFFFFFFFFD, -1), -9223372036854775806},
      {E::Scaled(0xFFFFFFFFFFFFFFFF, -2), 4611686018427387904},  // 2^62 - 1/4
  };
  for (const RoundCase& c : kCases) {
    SCOPED_TRACE(c.out);
    int64_t got = -1;
    EXPECT_NO_THROW(got = Round(L(c.in)));
    EXPECT_EQ(got, c.out);
  }
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

#if !KELVARA_SOFT_EXTENDED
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
    long long want = llrintl(ToNative(L(FromNative(v))));
    bool fails = std::fetestexcept(FE_INVALID);
    ResetFloatEnv();
    if (fails) {
      EXPECT_THROW(Round(L(FromNative(v))), EInvalidOp);
    } else {
      int64_t got = 0;
      EXPECT_NO_THROW(got = Round(L(FromNative(v))));
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(RaisedFloatFlags(), 0u);
  }
}
#endif

struct GreaterCase {
  E a, b;
  bool greater;
};

TEST_F(FloatEnv, GreaterOrdersNumbers) {
  const GreaterCase kCases[] = {
      {2, 1, true}, {1, 2, false}, {1, 1, false}, {-0.0, 0.0, false}, {0.0, -0.0, false},
      {kInf, kMaxExtended, true}, {-kInf, -kMaxExtended, false}, {E(1.0) + E::Scaled(1, -63), 1.0, true},
      {E::Scaled(1, -16445), 0.0, true}, {-E::Scaled(1, -16445), 0.0, false}, {-1, -2, true},
  };
  for (const GreaterCase& c : kCases) {
    SCOPED_TRACE(std::to_string(ToDouble(c.a)) + " > " + std::to_string(ToDouble(c.b)));
    EXPECT_EQ(Greater(L(c.a), L(c.b)), c.greater);
  }
}

// Code outside ours may leave a different rounding mode, a shorter x87
// precision or raised flags; the reset undoes all of them.
TEST_F(FloatEnv, ResetRestoresNearestExtendedAndCleanFlags) {
  std::fesetround(FE_UPWARD);
#if !KELVARA_SOFT_EXTENDED
  unsigned short doublePrecision = 0x027F;
  asm volatile("fldcw %0" : : "m"(doublePrecision));
#endif
  RaiseOverflowFlag();
  RaiseInvalidFlag();
  ResetFloatEnv();
  EXPECT_EQ(RaisedFloatFlags(), 0u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(Round(L(2.5)), 2);
  EXPECT_EQ(Round(L(-2.5)), -2);
  // 64-bit significands again: 1 + 2^-60 differs from 1 ...
  EXPECT_NE(BitsOf(L(kOne) + E::Scaled(1, -60)), BitsOf(kOne));
  EXPECT_EQ(Dbl(L(kOne) / L(3.0)), 1.0 / 3);
  // ... and the extended range: past it an infinity, below it the subnormals.
  EXPECT_EQ(BitsOf(L(kMaxExtended) * L(kTwo)), (ExtendedBits{uint64_t{1} << 63, 0x7FFF}));
  EXPECT_EQ(BitsOf(L(E::Scaled(1, -16382)) / L(kTwo)), (ExtendedBits{uint64_t{1} << 62, 0}));
  ResetFloatEnv();
}

// The extended format at its edges, the same bits in both configurations:
// the native build holds these expectations against the x87 itself.
TEST_F(FloatEnv, TheExtendedFormatAtItsEdges) {
  constexpr uint64_t kTop = uint64_t{1} << 63;
  struct Case {
    const char* name;
    std::function<E()> op;
    ExtendedBits bits;
  };
  const Case kCases[] = {
      {"largest finite", [] { return L(kMaxExtended); }, {~uint64_t{0}, 0x7FFE}},
      {"largest + a quarter ulp", [] { return L(kMaxExtended) + E::Scaled(1, 16318); }, {~uint64_t{0}, 0x7FFE}},
      {"largest + half an ulp: a tie rounded up past the range",
       [] { return L(kMaxExtended) + E::Scaled(1, 16319); }, {kTop, 0x7FFF}},
      {"2^16383 * 2", [] { return L(E::Scaled(1, 16383)) * L(kTwo); }, {kTop, 0x7FFF}},
      {"-2^16383 * 2", [] { return -L(E::Scaled(1, 16383)) * L(kTwo); }, {kTop, 0xFFFF}},
      {"largest / 0.5", [] { return L(kMaxExtended) / L(0.5); }, {kTop, 0x7FFF}},
      {"2^16383 * 1.5", [] { return L(E::Scaled(1, 16383)) * L(1.5); }, {0xC000000000000000, 0x7FFE}},
      {"smallest normal", [] { return L(E::Scaled(1, -16382)); }, {kTop, 0x0001}},
      {"smallest normal / 2", [] { return L(E::Scaled(1, -16382)) / L(kTwo); }, {kTop >> 1, 0}},
      {"smallest normal - smallest subnormal",
       [] { return L(E::Scaled(1, -16382)) - E::Scaled(1, -16445); }, {kTop - 1, 0}},
      {"smallest subnormal", [] { return L(E::Scaled(1, -16445)); }, {1, 0}},
      {"smallest subnormal / 2: a tie to zero", [] { return L(E::Scaled(1, -16445)) / L(kTwo); }, {0, 0}},
      {"-smallest subnormal / 2", [] { return -L(E::Scaled(1, -16445)) / L(kTwo); }, {0, 0x8000}},
      {"smallest subnormal * 0.75", [] { return L(E::Scaled(1, -16445)) * L(0.75); }, {1, 0}},
      {"smallest subnormal * 1.5: a tie to even", [] { return L(E::Scaled(1, -16445)) * L(1.5); }, {2, 0}},
      {"smallest subnormal * 2.5: a tie to even", [] { return L(E::Scaled(1, -16445)) * L(2.5); }, {2, 0}},
      {"1 + 2", [] { return L(E::Scaled(1, -16445)) + E::Scaled(2, -16445); }, {3, 0}},
      // Products whose 65-bit significand rounds to a tie at 64 bits: a
      // second rounding to the subnormal precision would take the wrong side.
      {"(2^64 + 1) * 2^-16510, just above half the smallest",
       [] { return L(E::Scaled(274177, -16400)) * L(E::Scaled(67280421310721, -110)); }, {1, 0}},
      {"(5 * 2^62 + 1) * 2^-16508, just above 2.5 smallest",
       [] { return L(E::Scaled(3, -16400)) * L(E::Scaled(7686143364045646507, -108)); }, {3, 0}},
      {"a quotient in the subnormals", [] { return L(E::Scaled(1, -16400)) / L(3.0); },
       {0x00000AAAAAAAAAAB, 0}},
      {"sqrt of the smallest subnormal", [] { return Sqrt(L(E::Scaled(1, -16445))); },
       {0xB504F333F9DE6484, 0x3FFF - 8223}},
      {"sqrt of the largest", [] { return Sqrt(L(kMaxExtended)); }, {~uint64_t{0}, 0x3FFF + 8191}},
      {"sqrt(2)", [] { return Sqrt(L(kTwo)); }, {0xB504F333F9DE6484, 0x3FFF}},
      {"sqrt(-0)", [] { return Sqrt(L(-0.0)); }, {0, 0x8000}},
      {"1 / 3", [] { return L(kOne) / L(3.0); }, {0xAAAAAAAAAAAAAAAB, 0x3FFD}},
      // Just below the tie between 1 - 2^-64 and 1: the last bit of the
      // smaller operand, far below the sum's, still decides.
      {"1 - (1 + 2^-63) * 2^-65", [] { return L(kOne) - E::Scaled(0x8000000000000001, -128); },
       {~uint64_t{0}, 0x3FFE}},
      {"1 + 2^-64: a tie to even", [] { return L(kOne) + E::Scaled(1, -64); }, {kTop, 0x3FFF}},
      {"1 + 3 * 2^-64: a tie to even", [] { return L(kOne) + E::Scaled(3, -64); }, {kTop + 2, 0x3FFF}},
      {"-(1 - 1)", [] { return -(L(kOne) - L(kOne)); }, {0, 0x8000}},
      {"cos 0", [] { return Cos(L(kZero)); }, {kTop, 0x3FFF}},
      {"sin -0", [] { return Sin(L(-0.0)); }, {0, 0x8000}},
      {"sin 2^-1074", [] { return Sin(L(5e-324)); }, {kTop, 0x3FFF - 1074}},
      {"the largest double", [] { return L(DBL_MAX); }, {0xFFFFFFFFFFFFF800, 0x3FFF + 1023}},
      {"the smallest double", [] { return L(5e-324); }, {kTop, 0x3FFF - 1074}},
      {"from 2^53 + 1 as a sum", [] { return L(E::Scaled(1, 53)) + L(kOne); }, {kTop + 0x400, 0x3FFF + 53}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetFloatEnv();
    ExtendedBits got = BitsOf(c.op());
    EXPECT_EQ(got.significand, c.bits.significand) << std::hex << got.significand;
    EXPECT_EQ(got.signExponent, c.bits.signExponent) << std::hex << got.signExponent;
  }
  ResetFloatEnv();
}

// The encodings the format leaves undefined (no integer bit above the subnormals: pseudo-infinities, pseudo-NaNs,
// unnormals) are invalid operands of every function, as the x87 has them: each operation and each store gives the
// default NaN and the invalid flag, Round and Greater fail; only the sign change passes them, quietly. The native
// build holds this to the x87 itself (SinCos, the run-time's own in both, follows the x87's rule).
TEST_F(FloatEnv, UndefinedEncodingsAreInvalidOperandsOfEveryFunction) {
  const ExtendedBits kUndefined[] = {
      {0, 0x7FFF}, {0, 0xFFFF},                                  // pseudo-infinities
      {0x1234, 0x7FFF}, {0x4000000000001234, 0xFFFF},            // pseudo-NaNs, signalling and quiet
      {0x4000000000000000, 0x3FFF}, {0, 0x3FFF}, {1, 0xC03E},    // unnormals: 1, a zero's and 2^-1 below 2^63
      {0x7FFFFFFFFFFFFFFF, 0x7FFE},                              // and the largest one
  };
  const ExtendedBits kDefaultNaNBits{0xC000000000000000, 0xFFFF};
  const std::pair<const char*, std::function<E(E)>> kOperations[] = {
      {"x + 1", [](E x) { return L(x) + L(kOne); }}, {"1 - x", [](E x) { return L(kOne) - L(x); }},
      {"x * 2", [](E x) { return L(x) * L(kTwo); }}, {"0 * x", [](E x) { return L(kZero) * L(x); }},
      {"x / 2", [](E x) { return L(x) / L(kTwo); }}, {"1 / x", [](E x) { return L(kOne) / L(x); }},
      {"sqrt x", [](E x) { return Sqrt(L(x)); }},    {"sin x", [](E x) { return Sin(L(x)); }},
      {"cos x", [](E x) { return Cos(L(x)); }},
  };
  for (const ExtendedBits bits : kUndefined) {
    SCOPED_TRACE(std::to_string(bits.signExponent) + ":" + std::to_string(bits.significand));
    const E x = FromBits(bits);
    for (const auto& [name, op] : kOperations) {
      ResetFloatEnv();
      EXPECT_EQ(BitsOf(op(x)), kDefaultNaNBits) << name;
      EXPECT_EQ(RaisedFloatFlags(), kFlagInvalid) << name;
    }
    ResetFloatEnv();
    EXPECT_EQ(std::bit_cast<uint64_t>(ToDouble(L(x))), 0xFFF8000000000000) << "stored";
    EXPECT_EQ(RaisedFloatFlags(), kFlagInvalid) << "stored";
    ResetFloatEnv();
    int64_t rounded = 0;
    bool infinite = true;
    EXPECT_FALSE(RoundTo(L(x), rounded, infinite)) << rounded;
    EXPECT_FALSE(infinite);
    EXPECT_EQ(RaisedFloatFlags(), kFlagInvalid) << "rounded";
    ResetFloatEnv();
    EXPECT_THROW(Round(L(x)), EInvalidOp);
    EXPECT_THROW(Dbl(L(x)), EInvalidOp);
    EXPECT_THROW(Greater(L(x), L(kOne)), EInvalidOp);
    EXPECT_THROW(Greater(L(kZero), L(x)), EInvalidOp);
    ResetFloatEnv();
    EXPECT_EQ(BitsOf(-L(x)), (ExtendedBits{bits.significand, static_cast<uint16_t>(bits.signExponent ^ 0x8000)}));
    EXPECT_EQ(RaisedFloatFlags(), 0u) << "neg";
  }
}

// The stored operations at their edges, with the bits and flags the x87 gives (the native build holds them to it):
// the exponent gap where a sum stops being exact (10 and 11), carries and ties, products and quotients whose extended
// rounding lands on a midpoint, their limits near 2^-1021 and in the subnormals, zeros, overflow, invalid operands.
// Where the double operation alone gives another number, that is checked too, so that the case tells them apart (a
// NaN the double operation makes is the machine's own).
TEST_F(FloatEnv, StoredOperationsAtTheirEdges) {
  using records::kStoredSum, records::kStoredDifference, records::kStoredProduct, records::kStoredQuotient;
  struct Case {
    const char* name;
    uint8_t op;
    uint64_t a, b, out;
    unsigned flags;
    bool doubleDiffers;
  };
  const Case kCases[] = {
      {"gap 10, a carry: exact in 64 bits", kStoredSum, 0x3FFFFFFFFFF3B81D, 0x3F59D892E71D8001,
       0x4000033B1256BFBF, 0, false},
      {"gap 11, a carry: two roundings", kStoredSum, 0x3FFFFFFFFFF3B81D, 0x3F49D892E71D8001,
       0x4000019D89284DE6, 0, true},
      {"gap 12, a carry: two roundings", kStoredSum, 0x3FFFFFFFFFF11A5A, 0x3F38EDF98A103001,
       0x400000C76FC4DDAE, 0, true},
      {"gap 10, a tie to even", kStoredSum, 0x3FF0000000000000, 0x3F50000000000200, 0x3FF0040000000000, 0, false},
      {"gap 11, a tie to even", kStoredSum, 0x3FF0000000000000, 0x3F40000000000400, 0x3FF0020000000000, 0, false},
      {"cancellation", kStoredDifference, 0x3FF0000000000001, 0x3FF0000000000000, 0x3CB0000000000000, 0, false},
      {"x - x: +0", kStoredDifference, 0xC00921FB54442D18, 0xC00921FB54442D18, 0x0000000000000000, 0, false},
      {"-0 + -0", kStoredSum, 0x8000000000000000, 0x8000000000000000, 0x8000000000000000, 0, false},
      {"0 - 0", kStoredDifference, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0, false},
      {"-0 + 2^1000, no gap limit for a zero", kStoredSum, 0x8000000000000000, 0x7E70000000000000,
       0x7E70000000000000, 0, false},
      {"two subnormals into the normals", kStoredSum, 0x000FFFFFFFFFFFFF, 0x0000000000000001,
       0x0010000000000000, 0, false},
      {"a subnormal and 2^-1013", kStoredSum, 0x0000000000000001, 0x00A0000000000001, 0x00A0000000000001, 0, false},
      {"overflow", kStoredSum, 0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000, 8, false},
      {"inf - inf", kStoredDifference, 0x7FF0000000000000, 0x7FF0000000000000, 0xFFF8000000000000, 1, false},
      {"a signalling NaN", kStoredSum, 0x7FF0000000000001, 0x3FF0000000000000, 0x7FF8000000000001, 1, false},
      {"two NaNs: the larger, both loaded", kStoredDifference, 0xFFF0980C06FCE7C9, 0xFFF0980C06FCE7CA,
       0xFFF8980C06FCE7CA, 1, false},
      {"a midpoint of the extended rounding", kStoredProduct, 0x3FF341322F87DF89, 0x3FF7FECCC9ECF558,
       0x3FFCE0599345EBB0, 0, true},
      {"another", kStoredProduct, 0x3FF5D1E8ACE2006B, 0x3FFFB799DCFBC949, 0x4005A08ABC66E6D0, 0, true},
      {"an exact tie to even", kStoredProduct, 0x3FF0000000000001, 0x3FF8000000000000, 0x3FF8000000000002, 0, false},
      {"at 2^-1021, two roundings", kStoredProduct, 0x200D3DF9FBC4B9AA, 0x200846C8389A1A93,
       0x00262F2A06BDF728, 0, true},
      {"into the subnormals", kStoredProduct, 0x2000000000000001, 0x1FF8000000000000, 0x000C000000000001, 0, false},
      {"-0 times 5", kStoredProduct, 0x8000000000000000, 0x4014000000000000, 0x8000000000000000, 0, false},
      {"0 times inf", kStoredProduct, 0x0000000000000000, 0x7FF0000000000000, 0xFFF8000000000000, 1, false},
      {"overflow", kStoredProduct, 0x7FEFFFFFFFFFFFFF, 0x4000000000000000, 0x7FF0000000000000, 8, false},
      {"a midpoint of the extended rounding", kStoredQuotient, 0x3FFED00158FBDF84, 0x3FF82422F7D0EC25,
       0x3FF46BEBEDACB4E4, 0, true},
      {"another, below 1", kStoredQuotient, 0x3FF16B133BE1565B, 0x3FF8A6198F89B1E4, 0x3FE69CEEC6EB13D6, 0, true},
      {"at 2^-1022, two roundings", kStoredQuotient, 0x3FFC94A716BCC788, 0x7FD9FD1D8724D825,
       0x00119881F9E2EC16, 0, true},
      {"exact", kStoredQuotient, 0x4008000000000000, 0x4000000000000000, 0x3FF8000000000000, 0, false},
      {"1 / 3", kStoredQuotient, 0x3FF0000000000000, 0x4008000000000000, 0x3FD5555555555555, 0, false},
      {"into the subnormals", kStoredQuotient, 0x0010000000000000, 0x4008000000000000, 0x0005555555555555, 0, false},
      {"-0 / 3", kStoredQuotient, 0x8000000000000000, 0x4008000000000000, 0x8000000000000000, 0, false},
      {"0 / 0", kStoredQuotient, 0x0000000000000000, 0x0000000000000000, 0xFFF8000000000000, 1, false},
      {"1 / -0", kStoredQuotient, 0x3FF0000000000000, 0x8000000000000000, 0xFFF0000000000000, 4, false},
      {"overflow", kStoredQuotient, 0x7FEFFFFFFFFFFFFF, 0x3FE0000000000000, 0x7FF0000000000000, 8, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(records::kOpNames[c.op]) + ": " + c.name);
    ResetFloatEnv();
    volatile double a = std::bit_cast<double>(c.a), b = std::bit_cast<double>(c.b);
    const double got = records::ApplyStored(c.op, a, b);
    EXPECT_EQ(std::bit_cast<uint64_t>(got), c.out) << std::hex << std::bit_cast<uint64_t>(got);
    EXPECT_EQ(RaisedFloatFlags(), c.flags);
    const double alone =
        c.op == kStoredSum ? a + b : c.op == kStoredDifference ? a - b : c.op == kStoredProduct ? a * b : a / b;
    if (!std::isnan(std::bit_cast<double>(c.out))) {
      EXPECT_EQ(std::bit_cast<uint64_t>(alone) != c.out, c.doubleDiffers);
    }
  }
  ResetFloatEnv();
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

#if defined(__x86_64__) || defined(__i386__)
// The run-time's functions against the x87 itself, on one machine, in every configuration: operands drawn over
// the whole range, each operation's result compared to the bit (NaNs and their payloads too) with the flags it
// raises, and the result and the operands themselves stored as doubles, rounded by Round and compared by Greater.
namespace {

using operands::Operands;
using records::kOperands, records::kOpNames, records::kOps;

long double ToX87(E x) {
  ExtendedBits b = BitsOf(x);
  long double v = 0;
  std::memcpy(&v, &b.significand, 8);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &b.signExponent, 2);
  return v;
}

ExtendedBits X87Bits(long double v) {
  ExtendedBits b{};
  std::memcpy(&b.significand, &v, 8);
  std::memcpy(&b.signExponent, reinterpret_cast<const char*>(&v) + 8, 2);
  return b;
}

unsigned X87Flags() {
  int f = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  return (f & FE_INVALID ? kFlagInvalid : 0) | (f & FE_DIVBYZERO ? kFlagZeroDivide : 0) |
         (f & FE_OVERFLOW ? kFlagOverflow : 0);
}

// The x87's store to double with its flags, and llrintl, whose invalid flag stands for "no integer in range".
records::Conversions X87Conversions(long double v) {
  records::Conversions c;
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile double d = static_cast<double>(v);
  c.storedFlags = static_cast<uint8_t>(X87Flags());
  c.stored = std::bit_cast<uint64_t>(static_cast<double>(d));
  std::feclearexcept(FE_ALL_EXCEPT);
  const long long rounded = llrintl(v);
  c.inRange = !std::fetestexcept(FE_INVALID);
  c.rounded = c.inRange ? rounded : 0;
  return c;
}

uint8_t X87Order(long double x, long double y) {
  if (std::isunordered(x, y)) return records::kUnordered;
  return x > y ? records::kGreater : records::kNotGreater;
}

// The record the x87 makes of the same operation on the same operands, with its own long double.
records::Record X87Again(const records::Record& here) {
  records::Record r;
  const uint8_t op = r.op = here.op;
  if (records::IsStored(op)) {
    r.x = here.x;
    r.y = here.y;
    std::feclearexcept(FE_ALL_EXCEPT);
    volatile long double x = std::bit_cast<double>(here.x), y = std::bit_cast<double>(here.y);
    volatile double d = static_cast<double>(records::Apply<long double>(records::Unstored(op), x, y));
    r.flags = static_cast<uint8_t>(X87Flags());
    r.ofResult.stored = std::bit_cast<uint64_t>(static_cast<double>(d));
    r.order = X87Order(x, y);
    return r;
  }
  r.a = here.a;
  r.b = here.b;
  volatile long double x = ToX87(FromBits(here.a)), y = ToX87(FromBits(here.b));
  if (op == kOperands) {
    r.ofA = X87Conversions(x);
    r.ofB = X87Conversions(y);
    r.order = X87Order(x, y);
    return r;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile long double v = records::Apply<long double>(op, x, y);
  r.flags = static_cast<uint8_t>(X87Flags());
  r.result = X87Bits(v);
  r.ofResult = X87Conversions(v);
  r.resultOrder = X87Order(v, x);
  return r;
}

// What one thread found; the first mismatch, to be shown.
struct Tally {
  long operations[kOps] = {};
  long mismatches = 0;
  std::string first;
};

void Compare(Operands& gen, long count, Tally& t) {
  for (long n = 0; n < count; ++n) {
    const records::Record here = records::Next(gen, n);
    const records::Record x87 = X87Again(here);
    ++t.operations[here.op];
    if (here != x87 && t.mismatches++ == 0)
      t.first = records::Describe(here) + "\n  the x87: " + records::Describe(x87);
  }
}

}  // namespace

// Ten million of each kind by default in software, on eight threads; natively, where the operations are the x87's
// own and the run-time's stores, Round and Greater around them are what is held, a million (a Windows build runs it
// under wine beside the window tests). KELVARA_RANDOM_OPERATIONS sets another count.
TEST_F(FloatEnv, EveryFunctionMatchesTheX87) {
  const char* env = std::getenv("KELVARA_RANDOM_OPERATIONS");
  const long each = env != nullptr ? static_cast<long>(std::atof(env)) : KELVARA_SOFT_EXTENDED ? 10000000 : 1000000;
  constexpr int kThreads = 8;
  Tally tallies[kThreads];
  std::vector<std::thread> pool;
  for (int i = 0; i < kThreads; ++i)
    pool.emplace_back([&, i] {
      ResetFloatEnv();
      Operands gen(20261222 + i);
      Compare(gen, (each * kOps + kThreads - 1) / kThreads, tallies[i]);
    });
  for (std::thread& th : pool) th.join();
  for (int op = 0; op < kOps; ++op) {
    long total = 0;
    for (const Tally& t : tallies) total += t.operations[op];
    EXPECT_GE(total, each) << kOpNames[op];
  }
  for (const Tally& t : tallies) EXPECT_EQ(t.mismatches, 0) << "first: " << t.first;
}

// The division of significands at the edges of its quotient's two 32-bit digits (the narrow words' way,
// runtime/extended/Wide.h): divisors whose top half is 2^31, the least a top bit allows, with the low half full, where
// each digit's first estimate is two too large; a top half full; a double's; dividends at, just below and just above
// the divisor and far below it, so that the digits run from 0 to 2^32 - 1 and the estimates reach 2^32. Each against
// the x87, over a spread of the low bits.
TEST_F(FloatEnv, DivisionsAtTheEdgesOfTheQuotientsDigits) {
  const uint64_t kDivisors[] = {0x80000000FFFFFFFF, 0x8000000000000000, 0x8000000100000000, 0x80000000FFFFF800,
                                0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFF00000001, 0xC90FDAA22168C235};
  long cases = 0;
  for (uint64_t d : kDivisors) {
    for (uint64_t a : {d, d - 1, d - 2, d + 1, d + 0xFFFFFFFF, d - 0xFFFFFFFF, d - (d >> 32), uint64_t{1} << 63,
                       (uint64_t{1} << 63) + 1, ~uint64_t{0}, ~uint64_t{0} - 0xFFFFFFFF, d ^ 0xFFFFFFFF}) {
      if (!(a >> 63)) continue;  // d + 1 past 2^64
      for (uint16_t exponent : {uint16_t{0x3FFF}, uint16_t{0x4000}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << a << " / " << d << " at " << exponent);
        const records::Record here = records::Evaluate(records::kDiv, FromBits({a, exponent}), FromBits({d, 0x3FFF}));
        const records::Record x87 = X87Again(here);
        EXPECT_TRUE(here == x87) << records::Describe(here) << "\n  the x87: " << records::Describe(x87);
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 150);
}
#endif

#if KELVARA_SOFT_EXTENDED && (defined(__x86_64__) || defined(__i386__))
// The conversion of every kind of double, a signalling NaN quieted with the
// invalid flag as the x87's load does.
TEST_F(FloatEnv, SoftwareConvertsDoublesLikeTheX87) {
  std::mt19937_64 rng(7);
  for (int n = 0; n < 1000000; ++n) {
    uint64_t bits = rng();
    if (n % 4 == 0) bits |= uint64_t{0x7FF} << 52;  // infinities and NaNs of every payload
    if (n % 4 == 1) bits &= ~(uint64_t{0x7FF} << 52);  // zeros and subnormals
    volatile double d = std::bit_cast<double>(bits);
    ResetFloatEnv();
    E soft = E(static_cast<double>(d));
    unsigned softFlags = RaisedFloatFlags();
    std::feclearexcept(FE_ALL_EXCEPT);
    long double x87 = d;
    ASSERT_EQ(BitsOf(soft), X87Bits(x87)) << std::hex << bits;
    ASSERT_EQ(softFlags, X87Flags()) << std::hex << bits;
  }
}
#endif
