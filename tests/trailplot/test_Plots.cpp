// The three plots and whole key presses, seen through the canvas's call
// trace, and the finished pictures held to committed checksums.
//
// Picture checksums: when a change to the drawing is meant to alter the
// pictures, print the new constants with
//
//   KELVARA_UPDATE_PICTURES=1 build/tests/test_plots --gtest_filter='PictureChecksums.*'
//
// (it fails on purpose), paste them over kPress1Hash and kPress2Hash below,
// look at build/pictures/press1.png and press2.png, and refresh the README's
// copies with `ninja -C build render_pngs && build/tests/render_pngs`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Algemeen.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "Fysica.h"
#include "Unit1.h"
#include "press_pictures.h"

namespace {

constexpr uint64_t kPress1Hash = 0x9fc75b0f2c47e1c4;
constexpr uint64_t kPress2Hash = 0x010e9c5b0f7f737e;

// One canvas call as the trace saw it, with the state the plots had then.
struct Call {
  char kind;  // 'M' MoveTo, 'L' LineTo, 'F' FillRect
  int32_t x, y;
  TColor pen;
  TVector rear;
};

struct Pixel {
  int32_t x, y;
  bool operator==(const Pixel&) const = default;
};

std::string Str(const Call& c) {
  return std::string(1, c.kind) + "(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")";
}

// A body line: the MoveTo at its rear end and the LineTo at its front end.
struct BodyLine {
  Pixel rear, front;
};

std::string Str(const BodyLine& b) {
  return "(" + std::to_string(b.rear.x) + "," + std::to_string(b.rear.y) + ")->(" + std::to_string(b.front.x) +
         "," + std::to_string(b.front.y) + ")";
}

class Recorder {
 public:
  std::vector<Call> calls;
  // Runs after each call is recorded, before the canvas carries it out.
  std::function<void(const Call&)> onCall;

  void Attach(TCanvas& canvas) {
    canvas_ = &canvas;
    canvas.Trace = &Recorder::Hook;
    canvas.TraceContext = this;
  }

 private:
  static void Hook(void* context, char kind, int32_t x, int32_t y) {
    auto& r = *static_cast<Recorder*>(context);
    r.calls.push_back({kind, x, y, r.canvas_->Pen.Color, Rear});
    if (r.onCall) r.onCall(r.calls.back());
  }
  TCanvas* canvas_ = nullptr;
};

std::vector<Call> Strokes(const std::vector<Call>& calls) {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.kind == 'L') out.push_back(c);
  return out;
}

// Pairs up a body plot's calls; fails the test if they do not alternate.
std::vector<BodyLine> BodyLines(const std::vector<Call>& calls) {
  std::vector<BodyLine> out;
  EXPECT_EQ(calls.size() % 2, 0u);
  for (size_t i = 0; i + 1 < calls.size(); i += 2) {
    EXPECT_EQ(calls[i].kind, 'M') << "call " << i;
    EXPECT_EQ(calls[i + 1].kind, 'L') << "call " << i + 1;
    out.push_back({{calls[i].x, calls[i].y}, {calls[i + 1].x, calls[i + 1].y}});
  }
  return out;
}

int32_t TopRow(const std::vector<Call>& calls) {
  int32_t top = calls.at(0).y;
  for (const Call& c : calls) top = std::min(top, c.y);
  return top;
}

int32_t Chebyshev(Pixel a, Pixel b) { return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)); }
Pixel At(const Call& c) { return {c.x, c.y}; }

::testing::AssertionResult Same(TVector got, TVector want) {
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  char text[160];
  std::snprintf(text, sizeof text, "got (%.17g, %.17g), want (%.17g, %.17g)", got.x, got.y, want.x, want.y);
  return ::testing::AssertionFailure() << text;
}

::testing::AssertionResult Near(TVector got, TVector want, double tol) {
  if (std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol) return ::testing::AssertionSuccess();
  char text[160];
  std::snprintf(text, sizeof text, "got (%.17g, %.17g), want (%.17g, %.17g) within %g", got.x, got.y, want.x,
                want.y, tol);
  return ::testing::AssertionFailure() << text;
}

