// Where the program's image begins and where its code ends, for tests that
// hold the addresses in failures and reports to the program: GNU ld's
// __executable_start and __etext on ELF systems; on Windows the image's
// __ImageBase and the linker's etext, the end of .text.
#pragma once

#include "Platform.h"

#ifdef _WIN32
extern "C" char etext;
inline const char* TextEnd() { return &etext; }
#else
extern "C" char __etext;
inline const char* TextEnd() { return &__etext; }
#endif

// The origin of the offsets that CodeOffset gives.
inline const char* ImageStart() { return static_cast<const char*>(ImageBase()); }
