// The window system in a web page: the page (web/index.html and its script,
// web/kelvara.js) draws the frame, holds the canvas and turns the browser's
// key events into characters by the desktop's rules; this side keeps the
// client area's pixels and hands on what the neutral part asks for. The
// browser's event loop is the message loop: the program's start hands the
// page its window and returns, and the page calls in for every event.
#include "Windowing.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

// The page's side, reached through the object the page's script sets up
// before the module starts (Module.kelvaraPage). Texts cross as bytes, read
// here from the module's memory, so that nothing depends on which helpers a
// release of emscripten links in.
EM_JS(void, PageOpen, (int width, int height, const char* caption, int length), {
  Module.kelvaraPage.open(width, height, HEAPU8.slice(caption, caption + length));
});
EM_JS(void, PagePresent, (const void* pixels, int width, int height), {
  Module.kelvaraPage.present(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
});
EM_JS(void, PageInvalidate, (), { Module.kelvaraPage.invalidate(); });
EM_JS(void, PageShow, (), { Module.kelvaraPage.show(); });
EM_JS(void, PagePrepareBox, (const char* caption, int length), {
  Module.kelvaraPage.prepareBox(HEAPU8.slice(caption, caption + length));
});
EM_JS(int, PageShowBox, (const char* caption, int captionLength, const char* text, int textLength), {
  return Module.kelvaraPage.showBox(HEAPU8.slice(caption, caption + captionLength),
                                    HEAPU8.slice(text, text + textLength)) ? 1 : 0;
});
EM_JS(void, PageLooping, (), { Module.kelvaraPage.looping(); });

namespace windowing {

const char kLineEnd[] = "\n";

// The page has one window: the frame it draws around its canvas.
struct Window {
  WindowEvents events;
  int32_t width = 0, height = 0;
  // The client area as the canvas takes it: R, G, B, A bytes, row by row.
  std::vector<uint32_t> client;
};

namespace {

Window* shown = nullptr;  // the window the page shows, once made
void (*failureHandler)(const std::exception& e) = nullptr;
std::function<void()> boxClosed;  // what the box's OK tells, while it is up

// The frame the page draws: Windows' standard one, a 4-pixel border and a
// 19-pixel caption, so that the outer size leaves the desktop's client area.
constexpr int32_t kBorder = 4, kCaption = 19;

// 0xFFRRGGBB as the canvas's bytes, R first, in a little-endian word.
uint32_t CanvasWord(TPixel p) {
  return 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

// r within a width x height area; an empty r where they do not meet.
TRect Clip(const TRect& r, int32_t width, int32_t height) {
  const TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, width), std::min(r.Bottom, height)};
  if (c.Left >= c.Right || c.Top >= c.Bottom) return {};
  return c;
}

// Each row clipped once and reached by a pointer from data(): no index
// per pixel, and none that names the end of the last row.
struct ClientPainter final : Painter {
  Window& window;
  explicit ClientPainter(Window& w) : window(w) {}
  uint32_t* Row(int32_t y) { return window.client.data() + static_cast<size_t>(y) * window.width; }
  void Fill(const TRect& r, TPixel colour) override {
    const TRect c = Clip(r, window.width, window.height);
    const uint32_t word = CanvasWord(colour);
    for (int32_t y = c.Top; y < c.Bottom; ++y) std::fill(Row(y) + c.Left, Row(y) + c.Right, word);
  }
  // Each row turned into the canvas's byte order here, so that the page
  // hands the client area to the canvas as it is.
  bool Copy(const TRect& r, const PixelBuffer& buffer) override {
    const TRect c = Clip(r, std::min(window.width, buffer.Width), std::min(window.height, buffer.Height));
    for (int32_t y = c.Top; y < c.Bottom; ++y) {
      const TPixel* from = buffer.Pixels + static_cast<size_t>(y) * buffer.Width;
      std::transform(from + c.Left, from + c.Right, Row(y) + c.Left, CanvasWord);
    }
    return true;
  }
};

// A failure nothing catches: straight to the terminate handler (the
// last-chance report), not through std::terminate. The program's end in a
// page is a JavaScript exception thrown through the module, and a frame
// that may not throw, as std::terminate's own, would take that for a
// failure and call the handler again, and again.
[[noreturn]] void Unhandled() {
  std::get_terminate()();
  std::abort();  // a handler that returns
}

// A failure that leaves an event of the page's is shown like a handler's:
// the event is lost and the page goes on. Anything else ends the program
// with the last-chance report, as a failure nothing catches does.
template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    if (failureHandler) failureHandler(e);
  } catch (...) {
    Unhandled();
  }
}