std::string Raised(const std::function<void()>& call) {
  try {
    call();
    return "nothing";
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  }
}

const char kInvalidOp[] = "EInvalidOp: Invalid floating point operation";
const char kZeroDivide[] = "EZeroDivide: Floating point division by zero";

// The window as the program creates it, its first clear done, every call on
// its canvas recorded; the globals come back as they were.
class Plots : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFloatEnv();
    LoadFormResource(form_);
    form_.Image1->Width = 700;
    form_.Image1->Height = 299;
    Form1 = &form_;
    form_.starten(&form_);
    Radius = 1;
    ClearImage(*form_.Image1);
    recorder_.Attach(Canvas());
    ForgetSharedWork();  // what an earlier test left to share
  }

  TCanvas& Canvas() { return form_.Image1->Canvas(); }
  const TBitmap& Bitmap() { return *form_.Image1->Picture; }

  // What tekenen sets up before the rear path: the front at the start of the
  // route, the body half a radius long pointing along x.
  static void PlaceAtStart() {
    BuildRoute();
    Front = RoutePoint(0);
    Body = MakeVector(0.5 * Radius, 0);
    Rear = SubVectors(Front, Body);
  }

  std::vector<Call> Run(void (*plot)()) {
    recorder_.calls.clear();
    plot();
    return recorder_.calls;
  }

  void Press() {
    char key = 'a';
    form_.tekenen(&form_, key);
  }

  PlotGlobals saved_;
  TForm1 form_;
  Recorder recorder_;
};

// --- The route -------------------------------------------------------------

TEST_F(Plots, RouteRunsToTheFirstPointPastSixRadii) {
  std::vector<Call> rule0;
  for (int32_t rule : {0, 1}) {
    SCOPED_TRACE("rule " + std::to_string(rule));
    FollowMode = rule;
    const std::vector<Call> calls = Run(DrawRoute);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(Str(calls.front()), "M(0,248)");
    const std::vector<Call> strokes = Strokes(calls);
    EXPECT_EQ(calls.size(), strokes.size() + 1);
    EXPECT_EQ(strokes.size(), 829u);
    EXPECT_EQ(Str(calls.back()), "L(600,248)");
    // The top of the half turn.
    EXPECT_EQ(TopRow(calls), 50);
    EXPECT_TRUE(std::any_of(strokes.begin(), strokes.end(), [](const Call& c) { return Str(c) == "L(300,50)"; }));
    // The road does not depend on the follow rule.
    if (rule == 0)
      rule0 = calls;
    else
      EXPECT_TRUE(std::equal(calls.begin(), calls.end(), rule0.begin(), rule0.end(),
                             [](const Call& a, const Call& b) { return Str(a) == Str(b); }));
  }
  // The last stroke goes to the first route point beyond x = 6.
  const TVector last = RoutePoint(8.289999999999868);
  EXPECT_TRUE(Same(last, {6.0068146928202815, 0.5}));
  EXPECT_EQ(ScreenX(last.x), 600);
  EXPECT_EQ(ScreenY(last.y), 248);
}

// --- The rear path ---------------------------------------------------------

