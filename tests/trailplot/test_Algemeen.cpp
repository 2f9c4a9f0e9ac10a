// The viewport: world to pixel mapping, its rounding, its failures, and the
// clear that records the image size the mapping stretches over.
#include "Algemeen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "press_pictures.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxDouble = std::numeric_limits<double>::max();

const std::string kInvalidOp = "EInvalidOp: Invalid floating point operation";
const std::string kZeroDivide = "EZeroDivide: Floating point division by zero";

// What a call did: the value it returned, or the class and message it raised.
std::string Outcome(const std::function<int32_t()>& call) {
  try {
    return "returned " + std::to_string(call());
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("foreign exception: ") + e.what();
  }
}

// Leaves the viewport globals as the test found them.
class SavedViewport : public ::testing::Test {
 protected:
  void SetUp() override { ResetFloatEnv(); }
  PlotGlobals saved_;
};

// The viewport the window has once its first press has cleared the image.
class Viewport : public SavedViewport {
 protected:
  void SetUp() override {
    SavedViewport::SetUp();
    WorldWidth = 7;
    WorldHeight = 3;
    MaxX = 699;
    MaxY = 298;
  }
};

TEST_F(Viewport, ColumnsFromTheLeftEdge) {
  struct Case {
    double x;
    int32_t column;
  };
  const Case cases[] = {
      {0, 0},     {7, 699},   {0.5, 50},  {-0.5, -50},
      {3.5, 350},  // 349.5: the tie goes to the even column
      {8.79, 878},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenX(c.x), c.column) << "x = " << c.x;
}

TEST_F(Viewport, RowsFromTheTopEdge) {
  struct Case {
    double y;
    int32_t row;
  };
  const Case cases[] = {
      {0, 298}, {3, 0}, {0.5, 248}, {1.5, 149}, {2.5, 50}, {-1, 397}, {4, -99},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenY(c.y), c.row) << "y = " << c.y;
}

