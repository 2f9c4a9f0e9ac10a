// Pixel tests for the canvas: every line is checked against a reference that
// plots the rounding rule directly, one pixel at a time, without clipping.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Graphics.h"
#include "Int128.h"

namespace {

using Point = std::pair<int64_t, int64_t>;  // (x, y)
using PointSet = std::set<Point>;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t W = 12, H = 10;
constexpr TColor kInk = 0x00123456;  // not a named colour, so it must arrive unchanged

struct Line {
  int32_t x1, y1, x2, y2;
};

std::string Describe(const Line& l) {
  return "(" + std::to_string(l.x1) + "," + std::to_string(l.y1) + ")->(" + std::to_string(l.x2) +
         "," + std::to_string(l.y2) + ")";
}

Int128 CeilDiv(Int128 n, Int128 d) {  // d > 0
  Int128 q = n / d;
  return (q * d < n) ? q + 1 : q;
}

int64_t Sign(int64_t v) { return v < 0 ? -1 : 1; }
int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// Pixel t of the line, straight from the rounding rule.
Point PixelAt(const Line& l, int64_t t) {
  const int64_t dx = int64_t{l.x2} - l.x1, dy = int64_t{l.y2} - l.y1;
  if (Abs(dx) > Abs(dy)) {
    const int64_t a = Abs(dx);
    return {l.x1 + t * Sign(dx), l.y1 + static_cast<int64_t>(CeilDiv(Int128{2} * t * dy - a, Int128{2} * a))};
  }
  const int64_t a = Abs(dy);
  return {l.x1 + static_cast<int64_t>(CeilDiv(Int128{2} * t * dx - a, Int128{2} * a)), l.y1 + t * Sign(dy)};
}

int64_t Length(const Line& l) {
  return std::max(Abs(int64_t{l.x2} - l.x1), Abs(int64_t{l.y2} - l.y1));
}

bool OnBitmap(const Point& p, int64_t w, int64_t h) {
  return p.first >= 0 && p.first < w && p.second >= 0 && p.second < h;
}

// Reference for lines of modest length: plot the whole line on an unbounded
// grid, then keep what falls on the bitmap.
PointSet Unclipped(const Line& l, int64_t w = W, int64_t h = H) {
  PointSet out;
  for (int64_t t = 0; t < Length(l); ++t) {
    Point p = PixelAt(l, t);
    if (OnBitmap(p, w, h)) out.insert(p);
  }
  return out;
}

// Reference for lines of any length: only the major coordinates that lie on
// the bitmap can give a pixel there, so visit just those.
PointSet ByMajorCoordinate(const Line& l, int64_t w = W, int64_t h = H) {
  PointSet out;
  const int64_t dx = int64_t{l.x2} - l.x1, dy = int64_t{l.y2} - l.y1;
  const bool xMajor = Abs(dx) > Abs(dy);
  const int64_t start = xMajor ? l.x1 : l.y1, sign = Sign(xMajor ? dx : dy);
  for (int64_t c = 0; c < (xMajor ? w : h); ++c) {
    const int64_t t = (c - start) * sign;
    if (t < 0 || t >= Length(l)) continue;
    Point p = PixelAt(l, t);
    if (OnBitmap(p, w, h)) out.insert(p);
  }
  return out;
}

PointSet Lit(const TBitmap& b) {
  PointSet out;
  for (int32_t y = 0; y < b.Height; ++y)
    for (int32_t x = 0; x < b.Width; ++x)
      if (b.Pixel(x, y) != clWhite) out.insert({x, y});
  return out;
}

// Draws one line on a fresh bitmap and checks what every LineTo promises
// besides the pixels: ink colour, end pixel dark, new position, Changed.
PointSet Draw(const Line& l, int32_t w = W, int32_t h = H) {
  TBitmap b(w, h);
  TCanvas c(b);
  c.Pen.Color = kInk;
  c.MoveTo(l.x1, l.y1);
  c.LineTo(l.x2, l.y2);
  EXPECT_EQ(c.PenX, l.x2);
  EXPECT_EQ(c.PenY, l.y2);
  EXPECT_TRUE(c.Changed);
  // Stored as the window system's words, so a repaint can copy them.
  for (TPixel p : b.Pixels) EXPECT_TRUE(p == PixelOf(clWhite) || p == PixelOf(kInk));
  if (OnBitmap({l.x2, l.y2}, w, h)) {
    EXPECT_EQ(b.Pixel(l.x2, l.y2), clWhite) << "end pixel lit";
  }
  return Lit(b);
}

// The words a 32-bit raster holds in each layout, from colours $00BBGGRR:
// 0xFFRRGGBB (XRGB) and the bytes R, G, B, A (RGBA, 0xFFBBGGRR); this
// build's bitmaps use the window system's.
TEST(Bitmap, PixelWordsAreOpaqueRgbFromColours) {
  struct Case {
    TColor colour;
    TPixel xrgb, rgba;
  };
  const Case cases[] = {
      {clBlack, 0xFF000000, 0xFF000000},   {clWhite, 0xFFFFFFFF, 0xFFFFFFFF}, {clRed, 0xFFFF0000, 0xFF0000FF},
      {clGreen, 0xFF008000, 0xFF008000},   {clBtnFace, 0xFFF0F0F0, 0xFFF0F0F0}, {kInk, 0xFF563412, 0xFF123456},
      {0x00FF0000, 0xFF0000FF, 0xFFFF0000}, {0x000000FF, 0xFFFF0000, 0xFF0000FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PixelIn(PixelLayout::XRGB, c.colour), c.xrgb) << std::hex << c.colour;
    EXPECT_EQ(ColorIn(PixelLayout::XRGB, c.xrgb), c.colour) << std::hex << c.xrgb;
    EXPECT_EQ(PixelIn(PixelLayout::RGBA, c.colour), c.rgba) << std::hex << c.colour;
    EXPECT_EQ(ColorIn(PixelLayout::RGBA, c.rgba), c.colour) << std::hex << c.rgba;
    EXPECT_EQ(PixelOf(c.colour), kPixelLayout == PixelLayout::RGBA ? c.rgba : c.xrgb);
  }
  // Only the colour is kept: a top byte is dropped, the word is always opaque.
  EXPECT_EQ(PixelIn(PixelLayout::XRGB, 0x7F123456), 0xFF563412u);
  EXPECT_EQ(PixelIn(PixelLayout::RGBA, 0x7F123456), 0xFF123456u);
  EXPECT_EQ(ColorIn(PixelLayout::XRGB, 0x00563412), kInk);
  EXPECT_EQ(ColorIn(PixelLayout::RGBA, 0x7F123456), kInk);
}

TEST(Bitmap, NewBitmapIsWhiteAndRowMajor) {
  TBitmap b(5, 3);
  EXPECT_EQ(b.Width, 5);
  EXPECT_EQ(b.Height, 3);
  ASSERT_EQ(b.Pixels.size(), 15u);
  for (TPixel p : b.Pixels) EXPECT_EQ(p, PixelOf(clWhite));
  b.Pixels[2 * 5 + 4] = PixelOf(clRed);
  EXPECT_EQ(b.Pixel(4, 2), clRed);
  EXPECT_EQ(b.Pixel(2, 4 - 2), clWhite);
}

TEST(Bitmap, NegativeSizeIsEmpty) {
  for (auto [w, h] : {std::pair{-4, 3}, std::pair{4, -3}, std::pair{0, 7}}) {
    TBitmap b(w, h);
    EXPECT_GE(b.Width, 0);
    EXPECT_GE(b.Height, 0);
    EXPECT_TRUE(b.Pixels.empty());
  }
}

TEST(LineTo, MoveToOnlyMovesThePen) {
  TBitmap b(W, H);
  TCanvas c(b);
  c.MoveTo(3, 4);
  EXPECT_EQ(c.PenX, 3);
  EXPECT_EQ(c.PenY, 4);
  EXPECT_FALSE(c.Changed);
  EXPECT_TRUE(Lit(b).empty());
}

// Worked by hand, so they also guard the reference used everywhere else.
TEST(LineTo, HandWorkedLines) {
  struct Case {
    Line line;
    PointSet pixels;
  };
  const Case cases[] = {
      {{0, 0, 4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{4, 2, 0, 0}, {{4, 2}, {3, 1}, {2, 1}, {1, 0}}},
      {{0, 0, 2, 4}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {{2, 4, 0, 0}, {{2, 4}, {1, 3}, {1, 2}, {0, 1}}},
      {{5, 2, 9, -6}, {{5, 2}, {5, 1}, {6, 0}}},
      {{1, 1, 4, 4}, {{1, 1}, {2, 2}, {3, 3}}},        // diagonal
      {{4, 1, 1, 4}, {{4, 1}, {3, 2}, {2, 3}}},        // anti-diagonal
      {{2, 3, 2, 3}, {}},                              // zero length
      {{7, 5, 8, 5}, {{7, 5}}},                        // one pixel
      {{3, 8, 3, 6}, {{3, 8}, {3, 7}}},                // vertical upwards
      {{-3, 2, 2, 2}, {{0, 2}, {1, 2}}},               // enters from the left
      {{10, 9, 14, 9}, {{10, 9}, {11, 9}}},            // leaves on the right
      {{kMin, 5, 3, 5}, {{0, 5}, {1, 5}, {2, 5}}},     // from far off
      {{0, 0, 0, kMax}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.line));
    EXPECT_EQ(Draw(c.line), c.pixels);
    EXPECT_EQ(ByMajorCoordinate(c.line), c.pixels);
  }
}

TEST(LineTo, TableAgainstReference) {
  const Line lines[] = {
      // horizontal and vertical, both ways
      {1, 4, 9, 4}, {9, 4, 1, 4}, {6, 0, 6, 9}, {6, 9, 6, 0},
      // the eight octants, both ways
      {2, 3, 9, 5}, {9, 5, 2, 3}, {2, 1, 4, 8}, {4, 8, 2, 1},
      {9, 1, 7, 8}, {7, 8, 9, 1}, {10, 3, 1, 6}, {1, 6, 10, 3},
      {10, 6, 2, 4}, {2, 4, 10, 6}, {8, 9, 5, 1}, {5, 1, 8, 9},
      // exact diagonals, all four ways
      {0, 0, 9, 9}, {9, 9, 0, 0}, {11, 0, 2, 9}, {2, 9, 11, 0},
      // ties: every other pixel sits exactly between two rows or columns
      {0, 1, 6, 4}, {6, 4, 0, 1}, {0, 4, 6, 1}, {6, 1, 0, 4},
      {1, 0, 4, 6}, {4, 6, 1, 0}, {4, 0, 1, 6}, {1, 6, 4, 0},
      {0, 0, 10, 1}, {10, 1, 0, 0}, {0, 0, 1, 8}, {1, 8, 0, 0},
      // zero length, inside and outside
      {5, 5, 5, 5}, {-7, 30, -7, 30},
      // leaving each edge, and lines that only graze the bitmap
      {3, 4, -6, 2}, {3, 4, 20, 7}, {3, 4, 5, -9}, {3, 4, 1, 17},
      {-5, -5, 20, 20}, {-1, 12, 13, -2}, {-4, 3, 0, -1}, {12, 2, 20, 2},
      {-20, -10, 40, 20}, {30, 25, -30, -5}, {-3, 20, 15, -25},
      // far off, in every direction
      {-2000000000, 5, 3, 5}, {2000000000, 5, 3, 5}, {4, -2000000000, 4, 6}, {4, 2000000000, 4, 6},
      {-2000000000, -1000000000, 11, 9}, {2000000000, 1000000000, 0, 0},
      {-999999999, -1999999998, 1, 2}, {kMin, kMin, kMax, kMax}, {kMax, kMax, kMin, kMin},
      {kMin, kMax, kMax, kMin}, {kMin, 4, kMax, 5}, {kMax, 5, kMin, 4}, {3, kMin, 4, kMax},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(Describe(l));
    const PointSet drawn = Draw(l);
    EXPECT_EQ(drawn, ByMajorCoordinate(l));
    if (Length(l) < 100000) {
      EXPECT_EQ(drawn, Unclipped(l));
    }
  }
}

// A polyline: each segment starts where the last stopped, so the joints are
// lit by the following segment and the very last point stays dark.
TEST(LineTo, PolylineFollowsThePen) {
  const std::vector<std::pair<int32_t, int32_t>> points = {{1, 1}, {9, 3}, {9, 8}, {2, 6}, {-5, -5}, {6, 1}};
  TBitmap b(W, H);
  TCanvas c(b);
  c.Pen.Color = kInk;
  c.MoveTo(points[0].first, points[0].second);
  PointSet expected;
  for (size_t i = 1; i < points.size(); ++i) {
    c.LineTo(points[i].first, points[i].second);
    const PointSet seg = Unclipped({points[i - 1].first, points[i - 1].second, points[i].first, points[i].second});
    expected.insert(seg.begin(), seg.end());
  }
  EXPECT_EQ(Lit(b), expected);
  EXPECT_EQ(c.PenX, 6);
  EXPECT_EQ(c.PenY, 1);
  ASSERT_EQ(expected.count({6, 1}), 0u);  // no earlier segment crosses the last point
  EXPECT_EQ(b.Pixel(6, 1), clWhite);
}

TEST(LineTo, EmptyBitmapDrawsNothing) {
  TBitmap b(0, 0);
  TCanvas c(b);
  c.MoveTo(-3, -3);
  c.LineTo(5, 5);
  c.LineTo(kMin, kMax);
  EXPECT_TRUE(b.Pixels.empty());
  EXPECT_EQ(c.PenX, kMin);
  EXPECT_EQ(c.PenY, kMax);
}

TEST(LineTo, RandomShortLines) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int32_t> coord(-15, 27);
  for (int i = 0; i < 4000; ++i) {
    const Line l{coord(rng), coord(rng), coord(rng), coord(rng)};
    SCOPED_TRACE(Describe(l));
    ASSERT_EQ(Draw(l), Unclipped(l));
  }
}

// Long enough that a clipping error would show, short enough to plot whole.
TEST(LineTo, RandomLongLines) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> far(-100000, 100000), near(-3, 14);
  for (int i = 0; i < 300; ++i) {
    const int32_t nx = near(rng), ny = near(rng), fx = far(rng), fy = far(rng);
    const Line l = (i % 2) ? Line{fx, fy, nx, ny} : Line{nx, ny, fx, fy};
    SCOPED_TRACE(Describe(l));
    ASSERT_EQ(Draw(l), Unclipped(l));
  }
}

