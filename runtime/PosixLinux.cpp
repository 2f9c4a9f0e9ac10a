// The POSIX part's system on Linux (and any system with GNU ld's symbols):
// errno is already in Linux's numbering.
#include "Platform.h"
#include "PosixSystem.h"

extern "C" char __executable_start;  // the executable's load address (GNU ld)

int ReportedError(int error) { return error; }

const void* ImageBase() { return &__executable_start; }
