// Checks the arcs' fast cosine and sine against MPFR and against SinCos, the
// correctly rounded reference, and prints what it found; it is a
// measurement, not a test (the suite has those). Usage:
//
//   build/bench/arc_trig_check [RANDOM_ANGLES] [THREADS]   (defaults 1e6, 8)
//
// For every angle the plots compute (both layouts, Radius 1, each about its
// own centre and about all three) and for RANDOM_ANGLES uniform angles in
// [-2π, 2π] (arc centres 1, 3 and 5, radius 1, and a random centre and
// radius in a fifth of them): the largest error of the fast pair and of
// SinCos against a 256-bit MPFR value, in ulps of the true value, and how
// often SinCos differs from MPFR's own rounding (never, if it is right); how
// often the guard sends an angle to SinCos, and which of SinCos's
// precisions decided there; and whether every stored double the fast path
// gives equals SinCos's path's.
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ArcTesting.h"
#include "ExactTesting.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"

namespace {

using ext = long double;

struct Tally {
  double fastMax = 0, refMax = 0;  // ulps of the true value
  double fastWorstAngle = 0, refWorstAngle = 0;
  long angles = 0, fallbacks = 0, mismatches = 0, misrounded = 0;
  long paths[5] = {};  // SinCos's deciding precision where the guard fell back
  void Add(const Tally& t) {
    if (t.fastMax > fastMax) fastMax = t.fastMax, fastWorstAngle = t.fastWorstAngle;
    if (t.refMax > refMax) refMax = t.refMax, refWorstAngle = t.refWorstAngle;
    angles += t.angles;
    fallbacks += t.fallbacks;
    mismatches += t.mismatches;
    misrounded += t.misrounded;
    for (int i = 0; i < 5; ++i) paths[i] += t.paths[i];
  }
};

struct Checker {
  mpfr_t theta, s, c, d, ulp, s64, c64;
  Checker() {
    mpfr_inits2(256, theta, s, c, d, ulp, static_cast<mpfr_ptr>(nullptr));
    mpfr_inits2(64, s64, c64, static_cast<mpfr_ptr>(nullptr));
  }
  ~Checker() {
    mpfr_clears(theta, s, c, d, ulp, static_cast<mpfr_ptr>(nullptr));
    mpfr_clears(s64, c64, static_cast<mpfr_ptr>(nullptr));
  }

  // |v - exact| in ulps (64-bit significand) of exact.
  double Ulps(ext v, mpfr_t exact) {
    mpfr_set_ld(d, v, MPFR_RNDN);
    mpfr_sub(d, d, exact, MPFR_RNDN);
    mpfr_abs(d, d, MPFR_RNDN);
    long e = mpfr_get_exp(exact);  // exact = m · 2^e, 1/2 <= |m| < 1
    mpfr_div_2si(d, d, e - 64, MPFR_RNDN);
    return mpfr_get_d(d, MPFR_RNDN);
  }

