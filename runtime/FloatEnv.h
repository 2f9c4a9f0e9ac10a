// Extended arithmetic with trapped failures.
// Intermediates are computed in the 80-bit extended format (64-bit
// significand, 15-bit exponent, subnormals, ties to even), each stored
// value is rounded to double, and an invalid operation, a division by zero
// or an overflow never yields a value: it surfaces as one of the typed
// exceptions below, carrying the run-time's own message text. Underflow,
// denormal operands and inexact results are never reported.
//
// Extended is the one type of every intermediate. It has two
// implementations, fixed when the build is configured, with the same
// results to the bit and the same failures at the same operations:
//   native (x86-64): the x87's own long double, reachable as Extended::v;
//   software (KELVARA_SOFT_EXTENDED, every other machine): MPFR at a 64-bit
//     significand in the extended format's exponent range, subnormals
//     emulated, cosine and sine correctly rounded.
#pragma once

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>

#if KELVARA_SOFT_EXTENDED
#include <mpfr.h>
#else
#include <cfloat>
#include <cmath>
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384,
              "the native configuration needs the 80-bit extended format as long double");
#endif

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

// --- The extended value ----------------------------------------------------
// Constructed from a double (or an integer that a double holds) exactly;
// uninitialised by default, like a double.

#if KELVARA_SOFT_EXTENDED
static_assert(GMP_NUMB_BITS == 64, "one limb must hold the 64-bit significand");

// The fields of an MPFR number without its significand pointer, so that the
// value copies like a double; the significand is the one limb beside them.
struct Extended {
  mpfr_sign_t sign;  // 1 or -1
  mpfr_exp_t exp;    // value = 0.sig * 2^exp, or MPFR's mark for zero, NaN, infinity
  mp_limb_t sig;     // top bit set for every number

  Extended() = default;
  constexpr Extended(double d) : sign(1), exp(__MPFR_EXP_ZERO), sig(0) {
    uint64_t b = std::bit_cast<uint64_t>(d);
    sign = (b >> 63) ? -1 : 1;
    int be = static_cast<int>((b >> 52) & 0x7FF);
    uint64_t m = b & ((uint64_t{1} << 52) - 1);
    if (be == 0x7FF) {
      exp = m ? __MPFR_EXP_NAN : __MPFR_EXP_INF;
    } else if (be != 0) {
      sig = (m | uint64_t{1} << 52) << 11;
      exp = be - 1022;
    } else if (m != 0) {
      int lz = std::countl_zero(m);
      sig = m << lz;
      exp = -1074 + 64 - lz;
    }
  }
};
#else
struct Extended {
  long double v;  // the x87 value itself, for code that runs only natively

  Extended() = default;
  constexpr Extended(double d) : v(d) {}
};

// The way in from a long double is explicit, so that no x87 value slips
// into code that must build for both configurations.
constexpr Extended FromNative(long double x) {
  Extended r{};
  r.v = x;
  return r;
}
#endif

// m * 2^e, which the extended format must hold exactly (constants, tests).
constexpr Extended Scaled(uint64_t m, int e);

Extended operator+(Extended a, Extended b);
Extended operator-(Extended a, Extended b);
Extended operator*(Extended a, Extended b);
Extended operator/(Extended a, Extended b);
Extended operator-(Extended a);
// sqrt(a); a NaN (invalid) below zero.
Extended Sqrt(Extended a);
// Both functions of one argument at once.
void SinCos(Extended a, Extended& sine, Extended& cosine);
Extended Sin(Extended a);
Extended Cos(Extended a);

// The value in the x87's memory layout: the 64-bit significand with its
// explicit integer bit, and sign and biased exponent in 16 bits. Zeros,
// numbers and infinities have one layout each; for tests and benchmarks
// that hold the two configurations against each other.
struct ExtendedBits {
  uint64_t significand;
  uint16_t signExponent;
  bool operator==(const ExtendedBits&) const = default;
};
ExtendedBits BitsOf(Extended a);
// Whether a is a NaN; no flag is raised.
bool IsNaN(Extended a);

// --- Failures --------------------------------------------------------------

// Sets round-to-nearest, extended precision (the x87's precision control,
// or MPFR's exponent range) and clears every sticky flag.
// Called once at start-up and by each entry point that code outside ours
// (a toolkit, a test) may have left with flags raised.
void ResetFloatEnv();

