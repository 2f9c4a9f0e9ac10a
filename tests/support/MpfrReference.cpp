/*
 * Recomputes in MPFR what the extended arithmetic is held to: sines and cosines, points on arcs
 * and routes, a plot's lengths and angles, and how near a sine or cosine comes to a rounding
 * midpoint. Set and Get carry values between the x87 layout and MPFR, while X rounds after each
 * operation, so the formulas depend on their order of evaluation. The exponent range is MPFR
 * state, so each public function sets it, directly or through a callee, before computing.
 */
#include "MpfrReference.h"

#include <mpfr.h>

#include <cmath>

#include "ExtendedTesting.h"

namespace {

// The extended format's range in MPFR's convention (significands in
// [1/2, 1)), as the software configuration sets it; per thread.
void SetExtendedRange() {
  // The smallest subnormal, 2^-16445, is 1/2 · 2^-16444, hence this emin; mpfr_subnormalize works
  // out the reduced precision from it.
  mpfr_set_emin(-16444);
  mpfr_set_emax(16384);
}

// An MPFR number of the given precision.
struct Mp {
  mpfr_t v;
  explicit Mp(mpfr_prec_t precision = 64) { mpfr_init2(v, precision); }
  // An mpfr_t points to its digits, so a memberwise copy would have two destructors clear the same
  // memory.
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
  ~Mp() { mpfr_clear(v); }
};

void Set(mpfr_t x, Extended a) {
  ExtendedBits b = BitsOf(a);
  const bool negative = b.signExponent >> 15;
  const int biased = b.signExponent & 0x7FFF;
  if (biased == 0x7FFF) {
    // The shift drops the integer bit; only the fraction tells a NaN from an infinity.
    if (b.significand << 1)
      mpfr_set_nan(x);
    else
      mpfr_set_inf(x, negative ? -1 : 1);
    return;
  }
  if (b.significand == 0) {
    mpfr_set_zero(x, negative ? -1 : 1);
    return;
  }
  // Subnormals share the exponent of biased 1. For 1.0 the significand 2^63 is scaled by 2^(16383
  // - 16383 - 63), giving 1.
  mpfr_set_ui_2exp(x, b.significand, (biased == 0 ? 1 : biased) - 16383 - 63, MPFR_RNDN);  // exact
  if (negative) mpfr_neg(x, x, MPFR_RNDN);
}

// x, a 64-bit MPFR number in the extended range, in the extended layout.
Extended Get(const mpfr_t x) {
  const bool negative = mpfr_signbit(x);
  if (mpfr_nan_p(x)) return FromBits({uint64_t{3} << 62, 0xFFFF});
  if (mpfr_inf_p(x)) return FromBits({uint64_t{1} << 63, static_cast<uint16_t>(negative ? 0xFFFF : 0x7FFF)});
  if (mpfr_zero_p(x)) return FromBits({0, static_cast<uint16_t>(negative ? 0x8000 : 0)});
  const mpfr_exp_t e = mpfr_get_exp(x);  // |x| = f·2^e, f in [1/2, 1)
  Mp scaled;
  mpfr_abs(scaled.v, x, MPFR_RNDN);
  // With exponent 64 the value is an integer in [2^63, 2^64), which is the significand with its
  // integer bit set.
  mpfr_set_exp(scaled.v, 64);
  uint64_t sig = mpfr_get_ui(scaled.v, MPFR_RNDN);  // exact: 64 bits
  long biased = e + 16382;
  if (biased <= 0) {
    // The smallest subnormal has e = -16444, so biased is -62 and the shift of 63 leaves
    // significand 1.
    sig >>= 1 - biased;
    biased = 0;
  }
  return FromBits({sig, static_cast<uint16_t>((negative ? 0x8000 : 0) | biased)});
}

// Turns mpfr_sin_cos's code for one result (0 exact, 1 rounded up, 2 rounded down) into the sign
// mpfr_subnormalize expects.
int Ternary(int code) { return code == 0 ? 0 : code == 1 ? 1 : -1; }

// An extended value in MPFR: every operation rounded to 64 bits, then to
// the subnormal precision where the result is that small.
class X {
 public:
  // Implicit, so formulas can mix types, but one operand must already be an X: a product of two
  // doubles would round to double first.
  X(double d) { mpfr_set_d(m_.v, d, MPFR_RNDN); }
  X(Extended a) { Set(m_.v, a); }
  X(const X& o) { mpfr_set(m_.v, o.m_.v, MPFR_RNDN); }
  X& operator=(const X& o) {
    mpfr_set(m_.v, o.m_.v, MPFR_RNDN);
    return *this;
  }
  friend X operator+(const X& a, const X& b) { return Op(mpfr_add, a, b); }
  friend X operator-(const X& a, const X& b) { return Op(mpfr_sub, a, b); }
  friend X operator*(const X& a, const X& b) { return Op(mpfr_mul, a, b); }
  friend X operator/(const X& a, const X& b) { return Op(mpfr_div, a, b); }
  friend X operator-(const X& a) {
    X r(a);
    mpfr_neg(r.m_.v, r.m_.v, MPFR_RNDN);
    return r;
  }
  double Dbl() const { return mpfr_get_d(m_.v, MPFR_RNDN); }
  Extended Ext() const { return Get(m_.v); }

