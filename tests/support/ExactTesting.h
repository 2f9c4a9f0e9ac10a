// The correctly rounded sine and cosine behind the native SinCos, for the
// tests and tools that hold each of its precisions and its constants to
// MPFR, in every configuration.
#pragma once

#include "ExactTrig.h"

const char* PathName(ExactPath path);
