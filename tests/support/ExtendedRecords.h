// One operation of the extended arithmetic and all that comes of it, as a
// record of fixed layout: how the x87's results travel to a machine without
// it (the web build, under node), which does the same and compares.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <type_traits>

#include "Extended.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"

namespace records {

enum Op : uint8_t { kAdd, kSub, kMul, kDiv, kSqrt, kOps };

// The operation in either arithmetic: the run-time's Extended, or the x87's own long double beside it.
template <class T>
T Apply(uint8_t op, T a, T b) {
  switch (op) {
    case kAdd: return a + b;
    case kSub: return a - b;
    case kMul: return a * b;
    case kDiv: return a / b;
    default:
      if constexpr (std::is_same_v<T, Extended>) return Sqrt(a);
      else return sqrtl(a);
  }
}

struct Record {
  uint8_t op = 0;
  ExtendedBits a{}, b{}, result{};
  uint8_t flags = 0;        // the operation's
  uint64_t stored = 0;      // the result rounded to double, its bits
  uint8_t storedFlags = 0;  // the rounding's
  uint8_t inRange = 0;      // Round's: whether the result has a nearest integer in range
  int64_t rounded = 0;
  bool operator==(const Record&) const = default;
};

// The values pass through memory here after the flags are cleared, so
// that no operation is done before (the compiler knows nothing of flags).
[[gnu::noinline]] inline Extended Through(Extended x) {
  asm volatile("" : "+m"(x) : : "memory");
  return x;
}

// The operation, from clean flags, then its result stored and rounded.
inline Record Evaluate(uint8_t op, Extended a, Extended b) {
  Record r;
  r.op = op;
  r.a = BitsOf(a);
  r.b = BitsOf(b);
  ResetFloatEnv();
  a = Through(a);
  b = Through(b);
  Extended v = Through(Apply(op, a, b));
  r.flags = static_cast<uint8_t>(RaisedFloatFlags());
  r.result = BitsOf(v);
  ResetFloatEnv();
  volatile double d = ToDouble(Through(v));
  r.storedFlags = static_cast<uint8_t>(RaisedFloatFlags());
  const double stored = d;
  __builtin_memcpy(&r.stored, &stored, sizeof stored);
  ResetFloatEnv();
  bool infinite = false;
  r.inRange = RoundTo(v, r.rounded, infinite);
  if (!r.inRange) r.rounded = 0;
  ResetFloatEnv();
  return r;
}

// Little-endian, field by field: 50 bytes a record.
inline void PutBits(uint64_t v, int bytes, FILE* f) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>(v >> (8 * i) & 0xFF), f);
}
inline bool GetBits(uint64_t& v, int bytes, FILE* f) {
  v = 0;
  for (int i = 0; i < bytes; ++i) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    v |= uint64_t(static_cast<unsigned>(c)) << (8 * i);
  }
  return true;
}

inline void Write(const Record& r, FILE* f) {
  PutBits(r.op, 1, f);
  for (const ExtendedBits& x : {r.a, r.b, r.result}) {
    PutBits(x.significand, 8, f);
    PutBits(x.signExponent, 2, f);
  }
  PutBits(r.flags, 1, f);
  PutBits(r.stored, 8, f);
  PutBits(r.storedFlags, 1, f);
  PutBits(r.inRange, 1, f);
  PutBits(static_cast<uint64_t>(r.rounded), 8, f);
}

inline bool Read(Record& r, FILE* f) {
  uint64_t v;
  if (!GetBits(v, 1, f)) return false;
  r.op = static_cast<uint8_t>(v);
  for (ExtendedBits* x : {&r.a, &r.b, &r.result}) {
    if (!GetBits(x->significand, 8, f) || !GetBits(v, 2, f)) return false;
    x->signExponent = static_cast<uint16_t>(v);
  }
  if (!GetBits(v, 1, f)) return false;
  r.flags = static_cast<uint8_t>(v);
  if (!GetBits(r.stored, 8, f) || !GetBits(v, 1, f)) return false;
  r.storedFlags = static_cast<uint8_t>(v);
  if (!GetBits(v, 1, f)) return false;
  r.inRange = static_cast<uint8_t>(v);
  if (!GetBits(v, 8, f)) return false;
  r.rounded = static_cast<int64_t>(v);
  return true;
}

}  // namespace records