  // π·k/2 rounded once to 64 bits.
  static X HalfPis(int k) {
    // The spare bits keep the product with k from adding a rounding of its own; the cut to 64 bits
    // comes in mpfr_set.
    Mp pi(256);
    mpfr_const_pi(pi.v, MPFR_RNDN);
    mpfr_mul_si(pi.v, pi.v, k, MPFR_RNDN);
    mpfr_div_2ui(pi.v, pi.v, 1, MPFR_RNDN);
    X r(0.0);
    mpfr_set(r.m_.v, pi.v, MPFR_RNDN);
    return r;
  }

 private:
  template <class F>
  static X Op(F f, const X& a, const X& b) {
    X r(0.0);
    int t = f(r.m_.v, a.m_.v, b.m_.v, MPFR_RNDN);
    // The ternary value t says which way the first rounding went, so a subnormal result comes out
    // as if rounded once.
    mpfr_subnormalize(r.m_.v, t, MPFR_RNDN);
    return r;
  }
  Mp m_;
};

double Dbl(const X& x) { return x.Dbl(); }

// The route's table (common/Fysica.cpp's BuildHalfTurn, BuildFullTurn).
std::vector<double> Table(int32_t shape, double radius) {
  // Each entry is stored to double before the next builds on it, so rounding carries along. Radius
  // 1 and shape 0 give about 0, 1, 2.571, 5.712, 7.283 and 9.283.
  const X r = radius;
  std::vector<double> rt(shape == 0 ? 6 : 4);
  rt[0] = 0;
  if (shape == 0) {
    rt[1] = radius;
    rt[2] = Dbl(X::HalfPis(1) * r + rt[1]);
    rt[3] = Dbl(X::HalfPis(2) * r + rt[2]);
    rt[4] = Dbl(X::HalfPis(1) * r + rt[3]);
    rt[5] = Dbl(r * 2.0 + rt[4]);
  } else {
    rt[1] = Dbl(X(3.0) * r);
    rt[2] = Dbl(r * 2.0 * X::HalfPis(2) + rt[1]);
    rt[3] = Dbl(r * 4.0 + rt[2]);
  }
  return rt;
}

// The last segment whose closed range holds s, 0 when none does.
int Segment(const std::vector<double>& rt, double s) {
  int k = 0;
  // Later matches overwrite earlier ones, so an s exactly on a boundary belongs to the segment
  // that starts there.
  for (size_t i = 0; i + 1 < rt.size(); ++i)
    if (rt[i] <= s && s <= rt[i + 1]) k = static_cast<int>(i);
  return k;
}

// The arc's angle and centre for s, or false on a straight.
bool Arc(int32_t shape, double radius, const std::vector<double>& rt, double s, ArcAngle& out) {
  const X r = radius;
  const int k = Segment(rt, s);
  out.s = s;
  out.cy = r.Ext();
  // Shape 0 turns from 3π/2 up to 2π about x = r, from π down to 0 about 3r, then from π up to
  // 3π/2 about 5r; each arc starts where the last ended.
  if (shape == 0 && k == 1) {
    out.theta = Dbl((X(s) - rt[1]) / r + X::HalfPis(3));
    out.cx = r.Ext();
  } else if (shape == 0 && k == 2) {
    out.theta = Dbl(-(X(s) - rt[2]) / r + X::HalfPis(2));
    out.cx = (X(3.0) * r).Ext();
  } else if (shape == 0 && k == 3) {
    out.theta = Dbl((X(s) - rt[3]) / r + X::HalfPis(2));
    out.cx = (X(5.0) * r).Ext();
  } else if (shape == 1 && k == 1) {
    out.theta = Dbl((X(s) - rt[1]) / r - X::HalfPis(1));
    out.cx = (X(3.0) * r).Ext();
  } else {
    return false;
  }
  return true;
}

}  // namespace

