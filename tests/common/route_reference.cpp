// The correctly rounded route points (MPFR) that route_points must print,
// for the route_points tests (route_points.cmake):
//
//   route_reference lengths SHAPE RADIUS FILE
//     writes arc lengths, one a line in hex: the plots' running sums, the
//     joins and their neighbours, both ends and beyond, a NaN and random
//     ones along the whole route;
//   route_reference check SHAPE RADIUS LENGTHS POINTS
//     holds route_points's output for LENGTHS against the reference, to the
//     bit; reports the first mismatches and fails on any.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MpfrReference.h"

namespace {

std::vector<double> Lengths(int32_t shape, double radius) {
  std::vector<double> out = PlotArcLengths(shape, radius);
  const double end = radius * (shape == 1 ? 7 + 2 * M_PI : 3 + 2 * M_PI);
  // The joins, where a point's formula changes, and their neighbours: the
  // table's entries lie within an ulp or two of these.
  for (double j : {0.0, radius, 3 * radius, radius * (1 + M_PI / 2), radius * (1 + 3 * M_PI / 2),
                   radius * (1 + 2 * M_PI), radius * (3 + 2 * M_PI), radius * (7 + 2 * M_PI)}) {
    double d = j;
    for (int i = 0; i < 4; ++i) d = std::nextafter(d, -INFINITY);
    for (int i = 0; i < 9; ++i, d = std::nextafter(d, INFINITY)) out.push_back(d);
  }
  out.insert(out.end(), {-0.0, -1.0, -1e300, 2 * end, 1e300, NAN});
  std::mt19937_64 rng(0x70757465u + static_cast<unsigned>(shape) * 31 + static_cast<unsigned>(radius * 8));
  for (int i = 0; i < 20000; ++i) out.push_back(-1 + (end + 2) * static_cast<double>(rng() >> 11) * 0x1p-53);
  return out;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int Usage() {
  std::fputs("usage: route_reference lengths SHAPE RADIUS FILE | check SHAPE RADIUS LENGTHS POINTS\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string mode = argv[1];
  const int32_t shape = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
  const double radius = std::strtod(argv[3], nullptr);
  if (mode == "lengths" && argc == 5) {
    FILE* f = std::fopen(argv[4], "w");
    if (f == nullptr) return 1;
    for (double s : Lengths(shape, radius)) std::fprintf(f, "%a\n", s);
    return std::fclose(f) == 0 ? 0 : 1;
  }
  if (mode != "check" || argc != 6) return Usage();
  FILE* lengths = std::fopen(argv[4], "r");
  FILE* points = std::fopen(argv[5], "r");
  if (lengths == nullptr || points == nullptr) {
    std::fprintf(stderr, "route_reference: cannot open %s or %s\n", argv[4], argv[5]);
    return 1;
  }
  char in[256], out[256];
  long line = 0, faults = 0, arcs = 0;
  while (std::fgets(in, sizeof in, lengths) != nullptr) {
    ++line;
    const double s = std::strtod(in, nullptr);
    if (std::fgets(out, sizeof out, points) == nullptr) {
      std::fprintf(stderr, "route_reference: the points end at line %ld\n", line);
      return 1;
    }
    out[std::strcspn(out, "\r\n")] = '\0';
    std::string want;
    bool same;
    if (std::isnan(s)) {  // RoutePoint fails on a NaN
      want = "EInvalidOp";
      same = want == out;
    } else {
      const Point p = ReferenceRoutePoint(shape, radius, s);
      char buf[96];
      std::snprintf(buf, sizeof buf, "%a %a", p.x, p.y);
      want = buf;
      char* end;
      const double x = std::strtod(out, &end);
      const double y = std::strtod(end, &end);
      same = *end == '\0' && SameBits(x, p.x) && SameBits(y, p.y);
      arcs += p.y != radius / 2;
    }
    if (!same && ++faults <= 10)
      std::fprintf(stderr, "line %ld, s %a: route_points %s, reference %s\n", line, s, out, want.c_str());
  }
  if (std::fgets(out, sizeof out, points) != nullptr) {
    std::fprintf(stderr, "route_reference: more points than lengths\n");
    return 1;
  }
  std::printf("shape %d radius %g: %ld points (%ld off the straights), %ld differing\n", shape, radius, line, arcs,
              faults);
  return faults == 0 && arcs > 0 ? 0 : 1;
}
