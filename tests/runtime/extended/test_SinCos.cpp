// SinCos against MPFR in every configuration: the correctly rounded
// extended sine and cosine (natively the run-time's own evaluation, in
// software MPFR's), and the arcs' stored doubles built from them; each
// precision of the native evaluation and the constants it stands on.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <atomic>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ArcTrig.h"
#include "ExactTesting.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "MpfrReference.h"

namespace {

class SinCosTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFloatEnv(); }
  void TearDown() override { ResetFloatEnv(); }
};

// ±m·2^e in the extended layout (m's top bit set, the result normal).
Extended Make(uint64_t m, int e, bool negative = false) {
  return FromBits({m, static_cast<uint16_t>((negative ? 0x8000 : 0) | (e + 63 + 16383))});
}

std::string Hex(Extended a) {
  ExtendedBits b = BitsOf(a);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04x:%016llx", b.signExponent, static_cast<unsigned long long>(b.significand));
  return buf;
}

bool Same(Extended a, Extended b) { return BitsOf(a) == BitsOf(b); }
bool Same(const ArcCoords& a, const ArcCoords& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// "" when SinCos gives MPFR's bits for a, else what differs.
std::string CheckSinCos(Extended a) {
  Extended s, c, rs, rc;
  SinCos(a, s, c);
  ReferenceSinCos(a, rs, rc);
  if (Same(s, rs) && Same(c, rc)) return "";
  return "x " + Hex(a) + ": sin " + Hex(s) + " (MPFR " + Hex(rs) + "), cos " + Hex(c) + " (MPFR " + Hex(rc) + ")";
}

// --- The constants ------------------------------------------------------------

// 2/π and π/4 as the evaluation holds them, word by word, against MPFR.
TEST_F(SinCosTest, ConstantsAreMpfrs) {
  const ExactTrigConstants k = GetExactTrigConstants();
  auto check = [](const uint64_t* words, size_t n, bool twoOverPi) {
    mpfr_t v;
    mpfr_init2(v, static_cast<mpfr_prec_t>(64 * n + 128));
    mpfr_const_pi(v, MPFR_RNDN);
    if (twoOverPi)
      mpfr_ui_div(v, 2, v, MPFR_RNDN);
    else
      mpfr_div_2ui(v, v, 2, MPFR_RNDN);
    // The digits truncated, as the table holds them: floor(v·2^64n) from
    // v = z·2^e (no scaling of v, which the extended range may not hold).
    mpz_t z, w;
    mpz_inits(z, w, nullptr);
    const long e = mpfr_get_z_2exp(z, v) + 64 * static_cast<long>(n);
    if (e >= 0)
      mpz_mul_2exp(z, z, static_cast<mp_bitcnt_t>(e));
    else
      mpz_fdiv_q_2exp(z, z, static_cast<mp_bitcnt_t>(-e));
    for (size_t i = 0; i < n; ++i) {
      mpz_tdiv_q_2exp(w, z, 64 * (n - 1 - i));
      mpz_tdiv_r_2exp(w, w, 64);
      ASSERT_EQ(words[i], mpz_get_ui(w)) << (twoOverPi ? "2/pi" : "pi/4") << " word " << i;
    }
    mpz_clears(z, w, nullptr);
    mpfr_clear(v);
  };
  check(k.twoOverPi, k.twoOverPiWords, true);
  check(k.quarterPi, k.quarterPiWords, false);
  // Enough of 2/π for the widest window at the largest exponent (e = 16320,
  // 11 words from bit e - 1 on, and one more to shift from).
  EXPECT_GE(64 * k.twoOverPiWords, static_cast<size_t>(16320 + 64 * 12));
  EXPECT_GE(k.quarterPiWords, 8u);
}

// The reduction keeps |t| >= 2^-121 of a quarter turn in its window, which
// holds when no extended value lies nearer a multiple of π/2: for every
// exponent, the continued fraction of 2^e·2/π bounds ||m·2^e·2/π|| from
// below for all m < 2^64 (Lagrange: no m below the next convergent's
// denominator comes nearer an integer than the last convergent's).
TEST_F(SinCosTest, NoExtendedValueComesTooNearAMultipleOfHalfPi) {
  constexpr int kBits = 640;  // of each 2^e·2/π after the point
  mpfr_t twoOverPi, frac, dist;
  mpfr_inits2(16384 + 2 * kBits, twoOverPi, frac, nullptr);
  mpfr_init2(dist, 64);
  mpfr_const_pi(twoOverPi, MPFR_RNDN);
  mpfr_ui_div(twoOverPi, 2, twoOverPi, MPFR_RNDN);
  mpz_t f, one, bound, num, den, a, rem, p0, p1, q0, q1, p, q, limit, t;
  mpz_inits(f, one, bound, num, den, a, rem, p0, p1, q0, q1, p, q, limit, t, nullptr);
  mpz_ui_pow_ui(one, 2, kBits);
  mpz_ui_pow_ui(limit, 2, 64);
  double worst = 0;
  int worstExponent = 0;
  // |x| in [2^E, 2^(E+1)): x = m·2^(E-63), from 1/2 (the reduction's start) up.
  for (int E = -1; E <= 16383; ++E) {
    mpfr_mul_2si(frac, twoOverPi, E - 63, MPFR_RNDN);
    mpfr_frac(frac, frac, MPFR_RNDN);
    mpfr_mul_2ui(frac, frac, kBits, MPFR_RNDN);
    mpfr_get_z(f, frac, MPFR_RNDZ);  // f·2^-kBits within 2^-kBits below the fraction
    // The last convergent p/q of f·2^-kBits with q < 2^64.
    mpz_set(num, f);
    mpz_set(den, one);
    mpz_set_ui(p0, 0);
    mpz_set_ui(p1, 1);
    mpz_set_ui(q0, 1);
    mpz_set_ui(q1, 0);
    mpz_set_ui(p, 0);
    mpz_set_ui(q, 1);
    while (mpz_sgn(den) != 0) {
      mpz_fdiv_qr(a, rem, num, den);
      mpz_set(num, den);
      mpz_set(den, rem);
      mpz_mul(t, a, q1);
      mpz_add(t, t, q0);
      if (mpz_cmp(t, limit) >= 0) break;
      mpz_set(q0, q1);
      mpz_set(q1, t);
      mpz_mul(t, a, p1);
      mpz_add(t, t, p0);
      mpz_set(p0, p1);
      mpz_set(p1, t);
      mpz_set(p, p1);
      mpz_set(q, q1);
    }
    // ||q·f·2^-kBits||, less (q + 1)·2^-kBits for the digits left out.
    mpz_mul(bound, q, f);
    mpz_submul(bound, p, one);
    mpz_abs(bound, bound);
    mpz_sub(bound, bound, q);
    mpz_sub_ui(bound, bound, 1);
    ASSERT_GT(mpz_sgn(bound), 0) << E;
    mpfr_set_z_2exp(dist, bound, -kBits, MPFR_RNDD);
    const double z = -std::log2(mpfr_get_d(dist, MPFR_RNDD));
    if (z > worst) worst = z, worstExponent = E;
  }
  mpz_clears(f, one, bound, num, den, a, rem, p0, p1, q0, q1, p, q, limit, t, nullptr);
  mpfr_clears(twoOverPi, frac, dist, nullptr);
  EXPECT_LT(worst, 121) << "at exponent " << worstExponent;
  // The measure is live: some extended value comes far nearer than any
  // double's 2^-61.5 (the more significand bits, the nearer).
  EXPECT_GT(worst, 64);
  std::printf("nearest approach to a multiple of pi/2: 2^-%.2f of it, exponent %d\n", worst, worstExponent);
}

// --- Edges --------------------------------------------------------------------

TEST_F(SinCosTest, NaNPassesQuietlyAndInfinityIsInvalid) {
  const ExtendedBits quiet{uint64_t{0xC123} << 48, 0x7FFF}, signalling{uint64_t{0x8123} << 48, 0xFFFF};
  for (ExtendedBits nan : {quiet, signalling}) {
    ResetFloatEnv();
    Extended s, c;
    SinCos(FromBits(nan), s, c);
    ExtendedBits want{nan.significand | uint64_t{1} << 62, nan.signExponent};
    EXPECT_EQ(BitsOf(s), want);
    EXPECT_EQ(BitsOf(c), want);
    EXPECT_EQ(RaisedFloatFlags(), 0u);
  }
  for (double inf : {INFINITY, -INFINITY}) {
    ResetFloatEnv();
    Extended s, c;
    SinCos(inf, s, c);
    EXPECT_TRUE(IsNaN(s) && IsNaN(c)) << inf;
    EXPECT_EQ(BitsOf(s), (ExtendedBits{uint64_t{3} << 62, 0xFFFF}));
    EXPECT_EQ(RaisedFloatFlags(), kFlagInvalid) << inf;
  }
}

// Zeros, subnormals, the edge of the tiny range, the largest values: MPFR's
// bits, and the sign of a zero sine kept.
TEST_F(SinCosTest, EdgesAreMpfrs) {
  const auto P = Extended::Scaled;
  const Extended cases[] = {
      0.0, -0.0, 5e-324, -5e-324, P(1, -16445), P(3, -16445), P(~uint64_t{0} >> 1, -16445),
      P(1, -16382), P(1, -33), Make(~uint64_t{0}, -96), P(1, -32), Make(0x8000000000000001, -95),
      P(1, -2), Make(~uint64_t{0}, -66), P(1, -1), 1.0, 2.0, M_PI, M_PI_2, 1e22, DBL_MAX,
      Make(~uint64_t{0}, 16383 - 63), Make(uint64_t{1} << 63, 16383 - 63), P(1, 16000),
      // π/2 and π rounded to the extended format, the cancellation's extremes near 0 and 1
      Make(0xc90fdaa22168c235, -63), Make(0xc90fdaa22168c234, -63), Make(0xc90fdaa22168c235, -62),
  };
  for (Extended a : cases) {
    EXPECT_EQ(CheckSinCos(a), "");
    EXPECT_EQ(CheckSinCos(-a), "");
  }
  Extended s, c;
  SinCos(-0.0, s, c);
  EXPECT_EQ(BitsOf(s), (ExtendedBits{0, 0x8000}));
  EXPECT_EQ(BitsOf(c), (ExtendedBits{uint64_t{1} << 63, 0x3FFF}));
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

// --- Hard cases ---------------------------------------------------------------

// Arguments whose sine or cosine lies within 2^-59 ulp of a midpoint
// between two extended values, found with MPFR at 600 bits: the 128-bit
// evaluation must decline them (its error bound is 2^-59 ulp) and a wider
// one decide.
struct HardCase {
  const char* name;
  uint64_t m;
  int e;       // x = m·2^e
  bool sine;   // which of the two lies near the midpoint
};
const HardCase kNearMidpoints[] = {
    {"cos 2^-32: 1 - 2^-65 + 2^-132.6", uint64_t{1} << 63, -95, false},
    {"cos 1.5·2^-31", uint64_t{3} << 62, -94, false},
    {"sin 3·2^-31", uint64_t{3} << 62, -93, true},
    {"sin, 2^-66.4 ulp from a midpoint", 0xe89768578d13f79f, -95, true},
    {"sin, 2^-65.1 ulp", 0x9285ff0d8417a7ce, -94, true},
    {"cos, 2^-65.6 ulp", 0x92a475c8a8f4299a, -93, false},
    {"cos, 2^-65.1 ulp", 0x9383410c8174d112, -92, false},
    {"sin, 2^-74.0 ulp", 0x8e9a91fe72ad697f, -91, true},
};

TEST_F(SinCosTest, NearMidpointsAWiderPrecisionDecides) {
  for (const HardCase& h : kNearMidpoints)
    for (bool negative : {false, true}) {
      SCOPED_TRACE(std::string(h.name) + (negative ? ", negated" : ""));
      const Extended a = Make(h.m, h.e, negative);
      // The case is as hard as it claims.
      EXPECT_LT(h.sine ? Log2SineMidpointDistance(a) : Log2CosineMidpointDistance(a), -59);
      Extended s, c, rs, rc;
      EXPECT_FALSE(ExactSinCosAt(2, a, s, c));
      ASSERT_TRUE(ExactSinCosAt(4, a, s, c));
      ReferenceSinCos(a, rs, rc);
      EXPECT_TRUE(Same(s, rs) && Same(c, rc)) << Hex(s) << " " << Hex(c);
      EXPECT_EQ(PathName(ExactSinCos(a, s, c)), PathName(ExactPath::Fixed256));
      EXPECT_EQ(CheckSinCos(a), "");
    }
}

// Arguments nearest a multiple of π/2, where the reduction cancels most:
// those the continued fractions find (the first two), and k·π/2 rounded to
// the extended format.
struct Argument {
  const char* name;
  uint64_t m;
  int e;  // x = m·2^e
};
const Argument kNearMultiplesOfHalfPi[] = {
    {"the extended value nearest one (2^-76.2 of pi/2)", 0xf28ab66522546ee1, 10531},
    {"the nearest at another exponent (2^-74.9)", 0xea338cba57f34d10, 1443},
    {"the double nearest one, 6381956970095103 * 2^797", uint64_t{6381956970095103} << 11, 786},
};

// k·π/2 rounded to 64 bits.
Extended HalfPis(long k) {
  mpfr_t v, x;
  mpfr_init2(v, 256);
  mpfr_init2(x, 64);
  mpfr_const_pi(v, MPFR_RNDN);
  mpfr_mul_si(v, v, k, MPFR_RNDN);
  mpfr_div_2ui(v, v, 1, MPFR_RNDN);
  mpfr_set(x, v, MPFR_RNDN);
  mpz_t z;
  mpz_init(z);
  const long e = mpfr_get_z_2exp(z, x);  // x = z·2^e, |z| of 64 bits
  const Extended r = Make(mpz_get_ui(z), static_cast<int>(e), mpz_sgn(z) < 0);
  mpz_clear(z);
  mpfr_clears(v, x, nullptr);
  return r;
}

TEST_F(SinCosTest, NearMultiplesOfHalfPiEveryPrecisionAgrees) {
  std::vector<std::pair<std::string, Extended>> args;
  for (const Argument& h : kNearMultiplesOfHalfPi) args.emplace_back(h.name, Make(h.m, h.e));
  for (long k : {1L, 2L, 3L, 4L, 7L, 100000L, 1L << 40, (1L << 62) + 1})
    args.emplace_back("k pi/2 rounded, k = " + std::to_string(k), HalfPis(k));
  for (const auto& [name, x] : args)
    for (Extended a : {x, -x}) {
      SCOPED_TRACE(name);
      Extended rs, rc;
      ReferenceSinCos(a, rs, rc);
      for (int words : {2, 4, 8}) {
        Extended s, c;
        ASSERT_TRUE(ExactSinCosAt(words, a, s, c)) << words;
        EXPECT_TRUE(Same(s, rs) && Same(c, rc)) << words << " words: " << Hex(s) << " " << Hex(c);
      }
      EXPECT_EQ(CheckSinCos(a), "");
    }
}

// --- Random arguments ---------------------------------------------------------

// An angle of one of several kinds, by i: the arcs' range most often, then
// near multiples of π/2, any double at all, tiny and huge ones.
double RandomAngle(std::mt19937_64& rng, long i, mpfr_t scratch) {
  auto uniform = [&rng](double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(rng() >> 11) * 0x1p-53;
  };
  auto bits = [&rng](unsigned lo, unsigned hi) {  // exponent field in [lo, hi], any significand and sign
    uint64_t exp = lo + rng() % (hi - lo + 1);
    uint64_t b = (rng() & 0x800FFFFFFFFFFFFFu) | exp << 52;
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
  };
  switch (i % 10) {
    case 0:
    case 1:
    case 2:
    case 3: return uniform(-2 * M_PI, 2 * M_PI);
    case 4: return uniform(-1000, 1000);
    case 5: {  // a few ulps from k·π/2
      long k = static_cast<long>(rng() % (1 << 21)) - (1 << 20);
      mpfr_const_pi(scratch, MPFR_RNDN);
      mpfr_mul_si(scratch, scratch, k, MPFR_RNDN);
      mpfr_div_2ui(scratch, scratch, 1, MPFR_RNDN);
      double d = mpfr_get_d(scratch, MPFR_RNDN);
      for (int n = static_cast<int>(rng() % 17) - 8; n != 0; n += n > 0 ? -1 : 1)
        d = std::nextafter(d, n > 0 ? INFINITY : -INFINITY);
      return d;
    }
    case 6: return bits(0, 2046);
    case 7: return bits(1023 - 40, 1023 - 25);  // about the edge of the tiny range
    case 8: return bits(1023 + 30, 2046);
    default: return uniform(-1e6, 1e6);
  }
}

// An extended argument over the whole range, for SinCos alone.
Extended RandomExtended(std::mt19937_64& rng) {
  uint64_t m = rng() | uint64_t{1} << 63;
  uint16_t se = static_cast<uint16_t>(rng() % 0x7FFF) | static_cast<uint16_t>(rng() & 0x8000);
  if ((se & 0x7FFF) == 0) m >>= 1;  // a subnormal
  return FromBits({m, se});
}

struct Tally {
  std::atomic<long> checked{0}, mismatches{0};
  std::mutex mutex;
  std::string first;
  void Fail(const std::string& what) {
    if (mismatches++ == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      first = what;
    }
  }
};

// n random arguments on the given number of threads: SinCos's bits and the
// arcs' stored doubles against MPFR.
void CheckRandom(long n, int threads, Tally& tally) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t, n, threads, &tally] {
      ResetFloatEnv();
      mpfr_t scratch;
      mpfr_init2(scratch, 128);
      std::mt19937_64 rng(0x51c05000u + static_cast<unsigned>(t));
      const Extended centres[] = {1.0, 3.0, 5.0};
      for (long i = t; i < n; i += threads) {
        if (i % 10 == 9) {
          Extended a = RandomExtended(rng);
          std::string fault = CheckSinCos(a);
          if (!fault.empty()) tally.Fail(fault);
          ++tally.checked;
          continue;
        }
        const double theta = RandomAngle(rng, i, scratch);
        Extended s, c, rs, rc;
        SinCos(theta, s, c);
        ReferenceSinCos(theta, rs, rc);
        if (!Same(s, rs) || !Same(c, rc)) tally.Fail(CheckSinCos(theta));
        // Radius 1 about the route's centres, or any size and place.
        double r = 1;
        Extended cx = centres[i % 3], cy = 1.0;
        if (i % 7 == 0) {
          r = std::ldexp(static_cast<double>(rng() >> 11) * 0x1p-53 * 8 - 4, static_cast<int>(rng() % 17) - 8);
          cx = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 128;
          cy = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 128;
        }
        ArcCoords got = ArcCoordinates(theta, r, cx, cy), want = ReferenceArcCoordinates(rs, rc, r, cx, cy);
        if (!Same(got, want)) {
          char buf[200];
          std::snprintf(buf, sizeof buf, "theta %a r %a: (%a, %a), MPFR (%a, %a)", theta, r, got.x, got.y, want.x,
                        want.y);
          tally.Fail(buf);
        }
        ++tally.checked;
      }
      mpfr_clear(scratch);
      mpfr_free_cache();  // the thread's own constants (π), which would stay behind as leaks
    });
  for (std::thread& th : pool) th.join();
}