  void Check(double angle, double r, ext cx, ext cy, Tally& t) {
    mpfr_set_d(theta, angle, MPFR_RNDN);
    mpfr_sin_cos(s, c, theta, MPFR_RNDN);
    mpfr_sin_cos(s64, c64, theta, MPFR_RNDN);  // rounded once, to 64 bits
    SinCosL f = FastSinCos(angle);
    Extended rs, rc;
    SinCos(angle, rs, rc);
    const ext ls = ToNative(rs), lc = ToNative(rc);
    double fe = std::max(Ulps(f.s, s), Ulps(f.c, c));
    double re = std::max(Ulps(ls, s), Ulps(lc, c));
    if (fe > t.fastMax) t.fastMax = fe, t.fastWorstAngle = angle;
    if (re > t.refMax) t.refMax = re, t.refWorstAngle = angle;
    if (mpfr_cmp_ld(s64, ls) != 0 || mpfr_cmp_ld(c64, lc) != 0) {
      if (t.misrounded++ < 10) std::printf("MISROUNDED theta %a: SinCos (%La, %La)\n", angle, ls, lc);
    }
    ++t.angles;
    ArcCoords fast;
    if (!FastArcCoordinates(angle, r, cx, cy, fast)) {
      ++t.fallbacks;
      Extended es, ec;
      ++t.paths[static_cast<int>(ExactSinCos(angle, es, ec))];
      return;
    }
    ArcCoords ref = SinCosArcCoordinates(angle, r, FromNative(cx), FromNative(cy));
    if (std::memcmp(&fast, &ref, sizeof fast) != 0) {
      ++t.mismatches;
      std::printf("MISMATCH theta %a r %a cx %La cy %La: fast (%a, %a) SinCos (%a, %a)\n", angle, r, cx, cy,
                  fast.x, fast.y, ref.x, ref.y);
    }
  }
};

// The running sum the plots walk, and the angle and centre of each arc point
// it meets, as the route's point formulas make them (Radius 1).
struct ArcAngle {
  double theta;
  ext cx;
};
std::vector<ArcAngle> PictureAngles(int shape) {
  const ext pi = 0xc.90fdaa22168c235p-2L, halfPi = 0xc.90fdaa22168c235p-3L, threeHalfPi = 0x9.6cbe3f9990e91a8p-1L;
  std::vector<double> rt;
  if (shape == 0) {
    rt = {0, 1};
    rt.push_back(Dbl(FromNative(halfPi + rt[1])));
    rt.push_back(Dbl(FromNative(pi + rt[2])));
    rt.push_back(Dbl(FromNative(halfPi + rt[3])));
  } else {
    rt = {0, 3};
    rt.push_back(Dbl(FromNative(2 * pi + rt[1])));
  }
  std::vector<ArcAngle> out;
  for (double s = 0; s <= rt.back() + 0.02; s = Dbl(FromNative(static_cast<ext>(s) + 0.01))) {
    int k = 0;
    for (size_t i = 0; i + 1 < rt.size(); ++i)
      if (rt[i] <= s && s <= rt[i + 1]) k = static_cast<int>(i);
    if (shape == 0 && k == 1) out.push_back({Dbl(FromNative((s - ext{rt[1]}) + threeHalfPi)), 1});
    if (shape == 0 && k == 2) out.push_back({Dbl(FromNative(-(s - ext{rt[2]}) + pi)), 3});
    if (shape == 0 && k == 3) out.push_back({Dbl(FromNative((s - ext{rt[3]}) + pi)), 5});
    if (shape == 1 && k == 1) out.push_back({Dbl(FromNative((s - ext{rt[1]}) - halfPi)), 3});
  }
  return out;
}

void Print(const char* what, const Tally& t) {
  std::printf("%s: %ld angles\n", what, t.angles);
  std::printf("  max error, fast pair: %.4f ulp (at %a)\n", t.fastMax, t.fastWorstAngle);
  std::printf("  max error, SinCos:    %.4f ulp (at %a); not MPFR's rounding: %ld\n", t.refMax, t.refWorstAngle,
              t.misrounded);
  std::printf("  to SinCos: %ld (%.4f%%), decided at 128 bits %ld, 256 %ld, 512 %ld, unsettled %ld, tiny %ld; "
              "stored doubles differing: %ld\n",
              t.fallbacks, 100.0 * static_cast<double>(t.fallbacks) / static_cast<double>(t.angles),
              t.paths[static_cast<int>(ExactPath::Fixed128)], t.paths[static_cast<int>(ExactPath::Fixed256)],
              t.paths[static_cast<int>(ExactPath::Fixed512)], t.paths[static_cast<int>(ExactPath::Unsettled)],
              t.paths[static_cast<int>(ExactPath::Tiny)], t.mismatches);
}

}  // namespace

int main(int argc, char** argv) {
  ResetFloatEnv();
  const long n = argc > 1 ? static_cast<long>(std::atof(argv[1])) : 1000000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;

  for (int shape : {0, 1}) {
    // Each with its own centre, as the picture draws it, then about all
    // three centres.
    Tally own, all;
    Checker k;
    const ext centres[] = {1, 3, 5};
    for (const ArcAngle& a : PictureAngles(shape)) {
      k.Check(a.theta, 1.0, a.cx, 1.0L, own);
      for (ext cx : centres) k.Check(a.theta, 1.0, cx, 1.0L, all);
    }
    Print(shape == 0 ? "picture angles, half turn" : "picture angles, full turn", own);
    Print(shape == 0 ? "picture angles, half turn, centres 1, 3, 5" : "picture angles, full turn, centres 1, 3, 5",
          all);
  }

  std::vector<Tally> tallies(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([i, n, threads, &tallies] {
      ResetFloatEnv();
      Checker k;
      std::mt19937_64 rng(0x5eed0000u + static_cast<unsigned>(i));
      std::uniform_real_distribution<double> angle(-2 * M_PI, 2 * M_PI), any(-4, 4);
      const ext centres[] = {1, 3, 5};
      for (long j = i; j < n; j += threads) {
        double a = angle(rng);
        if (j % 5 == 4)
          k.Check(a, std::ldexp(any(rng), static_cast<int>(any(rng) * 4)), any(rng), any(rng), tallies[i]);
        else
          k.Check(a, 1.0, centres[j % 3], 1.0L, tallies[i]);
      }
      mpfr_free_cache();
    });
  for (std::thread& t : pool) t.join();
  Tally all;
  for (const Tally& t : tallies) all.Add(t);
  Print("random angles in [-2pi, 2pi]", all);
  return all.mismatches == 0 && all.misrounded == 0 ? 0 : 1;
}
