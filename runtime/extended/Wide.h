// Private to the extended arithmetic: its 128-bit steps, each with its precondition. A 64-bit machine does each in an
// instruction or two, the division in one (divq) on x86-64 and elsewhere (arm64) in a call to the compiler's 128-bit
// division, a few dozen instructions. A 32-bit machine (WebAssembly's) would call the compiler's library for the
// products, the variable shifts and the divisions (a division a loop of single bits), so there they are made of 32-bit
// pieces and the quotient from a double's estimate. KELVARA_NARROW_WORDS=1 takes that way on any machine, to hold it to
// the x87.
#pragma once

#include <cstdint>

#include "Int128.h"

#ifndef KELVARA_NARROW_WORDS
#define KELVARA_NARROW_WORDS 0
#endif

inline constexpr bool kNarrowWords = KELVARA_NARROW_WORDS || sizeof(void*) < 8;

constexpr uint64_t High(UInt128 x) { return static_cast<uint64_t>(x >> 64); }
constexpr uint64_t Low(UInt128 x) { return static_cast<uint64_t>(x); }
constexpr UInt128 Join(uint64_t high, uint64_t low) { return UInt128{high} << 64 | low; }

// a · b, exactly.
[[gnu::always_inline]] constexpr UInt128 MulWide(uint64_t a, uint64_t b) {
  if constexpr (!kNarrowWords) {
    return UInt128{a} * b;
  } else {
    const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    return Join(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), middle << 32 | (p00 & 0xFFFFFFFF));
  }
}

// x · 2^n mod 2^128; n 0 to 127.
[[gnu::always_inline]] constexpr UInt128 ShiftLeft(UInt128 x, int n) {
  if constexpr (!kNarrowWords) {
    return x << n;
  } else {
    if (n >= 64) return Join(Low(x) << (n - 64), 0);
    if (n == 0) return x;
    return Join(High(x) << n | Low(x) >> (64 - n), Low(x) << n);
  }
}

// floor(x · 2^-n); n 0 to 127.
[[gnu::always_inline]] constexpr UInt128 ShiftRight(UInt128 x, int n) {
  if constexpr (!kNarrowWords) {
    return x >> n;
  } else {
    if (n >= 64) return High(x) >> (n - 64);
    if (n == 0) return x;
    return Join(High(x) >> n, Low(x) >> n | High(x) << (64 - n));
  }
}

// floor(x · 2^-n), bit 0 set when any bit shifted out was (the sticky bit); n 0 to any. By halves, so that a
// caller's zero half folds away.
[[gnu::always_inline]] constexpr UInt128 ShiftRightJam(UInt128 x, int n) {
  const uint64_t hi = High(x), lo = Low(x);
  if (n < 64) {
    if (n == 0) return x;
    return Join(hi >> n, lo >> n | hi << (64 - n) | uint64_t{(lo << (64 - n)) != 0});
  }
  if (n == 64) return hi | uint64_t{lo != 0};
  if (n < 128) return hi >> (n - 64) | uint64_t{(hi << (128 - n) | lo) != 0};
  return x != 0;
}

// floor(high · 2^64 / d) and the remainder; high < d, d's top bit set (the quotient fits 64 bits).
[[gnu::always_inline]] inline uint64_t DivideWide(uint64_t high, uint64_t d, uint64_t& remainder) {
  if constexpr (!kNarrowWords) {
#if defined(__x86_64__)
    uint64_t q;
    asm("divq %[d]" : "=a"(q), "=d"(remainder) : "a"(uint64_t{0}), "d"(high), [d] "rm"(d) : "cc");
    return q;
#else
    const uint64_t q = static_cast<uint64_t>(Join(high, 0) / d);
    remainder = 0 - q * d;  // the dividend's low half is zero
    return q;
#endif
  } else {
    // A reciprocal within 2^-52 of 1/d puts the estimate within 2^13 of the quotient and the remainder's step within a
    // few units (in any rounding mode); the exact remainder settles the rest. Signed conversions only: one instruction
    // each.
    const double inverse = 1.0 / (static_cast<double>(static_cast<int64_t>(d >> 1)) * 2.0);
    const double estimate = static_cast<double>(static_cast<int64_t>(high >> 1)) * 2.0 * inverse * 0x1p64;
    const uint64_t half =
        estimate * 0.5 < 0x1p63 ? static_cast<uint64_t>(static_cast<int64_t>(estimate * 0.5)) : ~uint64_t{0} >> 1;
    const UInt128 n = Join(high, 0);
    uint64_t q = half << 1;
    Int128 rem = static_cast<Int128>(n - MulWide(q, d));  // |rem| < 2^78
    const double step = (static_cast<double>(static_cast<int64_t>(rem >> 32)) * 0x1p32 +
                         static_cast<double>(static_cast<uint32_t>(rem))) * inverse;
    const Int128 next = Int128{q} + static_cast<int64_t>(step);
    q = next < 0 ? 0 : next > Int128{~uint64_t{0}} ? ~uint64_t{0} : static_cast<uint64_t>(next);
    rem = static_cast<Int128>(n - MulWide(q, d));
    while (rem < 0) {
      --q;
      rem += d;
    }
    while (rem >= static_cast<Int128>(d)) {
      ++q;
      rem -= d;
    }
    remainder = static_cast<uint64_t>(rem);
    return q;
  }
}
