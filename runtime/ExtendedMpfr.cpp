// Extended in software: MPFR at a 64-bit significand in the extended format's
// exponent range, subnormals emulated after each rounding, ties to even.
// Arithmetic, square root and the rounding to double are correctly rounded,
// as on the x87, so both give the same bits; failures are read from MPFR's
// own flags, which its operations raise where the x87 raises its exception
// bits. Each value is read into an MPFR number over a limb of its own
// through MPFR's custom interface, and stored back in the extended layout.
#include <bit>
#include <cfenv>

#include <mpfr.h>

#include "Extended.h"
#include "ExtendedAccess.h"
#include "FloatEnv.h"

static_assert(GMP_NUMB_BITS == 64, "one limb must hold the 64-bit significand");

namespace {

// MPFR's exponents count a significand in [1/2, 1): the largest finite
// extended value lies just below 2^16384, the smallest subnormal is
// 2^-16445 = 1/2 * 2^-16444.
constexpr mpfr_exp_t kEmin = -16444;
constexpr mpfr_exp_t kEmax = 16384;
// The smallest normal is 1/2 * 2^-16381; below it the format is subnormal.
constexpr mpfr_exp_t kMinNormalExp = -16381;
// The biased exponent of 1/2 * 2^0.
constexpr int kBias = 16382;

// The x87's default NaN, which its invalid operations produce.
constexpr Extended kDefaultNaN = ExtendedAccess::Make(true, 0x7FFF, uint64_t{3} << 62);

void SetRange() {
  mpfr_set_emin(kEmin);
  mpfr_set_emax(kEmax);
}

// Before any constructor of ours or of a test may compute.
[[gnu::constructor(101)]] void SetRangeAtStart() { SetRange(); }

// An MPFR number over a limb of its own: a result to be stored, or an
// operand read from an Extended.
struct Mp {
  mp_limb_t limb = 0;
  mpfr_t x;

  Mp() { mpfr_custom_init_set(x, MPFR_NAN_KIND, 0, 64, &limb); }
  explicit Mp(Extended a) {
    uint16_t se = SignExponentOf(a);
    uint64_t sig = SignificandOf(a);
    int sign = se >> 15 ? -1 : 1;
    unsigned biased = se & 0x7FFFu;
    limb = sig;
    if (biased - 1 < 0x7FFE) [[likely]] {  // a normal number
      mpfr_custom_init_set(x, sign * MPFR_REGULAR_KIND, static_cast<mpfr_exp_t>(biased) - kBias, 64, &limb);
      return;
    }
    int kind = MPFR_REGULAR_KIND;
    mpfr_exp_t e = 0;
    if (biased == 0x7FFF) {
      kind = (sig << 1) != 0 ? MPFR_NAN_KIND : MPFR_INF_KIND;
    } else if (sig == 0) {
      kind = MPFR_ZERO_KIND;
    } else {  // a subnormal: normalised for MPFR
      int lz = std::countl_zero(sig);
      limb = sig << lz;
      e = kMinNormalExp - lz;
    }
    mpfr_custom_init_set(x, sign * kind, e, 64, &limb);
  }
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
};

// The extended value of m, which an operation with ternary value t has just
// written: rounded once more to the subnormal precision where the result is
// that small (t keeps the two roundings equal to one).
[[gnu::always_inline]] inline Extended Store(Mp& m, int t) {
  int kind = mpfr_custom_get_kind(m.x);
  if (kind == MPFR_REGULAR_KIND || kind == -MPFR_REGULAR_KIND) {
    if (mpfr_custom_get_exp(m.x) < kMinNormalExp) [[unlikely]] {
      mpfr_subnormalize(m.x, t, MPFR_RNDN);
      kind = mpfr_custom_get_kind(m.x);  // the rounding may reach zero
    }
  }
  bool negative = kind < 0;
  switch (negative ? -kind : kind) {
    case MPFR_NAN_KIND: return kDefaultNaN;
    case MPFR_INF_KIND: return ExtendedAccess::Make(negative, 0x7FFF, uint64_t{1} << 63);
    case MPFR_ZERO_KIND: return ExtendedAccess::Make(negative, 0, 0);
    default: break;
  }
  mpfr_exp_t e = mpfr_custom_get_exp(m.x);
  uint64_t sig = *static_cast<const mp_limb_t*>(mpfr_custom_get_significand(m.x));
  if (e < kMinNormalExp) return ExtendedAccess::Make(negative, 0, sig >> (kMinNormalExp - e));
  return ExtendedAccess::Make(negative, static_cast<uint32_t>(e + kBias), sig);
}

// The first NaN operand, quieted: MPFR would raise its NaN flag again,
// naming a failure that happened earlier or not at all; the x87 passes it on.
Extended Quiet(Extended nan) { return ExtendedAccess::Make(ExtendedAccess::Rep(nan) | ExtendedRep{1} << 62); }

template <int (*Fn)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)>
[[gnu::always_inline]] inline Extended Binary(Extended a, Extended b) {
  if (IsNaNBits(a)) [[unlikely]]
    return Quiet(a);
  if (IsNaNBits(b)) [[unlikely]]
    return Quiet(b);
  Mp x(a), y(b), r;
  return Store(r, Fn(r.x, x.x, y.x, MPFR_RNDN));
}

// The ternary value of one of mpfr_sin_cos's two results.
int Ternary(int code) { return code == 0 ? 0 : code == 1 ? 1 : -1; }

double SlowToDouble(Extended v) {
  Mp x(v);
  return mpfr_get_d(x.x, MPFR_RNDN);  // one rounding, into the subnormals too
}

}  // namespace

