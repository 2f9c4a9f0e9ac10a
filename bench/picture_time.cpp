// One press's time: the plotting code's key handler on a form of its own,
// no window, the image at the window's client size, presses after presses
// (the rules alternating, a clear every other press, as the window's
// presses go); prints the median of the times in ms. The measuring scripts
// add it to their toolkit's floor for a press.
//
//   picture_time [PRESSES [WIDTH HEIGHT]]   (defaults: 200, 700 x 299)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FloatEnv.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  const int width = argc > 3 ? std::atoi(argv[2]) : 700;
  const int height = argc > 3 ? std::atoi(argv[3]) : 299;
  if (presses < 1 || width < 1 || height < 1) return 2;
  ResetFloatEnv();
  TForm1 form;
  LoadFormResource(form);
  Form1 = &form;
  form.OnCreate(&form);
  form.Image1->Width = width;
  form.Image1->Height = height;
  std::vector<double> times;
  char key = 'a';
  for (int i = 0; i < presses + 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    form.OnKeyPress(&form, key);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= 10) times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
  std::printf("%.4f\n", times[times.size() / 2]);
  return 0;
}
