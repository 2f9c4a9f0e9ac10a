// Raster drawing: a bitmap that owns its pixels, a canvas with a pen cursor
// that draws on it, and the image control that creates its bitmap on first
// use. The window layer only shows these pixels; every drawing rule lives
// here, so pictures can be drawn and checked without a display. The pixels
// are kept in the window system's 32-bit layout, so showing them is a
// plain copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "SystemPixels.h"

// Colours as $00BBGGRR.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBtnFace = 0xF0F0F0;

// One stored pixel: an opaque 32-bit raster word in the window system's
// layout (kPixelLayout, SystemPixels.h). A colour's top byte is not kept.
using TPixel = uint32_t;

inline constexpr TPixel PixelIn(PixelLayout layout, TColor c) {
  if (layout == PixelLayout::RGBA) return 0xFF000000u | (c & 0xFFFFFFu);
  return 0xFF000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}
inline constexpr TColor ColorIn(PixelLayout layout, TPixel p) {
  if (layout == PixelLayout::RGBA) return p & 0xFFFFFFu;
  return (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
}
inline constexpr TPixel PixelOf(TColor c) { return PixelIn(kPixelLayout, c); }
inline constexpr TColor ColorOf(TPixel p) { return ColorIn(kPixelLayout, p); }

// Left and Top are inside, Right and Bottom just outside.
struct TRect {
  int32_t Left, Top, Right, Bottom;
};

// The most pixel bytes a bitmap may have: more than any screen shows
// (8192 x 8192), and far less than a window may ask for (32767 x 32767,
// 4 GiB). A larger one is refused before any of it is touched, rather than
// left to the system's overcommit and its out-of-memory killer.
inline constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 28;

// Width x Height pixels, row-major from the top-left, Width words a row,
// never reallocated; a new bitmap is white. A negative size counts as 0.
// Creating one throws std::bad_alloc when its pixels cannot be had, or
// would be more than kMaxBitmapBytes.
struct TBitmap {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<TPixel> Pixels;

  TBitmap(int32_t width, int32_t height);
  // The colour at (x, y); the caller keeps inside the bitmap.
  TColor Pixel(int32_t x, int32_t y) const { return ColorOf(Pixels[static_cast<size_t>(y) * Width + x]); }
};

struct TPen {
  TColor Color = clBlack;
};
struct TBrush {
  TColor Color = clWhite;
};

// Draws on one bitmap; coordinates off the bitmap are clipped, never refused.
struct TCanvas {
  TBitmap& Bitmap;
  TPen Pen;
  TBrush Brush;
  int32_t PenX = 0, PenY = 0;  // the current position
  bool Changed = false;        // set by every drawing call; the window layer clears it when it repaints
  // Sees every MoveTo ('M'), LineTo ('L') and FillRect ('F', with Left and
  // Top) before it runs; empty unless a test or tool records the calls.
  void (*Trace)(void* context, char call, int32_t x, int32_t y) = nullptr;
  void* TraceContext = nullptr;

  explicit TCanvas(TBitmap& bitmap) : Bitmap(bitmap) {}
  // Sets the current position without drawing.
  void MoveTo(int32_t x, int32_t y);
  // One-pixel solid line in Pen.Color from the current position towards
  // (x, y), the start pixel lit and the end pixel not; then (x, y) becomes
  // the current position. A zero-length line lights nothing. It steps along
  // the longer axis (the vertical one when both are equal); the other
  // coordinate is rounded to nearest, exact halves to the smaller one.
  // Clipping keeps exactly the in-bitmap pixels of the unclipped line and
  // costs nothing for the parts that lie off the bitmap.
  void LineTo(int32_t x, int32_t y);
  // Fills r, clipped to the bitmap, with Brush.Color; an inverted r is empty.
  void FillRect(const TRect& r);
};

// The image control: its size follows the window; its bitmap is created at
// that size on the first Canvas() request and never resized afterwards
// (a negative size gives an empty bitmap). When its pixels cannot be had,
// Canvas() throws std::bad_alloc and the image stays without a bitmap, so
// a later request tries again.
struct TImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::unique_ptr<TBitmap> Picture;  // empty until the first Canvas()
  std::unique_ptr<TCanvas> CanvasObject;

  TCanvas& Canvas();
};
