#include "Graphics.h"

#include <algorithm>
#include <new>

#include "Int128.h"

namespace {

// Only the clipping set-up needs 128 bits: a line may span the whole 32-bit
// range on both axes, and products like 2 * t * |dminor| then pass 2^64.
Int128 FloorDiv(Int128 n, Int128 d) {  // d > 0
  Int128 q = n / d;
  return (q * d > n) ? q - 1 : q;
}
Int128 CeilDiv(Int128 n, Int128 d) { return -FloorDiv(-n, d); }

int32_t NonNegative(int32_t v) { return v < 0 ? 0 : v; }

// The number of pixels of a bitmap of that size, once it is known to be
// within the bound.
size_t BoundedPixels(int32_t width, int32_t height) {
  const uint64_t pixels = uint64_t(NonNegative(width)) * uint64_t(NonNegative(height));
  if (pixels > kMaxBitmapBytes / sizeof(TPixel)) throw std::bad_alloc();
  return static_cast<size_t>(pixels);
}

// std::fill over the pixels stays scalar at -O2 with GCC 12; the fixed inner
// trip count lets it use vector stores, which makes a full clear about 3x faster.
void FillRun(TPixel* p, size_t n, TPixel c) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) p[i + k] = c;
  for (; i < n; ++i) p[i] = c;
}

// One line in axis-neutral terms. Pixel t (0 <= t < len) sits at major
// coordinate p1 + pSign*t and minor coordinate q1 + qSign*m(t), with
//   m(t) = floor((2*t*qLen + bias) / (2*len)).
// bias = len - 1 rounds exact halves towards the larger minor offset and
// bias = len towards the smaller; picking it by the minor direction sends
// every half to the smaller coordinate, whichever way the line runs.
struct Run {
  int64_t p1, pSign, pSize;  // pSize: bitmap extent along the major axis
  int64_t q1, qSign, qSize;
  int64_t len, qLen, bias;
};

// Narrows [lo, hi] to the t whose pixel lies inside the bitmap. Exact, so the
// pixels kept are precisely those of the unclipped line.
void ClipMajor(const Run& r, int64_t& lo, int64_t& hi) {
  // p1 + pSign*t in [0, pSize - 1]
  int64_t a = r.pSign > 0 ? -r.p1 : r.p1 - (r.pSize - 1);
  int64_t b = r.pSign > 0 ? r.pSize - 1 - r.p1 : r.p1;
  lo = std::max(lo, a);
  hi = std::min(hi, b);
}

void ClipMinor(const Run& r, int64_t& lo, int64_t& hi) {
  // m(t) must lie in [mLo, mHi]; m is nondecreasing in t and m(0) = 0.
  int64_t mLo = r.qSign > 0 ? -r.q1 : r.q1 - (r.qSize - 1);
  int64_t mHi = r.qSign > 0 ? r.qSize - 1 - r.q1 : r.q1;
  if (mHi < 0 || r.qSize <= 0) {
    hi = lo - 1;
    return;
  }
  if (r.qLen == 0) {  // m stays 0
    if (mLo > 0) hi = lo - 1;
    return;
  }
  Int128 twoLen = 2 * static_cast<Int128>(r.len), twoQ = 2 * static_cast<Int128>(r.qLen);
  // Both bounds are compared while still wide; only a value already inside
  // [lo, hi] is narrowed back.
  // m(t) >= mLo  <=>  2*t*qLen + bias >= 2*len*mLo
  Int128 lower = mLo > 0 ? CeilDiv(twoLen * mLo - r.bias, twoQ) : Int128{0};
  // m(t) <= mHi  <=>  2*t*qLen + bias < 2*len*(mHi + 1)
  Int128 upper = FloorDiv(twoLen * (static_cast<Int128>(mHi) + 1) - r.bias - 1, twoQ);
  if (lower > hi || upper < lo) {
    hi = lo - 1;
    return;
  }
  if (lower > lo) lo = static_cast<int64_t>(lower);
  if (upper < hi) hi = static_cast<int64_t>(upper);
}

}  // namespace

TBitmap::TBitmap(int32_t width, int32_t height)
    : Width(NonNegative(width)),
      Height(NonNegative(height)),
      Pixels(BoundedPixels(width, height), PixelOf(clWhite)) {}