// Ten million by default; KELVARA_RANDOM_ANGLES sets another count.
TEST_F(SinCosTest, RandomArgumentsAreMpfrs) {
  const char* env = std::getenv("KELVARA_RANDOM_ANGLES");
  const long n = env != nullptr ? static_cast<long>(std::atof(env)) : 10000000;
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  CheckRandom(n, 8, tally);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(tally.checked, n);
  EXPECT_EQ(tally.mismatches, 0) << "first: " << tally.first;
  std::printf("%ld random arguments in %.1f s\n", n, seconds);
  EXPECT_EQ(RaisedFloatFlags(), 0u);
}

// Each precision alone decides nearly every argument, and rightly.
TEST_F(SinCosTest, EveryPrecisionGivesMpfrsBits) {
  std::mt19937_64 rng(5);
  mpfr_t scratch;
  mpfr_init2(scratch, 128);
  int settled[3] = {};
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const Extended a = i % 2 ? RandomExtended(rng) : Extended(RandomAngle(rng, i / 2, scratch));
    Extended rs, rc;
    ReferenceSinCos(a, rs, rc);
    for (int k = 0; k < 3; ++k) {
      Extended s, c;
      if (!ExactSinCosAt(2 << k, a, s, c)) continue;
      ++settled[k];
      ASSERT_TRUE(Same(s, rs) && Same(c, rc)) << (2 << k) << " words, x " << Hex(a) << ": " << Hex(s) << " "
                                              << Hex(c) << ", MPFR " << Hex(rs) << " " << Hex(rc);
    }
  }
  mpfr_clear(scratch);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(settled[k], n) << (2 << k) << " words";
}

