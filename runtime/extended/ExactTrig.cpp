// The correctly rounded sine and cosine of an extended value, in integer arithmetic for every configuration: no C
// library function and no floating-point operation decides a bit, so every machine gives MPFR's results.
//
// Why the results are the correctly rounded ones.
//
// Let x = ±m·2^e, m < 2^64. Below 2^-32, sin x rounds to x and cos x to 1: x·(1 - x²/6) < sin x < x and x²/6 < 2^-66.5
// lies below half the spacing just under x (2^-65 of it, at a power of two); 1 - x²/2 < cos x < 1 and x²/2 < 2^-65,
// half the spacing under 1. Elsewhere a fixed-point evaluation of N 64-bit words (Q0: fractions with unit η = 2^-64N)
// gives each result within a bound B of the true value, in units of η of the value's 64-bit-significand scale, and the
// rounding is taken only when the bits below the 64 kept lie farther than B from the midpoint: the true value then lies
// on the same side of it, so it rounds the same way (at the edges of a binade both sides round to the same power of
// two, as no midpoint lies within B of it). Otherwise the next N (2, 4, 8) starts again. The sine and cosine of a
// non-zero rational are transcendental (Lindemann), never a midpoint, so a wide enough N always settles; to defeat 512
// bits an argument would need a result within 2^-443 ulp of a midpoint, and none is known (the chance of one among all
// 2^80 arguments, were their digits random, is below 2^-350; the nearest the tests know of is 2^-74 ulp). Such an
// argument would get the rounding of the 512-bit value and ExactPath::Unsettled.
//
// Reduction, |x| >= 1/2: x·2/π mod 4 = 4·frac(m·W·2^-L) + d with W the L bits of 2/π from the one of weight 2^(1-e) on
// (those before make multiples of 4) and 0 <= d < 4m·2^-L; L = 64(N+3). Its top two bits are the quadrant q, the rest t
// in [-1/2, 1/2] after centring, so that x = (q + t)·π/2 (mod 2π), t within 2^64 units of 2^-(L-2) of the true t. The
// continued fractions of 2^e·2/π (for every exponent, m < 2^64) bound the true |t| from below by 2^-76.2 (at
// m = 0xf28ab66522546ee1, e = 10531; the tests recompute the bound), so |t| >= 2^-121 holds with room (it is checked
// all the same), and with it t's relative error is below 2^64·2^-(L-2)·2^121 = η/32. Normalised to N words (truncation:
// 2η relative) and multiplied by π/4 (truncated to N words, 1.28η; the product truncated, below 2.55η since it
// is >= 0.39), r = ρ·2^-w with ρ in [1/2, 1) has relative error εr < 6η. Below 1/2, r = x exactly (εr = 0) and q = 0.
// The quadrant and the signs of t and x then pick and sign the two results.
//
// Series, u = r² (<= (π/4)² < 0.617): S' = 1 - sin r / r and C' = 1 - cos r by Horner from coefficients
// floor(2^64N / n!) (each within η, exact: floor(floor(a/b)/c) = floor(a/bc)), every product truncated to N words
// (below η). Each Horner step adds below 2η and damps the error before it by u: below 2η/(1 - 0.617) = 5.23η, and after
// the last product below 4.23η; the terms left out stop where 1/n! < η (the series alternate with falling terms), below
// η. u itself: ρ² truncated and shifted by 2w, below 2η, plus 2.001·εr·u from ρ: below 9.4η. S' and C' move with u by
// at most 1/6 and 1/2 of it: S' within 6.8η, C' within 9.93η. cos r = 1 - C' (>= 0.707, so its rounding is that of C'
// to 64 bits after the point, in units η) within 10η: B = 16. sin r = 2^-w·P, P = ρ - ρ·S' (>= 0.448, the product
// truncated) within εr + 6.8η + η < 13.8η, doubled when P < 1/2 is normalised: B = 32.
//
// Subtractions never wrap: each Horner term is at most u/20 of the coefficient before it, and ρ·S' < ρ.
#include "ExactTrig.h"

#include <iterator>
#include <bit>

#include "ExtendedAccess.h"
#include "Int128.h"
#include "Wide.h"

