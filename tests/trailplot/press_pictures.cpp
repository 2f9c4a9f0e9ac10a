/*
 * Replays key presses on a form that is never shown and turns the bitmap they leave into a
 * checksum or a PNG. RenderPresses saves the plots' globals first, because the handlers work
 * through them, and returns a copy of the picture that outlives the form. PictureHash and SavePng
 * then only read that copy.
 */
#include "press_pictures.h"

#include <QImage>
#include <QString>
#include <filesystem>
#include <system_error>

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
  // Restores the globals on an exception too, so Form1 does not keep the address of the local
  // form.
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
  // Picture can still be null when no press has drawn.
  if (!form.Image1->Picture) return TBitmap(form.Image1->Width, form.Image1->Height);
  return *form.Image1->Picture;
}

TBitmap RenderPresses(int presses) {
  // Only read for its resource size; the other overload loads its own form.
  TForm1 form;
  LoadFormResource(form);
  return RenderPresses(std::vector<ImageSize>(static_cast<size_t>(presses), {form.Image1->Width, form.Image1->Height}));
}

uint64_t PictureHash(const TBitmap& bitmap) {
  uint64_t h = 0xcbf29ce484222325u;
  for (int32_t y = 0; y < bitmap.Height; ++y)
    for (int32_t x = 0; x < bitmap.Width; ++x) {
      const TColor c = bitmap.Pixel(x, y);
      // Shifting fixes the byte order on any machine: 0x00BBGGRR feeds RR, GG, BB, then 0.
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
  // An error stays in ec unread; a folder still missing makes save return false.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (bitmap.Width == 0 || bitmap.Height == 0) return false;  // PNG has no empty image
  QImage image(bitmap.Width, bitmap.Height, QImage::Format_RGB32);
  for (int32_t y = 0; y < bitmap.Height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < bitmap.Width; ++x) {
      const TColor c = bitmap.Pixel(x, y);  // $00BBGGRR
      // QRgb keeps red in the third byte, so 0x000000FF becomes qRgb(255, 0, 0).
      line[x] = qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
    }
  }
  return image.save(QString::fromStdString(path), "PNG");
}
