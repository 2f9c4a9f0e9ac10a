// One complete picture on a 700 x 299 bitmap: the clear and the three
// plots with the scale bar, as one key press draws it (rule 0 and rule 1).
// Its goals are ratios, each measured in one run: at most 0.6 of the
// picture before the plots shared their work (bench/picture_ratio.sh), and
// in the software configuration at most 3 times native
// (bench/soft_ratio.sh). bench_core times the arcs' coordinates with the
// fast cosine and sine beside those through SinCos alone.
#include <benchmark/benchmark.h>

#include "Algemeen.h"
#include "FloatEnv.h"
#include "Fysica.h"
#include "Unit1.h"

static void BM_Picture(benchmark::State& state) {
  TForm1 form;
  LoadFormResource(form);
  form.Image1->Width = 700;
  form.Image1->Height = 299;
  TForm1* saved = Form1;
  Form1 = &form;
  form.starten(&form);
  const int32_t rule = static_cast<int32_t>(state.range(0));
  char key = 'a';
  for (auto _ : state) {
    // A rule-0 press clears the image itself; a rule-1 press draws over the
    // last picture, so the clear it lacks is added to compare like with like.
    FollowMode = rule;
    if (rule == 1) ClearImage(*form.Image1);
    form.tekenen(&form, key);
    benchmark::DoNotOptimize(form.Image1->Picture->Pixels.data());
  }
  Form1 = saved;
}
BENCHMARK(BM_Picture)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("rule")
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  ResetFloatEnv();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
