// Writes the README's pictures: what trailplot shows after one key press
// (rule 0), after two (rule 1 drawn over it), and, magnified, where the two
// rules' paths part.
//
//   ninja -C build render_pngs && build/tests/render_pngs [folder]
//
// The folder defaults to the source tree's docs/. Rerun it whenever the
// picture checksums in test_Plots.cpp are updated, and commit the result;
// test_plots fails until then.
#include <cstdio>
#include <string>

#include "press_pictures.h"

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : KELVARA_DOCS_DIR;
  int failures = 0;
  for (const ReadmePicture& p : ReadmePictures()) {
    const std::string path = folder + "/" + p.name + ".png";
    if (SavePng(p.picture, path)) {
      std::printf("%s\n", path.c_str());
    } else {
      std::fprintf(stderr, "render_pngs: cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
