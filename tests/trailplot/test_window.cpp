// The trailplot window in process, on Qt's offscreen platform: key presses
// go in through the window system interface (as the X server's would), the
// picture comes back out of the window's backing store, and both are held
// against what the plotting code draws on its own for the same presses at
// the same image sizes. What these tests check is the window's half of the
// bargain: which keys reach the handler and how often, that the image
// follows the client area, that the bitmap keeps its first size, what the
// window shows around it, and how a failing handler is reported.
//
// The suite runs twice: on the offscreen platform as it comes (it fakes a
// 2-pixel frame, so the client area is smaller than the outer size) and with
// a configuration without a frame, as a bare X server has it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Algemeen.h"
#include "ExtendedTesting.h"
#include "FailureTexts.h"
#include "FloatEnv.h"
#include "Forms.h"
#include "Fysica.h"
#include "ShownImages.h"
#include "Unit1.h"
#include "press_pictures.h"

// Readable failure messages for the Qt geometry types.
void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }
void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.width() << "x" << r.height() << " at (" << r.x() << "," << r.y() << ")";
}

namespace {

// --- Facts the window must show ---------------------------------------------

constexpr int kLeft = 192, kTop = 125, kOuterWidth = 708, kOuterHeight = 333;
const QRgb kFace = qRgb(240, 240, 240);  // the button face, around and before the bitmap
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kRed = qRgb(255, 0, 0);

constexpr int kWait = 5000;  // ms; only to keep a broken build from hanging

// --- Reference pictures -------------------------------------------------------

// The image size at one key press: the window's client size at that moment.
using Press = QSize;

// The bitmap the plotting code draws for these presses on a form of its own,
// no window involved; every global is put back afterwards.
TBitmap Plotted(const std::vector<Press>& presses) {
  if (presses.empty()) return TBitmap(0, 0);
  std::vector<ImageSize> sizes;
  for (const Press& p : presses) sizes.push_back({p.width(), p.height()});
  return RenderPresses(sizes);
}

// n presses, all at one size.
std::vector<Press> Presses(int n, QSize size) { return std::vector<Press>(static_cast<size_t>(n), size); }

// What a client area of this size shows: the bitmap from the top-left
// corner, clipped to the area, the button face wherever it does not reach.
QImage Composed(const TBitmap* bitmap, QSize client) {
  QImage image(client, QImage::Format_RGB32);
  image.fill(kFace);
  if (!bitmap) return image;
  const int w = std::min(bitmap->Width, client.width()), h = std::min(bitmap->Height, client.height());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, OnScreen(bitmap->Pixel(x, y)));
  return image;
}

// --- Driving the window ---------------------------------------------------------

// One key event as the X server's keyboard would hand it to Qt.
struct KeyStroke {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  QString text;
};

class TrailplotWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_.emplace();
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    form_ = Form1;
    // Count the handler's calls: one call is one drawing.
    auto handler = form_->OnKeyPress;
    form_->OnKeyPress = [this, handler](TObject* sender, char& key) {
      keys_.push_back(key);
      ++depth_;
      deepest_ = std::max(deepest_, depth_);
      struct Leave {
        int& depth;
        ~Leave() { --depth; }
      } leave{depth_};
      if (duringDrawing_) std::exchange(duringDrawing_, nullptr)();
      handler(sender, key);
    };
    window_ = static_cast<QWidget*>(form_->Handle());
    ASSERT_NE(window_, nullptr);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_, kWait));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_, kWait));
  }

  void TearDown() override {
    if (window_) window_->hide();
    saved_.reset();  // Form1 too
  }

  QWindow* Target() const { return window_->windowHandle(); }

  void SendPress(const KeyStroke& k, bool autoRepeat = false) {
    qt_handleKeyEvent(Target(), QEvent::KeyPress, k.key, k.modifiers, k.text, autoRepeat);
  }
  void SendRelease(const KeyStroke& k, bool autoRepeat = false) {
    qt_handleKeyEvent(Target(), QEvent::KeyRelease, k.key, k.modifiers, k.text, autoRepeat);
  }
  void Type(const KeyStroke& k) {
    SendPress(k);
    SendRelease(k);
  }
  void TypeA() { Type({Qt::Key_A, Qt::NoModifier, "a"}); }

  QSize Client() const { return window_->size(); }

  // Resizes the client area and waits until the image has followed it.
  ::testing::AssertionResult ResizeClient(QSize size) {
    window_->resize(size);
    const bool followed = QTest::qWaitFor(
        [&] { return form_->Image1->Width == size.width() && form_->Image1->Height == size.height(); }, kWait);
    if (followed && window_->size() == size) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "client " << window_->width() << "x" << window_->height() << ", image "
                                         << form_->Image1->Width << "x" << form_->Image1->Height << ", asked for "
                                         << size.width() << "x" << size.height();
  }

  // What the window last put on the screen: its backing store, so a press
  // that never triggers a repaint shows up as a stale picture.
  QImage Shown() const {
    return window_->screen()->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Waits for the screen to show the expected picture; repaints are queued.
  ::testing::AssertionResult Shows(const QImage& expected) const {
    (void)QTest::qWaitFor([&] { return Shown() == expected; }, kWait);
    return SameImage(Shown(), expected);
  }
  ::testing::AssertionResult ShowsBitmapOf(const std::vector<Press>& presses) const {
    const TBitmap reference = Plotted(presses);
    return Shows(Composed(&reference, Client()));
  }

  const TBitmap* Bitmap() const { return form_->Image1->Picture.get(); }

  std::optional<PlotGlobals> saved_;
  TForm1* form_ = nullptr;
  QWidget* window_ = nullptr;
  std::string keys_;  // what the handler was called with, in order
  int depth_ = 0, deepest_ = 0;
  std::function<void()> duringDrawing_;  // runs once, inside the next handler call
};

