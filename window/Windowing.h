// The window system as the window layer's neutral part (Forms.cpp) reaches
// it: one header, one implementation a platform, chosen by CMake
// (FormsQt.cpp on Linux, FormsWin32.cpp on Windows, FormsWeb.cpp in a web
// page). Everything crossing it is a plain value: sizes, rectangles, pixel
// buffers, texts, error numbers and the callables the neutral part hands
// over. A backend keeps nothing of the forms; what it has to say (a resize,
// a character, a repaint, a display gone) it says through those callables.
//
// Client sizes and rectangles are in image pixels: one to each pixel of
// the screen, or at a whole display scale k a block of k x k of them, which
// the backend shows (the neutral part never sees the scale).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "Graphics.h"

namespace windowing {

// A system window, owned by the backend that made it.
struct Window;

// Rows of Width words, Width words apart, 0xFFRRGGBB: a bitmap's pixels.
struct PixelBuffer {
  const TPixel* Pixels = nullptr;
  int32_t Width = 0, Height = 0;
};

// What a repaint may do to the client area; coordinates are the client's.
struct Painter {
  virtual void Fill(const TRect& r, TPixel colour) = 0;
  // Copies r of the buffer to the same place of the client; false when the
  // little the copy needs cannot be had (the part is then still to show).
  virtual bool Copy(const TRect& r, const PixelBuffer& buffer) = 0;

 protected:
  ~Painter() = default;
};

struct WindowEvents {
  // The client area's size: at creation and after every change.
  std::function<void(int32_t width, int32_t height)> Resized;
  // One character a key press gave: one call per UTF-16 unit, '?' for any
  // beyond ASCII, none for keys that move the focus or open the system menu.
  std::function<void(char key)> Character;
  // The exposed part of the client area, to be painted in full.
  std::function<void(const TRect& exposed, Painter& painter)> Paint;
};

// Outer geometry, frame and title bar included.
struct Placement {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Caption;
};

// The end of a line on this system's console.
extern const char kLineEnd[];

// Connects to the window system; throws std::bad_alloc when there is not
// the room to start it. `fatal` is called, and must not return, when the
// program cannot go on: the window system cannot be reached, or the
// connection breaks later, wherever that is noticed. `failed` is handed a
// failure that the window system's own code raised inside an event once
// the loop runs; the event is lost and the loop goes on.
void Start(int& argc, char** argv, void (*fatal)(const char* message), void (*failed)(const std::exception& e));
// Lets go of the window system; every window is gone before.
void Stop();
// The executable's own file name, read into the caller's buffer without
// the heap; null when the system will not tell.
const char* ModuleName(char (&path)[4096]);

// The icon every window gets from now on: the lines of an XPM image (or
// the same design from the executable's own resources, where it has them).
void SetIcon(const char* const* xpm);
// A hidden window; null when the system cannot make one, with its error
// number (0 when it gave none) in `error`.
Window* MakeWindow(const Placement& place, WindowEvents events, int& error);
void FreeWindow(Window* window);
// The system's own handle for the window (a QWidget*, an HWND, the page's
// window).
void* NativeHandle(Window* window);
// A text for an error number MakeWindow gave.
std::string ErrorText(int error);
// Shows the window, activated.
void Show(Window* window);
// Asks for a repaint of the whole client area.
void Invalidate(Window* window);
// Runs the program's start: `start` makes the application, its windows,
// and enters the loop. A failure that nothing in it catches goes to the
// terminate handler (the last-chance report) from where it was raised,
// the stack as it stands: natively the language's own search for a handler
// sees to that; in a web page, whose exceptions know no such search, a
// catch here does.
void RunProgram(const std::function<void()>& start);
// Runs the message loop: true once the last window is closed; false, at
// once, where the system's loop is one that runs on after the program's
// start and calls into its windows (a web page's, the browser's own): all
// that the windows' events need must then stay.
bool RunLoop();
// Makes ready, while there is room, what a stop box over `owner` needs.
void PrepareStopBox(Window* owner, const std::string& caption);
// A modal stop box with one OK button over `owner` (or none), the owner
// disabled meanwhile; false when it could not be shown. `closed` is called
// once it is closed: before ShowStopBox returns where the box runs a loop
// of its own (the desktop's), later from the system's loop in a web page,
// whose box returns at once and keeps the page modal until OK.
bool ShowStopBox(Window* owner, const std::string& caption, const std::string& text,
                 std::function<void()> closed);
// The last-chance report's text where standard output reaches nobody (on
// Windows: no console and no redirection, as started from the desktop):
// shown in a stop box with no owner, and true once it is closed; false
// when standard output is the place for it, or no box can be shown.
// Needs no heap of the caller.
bool ShowReportInBox(const char* caption, const char* text);

}  // namespace windowing
