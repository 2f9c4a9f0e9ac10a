/*
 * Gives each ExactPath a short printable label, and "?" for a value that matches no case.
 */
#include "ExactTesting.h"

const char* PathName(ExactPath path) {
  switch (path) {
    case ExactPath::Tiny: return "tiny";
    case ExactPath::Fixed128: return "128 bits";
    case ExactPath::Fixed256: return "256 bits";
    case ExactPath::Fixed512: return "512 bits";
    case ExactPath::Unsettled: return "unsettled";
  }
  return "?";
}