// Every operation is inlined into its callers at link time: the reading and
// storing around each MPFR call are a few shifts that a call would double.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // "might not be inlinable" until the link
#define KELVARA_INLINE [[gnu::always_inline]]

KELVARA_INLINE Extended Extended::FromDouble(double d) { return ExtendedAccess::Make(Encode(d)); }

KELVARA_INLINE Extended operator+(Extended a, Extended b) { return Binary<mpfr_add>(a, b); }
KELVARA_INLINE Extended operator-(Extended a, Extended b) { return Binary<mpfr_sub>(a, b); }
KELVARA_INLINE Extended operator*(Extended a, Extended b) { return Binary<mpfr_mul>(a, b); }
KELVARA_INLINE Extended operator/(Extended a, Extended b) { return Binary<mpfr_div>(a, b); }
KELVARA_INLINE Extended operator-(Extended a) { return ExtendedAccess::Make(ExtendedAccess::Rep(a) ^ ExtendedRep{0x8000} << 64); }

KELVARA_INLINE Extended Sqrt(Extended a) {
  if (IsNaNBits(a)) [[unlikely]]
    return Quiet(a);
  Mp x(a), r;
  return Store(r, mpfr_sqrt(r.x, x.x, MPFR_RNDN));
}

void SinCos(Extended a, Extended& sine, Extended& cosine) {
  if (IsNaNBits(a)) [[unlikely]] {
    sine = cosine = Quiet(a);
    return;
  }
  Mp x(a), s, c;
  int t = mpfr_sin_cos(s.x, c.x, x.x, MPFR_RNDN);
  sine = Store(s, Ternary(t & 3));
  cosine = Store(c, Ternary(t >> 2));
}

// The fast path rounds a double's normal range by hand, ties to even; the
// edges (zero, double subnormals, overflow, NaN, infinities) go to MPFR.
KELVARA_INLINE double ToDouble(Extended v) {
  uint16_t se = SignExponentOf(v);
  int biased = se & 0x7FFF;
  if (biased >= 16383 - 1022 && biased <= 16383 + 1023) [[likely]] {
    uint64_t sig = SignificandOf(v);
    uint64_t q = sig >> 11;
    uint64_t rest = sig & 0x7FF;
    q += rest > 0x400 || (rest == 0x400 && (q & 1));
    uint64_t e = static_cast<uint64_t>(biased - 16383 + 1023);
    if (q >> 53) {  // rounded up to the next power of two
      q >>= 1;
      ++e;
    }
    if (e < 0x7FF) [[likely]] {
      uint64_t bits = uint64_t{se} >> 15 << 63 | e << 52 | (q & ((uint64_t{1} << 52) - 1));
      return std::bit_cast<double>(bits);
    }
  }
  return SlowToDouble(v);
}

// Without MPFR: apart from NaNs the layout orders magnitudes as integers do.
KELVARA_INLINE bool Greater(Extended a, Extended b) {
  if (IsNaNBits(a) || IsNaNBits(b)) [[unlikely]]
    RaiseUnordered();
  constexpr ExtendedRep kMagnitude = (ExtendedRep{1} << 79) - 1;
  ExtendedRep ma = ExtendedAccess::Rep(a) & kMagnitude, mb = ExtendedAccess::Rep(b) & kMagnitude;
  if (ma == 0 && mb == 0) return false;  // -0 = +0
  bool na = SignExponentOf(a) >> 15, nb = SignExponentOf(b) >> 15;
  if (na != nb) return nb;
  return na ? ma < mb : ma > mb;
}

KELVARA_INLINE bool RoundTo(Extended v, int64_t& out, bool& infinite) {
  uint16_t se = SignExponentOf(v);
  uint64_t sig = SignificandOf(v);
  int biased = se & 0x7FFF;
  infinite = IsInfiniteBits(v);
  // NaN, infinities and everything from 2^64 up fail; below 1/2 is zero.
  if (biased == 0x7FFF || biased > 16383 + 63) [[unlikely]]
    return false;
  if (biased < kBias || sig == 0) {
    out = 0;
    return true;
  }
  // |v| = sig * 2^-shift: the integer part and the bits below it.
  unsigned shift = static_cast<unsigned>(16383 + 63 - biased);
  uint64_t q = shift == 64 ? 0 : sig >> shift;
  uint64_t rest = shift == 0 ? 0 : sig & (~uint64_t{0} >> (64 - shift));
  uint64_t half = shift == 0 ? 1 : uint64_t{1} << (shift - 1);
  bool up = shift != 0 && (rest > half || (rest == half && (q & 1)));
  if (up && q == ~uint64_t{0}) [[unlikely]]  // 2^64
    return false;
  q += up;
  if (se >> 15 ? q > uint64_t{1} << 63 : q > static_cast<uint64_t>(INT64_MAX)) [[unlikely]]
    return false;
  out = se >> 15 ? static_cast<int64_t>(0 - q) : static_cast<int64_t>(q);
  return true;
}

#undef KELVARA_INLINE
#pragma GCC diagnostic pop

unsigned RaisedFlags() {
  unsigned f = 0;
  if (mpfr_nanflag_p()) f |= kInvalidFlag;
  if (mpfr_divby0_p()) f |= kZeroDivideFlag;
  if (mpfr_overflow_p()) f |= kOverflowFlag;
  return f;
}

void ClearFlags() {
  mpfr_clear_flags();
  std::feclearexcept(FE_ALL_EXCEPT);
}

void ResetFloatEnv() {
  SetRange();
  std::fesetround(FE_TONEAREST);
  ClearFlags();
}
