#include "FloatEnv.h"

#include <cfenv>
#include <cmath>
#include <cstring>

extern "C" char __executable_start;  // the executable's load address (GNU ld)

namespace {

template <class E>
[[noreturn]] void Throw(const void* address) {
  E e;
  e.Address = CodeOffset(address);
  throw e;
}

unsigned Flags();
void ClearFlags();
bool IsInf(Extended v);

[[noreturn]] void Raise(Extended v, const void* at) {
  unsigned flags = Flags();
  ClearFlags();
  if (flags & kFlagInvalid) Throw<EInvalidOp>(at);
  if (flags & kFlagZeroDivide) Throw<EZeroDivide>(at);
  if (flags & kFlagOverflow) Throw<EOverflow>(at);
  if (IsInf(v)) Throw<EOverflow>(at);
  Throw<EInvalidOp>(at);
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseRoundAt(Extended v, const void* at) {
  // The conversion itself is the invalid operation (and has raised that
  // flag), unless the value is an infinity a division by zero made.
  bool zeroDivide = IsInf(v) && (Flags() & kFlagZeroDivide);
  ClearFlags();
  if (zeroDivide) Throw<EZeroDivide>(at);
  Throw<EInvalidOp>(at);
}

}  // namespace

[[gnu::cold, gnu::noinline]] void RaiseFloatError(Extended v) { Raise(v, __builtin_return_address(0)); }

[[gnu::cold, gnu::noinline]] void RaiseUnordered() {
  ClearFlags();
  Throw<EInvalidOp>(__builtin_return_address(0));
}

uintptr_t CodeOffset(const void* address) {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(&__executable_start);
}

unsigned RaisedFloatFlags() { return Flags(); }

#if KELVARA_SOFT_EXTENDED
// --- Software: MPFR --------------------------------------------------------
// MPFR's exponents count a significand in [1/2, 1): the largest finite
// extended value lies just below 2^16384, the smallest subnormal is
// 2^-16445 = 1/2 * 2^-16444. Failures are read from MPFR's own flags, which
// its operations raise where the x87 raises its exception bits.

namespace {

constexpr mpfr_exp_t kEmin = -16444;
constexpr mpfr_exp_t kEmax = 16384;

void SetRange() {
  mpfr_set_emin(kEmin);
  mpfr_set_emax(kEmax);
}

// Before any constructor of ours or of a test may compute.
[[gnu::constructor(101)]] void SetRangeAtStart() { SetRange(); }

unsigned Flags() {
  unsigned f = 0;
  if (mpfr_nanflag_p()) f |= kFlagInvalid;
  if (mpfr_divby0_p()) f |= kFlagZeroDivide;
  if (mpfr_overflow_p()) f |= kFlagOverflow;
  return f;
}

void ClearFlags() {
  mpfr_clear_flags();
  std::feclearexcept(FE_ALL_EXCEPT);
}

bool IsInf(Extended v) { return v.exp == __MPFR_EXP_INF; }

// The ternary value of one of mpfr_sin_cos's two results.
int Ternary(int code) { return code == 0 ? 0 : code == 1 ? 1 : -1; }

}  // namespace

void ResetFloatEnv() {
  SetRange();
  std::fesetround(FE_TONEAREST);
  ClearFlags();
}

double floatenv_detail::SlowToDouble(Extended v) {
  __mpfr_struct x = In(v);
  return mpfr_get_d(&x, MPFR_RNDN);  // one rounding, into the subnormals too
}

void SinCos(Extended a, Extended& sine, Extended& cosine) {
  if (IsNaN(a)) {
    sine = cosine = floatenv_detail::kQuietNaN;
    return;
  }
  __mpfr_struct x = floatenv_detail::In(a);
  Extended s, c;
  __mpfr_struct ms{64, 1, __MPFR_EXP_NAN, &s.sig};
  __mpfr_struct mc{64, 1, __MPFR_EXP_NAN, &c.sig};
  int t = mpfr_sin_cos(&ms, &mc, &x, MPFR_RNDN);
  floatenv_detail::Settle(s, ms, Ternary(t & 3));
  floatenv_detail::Settle(c, mc, Ternary(t >> 2));
  sine = s;
  cosine = c;
}

Extended Sin(Extended a) {
  if (IsNaN(a)) return floatenv_detail::kQuietNaN;
  __mpfr_struct x = floatenv_detail::In(a);
  return floatenv_detail::Result([&](mpfr_ptr r) { return mpfr_sin(r, &x, MPFR_RNDN); });
}

Extended Cos(Extended a) {
  if (IsNaN(a)) return floatenv_detail::kQuietNaN;
  __mpfr_struct x = floatenv_detail::In(a);
  return floatenv_detail::Result([&](mpfr_ptr r) { return mpfr_cos(r, &x, MPFR_RNDN); });
}

int64_t Round(Extended v) {
  if (v.exp == __MPFR_EXP_ZERO) return 0;
  // NaN, infinities and everything from 2^64 up fail; below 1/2 is zero.
  if (v.exp <= __MPFR_EXP_INF || v.exp > 64) [[unlikely]]
    RaiseRoundAt(v, __builtin_return_address(0));
  if (v.exp < 0) return 0;
  // |v| = sig * 2^(exp - 64): the integer part and the bits below it.
  unsigned shift = static_cast<unsigned>(64 - v.exp);
  uint64_t q = shift == 64 ? 0 : v.sig >> shift;
  uint64_t rest = shift == 0 ? 0 : v.sig & (~uint64_t{0} >> (64 - shift));
  uint64_t half = shift == 0 ? 1 : uint64_t{1} << (shift - 1);
  bool up = shift != 0 && (rest > half || (rest == half && (q & 1)));
  if (up && q == ~uint64_t{0}) [[unlikely]]  // 2^64
    RaiseRoundAt(v, __builtin_return_address(0));
  q += up;
  if (v.sign > 0) {
    if (q > static_cast<uint64_t>(INT64_MAX)) [[unlikely]]
      RaiseRoundAt(v, __builtin_return_address(0));
    return static_cast<int64_t>(q);
  }
  if (q > uint64_t{1} << 63) [[unlikely]]
    RaiseRoundAt(v, __builtin_return_address(0));
  return static_cast<int64_t>(0 - q);
}

ExtendedBits BitsOf(Extended a) {
  uint16_t sign = a.sign < 0 ? uint16_t{0x8000} : uint16_t{0};
  if (a.exp == __MPFR_EXP_ZERO) return {0, sign};
  if (a.exp == __MPFR_EXP_INF) return {uint64_t{1} << 63, static_cast<uint16_t>(sign | 0x7FFF)};
  if (a.exp == __MPFR_EXP_NAN) return {uint64_t{3} << 62, 0xFFFF};  // the x87's default NaN
  if (a.exp <= floatenv_detail::kLastSubnormalExp)  // biased exponent 0, no integer bit
    return {a.sig >> (-16381 - a.exp), sign};
  return {a.sig, static_cast<uint16_t>(sign | (a.exp + 16382))};
}

#else
// --- Native: the x87 -------------------------------------------------------
#if !defined(__x86_64__) && !defined(__i386__)
#error "the native configuration runs on the x87; configure with KELVARA_SOFT_EXTENDED"
#endif

namespace {

// x87 and SSE share the layout of their exception bits.
constexpr unsigned kTrapped = kFlagInvalid | kFlagZeroDivide | kFlagOverflow;

unsigned Flags() {
  unsigned short sw;
  unsigned mxcsr;
  asm volatile("fnstsw %0" : "=m"(sw));
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return (sw | mxcsr) & kTrapped;
}

void ClearFlags() { std::feclearexcept(FE_ALL_EXCEPT); }

bool IsInf(Extended v) { return std::isinf(v.v); }

}  // namespace

void ResetFloatEnv() {
  // Extended precision, round to nearest, every exception masked: failures
  // are found from the results, not by hardware traps.
  unsigned short cw = 0x037F;
  asm volatile("fldcw %0" : : "m"(cw));
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

// The inline Round's failure, named where its caller called it.
[[gnu::cold, gnu::noinline]] void RaiseRound(Extended v) { RaiseRoundAt(v, __builtin_return_address(0)); }

ExtendedBits BitsOf(Extended a) {
  unsigned char bytes[10];
  std::memcpy(bytes, &a.v, sizeof bytes);
  ExtendedBits b{};
  std::memcpy(&b.significand, bytes, 8);
  std::memcpy(&b.signExponent, bytes + 8, 2);
  return b;
}

#endif
