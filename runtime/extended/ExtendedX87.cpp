// Extended natively: the x87's own long double, each operation an instruction or two, inlined into the callers.
#include <cfenv>
#include <cfloat>
#include <cmath>

#include "Extended.h"
#include "ExactTrig.h"
#include "ExtendedAccess.h"
#include "FloatEnv.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "the native configuration runs on the x87; configure with KELVARA_SOFT_EXTENDED"
#endif
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384,
              "the native configuration needs the 80-bit extended format as long double");

Extended Extended::FromDouble(double d) { return ExtendedOf(d); }

Extended operator+(Extended a, Extended b) { return ExtendedOf(Native(a) + Native(b)); }
Extended operator-(Extended a, Extended b) { return ExtendedOf(Native(a) - Native(b)); }
Extended operator*(Extended a, Extended b) { return ExtendedOf(Native(a) * Native(b)); }
Extended operator/(Extended a, Extended b) { return ExtendedOf(Native(a) / Native(b)); }
Extended operator-(Extended a) { return ExtendedOf(-Native(a)); }
Extended Sqrt(Extended a) { return ExtendedOf(sqrtl(Native(a))); }

// The run-time's own, correctly rounded as in software (glibc's sincosl errs in the last bit, mingw-w64's fsin and fcos
// by up to 10^11 ulps near the multiples of π/2). The edges are the x87's: a NaN passes quietly, an infinity is
// invalid, and so is an undefined encoding.
void SinCos(Extended a, Extended& sine, Extended& cosine) {
  if ((SignExponentOf(a) & kSpecialExponent) == kSpecialExponent || IsUnsupportedBits(a)) [[unlikely]] {
    if (IsNaNBits(a)) {
      sine = cosine = ExtendedAccess::Make(ExtendedAccess::Rep(a) | kQuietBit);
    } else {
      const long double x = Native(a);
      sine = cosine = ExtendedOf(x - x);  // the default NaN, and the invalid flag
    }
    return;
  }
  ExactSinCos(a, sine, cosine);
}

double ToDouble(Extended v) { return static_cast<double>(Native(v)); }

// The x87 itself: both operands loaded, one operation and its store (the software configuration's double shortcuts
// would slow FollowStep here, 98 to 108 ns). Loaded, not an operation's memory operand: the x87 hands on a NaN in a
// register before a signalling one in memory, but the larger of two loaded ones, which is what software does.
namespace {
template <class F>
[[gnu::always_inline]] inline double StoredOf(double a, double b, F op) {
  long double x = a, y = b;
  asm("" : "+t"(x), "+u"(y));
  return static_cast<double>(op(x, y));
}
}  // namespace
double StoredSum(double a, double b) { return StoredOf(a, b, [](long double x, long double y) { return x + y; }); }
double StoredDifference(double a, double b) {
  return StoredOf(a, b, [](long double x, long double y) { return x - y; });
}
double StoredProduct(double a, double b) { return StoredOf(a, b, [](long double x, long double y) { return x * y; }); }
double StoredQuotient(double a, double b) { return StoredOf(a, b, [](long double x, long double y) { return x / y; }); }

bool Greater(Extended a, Extended b) {
  long double x = Native(a), y = Native(b);
  if (__builtin_isunordered(x, y)) [[unlikely]]
    RaiseUnordered();
  return x > y;
}

// One x87 store under the rounding mode ResetFloatEnv set: llrintl's instruction, without the call.
bool RoundTo(Extended v, int64_t& out, bool& infinite) {
  const long double x = Native(v);
  int64_t r;
  asm("fistpll %0" : "=m"(r) : "t"(x) : "st");
  // The integer indefinite stands for every failure, and for -2^63 itself.
  if (r == INT64_MIN && !(x >= -0x1p63L && x <= -0x1p63L + 0.5L)) [[unlikely]] {
    infinite = __builtin_isinf(x);
    return false;
  }
  out = r;
  return true;
}

// x87 and SSE share the layout of their exception bits.
unsigned RaisedFlags() {
  constexpr unsigned kTrapped = kInvalidFlag | kZeroDivideFlag | kOverflowFlag;
  unsigned short sw;
  unsigned mxcsr;
  asm volatile("fnstsw %0" : "=m"(sw));
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return (sw | mxcsr) & kTrapped;
}

void ClearFlags() { std::feclearexcept(FE_ALL_EXCEPT); }

void ResetFloatEnv() {
  // Extended precision, round to nearest, every exception masked: failures are found from the results.
  unsigned short cw = 0x037F;
  asm volatile("fldcw %0" : : "m"(cw));
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}
