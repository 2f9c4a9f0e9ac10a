// One operation of the extended arithmetic and all that comes of it (its result stored, rounded and compared), or
// the same for the operands themselves, as a record of fixed layout for its kind: how the x87's results travel to
// a machine without it (the web build, under node), which does the same and compares.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "Extended.h"
#include "ExtendedOperands.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"

namespace records {

// The operations; kOperands: no operation, every function over the operands themselves; the stored operations on
// two doubles (StoredSum and its kin), which compare their operands by Greater too.
enum Op : uint8_t {
  kAdd, kSub, kMul, kDiv, kSqrt, kNeg, kOperands, kStoredSum, kStoredDifference, kStoredProduct, kStoredQuotient, kOps
};
inline constexpr const char* kOpNames[kOps] = {"+",        "-",         "*",          "/",         "sqrt",      "neg",
                                               "operands", "stored +",  "stored -",   "stored *",  "stored /"};
constexpr bool IsStored(uint8_t op) { return op >= kStoredSum && op < kOps; }
// The operation a stored one stores.
constexpr uint8_t Unstored(uint8_t op) { return static_cast<uint8_t>(op - kStoredSum + kAdd); }

// The operation in either arithmetic: the run-time's Extended, or the x87's own long double beside it.
template <class T>
T Apply(uint8_t op, T a, T b) {
  switch (op) {
    case kAdd: return a + b;
    case kSub: return a - b;
    case kMul: return a * b;
    case kDiv: return a / b;
    case kNeg: return -a;
    default:
      if constexpr (std::is_same_v<T, Extended>) return Sqrt(a);
      else return sqrtl(a);
  }
}

// The stored operations themselves.
inline double ApplyStored(uint8_t op, double a, double b) {
  switch (op) {
    case kStoredSum: return StoredSum(a, b);
    case kStoredDifference: return StoredDifference(a, b);
    case kStoredProduct: return StoredProduct(a, b);
    default: return StoredQuotient(a, b);
  }
}

// What comes of one value: stored as a double (with the store's flags) and rounded to an integer.
struct Conversions {
  uint64_t stored = 0;
  uint8_t storedFlags = 0;
  uint8_t inRange = 0;  // Round's: whether the value has a nearest integer in range
  int64_t rounded = 0;  // 0 unless in range
  bool operator==(const Conversions&) const = default;
};

// Greater's outcome: it raises for an unordered pair.
enum Order : uint8_t { kNotGreater, kGreater, kUnordered };

struct Record {
  uint8_t op = 0;
  ExtendedBits a{}, b{};
  uint64_t x = 0, y = 0;  // a stored operation's operands, a double's bits; its result is ofResult.stored
  ExtendedBits result{};
  uint8_t flags = 0;  // the operation's
  Conversions ofResult;
  uint8_t resultOrder = 0;  // Greater(result, a)
  Conversions ofA, ofB;     // kOperands
  uint8_t order = 0;        // kOperands: Greater(a, b); a stored operation: Greater(x, y)
  bool operator==(const Record&) const = default;
};

// The values pass through memory after the flags are cleared, so that nothing is done before (the compiler knows
// nothing of flags).
template <class T>
[[gnu::noinline]] T Through(T x) {
  asm volatile("" : "+m"(x) : : "memory");
  return x;
}

inline Conversions Convert(Extended v) {
  Conversions c;
  ResetFloatEnv();
  volatile double d = ToDouble(Through(v));
  c.storedFlags = static_cast<uint8_t>(RaisedFloatFlags());
  const double stored = d;
  __builtin_memcpy(&c.stored, &stored, sizeof stored);
  ResetFloatEnv();
  bool infinite = false;
  c.inRange = RoundTo(Through(v), c.rounded, infinite);
  if (!c.inRange) c.rounded = 0;
  ResetFloatEnv();
  return c;
}

template <class T>
uint8_t OrderOf(T a, T b) {
  ResetFloatEnv();
  try {
    return Greater(Through(a), Through(b)) ? kGreater : kNotGreater;
  } catch (const EInvalidOp&) {
    return kUnordered;
  }
}

// A stored operation from clean flags, and the comparison of its operands.
inline Record EvaluateStored(uint8_t op, double x, double y) {
  Record r;
  r.op = op;
  r.x = __builtin_bit_cast(uint64_t, x);
  r.y = __builtin_bit_cast(uint64_t, y);
  ResetFloatEnv();
  volatile double d = ApplyStored(op, Through(x), Through(y));
  r.flags = static_cast<uint8_t>(RaisedFloatFlags());
  r.ofResult.stored = __builtin_bit_cast(uint64_t, static_cast<double>(d));
  r.order = OrderOf(x, y);
  ResetFloatEnv();
  return r;
}

// The operation from clean flags and what comes of its result, or for kOperands what comes of the operands.
inline Record Evaluate(uint8_t op, Extended a, Extended b) {
  Record r;
  r.op = op;
  r.a = BitsOf(a);
  r.b = BitsOf(b);
  if (op == kOperands) {
    r.ofA = Convert(a);
    r.ofB = Convert(b);
    r.order = OrderOf(a, b);
    return r;
  }
  ResetFloatEnv();
  a = Through(a);
  b = Through(b);
  Extended v = Through(Apply(op, a, b));
  r.flags = static_cast<uint8_t>(RaisedFloatFlags());
  r.result = BitsOf(v);
  r.ofResult = Convert(v);
  r.resultOrder = OrderOf(v, a);
  return r;
}

// The same operation on the same operands, done here.
inline Record Again(const Record& r) {
  if (IsStored(r.op)) return EvaluateStored(r.op, __builtin_bit_cast(double, r.x), __builtin_bit_cast(double, r.y));
  return Evaluate(r.op, FromBits(r.a), FromBits(r.b));
}

// The n-th record of a generator's run: the kinds in turn, the operands picked for each.
inline Record Next(operands::Operands& gen, long n) {
  const uint8_t op = static_cast<uint8_t>(n % kOps);
  if (IsStored(op)) {
    double x, y;
    operands::PickDoubles(gen, n, x, y);
    return EvaluateStored(op, x, y);
  }
  Extended a, b;
  operands::PickOperands(gen, n, op == kSqrt, a, b);
  return Evaluate(op, a, b);
}

inline std::string Describe(const Record& r) {
  auto bits = [](ExtendedBits x) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04x:%016llx", x.signExponent, static_cast<unsigned long long>(x.significand));
    return std::string(buf);
  };
  auto conversions = [](const char* what, const Conversions& c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, ", %s stored %016llx flags %u, round %u %lld", what,
                  static_cast<unsigned long long>(c.stored), c.storedFlags, c.inRange,
                  static_cast<long long>(c.rounded));
    return std::string(buf);
  };
  const char* name = r.op < kOps ? kOpNames[r.op] : "?";
  if (IsStored(r.op)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%016llx %s %016llx -> %016llx flags %u, x > y %u",
                  static_cast<unsigned long long>(r.x), name, static_cast<unsigned long long>(r.y),
                  static_cast<unsigned long long>(r.ofResult.stored), r.flags, r.order);
    return buf;
  }
  std::string s = bits(r.a) + " " + name + " " + bits(r.b);
  if (r.op == kOperands)
    return s + conversions("a", r.ofA) + conversions("b", r.ofB) + ", a > b " + std::to_string(r.order);
  return s + " -> " + bits(r.result) + " flags " + std::to_string(r.flags) + conversions("result", r.ofResult) +
         ", result > a " + std::to_string(r.resultOrder);
}