void ReferenceSinCos(Extended a, Extended& sine, Extended& cosine) {
  SetExtendedRange();
  Mp x, s, c;
  Set(x.v, a);
  // One int holds both ternary codes: the sine's in the low two bits, the cosine's above them.
  int t = mpfr_sin_cos(s.v, c.v, x.v, MPFR_RNDN);
  mpfr_subnormalize(s.v, Ternary(t & 3), MPFR_RNDN);
  mpfr_subnormalize(c.v, Ternary(t >> 2), MPFR_RNDN);
  sine = Get(s.v);
  cosine = Get(c.v);
}

ArcCoords ReferenceArcCoordinates(Extended sine, Extended cosine, double r, Extended cx, Extended cy) {
  SetExtendedRange();
  // Without the X wrappers the products would run in the Extended arithmetic itself, and the
  // reference would not be independent.
  return {Dbl(X(cosine) * r + cx), Dbl(X(sine) * r + cy)};
}

ArcCoords ReferenceArcCoordinates(double theta, double r, Extended cx, Extended cy) {
  Extended sine, cosine;
  ReferenceSinCos(theta, sine, cosine);
  return ReferenceArcCoordinates(sine, cosine, r, cx, cy);
}

Point ReferenceRoutePoint(int32_t shape, double radius, double s) {
  SetExtendedRange();
  const std::vector<double> rt = Table(shape, radius);
  const X r = radius;
  const double y0 = Dbl(r / 2.0 + 0.0);
  ArcAngle arc;
  if (Arc(shape, radius, rt, s, arc)) {
    ArcCoords p = ReferenceArcCoordinates(arc.theta, radius, arc.cx, arc.cy);
    return {p.x, Dbl(r / 2.0 + p.y)};
  }
  const int k = Segment(rt, s);
  // Evaluated left to right: 5r + s rounds to 64 bits before rt[4] is taken off, and the
  // difference then rounds to double.
  if (shape == 0 && k == 4) return {Dbl(X(5.0) * r + s - rt[4]), y0};
  if (shape == 1 && k == 2) return {Dbl(X(3.0) * r + s - rt[2]), y0};
  return {s, y0};
}

std::vector<double> PlotArcLengths(int32_t shape, double radius) {
  SetExtendedRange();
  const std::vector<double> rt = Table(shape, radius);
  std::vector<double> out;
  double s = 0;
  out.push_back(s);
  while (s <= rt.back()) {
    // The sum is stored to double at each step, so errors accumulate and s can differ from n ·
    // 0.01. The last length lies past the route's end.
    s = Dbl(X(s) + 0.01);
    out.push_back(s);
  }
  return out;
}

std::vector<ArcAngle> PlotArcAngles(int32_t shape, double radius) {
  SetExtendedRange();
  const std::vector<double> rt = Table(shape, radius);
  std::vector<ArcAngle> out;
  for (double s : PlotArcLengths(shape, radius)) {
    ArcAngle a;
    // The length past the end falls to segment 0, a straight, and so drops out here with the other
    // straights.
    if (Arc(shape, radius, rt, s, a)) out.push_back(a);
  }
  return out;
}

namespace {

double Log2MidpointDistance(Extended a, bool sine) {
  SetExtendedRange();
  Mp x(600), v(600);
  Set(x.v, a);
  if (sine)
    mpfr_sin(v.v, x.v, MPFR_RNDN);
  else
    mpfr_cos(v.v, x.v, MPFR_RNDN);
  // |v| in units of its ulp: the distance of the fraction from 1/2.
  mpfr_abs(v.v, v.v, MPFR_RNDN);
  // Makes the 64 significand bits the integer part, leaving as fraction what rounding would
  // discard. A fraction of 1/2 + 2^-60 gives -60, and an exact midpoint gives minus infinity.
  mpfr_set_exp(v.v, 64);
  mpfr_frac(v.v, v.v, MPFR_RNDN);
  mpfr_sub_d(v.v, v.v, 0.5, MPFR_RNDN);
  mpfr_abs(v.v, v.v, MPFR_RNDN);
  return mpfr_zero_p(v.v) ? -INFINITY : std::log2(mpfr_get_d(v.v, MPFR_RNDN));
}

}  // namespace

double Log2SineMidpointDistance(Extended a) { return Log2MidpointDistance(a, true); }
double Log2CosineMidpointDistance(Extended a) { return Log2MidpointDistance(a, false); }