// A trapped failure always leaves a non-finite result behind (invalid: NaN;
// division by zero and overflow: an infinity), so results are checked by
// value, which costs no pipeline drain; only a failed check reads the
// sticky flags, to name the failure: invalid first, then division by zero,
// then overflow. A non-finite value handed in without any flag raised is
// EInvalidOp for a NaN, EOverflow for an infinity. The flags are cleared
// before the throw, so the next operation starts clean.
[[noreturn]] void RaiseFloatError(Extended v);

// Raises unless v is finite.
inline void CheckFinite(double v) {
  if (!__builtin_isfinite(v)) [[unlikely]]
    RaiseFloatError(v);
}

// The nearest double, ties to even, into the subnormals; beyond the largest
// double an infinity, a NaN stays a NaN. Nothing is checked.
double ToDouble(Extended v);

// dbl(v): rounds an extended value to the nearest double, ties to even;
// raises on overflow or on a non-finite result.
inline double Dbl(Extended v) {
  double d = ToDouble(v);
  CheckFinite(d);
  return d;
}

// Round(v): nearest 64-bit integer, ties to even; EInvalidOp when v is not
// finite or its rounding lies outside the signed 64-bit range (EZeroDivide
// when v came from a division by zero).
int64_t Round(Extended v);

// Raises EInvalidOp for an unordered comparison.
[[noreturn]] void RaiseUnordered();

// a > b as a signalling comparison: a NaN on either side raises EInvalidOp.
bool Greater(Extended a, Extended b);

// An address in the program as an offset from the executable's load
// address: the same from run to run of one build.
uintptr_t CodeOffset(const void* address);

// The trapped flags as they stand (invalid, zero divide, overflow bits); for tests.
unsigned RaisedFloatFlags();
inline constexpr unsigned kFlagInvalid = 0x01;
inline constexpr unsigned kFlagZeroDivide = 0x04;
inline constexpr unsigned kFlagOverflow = 0x08;

// --- Inline implementations --------------------------------------------------
// Each operation is a handful of instructions or one library call; a call
// around it would cost as much again.

#if KELVARA_SOFT_EXTENDED

namespace floatenv_detail {

// Results with an exponent at or below this are subnormal in the extended
// format (the smallest normal is 0.1b * 2^-16381).
inline constexpr mpfr_exp_t kLastSubnormalExp = -16382;

inline constexpr Extended kQuietNaN = Extended(__builtin_nan(""));

inline __mpfr_struct In(const Extended& a) { return {64, a.sign, a.exp, const_cast<mp_limb_t*>(&a.sig)}; }

// Completes r from m, the MPFR number over r's limb that an operation with
// ternary value t has just written: rounded once more to the subnormal
// precision where the result is that small (t keeps the two roundings equal
// to one), then its sign and exponent taken over.
inline void Settle(Extended& r, __mpfr_struct& m, int t) {
  if (m._mpfr_exp <= kLastSubnormalExp && m._mpfr_exp > __MPFR_EXP_INF) [[unlikely]]
    mpfr_subnormalize(&m, t, MPFR_RNDN);
  r.sign = m._mpfr_sign;
  r.exp = m._mpfr_exp;
}

// Runs op into a fresh value and settles it.
template <class Op>
inline Extended Result(Op op) {
  Extended r;
  __mpfr_struct m{64, 1, __MPFR_EXP_NAN, &r.sig};
  Settle(r, m, op(&m));
  return r;
}

double SlowToDouble(Extended v);

}  // namespace floatenv_detail

constexpr Extended Scaled(uint64_t m, int e) {
  Extended r{0.0};
  if (m != 0) {
    int lz = std::countl_zero(m);
    r.sig = m << lz;
    r.exp = e + 64 - lz;
  }
  return r;
}

// A NaN operand passes through quietly, as on the x87: MPFR would raise
// its NaN flag again, naming a failure that happened earlier or not at all.
#define KELVARA_SOFT_BINARY(op, fn)                                                        \
  inline Extended op(Extended a, Extended b) {                                             \
    if (a.exp == __MPFR_EXP_NAN || b.exp == __MPFR_EXP_NAN) [[unlikely]]                   \
      return floatenv_detail::kQuietNaN;                                                   \
    __mpfr_struct x = floatenv_detail::In(a), y = floatenv_detail::In(b);                  \
    return floatenv_detail::Result([&](mpfr_ptr r) { return fn(r, &x, &y, MPFR_RNDN); }); \
  }