namespace {

// 2/π after the point, 64 bits a word, most significant first, behind two zero words: the reduction reads from 66 bits
// before the point (zeros) for |x| >= 1/2, and up to 2^16384's window.
constexpr uint64_t kTwoOverPi[] = {
    0, 0,
    0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041, 0xfe5163abdebbc561,
    0xb7246e3a424dd2e0, 0x06492eea09d1921c, 0xfe1deb1cb129a73e, 0xe88235f52ebb4484,
    0xe99c7026b45f7e41, 0x3991d639835339f4, 0x9c845f8bbdf9283b, 0x1ff897ffde05980f,
    0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d, 0x7527bac7ebe5f17b,
    0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab, 0xf0cfbc209af4361d,
    0xa9e391615ee61b08, 0x6599855f14a06840, 0x8dffd8804d732731, 0x06061556ca73a8c9,
    0x60e27bc08c6b47c4, 0x19c367cddce8092a, 0x8359c4768b961ca6, 0xddaf44d15719053e,
    0xa5ff07053f7e33e8, 0x32c2de4f98327dbb, 0xc33d26ef6b1e5ef8, 0x9f3a1f35caf27f1d,
    0x87f121907c7c246a, 0xfa6ed5772d30433b, 0x15c614b59d19c3c2, 0xc4ad414d2c5d000c,
    0x467d862d71e39ac6, 0x9b0062337cd2b497, 0xa7b4d55537f63ed7, 0x1810a3fc764d2a9d,
    0x64abd770f87c6357, 0xb07ae715175649c0, 0xd9d63b3884a7cb23, 0x24778ad623545ab9,
    0x1f001b0af1dfce19, 0xff319f6a1e666157, 0x9947fbacd87f7eb7, 0x652289e83260bfe6,
    0xcdc4ef09366cd43f, 0x5dd7de16de3b5892, 0x9bde2822d2e88628, 0x4d58e232cac616e3,
    0x08cb7de050c017a7, 0x1df35be01834132e, 0x6212830148835b8e, 0xf57fb0adf2e91e43,
    0x4a48d36710d8ddaa, 0x425faece616aa428, 0x0ab499d3f2a6067f, 0x775c83c2a3883c61,
    0x78738a5a8cafbdd7, 0x6f63a62dcbbff4ef, 0x818d67c12645ca55, 0x36d9cad2a8288d61,
    0xc277c9121426049b, 0x4612c459c444c5c8, 0x91b24df31700ad43, 0xd4e5492910d5fdfc,
    0xbe00cc941eeece70, 0xf53e1380f1ecc3e7, 0xb328f8c79405933e, 0x71c1b3092ef3450b,
    0x9c12887b20ab9fb5, 0x2ec292472f327b6d, 0x550c90a7721fe76b, 0x96cb314a1679e279,
    0x4189dff49794e884, 0xe6e29731996bed88, 0x365f5f0efdbbb49a, 0x486ca46742727132,
    0x5d8db8159f09e5bc, 0x25318d3974f71c05, 0x30010c0d68084b58, 0xee2c90aa4702e774,
    0x24d6bda67df77248, 0x6eef169fa6948ef6, 0x91b45153d1f20acf, 0x3398207e4bf56863,
    0xb25f3edd035d407f, 0x8985295255c06437, 0x10d86d324832754c, 0x5bd4714e6e5445c1,
    0x090b69f52ad56614, 0x9d072750045ddb3b, 0xb4c576ea17f9877d, 0x6b49ba271d296996,
    0xacccc65414ad6ae2, 0x9089d98850722cbe, 0xa4049407777030f3, 0x27fc00a871ea49c2,
    0x663de06483dd9797, 0x3fa3fd94438c860d, 0xde41319d39928c70, 0xdde7b7173bdf082b,
    0x3715a0805c93805a, 0x921110d8e80faf80, 0x6c4bffdb0f903876, 0x185915a562bbcb61,
    0xb989c7bd401004f2, 0xd2277549f6b6ebbb, 0x22dbaa140a2f2689, 0x768364333b091a94,
    0x0eaa3a51c2a31dae, 0xedaf12265c4dc26d, 0x9c7a2d9756c0833f, 0x03f6f0098c402b99,
    0x316d07b43915200c, 0x5bc3d8c492f54bad, 0xc6a5ca4ecd37a736, 0xa9e69492ab6842dd,
    0xde6319ef8c76528b, 0x6837dbfcaba1ae31, 0x15dfa1ae00dafb0c, 0x664d64b705ed3065,
    0x29bf56573aff47b9, 0xf96af3be75df9328, 0x3080abf68c6615cb, 0x040622fa1de4d9a4,
    0xb33d8f1b5709cd36, 0xe9424ea4be13b523, 0x331aaaf0a8654fa5, 0xc1d20f3f0bcd785b,
    0x76f923048b7b7217, 0x8953a6c6e26e6f00, 0xebef584a9bb7dac4, 0xba66aacfcf761d02,
    0xd12df1b1c1998c77, 0xadc3da4886a05df7, 0xf480c62ff0ac9aec, 0xddbc5c3f6dded01f,
    0xc790b6db2a3a25a3, 0x9aaf009353ad0457, 0xb6b42d297e804ba7, 0x07da0eaa76a1597b,
    0x2a12162db7dcfde5, 0xfafedb89fdbe896c, 0x76e4fca90670803e, 0x156e85ff87fd073e,
    0x2833676186182aea, 0xbd4dafe7b36e6d8f, 0x3967955bbf3148d7, 0x8416df30432dc735,
    0x6125ce70c9b8cb30, 0xfd6cbfa200a4e46c, 0x05a0dd5a476f21d2, 0x1262845cb9496170,
    0xe0566b0152993755, 0x50b7d51ec4f1335f, 0x6e13e4305da92e85, 0xc3b21d3632a1a4b7,
    0x08d4b1ea21f716e4, 0x698f77ff2780030c, 0x2d408da0cd4f99a5, 0x20d3a2b30a5d2f42,
    0xf9b4cbda11d0be7d, 0xc1db9bbd17ab81a2, 0xca5c6a0817552e55, 0x0027f0147f8607e1,
    0x640b148d4196debe, 0x872afddab6256b34, 0x897bfef3059ebfb9, 0x4f6a68a82a4a5ac4,
    0x4fbcf82d985ad795, 0xc7f48d4d0da63a20, 0x5f57a4b13f149538, 0x800120cc86dd71b6,
    0xdec9f560bf11654d, 0x6b0701acb08cd0c0, 0xb24855510efb1ec3, 0x72953b06a33540c0,
    0x7bdc06cc45e0fa29, 0x4ec8cad641f3e8de, 0x647cd8649b31bed9, 0xc397a4d45877c5e3,
    0x6913daf03c3aba46, 0x18465f7555f5bdd2, 0xc6926e5d2eaced44, 0x0e423e1c87c461e9,
    0xfd29f3d6e7ca7c22, 0x35916fc5e0088dd7, 0xffe26a6ec6fdb0c1, 0x0893745d7cb2ad6b,
    0x9d6ecd7b723e6a11, 0xc6a9cff7df7329ba, 0xc9b55100b70db2e2, 0x24ba74607de58ad8,
    0x742c150d0c188194, 0x667e162901767a9f, 0xbefdfdef4556367e, 0xd913d9ecb9ba8bfc,
    0x97c427a831c36ef1, 0x36c59456a8d8b5a8, 0xb40ecccf2d891234, 0x576f89562ce3ce99,
    0xb920d6aa5e6b9c2a, 0x3ecc5f114a0bfdfb, 0xf4e16d3b8e2c86e2, 0x84d4e9a9b4fcd1ee,
    0xefc9352e61392f44, 0x2138c8d91b0afc81, 0x6a4afbd81c2f84b4, 0x538c994ecc2254dc,
    0x552ad6c6c096190b, 0xb8701a649569605a, 0x26ee523f0f117f11, 0xb5f4f5cbfc2dbc34,
    0xeebc34cc5de8605e, 0xdd9b8e67ef3392b8, 0x17c99b5861bc57e1, 0xc68351103ed84871,
    0xdddd1c2da118af46, 0x2c21d7f359987ad9, 0xc0549efa864ffc06, 0x56ae79e536228922,
    0xad38dc9367aae855, 0x3826829be7caa40d, 0x51b133990ed7a948, 0x0569f0b265a7887f,
    0x974c8836d1f9b392, 0x214a827b21cf98dc, 0x9f405547dc3a74e1, 0x42eb67df9dfe5fd4,
    0x5ea4677b7aacbaa2, 0xf65523882b55ba41, 0x086e59862a218347, 0x39e6e389d49ee540,
    0xfb49e956ffca0f1c, 0x8a59c52bfa94c5c1, 0xd3cfc50fae5adb86, 0xc5476243853b8621,
    0x94792c8761107b4c, 0x2a1a2c8012bf4390, 0x2688893c78e4c4a8, 0x7bdbe5c23ac4eaf4,
    0x268a67f7bf920d2b, 0xa365b1933d0b7cbd, 0xdc51a463dd27dde1, 0x6919949a9529a828,
    0xce68b4ed09209f44, 0xca984e638270237c, 0x7e32b90f8ef5a7e7, 0x561408f1212a9db5,
    0x4d7e6f5119a5abf9, 0xb5d6df8261dd9602, 0x36169f3ac4a1a283, 0x6ded727a8d39a9b8,
    0x825c326b5b2746ed, 0x34007700d255f4fc, 0x4d59018071e0e13f, 0x89b295f364a8f1ae,
    0xa74b38fc4ceab2bb, 0x47270babc3a734ba, 0x6052dd34f8563aeb, 0x7e8a31bb365895b7,
    0x47f7a994c3aad392, 0x251e7f3ed8974ebb, 0xa94fd8ae01e661b4, 0x393d8ea523aa3306,
    0x8e1633b53bb1881d, 0x3a9d4013d0cc1be5,
};
constexpr int kTwoOverPiZeroWords = 2;
// The largest e of |x| = m·2^e, m < 2^64: the widest precision's window (8 + 3 words and one to shift from) stays
// inside the table.
constexpr int kLargestExponent = kExponentBias - 63;
static_assert((kLargestExponent - 2 + 64 * kTwoOverPiZeroWords) / 64 + 8 + 3 < static_cast<int>(std::size(kTwoOverPi)));

// π/4, truncated.
constexpr uint64_t kQuarterPi[] = {
    0xc90fdaa22168c234, 0xc4c6628b80dc1cd1, 0x29024e088a67cc74, 0x020bbea63b139b22, 0x514a08798e3404dd,
    0xef9519b3cd3a431b, 0x302b0a6df25f1437, 0x4fe1356d6d51c245, 0xe485b576625e7ec6,
};

// A fraction in [0, 1) of N words, least significant first: Σ w[i]·2^(64(i - N)).
template <int N>
struct Fix {
  uint64_t w[N];
};

template <int N>
constexpr bool IsZero(const Fix<N>& a) {
  for (int i = 0; i < N; ++i)
    if (a.w[i] != 0) return false;
  return true;
}

// floor(a·b) from b's first `words` words (those above are zero), the same bits as from all of them.
template <int N, int words>
[[gnu::always_inline]] inline constexpr Fix<N> MulBy(const Fix<N>& a, const Fix<N>& b) {
  uint64_t p[2 * N] = {};
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < words; ++j) {
      UInt128 t = MulWide(a.w[i], b.w[j]) + p[i + j] + carry;
      p[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    p[i + words] = carry;  // untouched by the rows before
  }
  Fix<N> r;
  for (int i = 0; i < N; ++i) r.w[i] = p[i + N];
  return r;
}

// floor(a·b), within η below the product. In the 128-bit evaluation, which nearly every argument takes, a b below 2^-64
// (the series' small terms) skips its zero top word's row of products; the wider ones keep one product's code.
template <int N>
[[gnu::always_inline]] inline constexpr Fix<N> Mul(const Fix<N>& a, const Fix<N>& b) {
  if constexpr (N == 2) {
    if (b.w[N - 1] == 0) return MulBy<N, N - 1>(a, b);
  }
  return MulBy<N, N>(a, b);
}

// a - b for a >= b.
template <int N>
[[gnu::always_inline]] inline constexpr Fix<N> Sub(const Fix<N>& a, const Fix<N>& b) {
  Fix<N> r;
  uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    uint64_t d = a.w[i] - b.w[i];
    uint64_t out = (a.w[i] < b.w[i]) | (d < borrow);
    r.w[i] = d - borrow;
    borrow = out;
  }
  return r;
}