// --- Caption, geometry, the first look ----------------------------------------------

TEST_F(TrailplotWindow, OpensAsKelvaraAtItsPlaceAndSizeShowingTheButtonFace) {
  EXPECT_EQ(window_->windowTitle().toStdString(), "Kelvara");
  // Outer geometry, frame included, whatever frame the platform adds.
  const QRect outer = window_->frameGeometry();
  EXPECT_EQ(outer, QRect(kLeft, kTop, kOuterWidth, kOuterHeight));
  // The image fills the client area: all of the outer size when the
  // platform draws no frame, as under a bare X server.
  const QRect client = window_->geometry();
  EXPECT_TRUE(outer.contains(client));
  EXPECT_EQ(form_->Image1->Width, client.width());
  EXPECT_EQ(form_->Image1->Height, client.height());
  // No bitmap until the first press: only the form colour shows.
  EXPECT_EQ(Bitmap(), nullptr);
  EXPECT_TRUE(Shows(Composed(nullptr, Client())));
  // The create event has run.
  EXPECT_EQ(FollowMode, 0);
  EXPECT_EQ(WorldWidth, 7.0);
  EXPECT_EQ(WorldHeight, 3.0);
  EXPECT_EQ(RouteShape, 0);
  // Sizeable: nothing pins the size.
  EXPECT_NE(window_->minimumSize(), window_->maximumSize());
  EXPECT_FALSE(window_->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
}

// --- Alternating rules ----------------------------------------------------------------

TEST_F(TrailplotWindow, PressesAlternateClearRuleZeroAndOverlaidRuleOne) {
  const QSize size = Client();
  std::vector<QImage> shown;
  std::vector<TBitmap> bitmaps;
  const int expectedMode[] = {1, 0, 1};
  for (int press = 1; press <= 3; ++press) {
    TypeA();
    ASSERT_EQ(keys_.size(), static_cast<size_t>(press));
    EXPECT_EQ(FollowMode, expectedMode[press - 1]) << "after press " << press;
    ASSERT_NE(Bitmap(), nullptr);
    EXPECT_TRUE(ShowsBitmapOf(Presses(press, size))) << "press " << press;
    shown.push_back(Shown());
    bitmaps.push_back(*Bitmap());
  }
  // The third press clears again: the first picture, to the pixel.
  EXPECT_TRUE(SameImage(shown[2], shown[0]));
  // The second is drawn over the first: nothing of the first is lost, and
  // the other rule adds pixels of its own.
  EXPECT_FALSE(shown[1] == shown[0]);
  long lost = 0, added = 0;
  for (size_t i = 0; i < bitmaps[0].Pixels.size(); ++i) {
    const bool first = bitmaps[0].Pixels[i] != PixelOf(clWhite), second = bitmaps[1].Pixels[i] != PixelOf(clWhite);
    lost += first && !second;
    added += second && !first;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_GT(added, 0);
}

TEST_F(TrailplotWindow, FirstPictureHasTheScaleBarAndOnlyThePlotColours) {
  TypeA();
  ASSERT_NE(Bitmap(), nullptr);
  const QSize size = Client();
  ASSERT_TRUE(ShowsBitmapOf({size}));
  const QImage image = Shown();
  // The bar is one body length (half a world unit of seven) from column 10
  // on row 10: MaxX / 14 columns, rounded to nearest with ties to even.
  const int maxX = size.width() - 1;
  const int bar = static_cast<int>(std::nearbyint(maxX / 14.0));
  for (int x = 10; x < 10 + bar; ++x) EXPECT_EQ(Hex(image.pixel(x, 10)), Hex(kBlack)) << "column " << x;
  EXPECT_EQ(Hex(image.pixel(9, 10)), Hex(kWhite));
  EXPECT_EQ(Hex(image.pixel(10 + bar, 10)), Hex(kWhite));
  // Cleared to white; the three plot colours arrive in screen order
  // (the bitmap keeps $00BBGGRR, so red is $0000FF there).
  EXPECT_EQ(Hex(image.pixel(maxX, 0)), Hex(kWhite));
  long white = 0, black = 0, green = 0, red = 0, other = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      (c == kWhite ? white : c == kBlack ? black : c == kGreen ? green : c == kRed ? red : other)++;
    }
  EXPECT_GT(black, bar);
  EXPECT_GT(green, 0);
  EXPECT_GT(red, 0);
  EXPECT_GT(white, (black + green + red) * 10);
  EXPECT_EQ(other, 0);
}

// --- Which keys draw -------------------------------------------------------------------

struct KeyCase {
  const char* name;
  KeyStroke stroke;
  int drawings;
};

// Text as the X server's keyboard gives it: control characters for Ctrl,
// a text for Delete and Tab even though they are not drawing keys.
const KeyCase kKeyCases[] = {
    {"LetterA", {Qt::Key_A, Qt::NoModifier, "a"}, 1},
    {"CapitalZ", {Qt::Key_Z, Qt::ShiftModifier, "Z"}, 1},
    {"Digit7", {Qt::Key_7, Qt::NoModifier, "7"}, 1},
    {"Comma", {Qt::Key_Comma, Qt::NoModifier, ","}, 1},
    {"ShiftedExclam", {Qt::Key_Exclam, Qt::ShiftModifier, "!"}, 1},
    {"Space", {Qt::Key_Space, Qt::NoModifier, " "}, 1},
    {"Return", {Qt::Key_Return, Qt::NoModifier, "\r"}, 1},
    {"KeypadEnter", {Qt::Key_Enter, Qt::KeypadModifier, "\r"}, 1},
    {"Escape", {Qt::Key_Escape, Qt::NoModifier, "\x1b"}, 1},
    {"Backspace", {Qt::Key_Backspace, Qt::NoModifier, "\b"}, 1},
    {"CtrlA", {Qt::Key_A, Qt::ControlModifier, "\x01"}, 1},
    {"CtrlZ", {Qt::Key_Z, Qt::ControlModifier, "\x1a"}, 1},
    {"CtrlLetterWithoutControlText", {Qt::Key_Q, Qt::ControlModifier, "q"}, 1},
    {"TwoCharactersFromOneKey", {Qt::Key_unknown, Qt::NoModifier, "ab"}, 2},
    {"Tab", {Qt::Key_Tab, Qt::NoModifier, "\t"}, 0},
    {"ShiftTab", {Qt::Key_Backtab, Qt::ShiftModifier, "\t"}, 0},
    {"CtrlTab", {Qt::Key_Tab, Qt::ControlModifier, "\t"}, 0},
    {"CtrlShiftTab", {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "\t"}, 0},
    {"CtrlI", {Qt::Key_I, Qt::ControlModifier, "\t"}, 1},
    {"Left", {Qt::Key_Left, Qt::NoModifier, ""}, 0},
    {"Up", {Qt::Key_Up, Qt::NoModifier, ""}, 0},
    {"Right", {Qt::Key_Right, Qt::NoModifier, ""}, 0},
    {"Down", {Qt::Key_Down, Qt::NoModifier, ""}, 0},
    {"F1", {Qt::Key_F1, Qt::NoModifier, ""}, 0},
    {"F12", {Qt::Key_F12, Qt::NoModifier, ""}, 0},
    {"ShiftAlone", {Qt::Key_Shift, Qt::ShiftModifier, ""}, 0},
    {"CtrlAlone", {Qt::Key_Control, Qt::ControlModifier, ""}, 0},
    {"AltAlone", {Qt::Key_Alt, Qt::AltModifier, ""}, 0},
    {"Delete", {Qt::Key_Delete, Qt::NoModifier, "\x7f"}, 0},
    {"AltA", {Qt::Key_A, Qt::AltModifier, "a"}, 0},
    {"AltShift1", {Qt::Key_Exclam, Qt::AltModifier | Qt::ShiftModifier, "!"}, 0},
    {"CtrlAltA", {Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, "\x01"}, 0},
    {"AltSpace", {Qt::Key_Space, Qt::AltModifier, " "}, 0},
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTable : public TrailplotWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTable, DrawsOncePerCharacterAndNeverForOtherKeys) {
  const KeyCase& c = GetParam();
  Type(c.stroke);
  EXPECT_EQ(keys_.size(), static_cast<size_t>(c.drawings));
  EXPECT_EQ(FollowMode, c.drawings % 2);
  if (c.drawings == 0) {
    EXPECT_EQ(Bitmap(), nullptr);
    EXPECT_TRUE(Shows(Composed(nullptr, Client())));
  } else {
    EXPECT_TRUE(ShowsBitmapOf(Presses(c.drawings, Client())));
  }
  // The key that follows still draws, with the rule the count left behind.
  TypeA();
  EXPECT_EQ(keys_.size(), static_cast<size_t>(c.drawings + 1));
  EXPECT_TRUE(ShowsBitmapOf(Presses(c.drawings + 1, Client())));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

TEST_F(TrailplotWindow, QTestKeyClicksDrawLikeTheKeyboard) {
  // QTest's own key clicks carry the plain letter even with Ctrl held.
  QTest::keyClick(Target(), Qt::Key_B);
  QTest::keyClick(Target(), Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(Target(), Qt::Key_Tab);
  QTest::keyClick(Target(), Qt::Key_D, Qt::AltModifier);
  QTest::keyClick(Target(), Qt::Key_Escape);
  EXPECT_EQ(keys_.size(), 3u);
  EXPECT_EQ(FollowMode, 1);
  EXPECT_TRUE(ShowsBitmapOf(Presses(3, Client())));
}

// --- Held keys ----------------------------------------------------------------------

struct HeldCase {
  const char* name;
  KeyStroke stroke;
  int repeats;  // auto-repeated presses after the first
  int drawings;
};

const HeldCase kHeldCases[] = {
    {"LetterFourRepeats", {Qt::Key_X, Qt::NoModifier, "x"}, 4, 5},
    {"LetterFiveRepeats", {Qt::Key_X, Qt::NoModifier, "x"}, 5, 6},
    {"SpaceTenRepeats", {Qt::Key_Space, Qt::NoModifier, " "}, 10, 11},
    {"CtrlHRepeats", {Qt::Key_H, Qt::ControlModifier, "\b"}, 2, 3},
    {"ArrowRepeats", {Qt::Key_Right, Qt::NoModifier, ""}, 6, 0},
    {"DeleteRepeats", {Qt::Key_Delete, Qt::NoModifier, "\x7f"}, 3, 0},
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldKeyTable : public TrailplotWindow, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldKeyTable, EachAutoRepeatDrawsOnce) {
  const HeldCase& c = GetParam();
  // X delivers a held key as a press, then release-press pairs flagged as
  // repeats, then the final release.
  SendPress(c.stroke);
  for (int i = 0; i < c.repeats; ++i) {
    SendRelease(c.stroke, true);
    SendPress(c.stroke, true);
  }
  SendRelease(c.stroke);
  EXPECT_EQ(keys_.size(), static_cast<size_t>(c.drawings));
  EXPECT_EQ(FollowMode, c.drawings % 2);
  if (c.drawings > 0) {
    EXPECT_TRUE(ShowsBitmapOf(Presses(c.drawings, Client())));
  } else {
    EXPECT_EQ(Bitmap(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldKeyTable, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& p) { return std::string(p.param.name); });

// --- Presses that arrive while a picture is drawn -----------------------------------

TEST_F(TrailplotWindow, PressesQueuedDuringADrawingEachGetAFullDrawingInOrder) {
  // Queue three more presses from inside the first drawing, as the server
  // queues them while the program is busy.
  duringDrawing_ = [this] {
    for (const char* t : {"b", "c", "d"}) {
      const Qt::Key key = static_cast<Qt::Key>(Qt::Key_A + (t[0] - 'a'));
      QCoreApplication::postEvent(Target(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, t));
      QCoreApplication::postEvent(Target(), new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, t));
    }
  };
  TypeA();
  EXPECT_TRUE(QTest::qWaitFor([&] { return keys_.size() >= 4; }, kWait));
  QCoreApplication::processEvents();
  EXPECT_EQ(keys_, "abcd");
  EXPECT_EQ(deepest_, 1) << "a drawing was interrupted by the next one";
  EXPECT_EQ(FollowMode, 0);
  EXPECT_TRUE(ShowsBitmapOf(Presses(4, Client())));
}

// --- The mouse ------------------------------------------------------------------------

TEST_F(TrailplotWindow, MouseDoesNothing) {
  auto mouseAbout = [this] {
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
      QTest::mouseClick(Target(), b, Qt::NoModifier, QPoint(100, 100));
      QTest::mouseDClick(Target(), b, Qt::NoModifier, QPoint(300, 200));
    }
    QTest::mouseMove(Target(), QPoint(50, 60));
    QWheelEvent wheel(QPointF(120, 80), window_->mapToGlobal(QPointF(120, 80)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window_, &wheel);
    QCoreApplication::processEvents();
  };
  mouseAbout();
  EXPECT_TRUE(keys_.empty());
  EXPECT_EQ(Bitmap(), nullptr);
  EXPECT_TRUE(Shows(Composed(nullptr, Client())));

  TypeA();
  ASSERT_NE(Bitmap(), nullptr);
  const std::vector<TPixel> before = Bitmap()->Pixels;
  mouseAbout();
  EXPECT_EQ(keys_.size(), 1u);
  EXPECT_EQ(FollowMode, 1);
  EXPECT_TRUE(Bitmap()->Pixels == before);
  EXPECT_TRUE(ShowsBitmapOf({Client()}));
}

// --- The image follows the window; the bitmap keeps its first size --------------------

struct Step {
  enum { Key, Resize } kind;
  QSize size;  // for Resize: the new client size
};
Step K() { return {Step::Key, {}}; }
Step R(int w, int h) { return {Step::Resize, {w, h}}; }

struct ResizeCase {
  const char* name;
  std::vector<Step> steps;
};

const ResizeCase kResizeCases[] = {
    // The next clear maps to the larger image; the rule-1 press before it
    // still maps to the size of the last clear.
    {"EnlargedAfterFirstPress", {K(), R(900, 420), K(), K(), K()}},
    // The clear touches only the part the smaller image covers; the rest of
    // the bitmap comes back when the window grows again.
    {"ShrunkAfterFirstPress", {K(), R(400, 200), K(), K(), R(708, 333), K(), K()}},
    {"ShrunkAfterSecondPress", {K(), K(), R(350, 180), K(), R(800, 400), K()}},
    // The bitmap takes the size the image has at the first press.
    {"ResizedBeforeFirstPress", {R(500, 250), K(), R(640, 300), K(), K()}},
    {"NarrowerButTaller", {K(), R(300, 500), K(), K(), R(1000, 150), K()}},
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeTable : public TrailplotWindow, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeTable, ShowsTheBitmapClippedAndTheFaceAroundIt) {
  std::vector<Press> presses;
  std::optional<QSize> bitmapSize;
  int step = 0;
  for (const Step& s : GetParam().steps) {
    ++step;
    if (s.kind == Step::Resize) {
      ASSERT_TRUE(ResizeClient(s.size)) << "step " << step;
    } else {
      presses.push_back(Client());
      TypeA();
      ASSERT_NE(Bitmap(), nullptr);
      if (!bitmapSize) bitmapSize = presses.front();
    }
    EXPECT_EQ(keys_.size(), presses.size());
    if (bitmapSize) {
      EXPECT_EQ(QSize(Bitmap()->Width, Bitmap()->Height), *bitmapSize) << "step " << step;
    }
    if (presses.empty()) {
      EXPECT_TRUE(Shows(Composed(nullptr, Client()))) << "step " << step;
    } else {
      EXPECT_TRUE(ShowsBitmapOf(presses)) << "step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Window, ResizeTable, ::testing::ValuesIn(kResizeCases),
                         [](const ::testing::TestParamInfo<ResizeCase>& p) { return std::string(p.param.name); });

// The same, stated as plain pixel facts rather than against a reference.
TEST_F(TrailplotWindow, EnlargedWindowMapsOnlyAtTheNextClear) {
  ASSERT_TRUE(ResizeClient({708, 333}));
  TypeA();  // bitmap 708 x 333, MaxX 707: bar of round(50.5) = 50 columns
  ASSERT_TRUE(ResizeClient({900, 420}));
  TypeA();  // rule 1, no clear: still MaxX 707
  ASSERT_TRUE(ShowsBitmapOf({{708, 333}, {900, 420}}));
  QImage image = Shown();
  EXPECT_EQ(QSize(Bitmap()->Width, Bitmap()->Height), QSize(708, 333));
  EXPECT_EQ(Hex(image.pixel(59, 10)), Hex(kBlack));
  EXPECT_EQ(Hex(image.pixel(60, 10)), Hex(kWhite));
  EXPECT_EQ(Hex(image.pixel(707, 0)), Hex(kWhite));
  for (QPoint outside : {QPoint(708, 0), QPoint(899, 10), QPoint(0, 333), QPoint(899, 419)})
    EXPECT_EQ(Hex(image.pixel(outside)), Hex(kFace)) << outside.x() << "," << outside.y();

  TypeA();  // clears at 900 x 420: MaxX 899, bar of round(64.2) = 64 columns
  EXPECT_EQ(MaxX, 899);
  EXPECT_EQ(MaxY, 419);
  ASSERT_TRUE(ShowsBitmapOf({{708, 333}, {900, 420}, {900, 420}}));
  image = Shown();
  EXPECT_EQ(Hex(image.pixel(73, 10)), Hex(kBlack));
  EXPECT_EQ(Hex(image.pixel(74, 10)), Hex(kWhite));
  for (QPoint outside : {QPoint(708, 0), QPoint(899, 10), QPoint(0, 333), QPoint(899, 419)})
    EXPECT_EQ(Hex(image.pixel(outside)), Hex(kFace)) << outside.x() << "," << outside.y();
}

TEST_F(TrailplotWindow, ShrunkWindowClearsOnlyItsPartAndKeepsTheRestHidden) {
  ASSERT_TRUE(ResizeClient({708, 333}));
  TypeA();
  TypeA();  // both rules drawn over the whole 708 x 333 bitmap
  const TBitmap both = *Bitmap();
  // Lower only: the plots stay inside the world, so nothing is drawn below
  // the new image. (Narrower would not do: the rear path's last step runs
  // past the world's right edge, onto the hidden part of the bitmap.)
  ASSERT_TRUE(ResizeClient({708, 200}));
  TypeA();  // clears and draws the 708 x 200 part only
  EXPECT_EQ(MaxX, 707);
  EXPECT_EQ(MaxY, 199);
  ASSERT_TRUE(ResizeClient({708, 333}));
  // The visible part is the picture a fresh 708 x 200 window would draw;
  // the rows below still hold the two earlier plots.
  const TBitmap fresh = Plotted({{708, 200}});
  QImage expected(708, 333, QImage::Format_RGB32);
  for (int y = 0; y < 333; ++y)
    for (int x = 0; x < 708; ++x) expected.setPixel(x, y, OnScreen(y < 200 ? fresh.Pixel(x, y) : both.Pixel(x, y)));
  EXPECT_TRUE(Shows(expected));
}

// --- A failing handler --------------------------------------------------------------

// What a message box looked like when it came up.
struct BoxSeen {
  bool seen = false;
  bool forced = false;  // nothing recognisable came up; whatever was modal was closed
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons standardButtons;
  int buttons = 0;
  Qt::WindowModality modality = Qt::NonModal;
  bool visible = false;
};

// Watches for the modal box the next handler failure brings up, records it
// and presses its OK button. It gives up after a while, closing any modal
// window left, so a box that never comes (or never goes) cannot hang the run.
class BoxWatcher {
 public:
  explicit BoxWatcher(BoxSeen& seen) : seen_(seen), deadline_(kWait) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }

 private:
  void Poll() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen_.seen = true;
      seen_.caption = box->windowTitle();
      seen_.text = box->text();
      seen_.icon = box->icon();
      seen_.standardButtons = box->standardButtons();
      seen_.buttons = static_cast<int>(box->buttons().size());
      seen_.modality = box->windowModality();
      seen_.visible = box->isVisible();
      timer_.stop();
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
      else box->reject();
      return;
    }
    if (deadline_.hasExpired()) {
      timer_.stop();
      if (QWidget* modal = QApplication::activeModalWidget()) {
        seen_.forced = true;
        modal->close();
      }
    }
  }
  BoxSeen& seen_;
  QDeadlineTimer deadline_;
  QTimer timer_;
};

class FailingPress : public TrailplotWindow, public ::testing::WithParamInterface<int> {};

TEST_P(FailingPress, ShowsAStopBoxAndKeepsTheRuleForTheNextPress) {
  const int failing = GetParam();  // which press fails
  for (int i = 1; i < failing; ++i) TypeA();
  const int mode = FollowMode;

  // A world of no width makes the first column 0 * 0 / 0.
  WorldWidth = 0;
  BoxSeen box;
  {
    BoxWatcher watcher(box);
    TypeA();  // returns once the box is closed
  }
  WorldWidth = 7.0;

  ASSERT_TRUE(box.seen) << (box.forced ? "a modal window that is no message box" : "no box came up");
  EXPECT_TRUE(box.visible);
  EXPECT_EQ(box.caption.toStdString(), EXPECTED_BOX_CAPTION);
  EXPECT_EQ(box.text.toStdString(), "Invalid floating point operation.");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(box.buttons, 1);
  EXPECT_NE(box.modality, Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(FollowMode, mode) << "a failed drawing advanced the rule";
  EXPECT_EQ(keys_.size(), static_cast<size_t>(failing));

  // The loop goes on: the next press draws the rule the failed one had,
  // so the picture is the one the successful presses alone would give.
  TypeA();
  EXPECT_EQ(FollowMode, 1 - mode);
  EXPECT_TRUE(ShowsBitmapOf(Presses(failing, Client())));
}

INSTANTIATE_TEST_SUITE_P(Handler, FailingPress, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "AtPress" + std::to_string(p.param);
                         });

TEST_F(TrailplotWindow, FailureMessagesGetAFullStopOnlyAfterALaterCharacter) {
  struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Invalid floating point operation", "Invalid floating point operation."},
      {"Ends with a stop.", "Ends with a stop."},
      {"Ends with a bang!", "Ends with a bang!"},   // '!' sorts before '.'
      {"Ends with a dash -", "Ends with a dash -"},  // so does '-'
      {"Ends with a slash /", "Ends with a slash /."},
      {"Version 2", "Version 2."},
      {"", ""},
  };
  for (const auto& c : cases) {
    form_->OnKeyPress = [&c](TObject*, char&) { throw Exception(c.message); };
    BoxSeen box;
    {
      BoxWatcher watcher(box);
      TypeA();
    }
    ASSERT_TRUE(box.seen) << c.message;
    EXPECT_EQ(box.text.toStdString(), c.shown);
    EXPECT_EQ(box.caption.toStdString(), EXPECTED_BOX_CAPTION);
  }
}

// A handler that runs out of memory: thrown as the standard library throws
// it, and for real, by an image so large that its bitmap cannot exist in
// any address space (2^48 pixels).
TEST_F(TrailplotWindow, OutOfMemoryInAHandlerShowsAReadableMessage) {
  BoxSeen thrown;
  {
    const auto handler = form_->OnKeyPress;
    form_->OnKeyPress = [](TObject*, char&) { throw std::bad_alloc(); };
    BoxWatcher watcher(thrown);
    TypeA();
    form_->OnKeyPress = handler;
  }
  ASSERT_TRUE(thrown.seen);
  EXPECT_EQ(thrown.text.toStdString(), "Out of memory.");
  EXPECT_EQ(thrown.icon, QMessageBox::Critical);
  EXPECT_EQ(thrown.caption.toStdString(), EXPECTED_BOX_CAPTION);
}

// Beyond the bitmap's bound (kMaxBitmapBytes): refused before any of it is
// had, so even under AddressSanitizer, which ends the process on a failed
// allocation, the box comes up and the program goes on.
class BitmapBeyondTheBound : public TrailplotWindow, public ::testing::WithParamInterface<QSize> {};

TEST_P(BitmapBeyondTheBound, GivesTheBoxAndTheLoopGoesOn) {
  const QSize client = Client();
  form_->Image1->Width = GetParam().width();
  form_->Image1->Height = GetParam().height();
  BoxSeen real;
  {
    BoxWatcher watcher(real);
    TypeA();
  }
  form_->Image1->Width = client.width();
  form_->Image1->Height = client.height();
  ASSERT_TRUE(real.seen) << (real.forced ? "a modal window that is no message box" : "no box came up");
  EXPECT_EQ(real.text.toStdString(), "Out of memory.");
  EXPECT_EQ(real.icon, QMessageBox::Critical);
  EXPECT_EQ(Bitmap(), nullptr) << "a bitmap that could not be made";
  EXPECT_EQ(FollowMode, 0);
  EXPECT_TRUE(Shows(Composed(nullptr, client)));
  // The next press makes the bitmap at the image's size and draws rule 0.
  TypeA();
  EXPECT_EQ(FollowMode, 1);
  EXPECT_TRUE(ShowsBitmapOf({client}));
}

// Just past the bound both ways, the largest X window, and a size whose
// pixels no machine has.
INSTANTIATE_TEST_SUITE_P(Window, BitmapBeyondTheBound,
                         ::testing::Values(QSize(8193, 8192), QSize(16385, 4096), QSize(32767, 32767),
                                           QSize(1 << 24, 1 << 24)),
                         [](const ::testing::TestParamInfo<QSize>& p) {
                           return std::to_string(p.param.width()) + "x" + std::to_string(p.param.height());
                         });

// --- The last-chance report -----------------------------------------------------------

// What a call writes to standard output (the file descriptor, so that
// nothing buffered elsewhere can hide).
std::string StandardOutputOf(const std::function<void()>& call) {
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  if (!capture) return "(no temporary file)";
  const int saved = dup(1);
  dup2(fileno(capture), 1);
  call();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

// The executable's file name: the report's module.
std::string ModuleFileName() {
  const std::string path = QCoreApplication::applicationFilePath().toStdString();
  return path.substr(path.rfind('/') + 1);
}

TEST(LastChanceReport, NamesClassModuleAndAddressAndEndsTheMessageWithOneFullStop) {
  EInvalidOp placed;
  placed.Address = 0x24A5;
  const std::string module = ModuleFileName();
  ASSERT_EQ(module, "TrailPlot_Window.test");
  struct {
    std::function<void()> report;
    std::string expected;
  } cases[] = {
      {[] { ShowLastChanceReport(EPlatformError("Could not connect to display")); },
       "Exception EPlatformError in module " + module + " at 00000000.\nCould not connect to display.\n"},
      // The report's own rule: a full stop after anything but a full stop,
      // where the message box adds none after '"', '!' or '-'.
      {[] { ShowLastChanceReport(EPlatformError("Could not find the Qt platform plugin \"bogus\" in \"\"")); },
       "Exception EPlatformError in module " + module +
           " at 00000000.\nCould not find the Qt platform plugin \"bogus\" in \"\".\n"},
      {[] { ShowLastChanceReport(Exception("Ends with a bang!")); },
       "Exception Exception in module " + module + " at 00000000.\nEnds with a bang!.\n"},
      {[] { ShowLastChanceReport(Exception("Ends with a dash -")); },
       "Exception Exception in module " + module + " at 00000000.\nEnds with a dash -.\n"},
      {[] { ShowLastChanceReport(Exception("Ends with a stop.")); },
       "Exception Exception in module " + module + " at 00000000.\nEnds with a stop.\n"},
      {[] { ShowLastChanceReport(Exception("")); }, "Exception Exception in module " + module + " at 00000000.\n.\n"},
      {[&placed] { ShowLastChanceReport(placed); },
       "Exception EInvalidOp in module " + module + " at 000024A5.\nInvalid floating point operation.\n"},
      {[] { ShowLastChanceReport(std::bad_alloc()); },
       "Exception EOutOfMemory in module " + module + " at 00000000.\nOut of memory.\n"},
      {[] { ShowLastChanceReport(std::runtime_error("Plain")); },
       "Exception std::runtime_error in module " + module + " at 00000000.\nPlain.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(StandardOutputOf(c.report), c.expected);
}

TEST(FailureMessages, TheBoxAndTheReportShareTheMessageButNotTheFullStopRule) {
  struct {
    std::string message, box, report;
  } cases[] = {
      {"Out of memory", "Out of memory.", "Out of memory."},
      {"Stop.", "Stop.", "Stop."},
      {"Quoted \"\"", "Quoted \"\"", "Quoted \"\"."},
      {"Slash /", "Slash /.", "Slash /."},
      {"", "", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BoxMessage(c.message), c.box) << c.message;
    std::string text;
    auto append = [](const char* piece, void* out) { *static_cast<std::string*>(out) += piece; };
    ReportText("E", "m", 0, c.message.c_str(), "|", append, &text);
    EXPECT_EQ(text, "Exception E in module m at 00000000.|" + c.report + "|") << c.message;
  }
  EXPECT_STREQ(MessageOf(std::bad_alloc()), "Out of memory");
  EXPECT_STREQ(MessageOf(std::bad_array_new_length()), "Out of memory");
  EXPECT_STREQ(MessageOf(EOverflow()), "Floating point overflow");
  EXPECT_STREQ(MessageOf(std::logic_error("As it stands")), "As it stands");
}

}  // namespace
