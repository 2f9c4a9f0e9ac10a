// Private to the extended arithmetic: its 128-bit steps, each with its precondition. A 64-bit machine does each in an
// instruction or two, the division in one (divq) on x86-64 and elsewhere (arm64) in a call to the compiler's 128-bit
// division, a few dozen instructions. A 32-bit machine (WebAssembly's, whose integers are 64 bits wide) would call the
// compiler's library for the products, the variable shifts and the divisions (a division a loop of single bits), so
// there they are made of 32-bit pieces, the quotient of two digits from the machine's 64-bit division.
// KELVARA_NARROW_WORDS=1 takes that way on any machine, to hold it to the x87.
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
    // Two 32-bit quotient digits, each from a 64-by-32-bit machine division by d's top half and corrected by at most
    // two (Knuth's algorithm D, with the dividend's low half zero): d's top bit set keeps each estimate within two of
    // its digit, and an estimate below 2^32 keeps the test's product within 64 bits (the or tests it first). Each
    // remainder is below d, so it is exact modulo 2^64.
    constexpr uint64_t kDigit = uint64_t{1} << 32;
    const uint64_t d1 = d >> 32, d0 = d & 0xFFFFFFFF;
    uint64_t q1 = high / d1, rest = high - q1 * d1;
    while (q1 >= kDigit || q1 * d0 > rest << 32) {
      --q1;
      rest += d1;
      if (rest >= kDigit) break;
    }
    const uint64_t middle = (high << 32) - q1 * d;  // high · 2^32 - q1 · d
    uint64_t q0 = middle / d1;
    rest = middle - q0 * d1;
    while (q0 >= kDigit || q0 * d0 > rest << 32) {
      --q0;
      rest += d1;
      if (rest >= kDigit) break;
    }
    remainder = (middle << 32) - q0 * d;
    return q1 << 32 | q0;
  }
}
