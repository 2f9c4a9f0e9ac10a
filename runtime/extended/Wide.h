// Private to the extended arithmetic: the 128-bit steps of its integer
// arithmetic. Where a machine word has 64 bits, unsigned __int128 does each
// in an instruction or two. On a 32-bit machine (WebAssembly's) the
// compiler turns its products, its shifts by a variable count and its
// divisions into calls to its own library, a division into a loop of
// single bits, so these make the products from 32-bit pieces, the shifts
// from the two halves and the quotient from a double's estimate.
// KELVARA_NARROW_WORDS=1 takes the 32-bit machine's way on any machine, so
// that it is tested where the x87 can be compared with it.
#pragma once

#include <cstdint>

#ifndef KELVARA_NARROW_WORDS
#define KELVARA_NARROW_WORDS 0
#endif

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

inline constexpr bool kNarrowWords = KELVARA_NARROW_WORDS || sizeof(void*) < 8;

constexpr uint64_t High(u128 x) { return static_cast<uint64_t>(x >> 64); }
constexpr uint64_t Low(u128 x) { return static_cast<uint64_t>(x); }
constexpr u128 Join(uint64_t high, uint64_t low) { return u128{high} << 64 | low; }

// a · b, exactly.
[[gnu::always_inline]] constexpr u128 MulWide(uint64_t a, uint64_t b) {
  if constexpr (!kNarrowWords) {
    return u128{a} * b;
  } else {
    const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    return Join(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), middle << 32 | (p00 & 0xFFFFFFFF));
  }
}

// x · 2^n and floor(x · 2^-n), 0 <= n < 128.
[[gnu::always_inline]] constexpr u128 ShiftLeft(u128 x, int n) {
  if constexpr (!kNarrowWords) {
    return x << n;
  } else {
    if (n >= 64) return Join(Low(x) << (n - 64), 0);
    if (n == 0) return x;
    return Join(High(x) << n | Low(x) >> (64 - n), Low(x) << n);
  }
}

[[gnu::always_inline]] constexpr u128 ShiftRight(u128 x, int n) {
  if constexpr (!kNarrowWords) {
    return x >> n;
  } else {
    if (n >= 64) return High(x) >> (n - 64);
    if (n == 0) return x;
    return Join(High(x) >> n, Low(x) >> n | High(x) << (64 - n));
  }
}

// floor(high · 2^64 / d) for high < d, d's top bit set, which fits in 64
// bits, and the remainder.
[[gnu::always_inline]] inline uint64_t DivideWide(uint64_t high, uint64_t d, uint64_t& remainder) {
  if constexpr (!kNarrowWords) {
    const uint64_t q = static_cast<uint64_t>(Join(high, 0) / d);
    remainder = 0 - q * d;  // the dividend's low half is zero
    return q;
  } else {
    // One reciprocal, rounded, within 2^-52 of 1/d: the quotient's
    // estimate from it lies within 2^13 of the quotient, the remainder's
    // step within a few units (whatever the rounding mode), and the exact
    // remainder settles the rest. Signed conversions only: one instruction
    // each.
    const double inverse = 1.0 / (static_cast<double>(static_cast<int64_t>(d >> 1)) * 2.0);
    const double estimate = static_cast<double>(static_cast<int64_t>(high >> 1)) * 2.0 * inverse * 0x1p64;
    const uint64_t half = estimate * 0.5 < 0x1p63 ? static_cast<uint64_t>(static_cast<int64_t>(estimate * 0.5)) : ~uint64_t{0} >> 1;
    const u128 n = Join(high, 0);
    uint64_t q = half << 1;
    i128 rem = static_cast<i128>(n - MulWide(q, d));  // |rem| < 2^78
    const double step = (static_cast<double>(static_cast<int64_t>(rem >> 32)) * 0x1p32 +
                         static_cast<double>(static_cast<uint32_t>(rem))) * inverse;
    const i128 next = i128{q} + static_cast<int64_t>(step);
    q = next < 0 ? 0 : next > i128{~uint64_t{0}} ? ~uint64_t{0} : static_cast<uint64_t>(next);
    rem = static_cast<i128>(n - MulWide(q, d));
    while (rem < 0) {
      --q;
      rem += d;
    }
    while (rem >= static_cast<i128>(d)) {
      ++q;
      rem -= d;
    }
    remainder = static_cast<uint64_t>(rem);
    return q;
  }
}
