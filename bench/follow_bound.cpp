// FollowStep against the x87's latency bound, on this core, in one run.
// Goal: each rule's step at most 1.25 times its bound.
//
//   follow_bound        (pin it: taskset -c CORE build/bench/follow_bound)
//
// The bound is the longest dependency chain from one step's Body to the
// next one's, each link at its instruction's latency measured here as a
// chain of that instruction alone (the fastest of 15 runs):
//   add    fadd st(1), st
//   mul    fmul st(1), st
//   div    fdivr st(1), st    (x := c / x, so the operands stay ordinary)
//   sqrt   fsqrt, then fadd   (x := sqrt x + c), less one add
//   store  fstpl m, fldl m    (every value stored as a double is reloaded
//                              from memory: the x87 rounds to double only
//                              by storing)
// The chain holds every stored value of the step in the order FollowStep
// computes it (the table below); the new Body's store is the one the next
// step reads, so the state costs no link of its own. The step itself is
// timed as BM_FollowStep times it: each call starts from the state the last
// one left (the fastest of 15 runs too). Nothing but latency is counted (not
// the divider's occupancy by the two divisions of a vector, say), so the
// bound is a floor, not a model. Last, what reading an extended store back
// by a wider load costs, which the store cannot serve.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "FloatEnv.h"
#include "Fysica.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fastest of 15 runs of run(n), per unit of work: on a shared machine
// another process on the same core only ever lengthens a run.
template <class F>
double Fastest(F run, int n, double units) {
  std::vector<double> t;
  for (int r = 0; r < 15; ++r) {
    const auto a = Clock::now();
    run(n);
    const auto b = Clock::now();
    t.push_back(std::chrono::duration<double, std::nano>(b - a).count() / (n * units));
  }
  return *std::min_element(t.begin(), t.end());
}

#define KELVARA_TEN(x) x x x x x x x x x x

constexpr int kChain = 200000;  // iterations of ten links each

// A link's latency in a chain of LINK on x (the top of the stack), c beside
// it; x starts at 1.3.
#define KELVARA_CHAIN(LINK, C)                                                                         \
  Fastest(                                                                                             \
      [](int n) {                                                                                     \
        long double x = 1.3L;                                                                         \
        const long double c = C;                                                                      \
        for (int i = 0; i < n; ++i) asm volatile(KELVARA_TEN(LINK) : "+t"(x) : "u"(c));               \
      },                                                                                              \
      kChain, 10)

double StoreLatency() {
  return Fastest(
      [](int n) {
        long double x = 1.3L;
        double m;
        for (int i = 0; i < n; ++i) asm volatile(KELVARA_TEN("fstpl %1\n\tfldl %1\n\t") : "+t"(x), "=m"(m));
      },
      kChain, 10);
}

// An extended value's store and reload, the 10 bytes both ways; and the
// store read back by a 16-byte load, which the 10-byte store cannot serve
// (the value then goes back by a 16-byte store and a 10-byte load, which
// are served): what is left of the second beyond the first is the failed
// forward.
double ExtendedStoreLatency() {
  return Fastest(
      [](int n) {
        long double x = 1.3L;
        long double m[2];
        for (int i = 0; i < n; ++i)
          asm volatile(KELVARA_TEN("fstpt %1\n\tfldt %1\n\tfstpt %2\n\tfldt %2\n\t")
                       : "+t"(x), "=m"(m[0]), "=m"(m[1]));
      },
      kChain, 10);
}

double WideReloadLatency() {
  return Fastest(
      [](int n) {
        long double x = 1.3L;
        alignas(16) long double m[2];
        for (int i = 0; i < n; ++i)
          asm volatile(KELVARA_TEN("fstpt %1\n\tmovdqa %1, %%xmm7\n\tmovdqa %%xmm7, %2\n\tfldt %2\n\t")
                       : "+t"(x), "=m"(m[0]), "=m"(m[1])
                       :
                       : "xmm7");
      },
      kChain, 10);
}

enum Op { kState, kAdd, kMul, kDiv, kSqrt };

// One stored value of a step: its operation on the values it reads.
struct Value {
  const char* name;
  Op op;
  std::vector<int> reads;  // indices of earlier values
  int squares = 0;         // a length: two squares and their sum before the root
};