// Endpoints anywhere in the 32-bit range; most lines pass through or by the
// bitmap so there is something to compare.
TEST(LineTo, RandomFarLines) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> any(kMin, kMax), half(-1000000000, 1000000000), near(-3, 14);
  for (int i = 0; i < 3000; ++i) {
    const int32_t nx = near(rng), ny = near(rng);
    Line l{};
    switch (i % 3) {
      case 0: l = {any(rng), any(rng), nx, ny}; break;
      case 1: l = {nx, ny, any(rng), any(rng)}; break;
      default: {  // through (nx, ny) from one far side to the other
        const int32_t ax = half(rng), ay = half(rng);
        l = {ax, ay, 2 * nx - ax, 2 * ny - ay};
      }
    }
    SCOPED_TRACE(Describe(l));
    ASSERT_EQ(Draw(l), ByMajorCoordinate(l));
  }
}

TEST(FillRect, EdgesAndClipping) {
  struct Case {
    TRect r;
    int32_t left, top, right, bottom;  // the pixels expected filled
  };
  const Case cases[] = {
      {{2, 3, 5, 7}, 2, 3, 5, 7},          // Left/Top in, Right/Bottom out
      {{0, 0, W, H}, 0, 0, W, H},          // the whole bitmap
      {{-5, -5, 3, 2}, 0, 0, 3, 2},        // clipped top-left
      {{9, 8, 40, 40}, 9, 8, W, H},        // clipped bottom-right
      {{kMin, kMin, kMax, kMax}, 0, 0, W, H},
      {{4, 4, 5, 5}, 4, 4, 5, 5},          // one pixel
      {{5, 2, 5, 8}, 0, 0, 0, 0},          // zero width
      {{2, 6, 8, 6}, 0, 0, 0, 0},          // zero height
      {{7, 2, 3, 8}, 0, 0, 0, 0},          // inverted horizontally
      {{2, 8, 7, 3}, 0, 0, 0, 0},          // inverted vertically
      {{-9, 2, -1, 8}, 0, 0, 0, 0},        // wholly left
      {{W, 2, W + 5, 8}, 0, 0, 0, 0},      // wholly right, starting on the edge
      {{2, H, 8, H + 3}, 0, 0, 0, 0},      // wholly below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r.Left) + "," + std::to_string(c.r.Top) + "," + std::to_string(c.r.Right) +
                 "," + std::to_string(c.r.Bottom));
    TBitmap b(W, H);
    TCanvas canvas(b);
    canvas.Brush.Color = kInk;
    canvas.FillRect(c.r);
    EXPECT_TRUE(canvas.Changed);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        EXPECT_EQ(b.Pixel(x, y), in ? kInk : clWhite) << "at " << x << "," << y;
      }
  }
}

