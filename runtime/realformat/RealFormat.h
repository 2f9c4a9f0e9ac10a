// The real-number text form, always 23 columns: a sign column ("-" when the sign bit is set, else a space), one
// digit, ".", 14 digits, "E", the exponent's sign and four digits. The magnitude is rounded to 18 significant digits
// (to nearest, ties to even), those to 15 half up; the carry may raise the exponent. Zero prints as
// 0.00000000000000E+0000; NaN, +Inf and -Inf print right-aligned.
#pragma once

inline constexpr int kRealWidth = 23;

// Writes exactly kRealWidth characters (no terminator) to out.
void FormatReal(double v, char* out);