KELVARA_SOFT_BINARY(operator+, mpfr_add)
KELVARA_SOFT_BINARY(operator-, mpfr_sub)
KELVARA_SOFT_BINARY(operator*, mpfr_mul)
KELVARA_SOFT_BINARY(operator/, mpfr_div)
#undef KELVARA_SOFT_BINARY

inline Extended operator-(Extended a) {
  a.sign = -a.sign;
  return a;
}
inline Extended Sqrt(Extended a) {
  if (a.exp == __MPFR_EXP_NAN) [[unlikely]]
    return floatenv_detail::kQuietNaN;
  __mpfr_struct x = floatenv_detail::In(a);
  return floatenv_detail::Result([&](mpfr_ptr r) { return mpfr_sqrt(r, &x, MPFR_RNDN); });
}
inline bool IsNaN(Extended a) { return a.exp == __MPFR_EXP_NAN; }

// The fast path rounds a double's normal range by hand, ties to even; the
// edges (zero, double subnormals, overflow, NaN, infinities) go to MPFR.
inline double ToDouble(Extended v) {
  if (v.exp >= -1021 && v.exp <= 1024) [[likely]] {
    uint64_t q = v.sig >> 11;
    uint64_t rest = v.sig & 0x7FF;
    q += rest > 0x400 || (rest == 0x400 && (q & 1));
    uint64_t e = static_cast<uint64_t>(v.exp + 1022);
    if (q >> 53) {  // rounded up to the next power of two
      q >>= 1;
      ++e;
    }
    if (e < 0x7FF) [[likely]] {
      uint64_t bits = (v.sign < 0 ? uint64_t{1} << 63 : 0) | e << 52 | (q & ((uint64_t{1} << 52) - 1));
      return std::bit_cast<double>(bits);
    }
  }
  return floatenv_detail::SlowToDouble(v);
}

inline bool Greater(Extended a, Extended b) {
  if (IsNaN(a) || IsNaN(b)) [[unlikely]]
    RaiseUnordered();
  __mpfr_struct x = floatenv_detail::In(a), y = floatenv_detail::In(b);
  return mpfr_greater_p(&x, &y);
}

#else  // native

namespace floatenv_detail {
constexpr long double Pow2(int e) {
  long double r = 1, f = e < 0 ? 0.5L : 2.0L;
  for (unsigned n = static_cast<unsigned>(e < 0 ? -e : e); n; n >>= 1, f *= f)
    if (n & 1) r *= f;
  return r;
}
}  // namespace floatenv_detail

constexpr Extended Scaled(uint64_t m, int e) {
  // Halves of the power keep both factors inside the range at the edges.
  return FromNative(static_cast<long double>(m) * floatenv_detail::Pow2(e / 2) * floatenv_detail::Pow2(e - e / 2));
}

inline Extended operator+(Extended a, Extended b) { return FromNative(a.v + b.v); }
inline Extended operator-(Extended a, Extended b) { return FromNative(a.v - b.v); }
inline Extended operator*(Extended a, Extended b) { return FromNative(a.v * b.v); }
inline Extended operator/(Extended a, Extended b) { return FromNative(a.v / b.v); }
inline Extended operator-(Extended a) { return FromNative(-a.v); }
inline Extended Sqrt(Extended a) { return FromNative(sqrtl(a.v)); }
inline bool IsNaN(Extended a) { return __builtin_isnan(a.v); }
inline void SinCos(Extended a, Extended& sine, Extended& cosine) { sincosl(a.v, &sine.v, &cosine.v); }
inline Extended Sin(Extended a) { return FromNative(sinl(a.v)); }
inline Extended Cos(Extended a) { return FromNative(cosl(a.v)); }

inline double ToDouble(Extended v) { return static_cast<double>(v.v); }

inline bool Greater(Extended a, Extended b) {
  if (__builtin_isunordered(a.v, b.v)) [[unlikely]]
    RaiseUnordered();
  return a.v > b.v;
}

// Raises the failure of Round(v); only Round calls it.
[[noreturn]] void RaiseRound(Extended v);

// One x87 store under the rounding mode ResetFloatEnv set: the instruction
// the C library's llrintl runs too, without the call.
[[gnu::always_inline]] inline int64_t Round(Extended v) {
  int64_t r;
  asm("fistpll %0" : "=m"(r) : "t"(v.v) : "st");
  // The integer indefinite stands for every failure, and for -2^63 itself.
  if (r == INT64_MIN && !(v.v >= -0x1p63L && v.v <= -0x1p63L + 0.5L)) [[unlikely]]
    RaiseRound(v);
  return r;
}

#endif
