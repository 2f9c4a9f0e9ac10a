// The first real formatter, for the tests only: the same 23 columns as
// FormatReal (RealFormat.h) by a slower road, to compare byte for byte.
#pragma once

// Writes exactly kRealWidth characters (no terminator) to out.
void ReferenceFormatReal(double v, char* out);