TEST_F(Plots, RearPathUnderEachRule) {
  struct Case {
    int32_t rule;
    const char* lastStroke;
  };
  const Case cases[] = {{0, "L(878,248)"}, {1, "L(878,250)"}};
  std::vector<std::vector<Call>> strokesByRule;
  for (const Case& c : cases) {
    SCOPED_TRACE("rule " + std::to_string(c.rule));
    FollowMode = c.rule;
    PlaceAtStart();
    const std::vector<Call> calls = Run(DrawRearPath);
    ASSERT_FALSE(calls.empty());
    // The path starts at the front, not at the rear.
    EXPECT_EQ(Str(calls.front()), "M(0,248)");
    const std::vector<Call> strokes = Strokes(calls);
    EXPECT_EQ(calls.size(), strokes.size() + 1);
    ASSERT_EQ(strokes.size(), 929u);
    EXPECT_EQ(Str(strokes[0]), "L(-49,248)");
    EXPECT_TRUE(Near(strokes[0].rear, {-0.49, 0.5}, 1e-12));
    // Half a body length behind, the rear needs 50 steps of 0.01 to reach x = 0.
    for (size_t i = 0; i < 49; ++i) EXPECT_LT(strokes[i].x, 0) << "stroke " << i + 1;
    EXPECT_EQ(strokes[49].x, 0);
    EXPECT_EQ(Str(strokes[927]), "L(649,248)");
    // Past the route's end the front jumps ahead on the entry straight's
    // formula, and the rear with it.
    EXPECT_EQ(Str(strokes[928]), c.lastStroke);
    EXPECT_EQ(TopRow(calls), 62);
    EXPECT_TRUE(Same(Front, {9.289999999999846, 0.5}));
    strokesByRule.push_back(strokes);
  }
  // Apart from the jump at the end the rules stay within a pixel, and
  // differ at all in about a quarter of the strokes.
  const std::vector<Call>& a = strokesByRule[0];
  const std::vector<Call>& b = strokesByRule[1];
  size_t differing = 0;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    const int32_t d = Chebyshev(At(a[i]), At(b[i]));
    EXPECT_LE(d, 1) << "stroke " << i + 1 << ": " << Str(a[i]) << " vs " << Str(b[i]);
    differing += d != 0;
  }
  const double share = static_cast<double>(differing) / static_cast<double>(a.size() - 1);
  EXPECT_GE(share, 0.15) << differing << " strokes differ";
  EXPECT_LE(share, 0.35) << differing << " strokes differ";
}

// The rear path moves the front to the route's start itself but takes the
// rear and the body from its caller.
TEST_F(Plots, RearPathStartsFromTheCallersBody) {
  BuildRoute();
  Front = MakeVector(5, 5);
  Body = MakeVector(1, 0);
  Rear = MakeVector(-1, 0.5);
  const std::vector<Call> calls = Run(DrawRearPath);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(Str(calls[0]), "M(0,248)");
  EXPECT_EQ(Str(calls[1]), "L(-99,248)");  // rear at -0.99
}

// --- The body lines --------------------------------------------------------

TEST_F(Plots, BodyLinesEveryTwentyFifthStep) {
  constexpr size_t kSteps = 829;  // as many as the route has strokes
  struct Case {
    int32_t rule;
    TVector rearAtEnd;
  };
  const Case cases[] = {{0, {5.5079, 0.5325}}, {1, {5.5076, 0.5308}}};
  std::vector<std::vector<BodyLine>> linesByRule;
  for (const Case& c : cases) {
    SCOPED_TRACE("rule " + std::to_string(c.rule));
    FollowMode = c.rule;
    // Left over from an earlier plot; the body plot must start afresh.
    Front = MakeVector(3, 2);
    Body = MakeVector(0, 1);
    Rear = MakeVector(3, 1);
    const std::vector<BodyLine> lines = BodyLines(Run(DrawBodies));
    ASSERT_EQ(lines.size(), 1 + kSteps / 25);
    EXPECT_EQ(lines.size(), 34u);
    EXPECT_EQ(Str(lines[0]), "(-50,248)->(0,248)");    // at the start
    EXPECT_EQ(Str(lines[1]), "(-25,248)->(25,248)");   // after step 25
    EXPECT_EQ(Str(lines[2]), "(0,248)->(50,248)");     // after step 50
    EXPECT_EQ(Str(lines[33]), "(546,245)->(596,248)");  // after step 825
    if (c.rule == 0) {
      EXPECT_EQ(Str(lines[17]), "(264,68)->(310,50)");  // after step 425
    }
    EXPECT_TRUE(Same(Front, {6.0068146928202815, 0.5}));
    EXPECT_TRUE(Near(Rear, c.rearAtEnd, 5e-5));
    linesByRule.push_back(lines);
  }
  // The rules agree on the front ends; the rear ends part by a pixel at most.
  size_t apart = 0;
  for (size_t i = 0; i < linesByRule[0].size(); ++i) {
    const BodyLine& a = linesByRule[0][i];
    const BodyLine& b = linesByRule[1][i];
    EXPECT_EQ(a.front, b.front) << "line " << i << ": " << Str(a) << " vs " << Str(b);
    const int32_t d = Chebyshev(a.rear, b.rear);
    EXPECT_LE(d, 1) << "line " << i << ": " << Str(a) << " vs " << Str(b);
    apart += d != 0;
  }
  EXPECT_EQ(apart, 8u);
}