TEST(FillRect, PaintsOverLines) {
  TBitmap b(W, H);
  TCanvas c(b);
  c.MoveTo(0, 0);
  c.LineTo(11, 9);
  c.Brush.Color = clBtnFace;
  c.FillRect({0, 0, W, H});
  for (TPixel p : b.Pixels) EXPECT_EQ(p, PixelOf(clBtnFace));
}

TEST(Image, BitmapIsMadeAtFirstCanvasAndNeverResized) {
  TImage img;
  img.Width = 3;
  img.Height = 2;
  EXPECT_EQ(img.Picture, nullptr);
  img.Width = 7;  // only the size at the first Canvas() counts
  img.Height = 4;
  TCanvas& first = img.Canvas();
  ASSERT_NE(img.Picture, nullptr);
  EXPECT_EQ(&first.Bitmap, img.Picture.get());
  EXPECT_EQ(img.Picture->Width, 7);
  EXPECT_EQ(img.Picture->Height, 4);
  EXPECT_EQ(img.Picture->Pixels.size(), 28u);

  first.MoveTo(0, 1);
  first.LineTo(7, 1);
  const TBitmap* picture = img.Picture.get();
  img.Width = 20;
  img.Height = 15;
  TCanvas& again = img.Canvas();
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(img.Picture.get(), picture);
  EXPECT_EQ(img.Picture->Width, 7);
  EXPECT_EQ(img.Picture->Height, 4);
  EXPECT_EQ(img.Picture->Pixel(6, 1), clBlack);  // the drawing survived
}

