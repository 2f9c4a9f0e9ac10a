#include "Wiskunde.h"

#include "RealFormat.h"
#include "TextIO.h"

// Out of line, so that the check it ends with has one place in the program.
[[gnu::noinline]] void WriteVector(TVector a) {
  char line[2 * kRealWidth + 3];
  line[0] = '(';
  FormatReal(a.x, line + 1);
  line[1 + kRealWidth] = ',';
  FormatReal(a.y, line + 2 + kRealWidth);
  line[2 + 2 * kRealWidth] = ')';
  WriteChars(Output, line, sizeof line);
  WriteLn(Output);
  IOCheck();
}
