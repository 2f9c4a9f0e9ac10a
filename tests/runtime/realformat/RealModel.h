// An exact model of the real text form, for checking FormatReal: it works
// on the double's exact value as a GMP rational and shares nothing with the
// code under test (no printf, no strtod, no 128-bit shortcuts).
#pragma once

#include <gmpxx.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace real_model {

inline mpz_class Z(uint64_t x) { return mpz_class(static_cast<unsigned long>(x)); }

// The exact model.
class Exact {
 public:
  Exact() {
    pow10_.resize(720);
    pow10_[0] = 1;
    for (size_t i = 1; i < pow10_.size(); ++i) pow10_[i] = pow10_[i - 1] * 10;
  }

  const mpz_class& P10(int n) const { return pow10_.at(static_cast<size_t>(n)); }

  // |v| = num / den exactly, den a power of two. v finite and non-zero.
  static void Split(double v, mpz_class& num, mpz_class& den) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    unsigned field = static_cast<unsigned>((bits >> 52) & 0x7FF);
    uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
    uint64_t m = field ? (frac | (uint64_t{1} << 52)) : frac;
    int e = field ? static_cast<int>(field) - 1075 : -1074;
    num = Z(m);
    den = 1;
    if (e >= 0)
      num <<= static_cast<mp_bitcnt_t>(e);
    else
      den <<= static_cast<mp_bitcnt_t>(-e);
  }

  // Sign of num/den - 10^j.
  int ComparePow10(const mpz_class& num, const mpz_class& den, int j) const {
    if (j >= 0) return cmp(num, den * P10(j));
    return cmp(num * P10(-j), den);
  }

  // floor(log10(num/den)).
  int DecimalExponent(const mpz_class& num, const mpz_class& den) const {
    long bits = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
                static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2));
    int k = static_cast<int>(std::floor(static_cast<double>(bits - 1) * 0.30103));
    while (ComparePow10(num, den, k) < 0) --k;
    while (ComparePow10(num, den, k + 1) >= 0) ++k;
    return k;
  }

  // num/den * 10^p as the fraction n/d.
  void Scale(const mpz_class& num, const mpz_class& den, int p, mpz_class& n, mpz_class& d) const {
    if (p >= 0) {
      n = num * P10(p);
      d = den;
    } else {
      n = num;
      d = den * P10(-p);
    }
  }

  // The fractional part r/d of |v| * 10^(digits - 1 - k): what lies beyond
  // the first `digits` significant digits, as a fraction of one unit of the
  // last of them.
  void Tail(double v, int digits, mpz_class& r, mpz_class& d) const {
    mpz_class num, den, n, q;
    Split(v, num, den);
    int k = DecimalExponent(num, den);
    Scale(num, den, digits - 1 - k, n, d);
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  }

  std::string Format(double v) const {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    bool negative = bits >> 63;
    unsigned field = static_cast<unsigned>((bits >> 52) & 0x7FF);
    uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
    if (field == 0x7FF) {
      // Right-aligned in the 23 columns.
      std::string word = frac != 0 ? "Nan" : negative ? "-Inf" : "+Inf";
      return word.insert(0, 23 - word.size(), ' ');
    }
    std::string out(1, negative ? '-' : ' ');
    if (field == 0 && frac == 0) return out + "0.00000000000000E+0000";

    mpz_class num, den, n, d, q, r;
    Split(v, num, den);
    int k = DecimalExponent(num, den);
    // 18 significant digits, to nearest, ties to even.
    Scale(num, den, 17 - k, n, d);
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    int c = cmp(mpz_class(r * 2), d);
    if (c > 0 || (c == 0 && mpz_odd_p(q.get_mpz_t()))) ++q;
    if (q == P10(18)) {
      q = P10(17);
      ++k;
    }
    // Then 15 of those 18, half up.
    mpz_class q15, rem;
    mpz_fdiv_qr_ui(q15.get_mpz_t(), rem.get_mpz_t(), q.get_mpz_t(), 1000);
    if (rem >= 500) ++q15;
    if (q15 == P10(15)) {
      q15 = P10(14);
      ++k;
    }
    std::string digits = q15.get_str();
    if (digits.size() != 15) return "<model produced " + digits + ">";
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'E';
    out += k < 0 ? '-' : '+';
    int ak = k < 0 ? -k : k;
    std::string e4(4, '0');
    for (int i = 3; i >= 0; --i, ak /= 10) e4[static_cast<size_t>(i)] = static_cast<char>('0' + ak % 10);
    return out + e4;
  }

  // The double nearest to num/den (positive), ties to even; +inf beyond range.
  static double Nearest(const mpz_class& num, const mpz_class& den) {
    long e = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
             static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2));
    auto below = [&](long p) {  // num/den < 2^p
      if (p >= 0) return num < (den << static_cast<mp_bitcnt_t>(p));
      return (num << static_cast<mp_bitcnt_t>(-p)) < den;
    };
    while (below(e)) --e;
    while (!below(e + 1)) ++e;
    if (e > 1023) return std::numeric_limits<double>::infinity();
    long u = std::max(e, -1022L) - 52;
    mpz_class n = num, d = den, q, r;
    if (u >= 0)
      d <<= static_cast<mp_bitcnt_t>(u);
    else
      n <<= static_cast<mp_bitcnt_t>(-u);
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    int c = cmp(mpz_class(r * 2), d);
    if (c > 0 || (c == 0 && mpz_odd_p(q.get_mpz_t()))) ++q;
    return std::ldexp(q.get_d(), static_cast<int>(u));
  }

  // The double nearest to x * 10^p.
  double NearestScaled(const mpz_class& x, int p) const {
    return p >= 0 ? Nearest(x * P10(p), 1) : Nearest(x, P10(-p));
  }

 private:
  std::vector<mpz_class> pow10_;
};

}  // namespace real_model

using real_model::Exact;
using real_model::Z;
