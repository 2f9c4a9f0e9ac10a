// Per-call costs of the hot routines: the follower step, a route point on
// an arc and on a straight, an arc's coordinates (fast and through SinCos
// alone), Round, a division and a square root stored as doubles (the
// follower's costliest operations), and the real format.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ArcTesting.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "Fysica.h"
#include "RealFormat.h"

static void BM_FollowStep(benchmark::State& state) {
  FollowMode = static_cast<int32_t>(state.range(0));
  Front = {0, 0.5};
  Body = {0.5, 0};
  Rear = SubVectors(Front, Body);
  const TVector v{0.01, 0.001};
  for (auto _ : state) {
    FollowStep(v);
    benchmark::DoNotOptimize(Rear);
  }
  FollowMode = 0;
}
BENCHMARK(BM_FollowStep)->Arg(0)->Arg(1);

static void BM_RoutePoint(benchmark::State& state) {
  RouteShape = 0;
  Radius = 1;
  BuildRoute();
  // 0.5 lies on the entry straight, 3.5 on the central half circle.
  const double s = state.range(0) == 0 ? 0.5 : 3.5;
  for (auto _ : state) benchmark::DoNotOptimize(RoutePoint(s));
}
BENCHMARK(BM_RoutePoint)->Arg(0)->Arg(1)->ArgNames({"arc"});

// The angles of the half circle of a picture, 0.01 apart, in turn.
static std::vector<double> Angles() {
  std::vector<double> a;
  for (double t = 0.005; t < M_PI; t += 0.01) a.push_back(t);
  return a;
}

template <ArcCoords (*F)(double, double, Extended, Extended)>
static void BM_Arc(benchmark::State& state) {
  const std::vector<double> angles = Angles();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(angles[i], 1.0, 3.0, 1.0));
    if (++i == angles.size()) i = 0;
  }
}
BENCHMARK(BM_Arc<ArcCoordinates>)->Name("BM_ArcCoordinates");
BENCHMARK(BM_Arc<SinCosArcCoordinates>)->Name("BM_SinCosArcCoordinates");

// A value made just before it is rounded, as the viewport does; a value
// carried from one round to the next would time the carrying instead.
static void BM_Round(benchmark::State& state) {
  double x = 0.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Round(Extended(x) * 3.0));
    x += 1.0;
  }
}
BENCHMARK(BM_Round);

static void BM_DivideStored(benchmark::State& state) {
  double x = 0.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Dbl(Extended(x) / 3.0));
    x += 1.0;
  }
}
BENCHMARK(BM_DivideStored);

static void BM_SqrtStored(benchmark::State& state) {
  double x = 0.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Dbl(Sqrt(Extended(x) * x + 1.0)));
    x += 1.0;
  }
}
BENCHMARK(BM_SqrtStored);

#if !KELVARA_SOFT_EXTENDED
static void BM_llrintl(benchmark::State& state) {
  double x = 0.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(llrintl(static_cast<long double>(x) * 3.0L));
    x += 1.0;
  }
}
BENCHMARK(BM_llrintl);
#endif

// trailstep formats two numbers a step. Goal: at most a quarter of
// BM_FollowStep/0's time in the same run, in every configuration.
static void BM_FormatReal(benchmark::State& state) {
  char out[kRealWidth];
  double x = 1;
  for (auto _ : state) {
    x += 0.1;
    FormatReal(x, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatReal);

int main(int argc, char** argv) {
  ResetFloatEnv();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
