// Shows anyone the route's points, to the bit, for comparing builds and
// machines:
//
//   build/bench/route_points SHAPE RADIUS < arc-lengths > points
//
// SHAPE is the layout (0: half turn, 1: full turn; any other leaves the
// route unbuilt, as BuildRoute does), RADIUS any number strtod reads. Each
// line of standard input holds one arc length in any form strtod reads (C99
// hex, %a, keeps every bit); each line of output the point there as two hex
// doubles, "x y", or the name of the failure RoutePoint raised instead (a
// NaN arc length: EInvalidOp). Nothing but the route's public face is used,
// after the start-up every program of ours makes (ResetFloatEnv).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Exceptions.h"
#include "FloatEnv.h"
#include "Fysica.h"

namespace {

bool ParseNumber(const char* text, double& out) {
  char* end;
  errno = 0;
  out = std::strtod(text, &end);
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  return end != text && *end == '\0';
}

// d as glibc's printf("%a") writes it ("0x1.8p+1", "0x0.0000000000001p-1022",
// "-0x0p+0"), whatever the C library: the same text for the same bits on
// every machine.
std::string Hex(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  std::string out = b >> 63 ? "-" : "";
  const unsigned biased = static_cast<unsigned>(b >> 52 & 0x7FF);
  uint64_t fraction = b & ((uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) return out + (fraction != 0 ? "nan" : "inf");
  int exponent = biased == 0 ? (fraction == 0 ? 0 : -1022) : static_cast<int>(biased) - 1023;
  out += biased == 0 ? "0x0" : "0x1";
  if (fraction != 0) {
    out += '.';
    while (fraction != 0) {
      out += "0123456789abcdef"[fraction >> 48 & 0xF];
      fraction = fraction << 4 & ((uint64_t{1} << 52) - 1);
    }
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "p%+d", exponent);
  return out + tail;
}

int Usage() {
  std::fputs("usage: route_points SHAPE RADIUS < arc lengths, one a line > points, \"x y\" in hex\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  char* end;
  const long shape = std::strtol(argv[1], &end, 10);
  double radius;
  if (*argv[1] == '\0' || *end != '\0' || !ParseNumber(argv[2], radius)) return Usage();
  // The environment every program of ours starts from.
  ResetFloatEnv();
  RouteShape = static_cast<int32_t>(shape);
  Radius = radius;
  try {
    BuildRoute();
  } catch (const Exception& e) {
    std::fprintf(stderr, "route_points: the route fails to build: %s\n", e.ClassName());
    return 1;
  }
  char line[256];
  long number = 0;
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    ++number;
    double s;
    if (!ParseNumber(line, s)) {
      std::fprintf(stderr, "route_points: line %ld is not a number: %s", number, line);
      return 2;
    }
    try {
      TVector p = RoutePoint(s);
      std::printf("%s %s\n", Hex(p.x).c_str(), Hex(p.y).c_str());
    } catch (const Exception& e) {
      std::printf("%s\n", e.ClassName());  // the flags are clean again for the next
    }
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
