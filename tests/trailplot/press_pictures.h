// The picture a run of key presses leaves in trailplot's image, drawn
// without a window, and the two forms the tests hand it on in: a checksum
// that any single changed pixel alters, and a PNG a developer can look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Graphics.h"
#include "Wiskunde.h"

struct TForm1;

// Every global the plots read or write, taken on construction and put back
// on destruction, so a test or a render leaves the program as it found it.
class PlotGlobals {
 public:
  PlotGlobals();
  ~PlotGlobals();
  PlotGlobals(const PlotGlobals&) = delete;
  PlotGlobals& operator=(const PlotGlobals&) = delete;

 private:
  TForm1* form_;
  int32_t followMode_, routeShape_, maxX_, maxY_;
  TVector front_, rear_, body_;
  double radius_, worldWidth_, worldHeight_;
  std::vector<double> routeTable_;
};

// The image's size at one key press: the window's client size then.
struct ImageSize {
  int32_t Width, Height;
};

// The image after one key press per entry, each made with the image at that
// size, on a window just created: press 1 clears and draws rule 0, press 2
// draws rule 1 over it, press 3 clears again. The bitmap keeps the size of
// the first press; with no press at all the image is blank at its resource
// size.
TBitmap RenderPresses(const std::vector<ImageSize>& presses);
// `presses` presses with the image at its resource size (700 x 299).
TBitmap RenderPresses(int presses);
// Where rule 1's path parts from rule 0's, magnified for the README: the
// kDetailWidth x kDetailHeight part of the picture after one press (`one`)
// with the most pixels that the second press (`two`) turned red, beside the
// same part of `two`, every pixel a kDetailScale-square block, the two
// parts kDetailScale pixels apart. The same size pictures, at least as
// large as the part.
inline constexpr int32_t kDetailWidth = 80, kDetailHeight = 48, kDetailScale = 4;
TBitmap PartingDetail(const TBitmap& one, const TBitmap& two);
// The README's pictures, each with the name of its file in docs/ (NAME.png):
// press1, press2 and parting.
struct ReadmePicture {
  const char* name;
  TBitmap picture;
};
std::vector<ReadmePicture> ReadmePictures();
// FNV-1a 64 over the four bytes of every pixel's colour ($00BBGGRR), low
// byte first, row by row.
uint64_t PictureHash(const TBitmap& bitmap);
// Writes the bitmap as a PNG, creating the folder if needed; false on failure.
bool SavePng(const TBitmap& bitmap, const std::string& path);
// The PNG's pixels; an empty bitmap when it cannot be read.
TBitmap LoadPng(const std::string& path);