// The values of one step in FollowStep's order, from the state it reads
// (the v it adds is ready from the start).
std::vector<Value> Step(int rule) {
  if (rule == 0)
    return {
        {"Body", kState, {}},        // 0
        {"Rear", kState, {}},        // 1
        {"Front", kState, {}},       // 2
        {"T", kAdd, {0}},            // 3: Body + v
        {"L", kSqrt, {0}, 1},        // 4: |Body|
        {"|T|", kSqrt, {3}, 1},      // 5
        {"U", kDiv, {3, 5}},         // 6: T / |T|
        {"P", kMul, {6, 4}},         // 7: U L
        {"D", kAdd, {3, 7}},         // 8: T - P
        {"Rear'", kAdd, {1, 8}},     // 9
        {"Front'", kAdd, {2}},       // 10
        {"F-R", kAdd, {10, 9}},      // 11
        {"|F-R|", kSqrt, {11}, 1},   // 12
        {"unit", kDiv, {11, 12}},    // 13
        {"Body'", kMul, {13, 4}},    // 14
    };
  return {
      {"Body", kState, {}},       // 0
      {"Rear", kState, {}},       // 1
      {"Front", kState, {}},      // 2
      {"T", kAdd, {0}},           // 3: Body + v
      {"M", kSqrt, {3}, 1},       // 4: |T|
      {"L", kSqrt, {0}, 1},       // 5: |Body|
      {"U", kDiv, {0, 5}},        // 6: Body / L
      {"P", kMul, {6, 4}},        // 7: U M
      {"D", kAdd, {7, 0}},        // 8: P - Body
      {"Rear'", kAdd, {1, 8}},    // 9
      {"Front'", kAdd, {2}},      // 10
      {"F-R", kAdd, {10, 9}},     // 11
      {"|F-R|", kSqrt, {11}, 1},  // 12
      {"unit", kDiv, {11, 12}},   // 13
      {"Body'", kMul, {13, 5}},   // 14
  };
}

struct Latencies {
  double add, mul, div, sqrt, store;
};

// The latest a value is stored, from the state's load; and the links on
// the way, as counts of each operation (add, mul, div, sqrt, store).
struct Path {
  double ns = 0;
  int count[5] = {};
  std::string via;  // the stored values on the way
};

Path Bound(const std::vector<Value>& step, const Latencies& l) {
  std::vector<Path> done;
  for (const Value& v : step) {
    Path p;
    for (int r : v.reads)
      if (done[r].ns > p.ns) p = done[r];
    // The state is ready at the start: the last step's store of it is that
    // step's last link.
    if (v.op == kState) {
      done.push_back({0, {}, v.name});
      continue;
    }
    double own = 0;
    switch (v.op) {
      case kState: break;
      case kAdd: own = l.add, ++p.count[0]; break;
      case kMul: own = l.mul, ++p.count[1]; break;
      case kDiv: own = l.div, ++p.count[2]; break;
      case kSqrt:
        own = v.squares * (l.mul + l.add) + l.sqrt;
        p.count[1] += v.squares, p.count[0] += v.squares, ++p.count[3];
        break;
    }
    // Every value is stored as a double and read back.
    p.ns += own + l.store;
    ++p.count[4];
    p.via = p.via + " " + v.name;
    done.push_back(p);
  }
  return done.back();
}

double FollowStepTime(int rule) {
  return Fastest(
      [rule](int n) {
        FollowMode = rule;
        Front = {0, 0.5};
        Body = {0.5, 0};
        Rear = SubVectors(Front, Body);
        const TVector v{0.01, 0.001};
        for (int i = 0; i < n; ++i) {
          FollowStep(v);
          asm volatile("" : : "m"(Rear), "m"(Body) : "memory");
        }
      },
      20000, 1);
}

}  // namespace

int main() {
  ResetFloatEnv();
  const double sqrtAdd = KELVARA_CHAIN("fsqrt\n\tfadd %%st(1), %%st\n\t", 0.3L);
  Latencies l{KELVARA_CHAIN("fadd %%st(1), %%st\n\t", 0.3L), KELVARA_CHAIN("fmul %%st(1), %%st\n\t", 1.0000001L),
              KELVARA_CHAIN("fdivr %%st(1), %%st\n\t", 1.7L), 0, StoreLatency()};
  l.sqrt = sqrtAdd - l.add;
  std::printf("x87 latencies here (ns): add %.3f, mul %.3f, div %.3f, sqrt %.3f, store and reload a double %.3f\n",
              l.add, l.mul, l.div, l.sqrt, l.store);
  for (int rule : {0, 1}) {
    const Path p = Bound(Step(rule), l);
    const double measured = FollowStepTime(rule);
    std::printf(
        "rule %d: bound %.1f ns (%d add, %d mul, %d div, %d sqrt, %d stores and reloads, through%s);\n"
        "        FollowStep %.1f ns: %.2f x the bound (goal: at most 1.25)\n",
        rule, p.ns, p.count[0], p.count[1], p.count[2], p.count[3], p.count[4], p.via.c_str(), measured,
        measured / p.ns);
  }
  const double served = ExtendedStoreLatency(), wide = WideReloadLatency();
  std::printf("an extended value stored and reloaded twice, 10 bytes each way: %.2f ns; stored, reloaded by a "
              "16-byte load and back: %.2f ns, %.2f ns for the failed forward\n",
              served, wide, wide - served);
  FollowMode = 0;
}
