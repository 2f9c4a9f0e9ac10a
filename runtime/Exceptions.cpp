#include "Exceptions.h"

extern "C" char __executable_start;  // the executable's load address (GNU ld)

uintptr_t CodeOffset(const void* address) {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(&__executable_start);
}