void TCanvas::MoveTo(int32_t x, int32_t y) {
  if (Trace) Trace(TraceContext, 'M', x, y);
  PenX = x;
  PenY = y;
}

void TCanvas::LineTo(int32_t x, int32_t y) {
  if (Trace) Trace(TraceContext, 'L', x, y);
  Changed = true;
  const int64_t x1 = PenX, y1 = PenY;
  const int64_t dx = int64_t{x} - x1, dy = int64_t{y} - y1;
  PenX = x;
  PenY = y;
  if (dx == 0 && dy == 0) return;

  const int64_t w = Bitmap.Width, h = Bitmap.Height;
  const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const int64_t ax = dx * sx, ay = dy * sy;
  const bool xMajor = ax > ay;
  Run r;
  if (xMajor)
    r = {x1, sx, w, y1, sy, h, ax, ay, 0};
  else
    r = {y1, sy, h, x1, sx, w, ay, ax, 0};
  r.bias = r.qSign > 0 ? r.len - 1 : r.len;

  int64_t t0 = 0, t1 = r.len - 1;
  // The common case, a line whose box lies inside the bitmap, needs no clipping.
  const bool inside = std::min(x1, int64_t{x}) >= 0 && std::max(x1, int64_t{x}) < w &&
                      std::min(y1, int64_t{y}) >= 0 && std::max(y1, int64_t{y}) < h;
  if (!inside) {
    ClipMajor(r, t0, t1);
    if (t0 > t1) return;
    ClipMinor(r, t0, t1);
    if (t0 > t1) return;
  }

  // Resume the stepping at t0 exactly where the unclipped line would be.
  const int64_t twoLen = 2 * r.len, twoQ = 2 * r.qLen;
  int64_t m = 0, err = r.bias;  // err = (2*t*qLen + bias) mod 2*len
  if (t0 > 0) {
    Int128 num = static_cast<Int128>(twoQ) * t0 + r.bias;
    m = static_cast<int64_t>(num / twoLen);
    err = static_cast<int64_t>(num % twoLen);
  }
  const int64_t p = r.p1 + r.pSign * t0, q = r.q1 + r.qSign * m;
  const int64_t xs = xMajor ? p : q, ys = xMajor ? q : p;
  const int64_t pStep = xMajor ? r.pSign : r.pSign * w;
  const int64_t qStep = xMajor ? r.qSign * w : r.qSign;

  TPixel* const px = Bitmap.Pixels.data();
  const TPixel c = PixelOf(Pen.Color);
  int64_t at = ys * w + xs;
  for (int64_t n = t1 - t0 + 1; n > 0; --n) {
    px[at] = c;
    at += pStep;
    err += twoQ;
    if (err >= twoLen) {
      err -= twoLen;
      at += qStep;
    }
  }
}

void TCanvas::FillRect(const TRect& r) {
  if (Trace) Trace(TraceContext, 'F', r.Left, r.Top);
  Changed = true;
  const int32_t left = std::max(r.Left, 0), right = std::min(r.Right, Bitmap.Width);
  const int32_t top = std::max(r.Top, 0), bottom = std::min(r.Bottom, Bitmap.Height);
  if (left >= right || top >= bottom) return;
  const size_t w = static_cast<size_t>(Bitmap.Width), cols = static_cast<size_t>(right - left);
  TPixel* const first = Bitmap.Pixels.data() + static_cast<size_t>(top) * w + static_cast<size_t>(left);
  const size_t rows = static_cast<size_t>(bottom - top);
  const TPixel c = PixelOf(Brush.Color);
  if (cols == w) {  // full-width rows are one contiguous run, as in a clear
    FillRun(first, rows * w, c);
    return;
  }
  for (size_t y = 0; y < rows; ++y) FillRun(first + y * w, cols, c);
}

TCanvas& TImage::Canvas() {
  if (!CanvasObject) {
    // Both or neither: a failure here leaves the image as it was.
    auto picture = std::make_unique<TBitmap>(Width, Height);
    auto canvas = std::make_unique<TCanvas>(*picture);
    Picture = std::move(picture);
    CanvasObject = std::move(canvas);
  }
  return *CanvasObject;
}