// --- Both route layouts ----------------------------------------------------

TEST_F(Plots, BothLayoutsUnderBothRules) {
  struct Layout {
    int32_t shape;
    size_t routeStrokes, rearStrokes, bodySteps;
    int32_t lastRearColumn;
  };
  const Layout layouts[] = {
      {0, 829, 929, 829, 878},     // the half turn
      {1, 1229, 1329, 1229, 1277},  // once all round
  };
  for (const Layout& l : layouts) {
    for (int32_t rule : {0, 1}) {
      SCOPED_TRACE("shape " + std::to_string(l.shape) + ", rule " + std::to_string(rule));
      RouteShape = l.shape;
      FollowMode = rule;
      EXPECT_EQ(Strokes(Run(DrawRoute)).size(), l.routeStrokes);
      PlaceAtStart();
      const std::vector<Call> rear = Strokes(Run(DrawRearPath));
      ASSERT_EQ(rear.size(), l.rearStrokes);
      EXPECT_EQ(rear.back().x, l.lastRearColumn);
      const std::vector<BodyLine> lines = BodyLines(Run(DrawBodies));
      ASSERT_EQ(lines.size(), 1 + l.bodySteps / 25);
      // Both plots drive the same steps from the same start, so the rear
      // end of each body line sits on the red path.
      for (size_t k = 1; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].rear, At(rear[25 * k - 1])) << "after step " << 25 * k << ": " << Str(lines[k]);
    }
  }
}

// --- Starts beyond the bound, bounds that move -----------------------------

