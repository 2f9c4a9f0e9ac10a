// What tests see of a console text stream beyond its public face.
#pragma once

#include "TextIO.h"

// True once the input has met its end (the next byte is a 26).
inline bool AtEof(const TextRec& t) {
  return t.mode == TextRec::Mode::Input && t.Pos < t.End && t.Buffer[t.Pos] == kEofChar;
}
