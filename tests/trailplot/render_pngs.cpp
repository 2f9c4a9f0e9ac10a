// Writes the README's pictures: what trailplot shows after one key press
// (rule 0) and after two (rule 1 drawn over it).
//
//   ninja -C build render_pngs && build/tests/render_pngs [folder]
//
// The folder defaults to the source tree's docs/. Rerun it whenever the
// picture checksums in test_Plots.cpp are updated, and commit the result.
#include <cstdio>
#include <string>

#include "press_pictures.h"

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : KELVARA_DOCS_DIR;
  int failures = 0;
  for (int presses = 1; presses <= 2; ++presses) {
    const std::string path = folder + "/press" + std::to_string(presses) + ".png";
    if (SavePng(RenderPresses(presses), path)) {
      std::printf("%s\n", path.c_str());
    } else {
      std::fprintf(stderr, "render_pngs: cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