// An exact half goes to the even neighbour, whichever side that is.
TEST_F(Viewport, TiesGoToTheEvenPixel) {
  struct Case {
    const char* what;
    int32_t maxX, maxY;
    std::function<int32_t()> call;
    int32_t want;
  };
  const Case cases[] = {
      {"MaxX 699: 349.5", 699, 298, [] { return ScreenX(3.5); }, 350},
      {"MaxX 697: 348.5", 697, 298, [] { return ScreenX(3.5); }, 348},
      {"MaxY 299: 149.5", 699, 299, [] { return ScreenY(1.5); }, 150},
      {"MaxY 297: 148.5", 699, 297, [] { return ScreenY(1.5); }, 148},
  };
  for (const Case& c : cases) {
    MaxX = c.maxX;
    MaxY = c.maxY;
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
}

// After start-up and before the first press nothing has recorded the image
// size yet, so the whole world collapses onto the top-left pixel.
TEST_F(SavedViewport, BeforeTheFirstClearEveryPointIsTheOrigin) {
  ASSERT_EQ(MaxX, 0);
  ASSERT_EQ(MaxY, 0);
  WorldWidth = 7;
  WorldHeight = 3;
  const double values[] = {0, 7, 3, 3.5, -0.5, 1e300, -1e300, kMaxDouble, -kMaxDouble, 5e-324};
  for (double v : values) {
    EXPECT_EQ(ScreenX(v), 0) << "x = " << v;
    EXPECT_EQ(ScreenY(v), 0) << "y = " << v;
  }
}

TEST_F(SavedViewport, ZeroSizedImageGivesMinusOne) {
  struct Case {
    int32_t width, height;
    int32_t maxX, maxY;
  };
  const Case cases[] = {{0, 0, -1, -1}, {0, 299, -1, 298}, {700, 0, 699, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TImage image;
    image.Width = c.width;
    image.Height = c.height;
    ClearImage(image);
    EXPECT_EQ(MaxX, c.maxX);
    EXPECT_EQ(MaxY, c.maxY);
    ASSERT_TRUE(image.Picture);
    EXPECT_EQ(image.Picture->Pixels.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
  }
  // With both at -1 the axes run backwards by one pixel.
  WorldWidth = 7;
  WorldHeight = 3;
  TImage empty;
  ClearImage(empty);
  EXPECT_EQ(ScreenX(7), -1);
  EXPECT_EQ(ScreenX(0), 0);
  EXPECT_EQ(ScreenY(0), -1);
  EXPECT_EQ(ScreenY(3), 0);
}

TEST_F(SavedViewport, FirstClearCreatesTheBitmapAtTheImageSize) {
  TImage image;
  image.Width = 700;
  image.Height = 299;
  ASSERT_FALSE(image.Picture);
  ClearImage(image);
  ASSERT_TRUE(image.Picture);
  EXPECT_EQ(image.Picture->Width, 700);
  EXPECT_EQ(image.Picture->Height, 299);
  EXPECT_EQ(MaxX, 699);
  EXPECT_EQ(MaxY, 298);

  // Later clears record the control's size even though the bitmap keeps
  // the size it was created at.
  image.Width = 800;
  image.Height = 400;
  ClearImage(image);
  EXPECT_EQ(image.Picture->Width, 700);
  EXPECT_EQ(image.Picture->Height, 299);
  EXPECT_EQ(MaxX, 799);
  EXPECT_EQ(MaxY, 399);
}

struct Traced {
  int fills = 0, others = 0;
  int32_t left = -1, top = -1;
};

void Count(void* context, char call, int32_t x, int32_t y) {
  auto& t = *static_cast<Traced*>(context);
  if (call == 'F') {
    ++t.fills;
    t.left = x;
    t.top = y;
  } else {
    ++t.others;
  }
}

TEST_F(SavedViewport, ClearWipesTheImageAndLeavesThePenAlone) {
  TImage image;
  image.Width = 700;
  image.Height = 299;
  TCanvas& canvas = image.Canvas();
  // A picture already on it: a green block and red lines reaching every edge.
  canvas.Brush.Color = clGreen;
  canvas.FillRect({100, 50, 400, 250});
  canvas.Pen.Color = clRed;
  canvas.MoveTo(0, 0);
  canvas.LineTo(699, 298);
  canvas.LineTo(0, 298);
  canvas.LineTo(699, 0);
  canvas.MoveTo(123, 45);
  canvas.Brush.Color = clGreen;
  Traced traced;
  canvas.Trace = Count;
  canvas.TraceContext = &traced;

  ClearImage(image);

  EXPECT_EQ(MaxX, 699);
  EXPECT_EQ(MaxY, 298);
  size_t coloured = 0;
  for (TPixel p : image.Picture->Pixels) coloured += p != PixelOf(clWhite);
  EXPECT_EQ(coloured, 0u);
  EXPECT_EQ(canvas.Brush.Color, clWhite);
  EXPECT_EQ(canvas.Pen.Color, clRed);
  EXPECT_EQ(canvas.PenX, 123);
  EXPECT_EQ(canvas.PenY, 45);
  // One fill from the corner; no pen movement at all.
  EXPECT_EQ(traced.fills, 1);
  EXPECT_EQ(traced.left, 0);
  EXPECT_EQ(traced.top, 0);
  EXPECT_EQ(traced.others, 0);
}

TEST_F(Viewport, FailuresAreTypedRunTimeErrors) {
  struct Case {
    const char* what;
    double worldWidth, worldHeight;
    std::function<int32_t()> call;
    std::string want;
  };
  const Case cases[] = {
      {"ScreenX(NaN)", 7, 3, [] { return ScreenX(kNaN); }, kInvalidOp},
      {"ScreenX(+inf)", 7, 3, [] { return ScreenX(kInf); }, kInvalidOp},
      {"ScreenX(-inf)", 7, 3, [] { return ScreenX(-kInf); }, kInvalidOp},
      {"ScreenY(NaN)", 7, 3, [] { return ScreenY(kNaN); }, kInvalidOp},
      {"ScreenY(+inf)", 7, 3, [] { return ScreenY(kInf); }, kInvalidOp},
      {"ScreenY(-inf)", 7, 3, [] { return ScreenY(-kInf); }, kInvalidOp},
      // Finite, but the pixel lies outside signed 64 bits.
      {"ScreenX(1e300)", 7, 3, [] { return ScreenX(1e300); }, kInvalidOp},
      {"ScreenX(-1e300)", 7, 3, [] { return ScreenX(-1e300); }, kInvalidOp},
      {"ScreenX(max double)", 7, 3, [] { return ScreenX(kMaxDouble); }, kInvalidOp},
      {"ScreenY(1e300)", 7, 3, [] { return ScreenY(1e300); }, kInvalidOp},
      {"ScreenY(-1e300)", 7, 3, [] { return ScreenY(-1e300); }, kInvalidOp},
      // 0 / 0: a zero extent and a zero coordinate.
      {"WorldWidth 0, ScreenX(0)", 0, 3, [] { return ScreenX(0); }, kInvalidOp},
      {"WorldWidth 0, ScreenX(NaN)", 0, 3, [] { return ScreenX(kNaN); }, kInvalidOp},
      {"WorldHeight 0, ScreenY(0)", 7, 0, [] { return ScreenY(0); }, kInvalidOp},
      {"WorldHeight 0, ScreenY(NaN)", 7, 0, [] { return ScreenY(kNaN); }, kInvalidOp},
      // Each extent only matters to its own axis.
      {"WorldHeight 0, ScreenX(0.5)", 7, 0, [] { return ScreenX(0.5); }, "returned 50"},
      {"WorldWidth 0, ScreenY(0.5)", 0, 3, [] { return ScreenY(0.5); }, "returned 248"},
  };
  for (const Case& c : cases) {
    WorldWidth = c.worldWidth;
    WorldHeight = c.worldHeight;
    EXPECT_EQ(Outcome(c.call), c.want) << c.what;
  }
}

// Any other coordinate over a zero extent is a division by zero, even
// though rounding the infinite quotient is itself an invalid operation; and
// so it stays right after an invalid operation, whose flag must not linger
// and take its name.
TEST_F(Viewport, ZeroExtentIsADivisionByZero) {
  struct Case {
    const char* what;
    double worldWidth, worldHeight;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"WorldWidth 0, ScreenX(1)", 0, 3, [] { return ScreenX(1); }},
      {"WorldWidth 0, ScreenX(-0.5)", 0, 3, [] { return ScreenX(-0.5); }},
      {"WorldWidth -0, ScreenX(1)", -0.0, 3, [] { return ScreenX(1); }},
      {"WorldWidth 0, ScreenX(1e300)", 0, 3, [] { return ScreenX(1e300); }},
      {"WorldHeight 0, ScreenY(1)", 7, 0, [] { return ScreenY(1); }},
      {"WorldHeight 0, ScreenY(-0.5)", 7, 0, [] { return ScreenY(-0.5); }},
      {"WorldHeight -0, ScreenY(1)", 7, -0.0, [] { return ScreenY(1); }},
  };
  for (const Case& c : cases) {
    WorldWidth = c.worldWidth;
    WorldHeight = c.worldHeight;
    EXPECT_EQ(Outcome(c.call), kZeroDivide) << c.what;
    // Straight after an invalid operation.
    EXPECT_EQ(Outcome([] { return ScreenX(kNaN); }), kInvalidOp);
    EXPECT_EQ(Outcome(c.call), kZeroDivide) << c.what << ", after an invalid operation";
  }
}

// A failure clears the flags it raised: the next good call returns and the
// next failure is named afresh.
TEST_F(Viewport, FailureLeavesTheNextCallClean) {
  struct Step {
    double worldWidth, worldHeight;
    std::function<int32_t()> call;
    std::string want;
  };
  const Step steps[] = {
      {7, 3, [] { return ScreenX(kNaN); }, kInvalidOp},
      {7, 3, [] { return ScreenX(0.5); }, "returned 50"},
      {7, 3, [] { return ScreenY(-1e300); }, kInvalidOp},
      {7, 3, [] { return ScreenY(0.5); }, "returned 248"},
      {0, 0, [] { return ScreenX(0); }, kInvalidOp},
      {7, 3, [] { return ScreenX(3.5); }, "returned 350"},
      {0, 3, [] { return ScreenX(1); }, kZeroDivide},
      {7, 3, [] { return ScreenX(7); }, "returned 699"},
      {7, 0, [] { return ScreenY(0); }, kInvalidOp},
      {7, 3, [] { return ScreenY(1.5); }, "returned 149"},
  };
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    WorldWidth = s.worldWidth;
    WorldHeight = s.worldHeight;
    EXPECT_EQ(Outcome(s.call), s.want) << "step " << n;
    EXPECT_EQ(RaisedFloatFlags(), 0u) << "step " << n;
  }
}

// A pixel that fits 64 bits but not 32 keeps its low 32 bits, as the
// canvas would see a column that far off the image.
TEST_F(Viewport, WideResultsKeepTheirLow32Bits) {
  constexpr long double k2p32 = 4294967296.0L;
  // x and y chosen so the unrounded pixel is within a millionth of target.
  auto xFor = [](long double target) { return static_cast<double>(target * 7 / 699); };
  auto yFor = [](long double target) { return static_cast<double>(3 * (1 - target / 298)); };
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
  };
  const Case cases[] = {
      {"column 2^32 + 5", [&] { return ScreenX(xFor(k2p32 + 5)); }, 5},
      {"column 2^31", [&] { return ScreenX(xFor(k2p32 / 2)); }, std::numeric_limits<int32_t>::min()},
      {"column 2^32 + 2^31 + 7", [&] { return ScreenX(xFor(k2p32 * 1.5L + 7)); }, -2147483641},
      {"column -2^32 + 3", [&] { return ScreenX(xFor(-k2p32 + 3)); }, 3},
      {"column -2^32 - 1", [&] { return ScreenX(xFor(-k2p32 - 1)); }, -1},
      {"row 2^32 + 5", [&] { return ScreenY(yFor(k2p32 + 5)); }, 5},
      {"row -2^33 - 1", [&] { return ScreenY(yFor(-2 * k2p32 - 1)); }, -1},
      {"row 2^31 + 298", [&] { return ScreenY(yFor(k2p32 / 2 + 298)); }, -2147483350},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.call), "returned " + std::to_string(c.want)) << c.what;
}

// With a one-to-one axis the edges of the 64-bit range can be hit exactly:
// -2^63 is a pixel (its low half is 0), 2^63 is not.
TEST_F(Viewport, TheSigned64BitRangeIsTheLimit) {
  MaxX = 1;
  WorldWidth = 1;
  struct Case {
    double x;
    std::string want;
  };
  const Case cases[] = {
      {-0x1p63, "returned 0"},
      {0x1p63 - 1024, "returned -1024"},  // the largest double below 2^63
      {-0x1p63 + 1024, "returned 1024"},
      {0x1p63, kInvalidOp},
      {-0x1p63 - 2048, kInvalidOp},  // the next double below -2^63
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome([&] { return ScreenX(c.x); }), c.want) << std::hexfloat << c.x;
}

}  // namespace