// floor(a·2^-n).
template <int N>
[[gnu::always_inline]] inline Fix<N> ShiftRight(const Fix<N>& a, int n) {
  Fix<N> r;
  const int words = n >> 6, bits = n & 63;
  for (int i = 0; i < N; ++i) {
    int k = i + words;
    uint64_t lo = k < N ? a.w[k] : 0;
    uint64_t hi = k + 1 < N ? a.w[k + 1] : 0;
    r.w[i] = bits == 0 ? lo : (lo >> bits) | (hi << (64 - bits));
  }
  return r;
}

template <int N>
[[gnu::always_inline]] inline Fix<N> ShiftLeftOne(const Fix<N>& a) {
  Fix<N> r;
  for (int i = N - 1; i > 0; --i) r.w[i] = a.w[i] << 1 | a.w[i - 1] >> 63;
  r.w[0] = a.w[0] << 1;
  return r;
}

// floor(a / d), exactly; only for the coefficients, at compile time.
template <int N>
constexpr Fix<N> DivSmall(Fix<N> a, uint64_t d) {
  UInt128 rem = 0;
  for (int i = N - 1; i >= 0; --i) {
    UInt128 cur = rem << 64 | a.w[i];
    a.w[i] = static_cast<uint64_t>(cur / d);
    rem = cur % d;
  }
  return a;
}

