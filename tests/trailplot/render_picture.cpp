// Draws the picture trailplot shows after a run of key presses, without a
// window: the form comes from its resource, the create event runs, and each
// press calls the key handler with the image at the size the window would
// have given it. The bitmap goes to standard output as a binary PPM, so the
// end-to-end test can hold a screenshot against it.
//
//   render_picture W H N [W H N]...
//
// Each group makes N presses with the image W x H (the window's client
// size at those presses). The bitmap keeps the size of the first press.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "press_pictures.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: render_picture W H N [W H N]...\n");
  return 2;
}

bool ParseInt(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) return Usage();
  std::vector<ImageSize> presses;
  for (int i = 1; i < argc; i += 3) {
    long w, h, n;
    if (!ParseInt(argv[i], w) || !ParseInt(argv[i + 1], h) || !ParseInt(argv[i + 2], n) || w < 1 || h < 1 ||
        n < 0 || w > 100000 || h > 100000)
      return Usage();
    presses.insert(presses.end(), static_cast<size_t>(n), {static_cast<int32_t>(w), static_cast<int32_t>(h)});
  }
  if (presses.empty()) {
    std::fprintf(stderr, "render_picture: no press, no bitmap\n");
    return 1;
  }

  try {
    const TBitmap b = RenderPresses(presses);
    std::string out = "P6\n" + std::to_string(b.Width) + " " + std::to_string(b.Height) + "\n255\n";
    out.reserve(out.size() + b.Pixels.size() * 3);
    for (TPixel p : b.Pixels) {
      const TColor c = ColorOf(p);  // $00BBGGRR
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>((c >> 8) & 0xFF));
      out.push_back(static_cast<char>((c >> 16) & 0xFF));
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_picture: %s\n", e.what());
    return 1;
  }
  return 0;
}
