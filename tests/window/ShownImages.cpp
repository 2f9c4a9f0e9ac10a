/*
 * Converts colours to screen RGB and hex text, and compares images pixel by pixel, stopping early
 * when their sizes differ.
 */
#include "ShownImages.h"

#include <cstdio>

// Red is the low byte: 0x00123456 gives red 0x56, green 0x34, blue 0x12; the top byte is dropped.
QRgb OnScreen(TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

std::string Hex(QRgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X", qRed(c), qGreen(c), qBlue(c));
  return text;
}

::testing::AssertionResult SameImage(const QImage& shown, const QImage& expected) {
  // The loop reads both images at the same coordinates, so sizes must match first.
  if (shown.size() != expected.size())
    return ::testing::AssertionFailure() << "shown " << shown.width() << "x" << shown.height() << ", expected "
                                         << expected.width() << "x" << expected.height();
  long differing = 0;
  int fx = -1, fy = -1;
  // Row by row; the count rises only on a mismatch, so fx and fy keep the first one.
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (shown.pixel(x, y) != expected.pixel(x, y) && differing++ == 0) fx = x, fy = y;
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ, the first at (" << fx << "," << fy
                                       << "): shown " << Hex(shown.pixel(fx, fy)) << ", expected "
                                       << Hex(expected.pixel(fx, fy));
}
