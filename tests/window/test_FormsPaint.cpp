// How a form's window shows its images, on Qt's offscreen platform: each
// bitmap from the client's top-left corner, clipped to its image, the form
// colour wherever no bitmap reaches, the colours as the screen takes them,
// and a repaint of part of the window touching exactly that part, from the
// bitmap as it is now. The picture comes back out of the window's backing
// store, so what a repaint did not paint shows as it was before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Forms.h"
#include "ShownImages.h"

namespace {

constexpr int kWait = 5000;  // ms; only to keep a broken build from hanging
constexpr TColor kInk = 0x00123456;
const QRgb kInkOnScreen = qRgb(0x56, 0x34, 0x12);

struct TPaintForm : TForm {};

// The images the next form gets, as (width, height) at creation.
std::vector<QSize> nextImages;

}  // namespace

template <>
void LoadFormResource(TPaintForm& form) {
  form.Left = 40;
  form.Top = 30;
  form.Width = 300;
  form.Height = 200;
  form.Caption = "Paint";
  form.Color = clBtnFace;
  for (QSize s : nextImages) form.AddClientImage(s.width(), s.height());
}

namespace {

// What the client shows of these images: each bitmap from the corner,
// clipped to its image, later images over earlier ones, the face elsewhere.
QImage Composed(const TForm& form, QSize client) {
  QImage image(client, QImage::Format_RGB32);
  image.fill(OnScreen(form.Color));
  for (const auto& i : form.Images) {
    if (!i->Picture) continue;
    const int w = std::min({i->Picture->Width, i->Width, client.width()});
    const int h = std::min({i->Picture->Height, i->Height, client.height()});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.setPixel(x, y, OnScreen(i->Picture->Pixel(x, y)));
  }
  return image;
}

class FormPaint : public ::testing::Test {
 protected:
  void Open(std::vector<QSize> images, QSize client) {
    nextImages = std::move(images);
    Application->CreateForm(form_);
    ASSERT_NE(form_, nullptr);
    window_ = static_cast<QWidget*>(form_->Handle());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_, kWait));
    window_->resize(client);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return window_->size() == client &&
                 std::all_of(form_->Images.begin(), form_->Images.end(), [&](const auto& i) {
                   return i->Width == client.width() && i->Height == client.height();
                 });
        },
        kWait));
  }

  void TearDown() override {
    if (window_) window_->hide();
  }

  QImage Shown() const {
    return window_->screen()->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }

  ::testing::AssertionResult Shows(const QImage& expected) const {
    (void)QTest::qWaitFor([&] { return Shown() == expected; }, kWait);
    return SameImage(Shown(), expected);
  }

  // Each image's bitmap made now, at the size the image has at this moment.
  void MakeBitmaps(const std::vector<QSize>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      form_->Images[i]->Width = sizes[i].width();
      form_->Images[i]->Height = sizes[i].height();
      form_->Images[i]->Canvas();
      form_->Images[i]->Width = window_->width();
      form_->Images[i]->Height = window_->height();
    }
  }

  TPaintForm* form_ = nullptr;
  QWidget* window_ = nullptr;
};

TEST_F(FormPaint, ColoursArriveAsTheScreenShowsThemAndTheFaceSurroundsTheBitmap) {
  Open({{0, 0}}, {260, 170});
  EXPECT_TRUE(Shows(Composed(*form_, window_->size())));  // no bitmap yet: all face
  MakeBitmaps({{200, 120}});
  TCanvas& c = form_->Images[0]->Canvas();
  const TColor colours[] = {clRed, clGreen, clBlack, kInk, 0x00FF8000};
  for (int i = 0; i < 5; ++i) {
    c.Brush.Color = colours[i];
    c.FillRect({i * 40, 0, i * 40 + 40, 60});
  }
  c.Pen.Color = kInk;
  c.MoveTo(0, 119);
  c.LineTo(300, 119);  // along the bottom row, off the bitmap on the right
  window_->update();
  ASSERT_TRUE(Shows(Composed(*form_, window_->size())));
  const QImage shown = Shown();
  EXPECT_EQ(Hex(shown.pixel(5, 5)), Hex(qRgb(255, 0, 0)));
  EXPECT_EQ(Hex(shown.pixel(45, 5)), Hex(qRgb(0, 128, 0)));
  EXPECT_EQ(Hex(shown.pixel(125, 5)), Hex(kInkOnScreen));
  EXPECT_EQ(Hex(shown.pixel(165, 5)), Hex(qRgb(0, 0x80, 0xFF)));
  EXPECT_EQ(Hex(shown.pixel(199, 119)), Hex(kInkOnScreen));
  EXPECT_EQ(Hex(shown.pixel(100, 100)), Hex(qRgb(255, 255, 255)));
  for (QPoint face : {QPoint(200, 0), QPoint(259, 119), QPoint(0, 120), QPoint(259, 169)})
    EXPECT_EQ(Hex(shown.pixel(face)), Hex(qRgb(240, 240, 240))) << face.x() << "," << face.y();
}