// --- The plots' angles --------------------------------------------------------

// Every arc point the plots compute, for both layouts at four radii: SinCos
// and the stored coordinates are MPFR's.
TEST_F(SinCosTest, PlotAnglesAreMpfrs) {
  long points = 0, paths[5] = {};
  for (int32_t shape : {0, 1})
    for (double radius : {0.5, 1.0, 2.0, 3.0})
      for (const ArcAngle& a : PlotArcAngles(shape, radius)) {
        SCOPED_TRACE("shape " + std::to_string(shape) + " radius " + std::to_string(radius) + " s " +
                     std::to_string(a.s));
        ASSERT_EQ(CheckSinCos(a.theta), "");
        Extended s, c;
        ++paths[static_cast<int>(ExactSinCos(a.theta, s, c))];
        ArcCoords got = ArcCoordinates(a.theta, radius, a.cx, a.cy);
        ArcCoords want = ReferenceArcCoordinates(a.theta, radius, a.cx, a.cy);
        ASSERT_TRUE(Same(got, want)) << std::hexfloat << a.theta << ": " << got.x << ", " << got.y << "; MPFR "
                                     << want.x << ", " << want.y;
        ++points;
      }
  // Two layouts, four radii: at least 2π·radius/0.01 points each.
  EXPECT_GT(points, 2 * 628 * (0.5 + 1 + 2 + 3) * 0.95);
  EXPECT_EQ(paths[static_cast<int>(ExactPath::Unsettled)], 0);
  std::printf("%ld arc points: %ld decided at 128 bits, %ld at 256, %ld at 512\n", points, paths[1], paths[2],
              paths[3]);
}

}  // namespace