// Up to the bound a bitmap is made; beyond it, refused before any of it is
// had, whatever the machine would give.
TEST(Bitmap, SizeBeyondTheBoundIsRefused) {
  const struct {
    int32_t width, height;
    bool made;
  } kCases[] = {
      {16384, 4096, true},        // 2^28 bytes exactly
      {8192, 8192, true},         // the same, square
      {8193, 8192, false},        // a row more
      {16385, 4096, false},       // a column more
      {1 << 27, 1, false},        // one row alone
      {1, 1 << 26 | 1, false},    // one column alone
      {32767, 32767, false},      // the largest X window
      {65535, 65535, false},
      {INT32_MAX, INT32_MAX, false},
      {INT32_MAX, 0, true},       // no pixels at all
      {-5, INT32_MAX, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    if (c.made) {
      TBitmap b(c.width, c.height);
      EXPECT_EQ(b.Pixels.size(), static_cast<size_t>(b.Width) * static_cast<size_t>(b.Height));
    } else {
      EXPECT_THROW(TBitmap(c.width, c.height), std::bad_alloc);
    }
  }
  EXPECT_EQ(kMaxBitmapBytes, uint64_t{1} << 28);
}

TEST(Image, BitmapBeyondTheBoundLeavesTheImageWithoutOne) {
  TImage img;
  img.Width = 32767;
  img.Height = 32767;
  EXPECT_THROW(img.Canvas(), std::bad_alloc);
  EXPECT_EQ(img.Picture, nullptr);
  EXPECT_EQ(img.CanvasObject, nullptr);
  img.Width = 7;
  img.Height = 3;
  EXPECT_EQ(img.Canvas().Bitmap.Width, 7);  // a later request tries again
}

TEST(Image, NonPositiveSizeGivesEmptyBitmap) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{-5, 4}, std::pair{6, -1}}) {
    TImage img;
    img.Width = w;
    img.Height = h;
    TCanvas& c = img.Canvas();
    EXPECT_TRUE(img.Picture->Pixels.empty());
    EXPECT_GE(img.Picture->Width, 0);
    EXPECT_GE(img.Picture->Height, 0);
    c.MoveTo(-1, -1);
    c.LineTo(3, 3);
    c.FillRect({0, 0, 10, 10});
    EXPECT_TRUE(img.Picture->Pixels.empty());
  }
}

}  // namespace