TEST_F(Plots, StartBeyondTheBoundDrawsOnlyTheStart) {
  struct Case {
    const char* what;
    double radius, worldWidth;
    void (*plot)();
    std::vector<std::string> want;
  };
  // A negative radius puts the bound 6 Radius (or WorldWidth * Radius)
  // below the route's start at x = 0; its road runs at y = -0.5.
  const Case cases[] = {
      {"route, Radius -1", -1, 7, DrawRoute, {"M(0,348)"}},
      {"rear path, Radius -1", -1, 7, DrawRearPath, {"M(0,348)"}},
      {"bodies, Radius -1", -1, 7, DrawBodies, {"M(50,348)", "L(0,348)"}},
      {"rear path, WorldWidth -7", 1, -7, DrawRearPath, {"M(0,248)"}},
      // Exactly on the bound is still inside: one step is taken.
      {"route, Radius 0", 0, 7, DrawRoute, {"M(0,298)", "L(1,298)"}},
  };
  for (const Case& c : cases) {
    Radius = c.radius;
    WorldWidth = c.worldWidth;
    PlaceAtStart();
    std::vector<std::string> got;
    for (const Call& call : Run(c.plot)) got.push_back(Str(call));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// The bound is read afresh before every step, so a radius or world width
// changed while a plot runs ends it at the next check.
TEST_F(Plots, BoundFollowsChangesWhileDrawing) {
  struct Case {
    const char* what;
    void (*plot)();
    size_t changeAtCall;
    double* global;
  };
  const Case cases[] = {
      {"route, Radius", DrawRoute, 100, &Radius},
      {"rear path, WorldWidth", DrawRearPath, 100, &WorldWidth},
      {"rear path, Radius", DrawRearPath, 300, &Radius},
      {"bodies, Radius", DrawBodies, 6, &Radius},  // the line after step 50
  };
  for (const Case& c : cases) {
    Radius = 1;
    WorldWidth = 7;
    PlaceAtStart();
    recorder_.onCall = [&](const Call&) {
      if (recorder_.calls.size() == c.changeAtCall) *c.global = -1;
    };
    EXPECT_EQ(Run(c.plot).size(), c.changeAtCall) << c.what;
    recorder_.onCall = nullptr;
  }
}

// --- Failures --------------------------------------------------------------

// The first row of every plot divides by the zero world height; the error
// comes out of the plot, and out of the press, before anything is drawn.
TEST_F(Plots, ZeroWorldHeightFailsAtTheFirstRow) {
  WorldHeight = 0;
  for (void (*plot)() : {DrawRoute, DrawRearPath, DrawBodies}) {
    PlaceAtStart();
    recorder_.calls.clear();
    EXPECT_EQ(Raised(plot), kZeroDivide);
    EXPECT_TRUE(recorder_.calls.empty());
  }
  // A press gets as far as its clear; the rule does not advance.
  FollowMode = 0;
  recorder_.calls.clear();
  EXPECT_EQ(Raised([&] { Press(); }), kZeroDivide);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(Str(recorder_.calls[0]), "F(0,0)");
  EXPECT_EQ(FollowMode, 0);
}

// A failure in the middle of a plot propagates and leaves exactly the lines
// drawn before it on the image. The trace spoils the world height after a
// given call, so the next row fails.
TEST_F(Plots, FailureMidPlotKeepsWhatWasDrawn) {
  struct Case {
    const char* what;
    void (*plot)();
    size_t failAfterCall;
  };
  const Case cases[] = {
      {"route", DrawRoute, 400},
      {"rear path", DrawRearPath, 500},
      {"bodies", DrawBodies, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearImage(*form_.Image1);
    WorldHeight = 3;
    Canvas().Pen.Color = clRed;
    PlaceAtStart();
    recorder_.calls.clear();
    recorder_.onCall = [&](const Call&) {
      if (recorder_.calls.size() == c.failAfterCall) WorldHeight = std::nan("");
    };
    EXPECT_EQ(Raised(c.plot), kInvalidOp);
    recorder_.onCall = nullptr;
    ASSERT_EQ(recorder_.calls.size(), c.failAfterCall);
    // The same calls replayed on a blank bitmap give the same pixels.
    TBitmap replay(700, 299);
    TCanvas canvas(replay);
    canvas.Pen.Color = clRed;
    for (const Call& call : recorder_.calls) {
      if (call.kind == 'M') canvas.MoveTo(call.x, call.y);
      if (call.kind == 'L') canvas.LineTo(call.x, call.y);
    }
    EXPECT_TRUE(replay.Pixels == Bitmap().Pixels);
    EXPECT_NE(std::count(replay.Pixels.begin(), replay.Pixels.end(), PixelOf(clRed)), 0);
  }
}

// --- Whole presses ---------------------------------------------------------

TEST_F(Plots, OnePressIsClearRouteScaleBarRearPathBodies) {
  FollowMode = 0;
  Press();
  const std::vector<Call> press = recorder_.calls;
  EXPECT_EQ(FollowMode, 1);
  ASSERT_EQ(press.size(), 1831u);
  EXPECT_EQ(Str(press[0]), "F(0,0)");
  EXPECT_EQ(std::count_if(press.begin(), press.end(), [](const Call& c) { return c.kind != 'F'; }), 1830);

  // The press is the three plots in order with the scale bar between, each
  // drawing what it draws on its own (1 + 829, 2, 1 + 929, 2 * 34 calls).
  FollowMode = 0;
  std::vector<Call> alone = {press[0]};
  for (const Call& c : Run(DrawRoute)) alone.push_back(c);
  alone.push_back({'M', 10, 10, 0, {}});
  alone.push_back({'L', 60, 10, 0, {}});
  PlaceAtStart();
  for (const Call& c : Run(DrawRearPath)) alone.push_back(c);
  for (const Call& c : Run(DrawBodies)) alone.push_back(c);
  ASSERT_EQ(alone.size(), press.size());
  for (size_t i = 0; i < press.size(); ++i) ASSERT_EQ(Str(press[i]), Str(alone[i])) << "call " << i;

  // The scale bar, one body length, in black.
  EXPECT_EQ(Str(press[831]), "M(10,10)");
  EXPECT_EQ(Str(press[832]), "L(60,10)");
  EXPECT_EQ(press[832].pen, clBlack);

  // Each plot's lines in its own colour: road, scale bar, rear path, bodies.
  struct Span {
    TColor pen;
    size_t lines;
  };
  std::vector<Span> runs;
  for (const Call& c : Strokes(press)) {
    if (runs.empty() || runs.back().pen != c.pen)
      runs.push_back({c.pen, 1});
    else
      ++runs.back().lines;
  }
  ASSERT_EQ(runs.size(), 4u);
  const Span want[] = {{clGreen, 829}, {clBlack, 1}, {clRed, 929}, {clBlack, 34}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(runs[i].pen, want[i].pen) << "run " << i;
    EXPECT_EQ(runs[i].lines, want[i].lines) << "run " << i;
  }

  // On the image the bar covers columns 10..59 of row 10 and nothing beside.
  const TBitmap& bitmap = *form_.Image1->Picture;
  for (int32_t x = 10; x < 60; ++x) EXPECT_EQ(bitmap.Pixel(x, 10), clBlack) << "column " << x;
  EXPECT_EQ(bitmap.Pixel(9, 10), clWhite);
  EXPECT_EQ(bitmap.Pixel(60, 10), clWhite);
  EXPECT_EQ(bitmap.Pixel(30, 9), clWhite);
  EXPECT_EQ(bitmap.Pixel(30, 11), clWhite);
}

// Presses alternate the rules; only the rule-0 press clears.
TEST_F(Plots, PressesAlternateTheRules) {
  struct Case {
    bool clears;
    const char* rearJump;  // the last rear-path stroke tells the rule apart
    int32_t ruleAfter;
  };
  const Case presses[] = {
      {true, "L(878,248)", 1},
      {false, "L(878,250)", 0},
      {true, "L(878,248)", 1},
  };
  FollowMode = 0;
  for (size_t i = 0; i < std::size(presses); ++i) {
    SCOPED_TRACE("press " + std::to_string(i + 1));
    const Case& c = presses[i];
    recorder_.calls.clear();
    Press();
    const std::vector<Call>& calls = recorder_.calls;
    ASSERT_EQ(calls.size(), c.clears ? 1831u : 1830u);
    EXPECT_EQ(calls[0].kind == 'F', c.clears);
    const auto lastRed = std::find_if(calls.rbegin(), calls.rend(), [](const Call& k) { return k.pen == clRed; });
    ASSERT_NE(lastRed, calls.rend());
    EXPECT_EQ(Str(*lastRed), c.rearJump);
    EXPECT_EQ(FollowMode, c.ruleAfter);
  }
}

// --- What the plots of a press share ---------------------------------------

// A plot's calls, with the rear at each, and the follower it leaves.
struct Outcome {
  std::vector<Call> calls;
  TVector front, rear, body;
};

bool SameBits(TVector a, TVector b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first difference of two outcomes, or "" when they agree to the bit.
std::string Difference(const Outcome& a, const Outcome& b) {
  for (size_t i = 0; i < std::min(a.calls.size(), b.calls.size()); ++i) {
    const Call& x = a.calls[i];
    const Call& y = b.calls[i];
    if (Str(x) != Str(y) || x.pen != y.pen || !SameBits(x.rear, y.rear))
      return "call " + std::to_string(i) + ": " + Str(x) + " vs " + Str(y);
  }
  if (a.calls.size() != b.calls.size())
    return std::to_string(a.calls.size()) + " calls vs " + std::to_string(b.calls.size());
  if (!SameBits(a.front, b.front) || !SameBits(a.rear, b.rear) || !SameBits(a.body, b.body))
    return "the follower it leaves";
  return "";
}

// Each case changes what a plot reads after a press has left its route
// points and follower steps to share, and may run other plots; the plot then
// runs on what is left to share, and once more from the same globals with
// nothing shared. The two must agree to the bit; and the change must alter
// the plot (against the same plot without it), or sharing a stale record
// could not show.
TEST_F(Plots, SharedWorkIsWhatComputingAfreshGives) {
  struct Case {
    const char* what;
    void (*plot)();
    std::function<void()> setUp;   // after the press, from the start tekenen gives
    size_t changeAtCall;           // 0, or the call after which change runs, inside the plot
    std::function<void()> change;
  };
  const Case cases[] = {
      {"route, Radius 2", DrawRoute, [] { Radius = 2; }, 0, nullptr},
      {"rear path, Radius one ulp above 1", DrawRearPath,
       [] {
         Radius = std::nextafter(1.0, 2.0);
         PlaceAtStart();
       },
       0, nullptr},
      {"rear path, the full turn", DrawRearPath,
       [] {
         RouteShape = 1;
         PlaceAtStart();
       },
       0, nullptr},
      // Another shape drives the half turn on the table as it stands, so
      // only the table tells the recorded route from this one.
      {"rear path, shape 2 on a table changed in one entry", DrawRearPath,
       [] {
         RouteShape = 2;
         DrawRearPath();
         RouteTable[2] = std::nextafter(RouteTable[2], 0.0);
         PlaceAtStart();
       },
       0, nullptr},
      {"rear path, another body", DrawRearPath,
       [] {
         Body = MakeVector(0.75, 0);
         Rear = SubVectors(Front, Body);
       },
       0, nullptr},
      {"bodies, rule 1", DrawBodies, [] { FollowMode = 1; }, 0, nullptr},
      {"bodies, another image size", DrawBodies,
       [&] {
         form_.Image1->Width = 500;
         form_.Image1->Height = 200;
         ClearImage(*form_.Image1);
       },
       0, nullptr},
      // The rear path stops at WorldWidth * Radius, the body lines at
      // 6 Radius: each may take steps the other never took.
      {"bodies past a rear path cut short", DrawBodies,
       [] {
         FollowMode = 1;
         WorldWidth = 5;
         DrawRearPath();
       },
       0, nullptr},
      {"rear path past the body lines", DrawRearPath,
       [] {
         FollowMode = 1;
         DrawBodies();
         PlaceAtStart();
       },
       0, nullptr},
      // Walks longer than a record holds.
      {"bodies at Radius 8", DrawBodies,
       [] {
         Radius = 8;
         PlaceAtStart();
         DrawRearPath();
       },
       0, nullptr},
      // A drive, and a walk, leaving the record where it ends: what they
      // take from there on is not the recorded drive's or route's.
      {"rear path past a drive that left the record at its end", DrawRearPath,
       [&] {
         FollowMode = 1;
         WorldWidth = 5;
         const size_t strokes = Run(DrawRearPath).size() - 1;
         WorldWidth = 7;
         PlaceAtStart();
         recorder_.onCall = [&, strokes](const Call&) {
           if (recorder_.calls.size() == 1 + strokes) Rear.y += 0.125;
         };
         Run(DrawRearPath);
         recorder_.onCall = nullptr;
         PlaceAtStart();
       },
       0, nullptr},
      {"rear path past a walk that left the route at the record's end", DrawRearPath,
       [&] {
         WorldWidth = 10;  // on past the jump at the route's end
         recorder_.onCall = [&](const Call&) {
           if (recorder_.calls.size() == 1 + 929) Radius = 1.5;
         };
         Run(DrawRearPath);
         recorder_.onCall = nullptr;
         Radius = 1;
         PlaceAtStart();
       },
       0, nullptr},
      // Changes between two canvas calls of the plot itself.
      {"bodies, rule 1 from the tenth line", DrawBodies, nullptr, 20, [] { FollowMode = 1; }},
      {"rear path, Radius 1.5 from stroke 300", DrawRearPath, nullptr, 300, [] { Radius = 1.5; }},
      {"rear path, the rear moved at stroke 400", DrawRearPath, nullptr, 400, [] { Rear.y += 0.125; }},
      {"route, the table changed at stroke 50", DrawRoute, nullptr, 50, [] { RouteTable[1] = 0.5; }},
      {"route, the full turn on the same table from stroke 100", DrawRoute, nullptr, 100, [] { RouteShape = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FollowMode = 0;
    RouteShape = 0;
    Radius = 1;
    WorldWidth = 7;
    form_.Image1->Width = 700;
    form_.Image1->Height = 299;
    Press();
    FollowMode = 0;
    Radius = 1;
    PlaceAtStart();
    const PlotGlobals start;  // the press's own start, put back once the case is done
    const auto run = [&](bool withChange) {
      recorder_.onCall = [&](const Call&) {
        if (withChange && c.change && recorder_.calls.size() == c.changeAtCall) c.change();
      };
      Outcome o{Run(c.plot), Front, Rear, Body};
      recorder_.onCall = nullptr;
      return o;
    };
    Outcome unchanged;
    {
      const PlotGlobals keep;
      unchanged = run(false);
    }
    if (c.setUp) c.setUp();
    Outcome shared, fresh;
    {
      const PlotGlobals keep;
      shared = run(true);
    }
    ForgetSharedWork();
    fresh = run(true);
    EXPECT_EQ(Difference(shared, fresh), "");
    EXPECT_NE(Difference(fresh, unchanged), "") << "the change does not alter the plot";
  }
}

// --- Picture checksums -----------------------------------------------------

TEST(PictureChecksums, OneAndTwoPresses) {
  const char* env = std::getenv("KELVARA_UPDATE_PICTURES");
  const bool update = env && std::string(env) == "1";
  struct Case {
    const char* name;
    int presses;
    uint64_t hash;
    const char* constant;
  };
  const Case cases[] = {
      {"press1", 1, kPress1Hash, "kPress1Hash"},  // rule 0 on a cleared image
      {"press2", 2, kPress2Hash, "kPress2Hash"},  // rule 1 drawn over it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBitmap picture = RenderPresses(c.presses);
    ASSERT_EQ(picture.Width, 700);
    ASSERT_EQ(picture.Height, 299);
    const std::string png = std::string(KELVARA_PICTURE_DIR) + "/" + c.name + ".png";
    EXPECT_TRUE(SavePng(picture, png)) << png;
    const uint64_t hash = PictureHash(picture);
    char line[80];
    std::snprintf(line, sizeof line, "constexpr uint64_t %s = 0x%016llx;", c.constant,
                  static_cast<unsigned long long>(hash));
    if (update)
      std::printf("%s\n", line);
    else
      EXPECT_EQ(hash, c.hash) << "the picture changed; look at " << png
                              << "; if that is intended, regenerate the constants as the top of "
                                 "test_Plots.cpp describes: "
                              << line;
  }
  if (update)
    FAIL() << "KELVARA_UPDATE_PICTURES=1: paste the constants printed above into "
              "tests/trailplot/test_Plots.cpp and rerun without it";
}

// The README's copies in docs/ are the pictures drawn today, pixel for
// pixel, so a change to the drawing cannot leave them stale.
TEST(PictureChecksums, TheReadmesCopiesAreTheDrawnPictures) {
  for (const ReadmePicture& c : ReadmePictures()) {
    SCOPED_TRACE(c.name);
    const TBitmap copy = LoadPng(std::string(KELVARA_DOCS_DIR) + "/" + c.name + ".png");
    ASSERT_EQ(copy.Width, c.picture.Width);
    ASSERT_EQ(copy.Height, c.picture.Height);
    size_t differing = 0;
    for (size_t i = 0; i < copy.Pixels.size(); ++i) differing += copy.Pixels[i] != c.picture.Pixels[i];
    EXPECT_EQ(differing, 0u) << "docs/" << c.name << ".png is not the picture drawn today: rewrite the copies with "
                             << "`ninja -C build render_pngs && build/tests/render_pngs` and commit them";
  }
}

}  // namespace