// The first n with floor(2^64N / n!) = 0, so that 1/n! < η.
template <int N>
constexpr int FactorialBeyondPrecision() {
  Fix<N> v{};
  v.w[N - 1] = uint64_t{1} << 63;  // 1/2!
  int n = 2;
  while (!IsZero(v)) v = DivSmall(v, static_cast<uint64_t>(++n));
  return n;
}

// floor(2^64N / n!) for n = 2 .. kEnd (index n), by exact division.
template <int N>
struct Inverses {
  static constexpr int kEnd = FactorialBeyondPrecision<N>();
  Fix<N> of[kEnd + 1];
};

template <int N>
constexpr Inverses<N> MakeInverses() {
  Inverses<N> t{};
  Fix<N> v{};
  v.w[N - 1] = uint64_t{1} << 63;
  t.of[2] = v;
  for (int n = 3; n <= Inverses<N>::kEnd; ++n) t.of[n] = v = DivSmall(v, static_cast<uint64_t>(n));
  return t;
}

template <int N>
constexpr Inverses<N> kInverses = MakeInverses<N>();

template <int N>
constexpr Fix<N> QuarterPi() {
  static_assert(N <= static_cast<int>(std::size(kQuarterPi)));
  Fix<N> r{};
  for (int i = 0; i < N; ++i) r.w[N - 1 - i] = kQuarterPi[i];
  return r;
}

