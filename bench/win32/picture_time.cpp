// One picture's time on Windows: the plotting code's key handler on a form
// of its own, no window, the image at trailplot's client size (700 x 306),
// presses after presses; prints the median of the times in ms.
//
//   picture_time [PRESSES]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Unit1.h"

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  if (presses < 1) return 2;
  TForm1 form;
  LoadFormResource(form);
  Form1 = &form;
  form.OnCreate(&form);
  form.Image1->Width = 700;
  form.Image1->Height = 306;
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
