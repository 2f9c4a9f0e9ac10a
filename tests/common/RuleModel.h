// The arithmetic rule as a model in MPFR, so that expected values are worked
// out apart from the code under test: Num<P> is a number of a P-bit
// significand, each operation on it correctly rounded to P bits, ties to
// even. Ext (64 bits) is an extended intermediate and Stored its one rounding
// to double. Plain (53 bits) is plain double arithmetic: the second rounding a
// faulty build would make, so that a test can show its case tells the two
// apart before it holds the code to the first.
#pragma once

#include <mpfr.h>

#include "Wiskunde.h"

namespace rule_model {

template <mpfr_prec_t P>
class Num {
 public:
  Num(double d) : Num() { mpfr_set_d(v_, d, MPFR_RNDN); }
  Num(const Num& o) : Num() { mpfr_set(v_, o.v_, MPFR_RNDN); }
  Num& operator=(const Num& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~Num() { mpfr_clear(v_); }

  friend Num operator+(const Num& a, const Num& b) { return Apply(mpfr_add, a, b); }
  friend Num operator-(const Num& a, const Num& b) { return Apply(mpfr_sub, a, b); }
  friend Num operator*(const Num& a, const Num& b) { return Apply(mpfr_mul, a, b); }
  friend Num operator/(const Num& a, const Num& b) { return Apply(mpfr_div, a, b); }
  friend Num operator-(const Num& a) { return Apply(mpfr_neg, a); }
  friend Num Sqrt(const Num& a) { return Apply(mpfr_sqrt, a); }
  friend Num Cos(const Num& a) { return Apply(mpfr_cos, a); }
  friend Num Sin(const Num& a) { return Apply(mpfr_sin, a); }
  // The number n units in the last place above a (below for n < 0).
  friend Num Nudged(const Num& a, int n) {
    Num r(a);
    for (; n > 0; --n) mpfr_nextabove(r.v_);
    for (; n < 0; ++n) mpfr_nextbelow(r.v_);
    return r;
  }
  // The nearest double, ties to even.
  friend double Stored(const Num& a) { return mpfr_get_d(a.v_, MPFR_RNDN); }

  // num·π/den, correctly rounded: the route's constants.
  static Num PiTimes(long num, long den) {
    mpfr_t wide;
    mpfr_init2(wide, 256);
    mpfr_const_pi(wide, MPFR_RNDN);
    mpfr_mul_si(wide, wide, num, MPFR_RNDN);
    mpfr_div_si(wide, wide, den, MPFR_RNDN);
    Num r;
    mpfr_set(r.v_, wide, MPFR_RNDN);
    mpfr_clear(wide);
    return r;
  }

 private:
  Num() { mpfr_init2(v_, P); }
  template <class F, class... A>
  static Num Apply(F f, const A&... a) {
    Num r;
    f(r.v_, a.v_..., MPFR_RNDN);
    return r;
  }
  mpfr_t v_;
};

using Ext = Num<64>;
using Plain = Num<53>;

// The plane-vector operations as the rule makes them in N; Ext for the
// expected values, Plain for what a second rounding would give.
template <class N>
TVector Add(TVector a, TVector b) {
  return {Stored(N(a.x) + b.x), Stored(N(a.y) + b.y)};
}
template <class N>
TVector Sub(TVector a, TVector b) {
  return {Stored(N(a.x) - b.x), Stored(N(a.y) - b.y)};
}
template <class N>
TVector Scale(TVector a, double k) {
  return {Stored(N(k) * a.x), Stored(N(k) * a.y)};
}
template <class N>
double Length(TVector a) {
  return Stored(Sqrt(N(a.x) * a.x + N(a.y) * a.y));
}
// Both divisions by the length already rounded to double.
template <class N>
TVector Unit(TVector a) {
  const double l = Length<N>(a);
  return {Stored(N(a.x) / l), Stored(N(a.y) / l)};
}

}  // namespace rule_model
