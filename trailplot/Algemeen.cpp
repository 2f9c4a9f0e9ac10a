/*
 * Maps world coordinates to pixels using extents kept in globals, so ClearImage must have run
 * before ScreenX or ScreenY gives a meaningful result.
 */
#include "Algemeen.h"

#include "Extended.h"

int32_t MaxX = 0;
int32_t MaxY = 0;
double WorldWidth = 0;
double WorldHeight = 0;

void ClearImage(TImage& image) {
  MaxX = image.Width - 1;
  MaxY = image.Height - 1;
  TRect r{0, 0, MaxX + 1, MaxY + 1};
  TCanvas& canvas = image.Canvas();
  canvas.Brush.Color = clWhite;
  canvas.FillRect(r);
}

// Only the low 32 bits survive: a column that fits 64 bits but not 32 wraps.
static int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

int32_t ScreenX(double x) {
  Extended product = Extended(MaxX) * x;
  Extended quotient = product / WorldWidth;
  return Low32(Round(quotient));
}

int32_t ScreenY(double y) {
  Extended quotient = y / Extended(WorldHeight);
  // Flips the axis: with MaxY 298 and WorldHeight 3, y = 3 gives row 0.
  Extended difference = 1 - quotient;
  return Low32(Round(difference * MaxY));
}