// Draws straight on the bitmap, unannounced, then repaints one rectangle:
// inside it the new drawing, outside it the old picture, the face beyond
// the bitmap. The rectangles straddle the bitmap's edges and corners.
TEST_F(FormPaint, ARepaintOfPartOfTheWindowPaintsThatPartFromTheBitmapAsItIsNow) {
  const QRect parts[] = {
      {30, 20, 50, 40},    // inside the bitmap
      {150, 10, 90, 30},   // across its right edge
      {10, 100, 60, 50},   // across its bottom edge
      {170, 90, 60, 60},   // across its bottom-right corner
      {0, 0, 260, 170},    // all of it
  };
  Open({{0, 0}}, {260, 170});
  MakeBitmaps({{200, 120}});
  TCanvas& c = form_->Images[0]->Canvas();
  window_->update();
  QImage before = Composed(*form_, window_->size());
  ASSERT_TRUE(Shows(before));
  TColor ink = kInk;
  for (const QRect& part : parts) {
    SCOPED_TRACE(std::to_string(part.x()) + "," + std::to_string(part.y()) + " " + std::to_string(part.width()) +
                 "x" + std::to_string(part.height()));
    ink ^= 0x00305070;
    c.Brush.Color = ink;
    c.FillRect({0, 0, 200, 120});
    c.Pen.Color = clRed;
    c.MoveTo(0, 0);
    c.LineTo(200, 120);
    c.Changed = false;  // nobody asked for a repaint: the window still shows the old picture
    QCoreApplication::processEvents();
    ASSERT_TRUE(SameImage(Shown(), before));

    window_->repaint(part);
    const QImage now = Composed(*form_, window_->size());
    QImage expected = before;
    for (int y = part.top(); y <= part.bottom(); ++y)
      for (int x = part.left(); x <= part.right(); ++x) expected.setPixel(x, y, now.pixel(x, y));
    EXPECT_TRUE(SameImage(Shown(), expected));
    before = expected;
  }
}

TEST_F(FormPaint, TwoImagesShowTheFaceWhereNeitherBitmapReaches) {
  Open({{0, 0}, {0, 0}}, {260, 170});
  MakeBitmaps({{220, 60}, {90, 150}});  // a wide flat one and a narrow tall one
  form_->Images[0]->Canvas().Brush.Color = clRed;
  form_->Images[0]->Canvas().FillRect({0, 0, 220, 60});
  form_->Images[1]->Canvas().Brush.Color = kInk;
  form_->Images[1]->Canvas().FillRect({0, 0, 90, 150});
  // First with a black face, so a step left unpainted would keep it.
  form_->Color = clBlack;
  window_->update();
  ASSERT_TRUE(Shows(Composed(*form_, window_->size())));
  form_->Color = clBtnFace;
  window_->update();
  ASSERT_TRUE(Shows(Composed(*form_, window_->size())));
  const QImage shown = Shown();
  EXPECT_EQ(Hex(shown.pixel(10, 10)), Hex(kInkOnScreen));  // the later image on top
  EXPECT_EQ(Hex(shown.pixel(150, 30)), Hex(qRgb(255, 0, 0)));
  EXPECT_EQ(Hex(shown.pixel(150, 100)), Hex(qRgb(240, 240, 240)));  // the step between the two
  EXPECT_EQ(Hex(shown.pixel(240, 10)), Hex(qRgb(240, 240, 240)));
}

}  // namespace
