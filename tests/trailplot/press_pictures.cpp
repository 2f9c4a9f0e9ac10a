/*
 * Plays key presses on a form that is never shown and turns the resulting image into test data and
 * picture files. RenderPresses builds a fresh form, runs its create event and then the key handler
 * once per size, while PlotGlobals holds the program's globals so that they can be put back.
 * ReadmePictures renders one and two presses and passes both to PartingDetail for the magnified
 * view. PictureHash, SavePng and LoadPng work on any finished bitmap and need no form.
 */
#include "press_pictures.h"

#include <QImage>
#include <QString>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Algemeen.h"
#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "Fysica.h"
#include "Unit1.h"

PlotGlobals::PlotGlobals()
    : form_(Form1),
      followMode_(FollowMode),
      routeShape_(RouteShape),
      maxX_(MaxX),
      maxY_(MaxY),
      front_(Front),
      rear_(Rear),
      body_(Body),
      radius_(Radius),
      worldWidth_(WorldWidth),
      worldHeight_(WorldHeight),
      routeTable_(RouteTable) {}

PlotGlobals::~PlotGlobals() {
  Form1 = form_;
  FollowMode = followMode_;
  RouteShape = routeShape_;
  MaxX = maxX_;
  MaxY = maxY_;
  Front = front_;
  Rear = rear_;
  Body = body_;
  Radius = radius_;
  WorldWidth = worldWidth_;
  WorldHeight = worldHeight_;
  RouteTable = routeTable_;
}

TBitmap RenderPresses(const std::vector<ImageSize>& presses) {
  // Declared before form, so it is destroyed after it: Form1 stops pointing at the local form as
  // the function ends, even when a handler throws.
  PlotGlobals saved;
  TForm1 form;
  LoadFormResource(form);
  Form1 = &form;
  form.starten(&form);
  char key = 'a';
  for (const ImageSize& size : presses) {
    form.Image1->Width = size.Width;
    form.Image1->Height = size.Height;
    ResetFloatEnv();  // as the window's dispatch does before each handler
    form.tekenen(&form, key);
  }
  if (!form.Image1->Picture) return TBitmap(form.Image1->Width, form.Image1->Height);
  return *form.Image1->Picture;
}

TBitmap RenderPresses(int presses) {
  TForm1 form;
  LoadFormResource(form);
  return RenderPresses(std::vector<ImageSize>(static_cast<size_t>(presses), {form.Image1->Width, form.Image1->Height}));
}

TBitmap PartingDetail(const TBitmap& one, const TBitmap& two) {
  // Summed-area table of the pixels red in two and not in one: the count in
  // any window is four lookups.
  const int32_t w = one.Width, h = one.Height;
  // The extra row and column stay zero, so windows touching the top or left edge need no special
  // case. Entry (x, y) counts the matching pixels left of x and above y.
  std::vector<int32_t> sums(static_cast<size_t>(w + 1) * (h + 1), 0);
  const auto at = [&](int32_t x, int32_t y) -> int32_t& { return sums[static_cast<size_t>(y) * (w + 1) + x]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) +
                         (two.Pixel(x, y) == clRed && one.Pixel(x, y) != clRed ? 1 : 0);
  // Starting at -1 lets the first window win even with a count of 0, so identical pictures give
  // the top left corner. On a tie the earlier window stays.
  int32_t left = 0, top = 0, most = -1;
  for (int32_t y = 0; y + kDetailHeight <= h; ++y)
    for (int32_t x = 0; x + kDetailWidth <= w; ++x) {
      const int32_t n = at(x + kDetailWidth, y + kDetailHeight) - at(x, y + kDetailHeight) -
                        at(x + kDetailWidth, y) + at(x, y);
      if (n > most) {
        most = n;
        left = x;
        top = y;
      }
    }
  const int32_t side = kDetailWidth * kDetailScale;
  TBitmap detail(2 * side + kDetailScale, kDetailHeight * kDetailScale);
  for (int32_t y = 0; y < detail.Height; ++y)
    for (int32_t x = 0; x < detail.Width; ++x) {
      // With a side of 320, x 0 to 319 shows one, 320 to 323 is the gap and 324 onwards shows two.
      // At x = 330 the source column is left + (330 - 324) / 4 = left + 1.
      const int32_t part = x < side ? 0 : x >= side + kDetailScale ? 1 : -1;
      const TColor c = part < 0 ? clBtnFace
                                : (part ? two : one).Pixel(left + (x - part * (side + kDetailScale)) / kDetailScale,
                                                           top + y / kDetailScale);
      detail.Pixels[static_cast<size_t>(y) * detail.Width + x] = PixelOf(c);
    }
  return detail;
}

std::vector<ReadmePicture> ReadmePictures() {
  TBitmap one = RenderPresses(1), two = RenderPresses(2);
  // Must come before the moves below, which give away the pixels of one and two.
  TBitmap parting = PartingDetail(one, two);
  std::vector<ReadmePicture> pictures;
  pictures.push_back({"press1", std::move(one)});
  pictures.push_back({"press2", std::move(two)});
  pictures.push_back({"parting", std::move(parting)});
  return pictures;
}

uint64_t PictureHash(const TBitmap& bitmap) {
  uint64_t h = 0xcbf29ce484222325u;
  for (int32_t y = 0; y < bitmap.Height; ++y)
    for (int32_t x = 0; x < bitmap.Width; ++x) {
      const TColor c = bitmap.Pixel(x, y);
      for (int byte = 0; byte < 4; ++byte) {
        h ^= (c >> (8 * byte)) & 0xFFu;
        h *= 0x100000001b3u;
      }
    }
  return h;
}

bool SavePng(const TBitmap& bitmap, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has no folder to create. The error code goes unread because a missing folder
  // makes the save below fail.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (bitmap.Width == 0 || bitmap.Height == 0) return false;  // PNG has no empty image
  QImage image(bitmap.Width, bitmap.Height, QImage::Format_RGB32);
  for (int32_t y = 0; y < bitmap.Height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < bitmap.Width; ++x) {
      const TColor c = bitmap.Pixel(x, y);  // $00BBGGRR
      line[x] = qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
    }
  }
  return image.save(QString::fromStdString(path), "PNG");
}

TBitmap LoadPng(const std::string& path) {
  QImage image;
  if (!image.load(QString::fromStdString(path), "PNG")) return TBitmap(0, 0);
  // A PNG may load as palette or greyscale; the cast below needs 32 bits per pixel.
  image = image.convertToFormat(QImage::Format_RGB32);
  TBitmap bitmap(image.width(), image.height());
  for (int32_t y = 0; y < bitmap.Height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int32_t x = 0; x < bitmap.Width; ++x) bitmap.Pixels[static_cast<size_t>(y) * bitmap.Width + x] = line[x];
  }
  return bitmap;
}