int Length(const std::string& s) { return static_cast<int>(s.size()); }

}  // namespace

void Start(int&, char**, void (*)(const char* message), void (*failed)(const std::exception& e)) {
  // The page is there before the module starts, and it cannot go away
  // under the program: nothing is ever fatal here.
  failureHandler = failed;
}

void Stop() {}

const char* ModuleName(char (&)[4096]) { return "trailplot"; }

// The page shows no icon of the program's own.
void SetIcon(const char* const*) {}

Window* MakeWindow(const Placement& place, WindowEvents events, int& error) {
  error = 0;
  auto* window = new Window;
  window->events = std::move(events);
  window->width = std::max(place.Width - 2 * kBorder, 0);
  window->height = std::max(place.Height - kCaption - 2 * kBorder, 0);
  try {
    window->client.assign(static_cast<size_t>(window->width) * window->height, 0);
  } catch (...) {
    delete window;
    throw;
  }
  shown = window;
  PageOpen(window->width, window->height, place.Caption.data(), Length(place.Caption));
  if (window->events.Resized) window->events.Resized(window->width, window->height);
  return window;
}

void FreeWindow(Window* window) {
  if (window == shown) shown = nullptr;
  delete window;
}

void* NativeHandle(Window* window) { return window; }

std::string ErrorText(int) { return "The window could not be created"; }

void Show(Window*) { PageShow(); }

void Invalidate(Window*) { PageInvalidate(); }

// A failure that nothing in the start catches would leave the module as a
// JavaScript exception, past the terminate handler: WebAssembly's
// exceptions are found by unwinding alone, with no search for a handler
// first. Caught here, it gets the last-chance report.
void RunProgram(const std::function<void()>& start) {
  try {
    start();
  } catch (...) {
    Unhandled();
  }
}

// The browser's loop is the message loop, and it runs on after the start:
// the page is told to take over its events.
bool RunLoop() {
  PageLooping();
  return false;
}

void PrepareStopBox(Window*, const std::string& caption) { PagePrepareBox(caption.data(), Length(caption)); }

// The page's box is modal to the page: while it is up no key reaches the
// program. It returns at once, as the page's own loop goes on around it;
// its OK tells the closing (kelvara_box_closed).
bool ShowStopBox(Window*, const std::string& caption, const std::string& text, std::function<void()> closed) {
  if (PageShowBox(caption.data(), Length(caption), text.data(), Length(text)) == 0) return false;
  boxClosed = std::move(closed);
  return true;
}

// The last-chance report goes to the page through standard output, which
// the page shows in its place once the program has ended.
bool ShowReportInBox(const char*, const char*) { return false; }

}  // namespace windowing

// The page's events. A character is one UTF-16 unit of what a key gave,
// sorted out by the page's key rules; as on the desktop any unit beyond
// ASCII reaches the program as '?'.
extern "C" EMSCRIPTEN_KEEPALIVE void kelvara_character(int unit) {
  using windowing::shown;
  if (!shown || !shown->events.Character) return;
  windowing::Guarded([&] { shown->events.Character(unit >= 0 && unit < 0x80 ? static_cast<char>(unit) : '?'); });
}

// The box's OK.
extern "C" EMSCRIPTEN_KEEPALIVE void kelvara_box_closed() {
  if (auto closed = std::exchange(windowing::boxClosed, nullptr)) closed();
}

// Paints the whole client area and hands it to the canvas.
extern "C" EMSCRIPTEN_KEEPALIVE void kelvara_paint() {
  using windowing::shown;
  if (!shown) return;
  windowing::Guarded([&] {
    if (shown->events.Paint) {
      windowing::ClientPainter painter(*shown);
      shown->events.Paint({0, 0, shown->width, shown->height}, painter);
    }
    PagePresent(shown->client.data(), shown->width, shown->height);
  });
}
