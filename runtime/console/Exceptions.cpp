/*
 * Turns code addresses into offsets from the platform's image base.
 */
#include "Exceptions.h"

#include "Platform.h"

uintptr_t CodeOffset(const void* address) {
  // With a null base, subtracting would return the raw address.
  if (!ImageBase()) return 0;
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(ImageBase());
}