// Little-endian, field by field: 51 bytes an operation's record, 58 the operands', 27 a stored operation's.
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
template <class T>
bool Get(T& out, int bytes, FILE* f) {
  uint64_t v;
  if (!GetBits(v, bytes, f)) return false;
  out = static_cast<T>(v);
  return true;
}

inline void Put(const ExtendedBits& x, FILE* f) {
  PutBits(x.significand, 8, f);
  PutBits(x.signExponent, 2, f);
}
inline bool Get(ExtendedBits& x, FILE* f) { return Get(x.significand, 8, f) && Get(x.signExponent, 2, f); }

inline void Put(const Conversions& c, FILE* f) {
  PutBits(c.stored, 8, f);
  PutBits(c.storedFlags, 1, f);
  PutBits(c.inRange, 1, f);
  PutBits(static_cast<uint64_t>(c.rounded), 8, f);
}
inline bool Get(Conversions& c, FILE* f) {
  return Get(c.stored, 8, f) && Get(c.storedFlags, 1, f) && Get(c.inRange, 1, f) && Get(c.rounded, 8, f);
}

inline void Write(const Record& r, FILE* f) {
  PutBits(r.op, 1, f);
  if (IsStored(r.op)) {
    PutBits(r.x, 8, f);
    PutBits(r.y, 8, f);
    PutBits(r.ofResult.stored, 8, f);
    PutBits(r.flags, 1, f);
    PutBits(r.order, 1, f);
    return;
  }
  Put(r.a, f);
  Put(r.b, f);
  if (r.op == kOperands) {
    Put(r.ofA, f);
    Put(r.ofB, f);
    PutBits(r.order, 1, f);
    return;
  }
  Put(r.result, f);
  PutBits(r.flags, 1, f);
  Put(r.ofResult, f);
  PutBits(r.resultOrder, 1, f);
}

// A file of records: the magic "KXRECORD", the record count in 8 bytes, then the records and nothing after.
inline constexpr char kMagic[] = "KXRECORD";
inline void WriteHeader(uint64_t count, FILE* f) {
  std::fwrite(kMagic, 1, 8, f);
  PutBits(count, 8, f);
}
inline bool ReadHeader(uint64_t& count, FILE* f) {
  char magic[8];
  return std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, kMagic, 8) == 0 && GetBits(count, 8, f);
}

inline bool Read(Record& r, FILE* f) {
  r = Record{};
  if (!Get(r.op, 1, f) || r.op >= kOps) return false;
  if (IsStored(r.op))
    return Get(r.x, 8, f) && Get(r.y, 8, f) && Get(r.ofResult.stored, 8, f) && Get(r.flags, 1, f) && Get(r.order, 1, f);
  if (!Get(r.a, f) || !Get(r.b, f)) return false;
  if (r.op == kOperands) return Get(r.ofA, f) && Get(r.ofB, f) && Get(r.order, 1, f);
  return Get(r.result, f) && Get(r.flags, 1, f) && Get(r.ofResult, f) && Get(r.resultOrder, 1, f);
}

}  // namespace records
