// What the real format's tests share: FormatReal into a guarded buffer, a
// double's bits for messages, and FormatReal held byte for byte to the
// first formatter (RealFormatReference.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "RealFormat.h"
#include "RealFormatReference.h"

// A formatter into a guarded buffer: all 23 columns must be written and not
// one byte beyond them.
inline std::string Guarded(void (*format)(double, char*), double v) {
  char buf[kRealWidth + 8];
  std::fill(std::begin(buf), std::end(buf), '#');
  format(v, buf);
  for (size_t i = kRealWidth; i < sizeof buf; ++i)
    if (buf[i] != '#') return "<wrote past the last column>";
  std::string s(buf, kRealWidth);
  if (s.find('#') != std::string::npos) return "<left a column unwritten: " + s + ">";
  return s;
}

inline std::string Formatted(double v) { return Guarded(FormatReal, v); }

inline std::string Hex(double v) {
  static const char* kDigits = "0123456789abcdef";
  uint64_t b = std::bit_cast<uint64_t>(v);
  std::string s = "0x";
  for (int i = 60; i >= 0; i -= 4) s += kDigits[(b >> i) & 15];
  return s;
}

// Counts the values FormatReal writes otherwise than the first formatter
// and lists the first few in full.
struct ReferenceComparison {
  void Check(double v) {
    char got[kRealWidth], want[kRealWidth];
    FormatReal(v, got);
    ReferenceFormatReal(v, want);
    ++count_;
    if (std::equal(got, got + kRealWidth, want)) return;
    if (++bad_ <= 12)
      ADD_FAILURE() << "FormatReal(" << Hex(v) << ")\n  reference \"" << std::string(want, kRealWidth)
                    << "\"\n     actual \"" << std::string(got, kRealWidth) << "\"";
  }
  void ExpectNoneDiffered(size_t atLeast) const {
    EXPECT_GE(count_, atLeast) << "the case generator came up short";
    EXPECT_EQ(bad_, 0u) << "of " << count_ << " values";
  }

  size_t count_ = 0, bad_ = 0;
};