// The reduced argument: r = ±ρ·2^exp, ρ in [1/2, 1), and the quadrant.
template <int N>
struct Reduced {
  Fix<N> rho;
  int exp;
  unsigned quadrant;
  bool negative;
};

// x = m·2^e with |x| < 1/2: no reduction.
template <int N>
[[gnu::always_inline]] inline Reduced<N> Direct(uint64_t m, int e) {
  Reduced<N> red{};
  red.rho.w[N - 1] = m;
  red.exp = e + 64;
  red.quadrant = 0;
  red.negative = false;
  return red;
}

// x = m·2^e with |x| >= 1/2 (m normalised, e >= -64): Payne and Hanek's reduction over L = N + 3 words of 2/π. False
// where |t| is too small for the window (never, by the bound of the continued fractions).
template <int N>
[[gnu::always_inline]] inline bool Reduce(uint64_t m, int e, Reduced<N>& red) {
  constexpr int L = N + 3;
  // The bit of weight 2^(1-e) of 2/π, counted from the first zero word.
  const int first = e - 2 + 64 * kTwoOverPiZeroWords;
  const int word = first >> 6, bit = first & 63;
  uint64_t y[L];
  uint64_t carry = 0;
  for (int i = 0; i < L; ++i) {
    const int k = word + L - 1 - i;
    uint64_t w = bit == 0 ? kTwoOverPi[k] : kTwoOverPi[k] << bit | kTwoOverPi[k + 1] >> (64 - bit);
    UInt128 t = MulWide(m, w) + carry;
    y[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  // frac(m·W·2^-64L): the quadrant in its top two bits, t below.
  unsigned q = static_cast<unsigned>(y[L - 1] >> 62);
  const bool over = (y[L - 1] >> 61) & 1;  // t >= 1/2: t - 1 instead
  y[L - 1] &= (uint64_t{1} << 62) - 1;
  if (over) {
    uint64_t c = 1;
    for (int i = 0; i < L; ++i) {
      uint64_t v = ~y[i] + c;
      c = c && v == 0;
      y[i] = v;
    }
    y[L - 1] &= (uint64_t{1} << 62) - 1;
    ++q;
  }
  // |t|·2^(64L - 2) is within 2^64 of y; y >= 2^(64N + 69) makes that η/32 of it.
  int top = L - 1;
  while (top > 0 && y[top] == 0) --top;
  if (y[top] == 0) return false;
  const int h = 64 * top + 63 - std::countl_zero(y[top]);  // y's leading bit
  if (h < 64 * N + 69) [[unlikely]]
    return false;
  // The N words from the leading bit down, truncated.
  Fix<N> tau;
  for (int i = 0; i < N; ++i) {
    const int low = h - 63 - 64 * (N - 1 - i);  // >= 70
    const int k = low >> 6, b = low & 63;
    uint64_t lo = y[k] >> b;
    uint64_t hi = b == 0 || k + 1 >= L ? 0 : y[k + 1] << (64 - b);
    tau.w[i] = lo | hi;
  }
  // |t| = τ·2^(h + 3 - 64L) and r = |t|·π/2.
  red.rho = Mul(tau, QuarterPi<N>());
  red.exp = h + 4 - 64 * L;
  if ((red.rho.w[N - 1] >> 63) == 0) {
    red.rho = ShiftLeftOne(red.rho);
    --red.exp;
  }
  red.quadrant = q & 3;
  red.negative = over;
  return true;
}

// A result before its sign: sig·2^(exp - 64), sig's top bit set.
struct Magnitude {
  uint64_t sig;
  int exp;
};

// Whether the bits of v below its top word lie farther than bound units of η from half a unit of that word, and whether
// they lie above it.
template <int N>
[[gnu::always_inline]] inline bool Settles(const Fix<N>& v, uint64_t bound, bool& up) {
  static_assert(N >= 2);
  // d = tail - half: the tail with its top bit flipped, in two's complement.
  uint64_t d[N - 1];
  for (int i = 0; i < N - 1; ++i) d[i] = v.w[i];
  d[N - 2] ^= uint64_t{1} << 63;
  up = (d[N - 2] >> 63) == 0;
  const uint64_t fill = up ? 0 : ~uint64_t{0};
  for (int i = N - 2; i >= 1; --i)
    if (d[i] != fill) return true;
  const uint64_t distance = up ? d[0] : 0 - d[0];
  return distance > bound;
}

// The error bounds of the evaluation in units of η (see the head).
constexpr uint64_t kSineBound = 32;
constexpr uint64_t kCosineBound = 16;

// sin |r| and cos r, each rounded; false when either lies too near a midpoint at this precision (unless kFinal: then
// its rounding all the same).
template <int N, bool kFinal>
[[gnu::always_inline]] inline bool Evaluate(const Reduced<N>& red, Magnitude& sine, Magnitude& cosine) {
  constexpr const Inverses<N>& inv = kInverses<N>;
  constexpr int kEnd = Inverses<N>::kEnd;
  // The highest odd and even coefficients kept: the first term left out is at most 1/kEnd!.
  constexpr int kTopOdd = (kEnd - 2) | 1;
  constexpr int kTopEven = (kEnd - 1) & ~1;
  static_assert(kTopOdd + 2 >= kEnd && kTopEven + 2 >= kEnd && kTopOdd <= kEnd && kTopEven <= kEnd);
  const int w = -red.exp;  // r = ρ·2^-w, w >= 0
  const Fix<N> u = 2 * w >= 64 * N ? Fix<N>{} : ShiftRight(Mul(red.rho, red.rho), 2 * w);
  // 1/3! - u/5! + u²/7! - ... and 1/2! - u/4! + ..., side by side.
  Fix<N> s = inv.of[kTopOdd], c = inv.of[kTopEven];
  for (int n = kTopEven - 2; n >= 2; n -= 2) {
    if (n + 1 < kTopOdd) s = Sub(inv.of[n + 1], Mul(u, s));
    c = Sub(inv.of[n], Mul(u, c));
  }
  const Fix<N> sPrime = Mul(u, s), cPrime = Mul(u, c);

  bool up;
  if (!Settles(cPrime, kCosineBound, up) && !kFinal) return false;
  // cos r = 1 - C' >= 0.707: rounding C' to 64 bits after the point rounds it.
  const uint64_t n = cPrime.w[N - 1] + up;
  cosine = n == 0 ? Magnitude{uint64_t{1} << 63, 1} : Magnitude{0 - n, 0};

  Fix<N> p = Sub(red.rho, Mul(red.rho, sPrime));
  int exp = red.exp;
  if ((p.w[N - 1] >> 63) == 0) {
    p = ShiftLeftOne(p);
    --exp;
  }
  if (!Settles(p, kSineBound, up) && !kFinal) return false;
  uint64_t sig = p.w[N - 1] + up;
  if (sig == 0) {  // rounded up to the next power of two
    sig = uint64_t{1} << 63;
    ++exp;
  }
  sine = {sig, exp};
  return true;
}

Extended Pack(bool negative, Magnitude v) {
  return ExtendedAccess::Make(negative, static_cast<uint32_t>(v.exp + kExponentBias - 1), v.sig);
}

// One precision's sine and cosine of ±m·2^e (m normalised, e >= -16445); false when it cannot settle their rounding.
template <int N, bool kFinal>
[[gnu::always_inline]] inline bool Attempt(bool negative, uint64_t m, int e, Extended& sine, Extended& cosine) {
  Reduced<N> red;
  if (e < -64) {  // |x| < 1/2
    red = Direct<N>(m, e);
  } else if (!Reduce(m, e, red)) [[unlikely]] {
    return false;
  }
  Magnitude s, c;
  if (!Evaluate<N, kFinal>(red, s, c)) return false;
  // sin and cos of q·π/2 + r with r = ±|r|; the sine is odd in x.
  switch (red.quadrant) {
    case 0: sine = Pack(negative != red.negative, s), cosine = Pack(false, c); break;
    case 1: sine = Pack(negative, c), cosine = Pack(!red.negative, s); break;
    case 2: sine = Pack(negative == red.negative, s), cosine = Pack(true, c); break;
    default: sine = Pack(!negative, c), cosine = Pack(red.negative, s); break;
  }
  return true;
}

// The wider precisions, rarely needed, out of line.
template <int N, bool kFinal>
[[gnu::noinline]] bool AttemptOutOfLine(bool negative, uint64_t m, int e, Extended& sine, Extended& cosine) {
  return Attempt<N, kFinal>(negative, m, e, sine, cosine);
}

// a = ±m·2^e with m normalised, or false and both results when |a| < 2^-32.
bool Split(Extended a, bool& negative, uint64_t& m, int& e, Extended& sine, Extended& cosine) {
  const uint16_t se = SignExponentOf(a);
  negative = se >> 15;
  const int biased = se & kSpecialExponent;
  const uint64_t sig = SignificandOf(a);
  // Zeros and subnormals lie far below 2^-32.
  const int lz = sig == 0 ? 0 : std::countl_zero(sig);
  e = biased - kExponentBias - 63 - lz;
  if (biased == 0 || sig == 0 || e + 63 < -32) {
    sine = a;
    cosine = Pack(false, {uint64_t{1} << 63, 1});
    return false;
  }
  m = sig << lz;
  return true;
}

}  // namespace

ExactPath ExactSinCos(Extended a, Extended& sine, Extended& cosine) {
  bool negative;
  uint64_t m;
  int e;
  if (!Split(a, negative, m, e, sine, cosine)) return ExactPath::Tiny;
  if (Attempt<2, false>(negative, m, e, sine, cosine)) [[likely]]
    return ExactPath::Fixed128;
  if (AttemptOutOfLine<4, false>(negative, m, e, sine, cosine)) return ExactPath::Fixed256;
  if (AttemptOutOfLine<8, false>(negative, m, e, sine, cosine)) return ExactPath::Fixed512;
  // The reduction cannot fail (the bound of the head); were it to, a NaN would show it.
  if (!AttemptOutOfLine<8, true>(negative, m, e, sine, cosine)) sine = cosine = kDefaultNaN;
  return ExactPath::Unsettled;
}

bool ExactSinCosAt(int words, Extended a, Extended& sine, Extended& cosine) {
  bool negative;
  uint64_t m;
  int e;
  if (!Split(a, negative, m, e, sine, cosine)) return true;
  switch (words) {
    case 2: return AttemptOutOfLine<2, false>(negative, m, e, sine, cosine);
    case 4: return AttemptOutOfLine<4, false>(negative, m, e, sine, cosine);
    case 8: return AttemptOutOfLine<8, false>(negative, m, e, sine, cosine);
    default: return false;
  }
}

ExactTrigConstants GetExactTrigConstants() {
  return {kTwoOverPi + kTwoOverPiZeroWords, std::size(kTwoOverPi) - kTwoOverPiZeroWords, kQuarterPi,
          std::size(kQuarterPi)};
}
