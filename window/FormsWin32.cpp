// The window system on Windows: the system's own window class, message
// loop, message box and drawing. The icon is the executable's MAINICON
// resource (the same design as the XPM the Linux build loads). The program
// is per-monitor DPI aware through its manifest, and the window keeps its
// size in 96-DPI units at every scale: at a whole scale k (200 %, 300 %)
// the image holds 1/k of the client area's pixels each way, each shown as
// a k x k block; at a fractional one (125 %, 150 %, 175 %), where blocks
// would be of two widths, the image holds every pixel of the client area.
// Qt shows the Linux build's the same way.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "Windowing.h"

namespace windowing {

const char kLineEnd[] = "\r\n";

namespace {

const wchar_t kClassName[] = L"KelvaraForm";
HINSTANCE instance = nullptr;
HICON largeIcon = nullptr, smallIcon = nullptr;
int openWindows = 0;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

UINT ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// Screen pixels per image pixel, each way: the scale where it is whole.
int32_t BlockOf(UINT dpi) {
  return dpi >= USER_DEFAULT_SCREEN_DPI && dpi % USER_DEFAULT_SCREEN_DPI == 0
             ? static_cast<int32_t>(dpi / USER_DEFAULT_SCREEN_DPI)
             : 1;
}

}  // namespace

struct Window {
  HWND handle = nullptr;
  WindowEvents events;
  int32_t block = 1;      // screen pixels per image pixel, each way
  WPARAM lastKey = 0;     // the virtual key of the last key press
  int32_t clientWidth = 0, clientHeight = 0;

  void Resized(int32_t width, int32_t height) {
    clientWidth = width;
    clientHeight = height;
    if (events.Resized) events.Resized(width / block, height / block);
  }
};

namespace {

// Paints in image pixels, each a block of screen pixels.
struct GdiPainter final : Painter {
  HDC dc;
  int32_t block;
  GdiPainter(HDC d, int32_t b) : dc(d), block(b) {}

  RECT Screen(const TRect& r) const {
    return {r.Left * block, r.Top * block, r.Right * block, r.Bottom * block};
  }
  void Fill(const TRect& r, TPixel colour) override {
    const RECT s = Screen(r);
    SetDCBrushColor(dc, RGB(colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF));
    FillRect(dc, &s, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  }
  // The rows of r alone as a top-down DIB: a bitmap's words are already
  // the 32-bit DIB layout, and the source rectangle then starts at row 0,
  // where every implementation agrees on which way rows count.
  bool Copy(const TRect& r, const PixelBuffer& buffer) override {
    const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = buffer.Width;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const TPixel* rows = buffer.Pixels + static_cast<size_t>(r.Top) * static_cast<size_t>(buffer.Width);
    return StretchDIBits(dc, r.Left * block, r.Top * block, w * block, h * block, r.Left, 0, w, h, rows, &info,
                         DIB_RGB_COLORS, SRCCOPY) != 0;
  }
};

void Paint(Window& window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window.handle, &ps);
  if (dc && window.events.Paint && !IsRectEmpty(&ps.rcPaint)) {
    const int32_t b = window.block;
    SetStretchBltMode(dc, COLORONCOLOR);  // blocks, no blending
    // Every image pixel the exposed screen pixels touch; the DC clips the rest.
    const TRect exposed{ps.rcPaint.left / b, ps.rcPaint.top / b, (ps.rcPaint.right + b - 1) / b,
                        (ps.rcPaint.bottom + b - 1) / b};
    GdiPainter painter(dc, b);
    window.events.Paint(exposed, painter);
  }
  EndPaint(window.handle, &ps);
}

// The UTF-16 unit a character message carries, as the one character the
// form's key event takes.
char CharacterOf(WPARAM unit) { return unit < 0x80 ? static_cast<char>(unit) : '?'; }

LRESULT CALLBACK WindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    window->handle = handle;
    ++openWindows;
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (!window) return DefWindowProcW(handle, message, wParam, lParam);
  switch (message) {
    case WM_SIZE:
      window->Resized(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_DPICHANGED: {
      // The system's suggested outer rectangle keeps the window's size in
      // its own units; the image follows through WM_SIZE.
      window->block = BlockOf(HIWORD(wParam));
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(handle, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      window->Resized(window->clientWidth, window->clientHeight);
      InvalidateRect(handle, nullptr, FALSE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the repaint covers every pixel
    case WM_PAINT:
      Paint(*window);
      return 0;
    case WM_KEYDOWN:
      window->lastKey = wParam;
      return 0;
    case WM_CHAR:
      // Tab and Shift+Tab move the focus; Ctrl+I gives the same character
      // and draws, so the key decides.
      if (wParam == '\t' && window->lastKey == VK_TAB) return 0;
      if (window->events.Character) window->events.Character(CharacterOf(wParam));
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
      window->handle = nullptr;
      if (--openWindows == 0) PostQuitMessage(0);
      return DefWindowProcW(handle, message, wParam, lParam);
    default:
      // Alt combinations (WM_SYSCHAR) and the close request as the system has them.
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

// Started from Explorer or a shortcut, a console program gets a console
// window of its own beside its window, and closing that would end it. A
// console that no other process shares is let go before any window shows
// (Windows 11 24H2 gives none to begin with, as the manifest asks); one
// shared with the shell it was started from stays, and the reports go
// there. The standard handles that were that console's lead nowhere then,
// and are emptied: their numbers may be reused for other objects.
void ReleaseOwnConsole() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool console[3] = {};
  for (int i = 0; i < 3; ++i) {
    DWORD mode = 0;
    console[i] = GetConsoleMode(GetStdHandle(streams[i]), &mode) != 0;
  }
  if (!FreeConsole()) return;
  for (int i = 0; i < 3; ++i)
    if (console[i]) SetStdHandle(streams[i], nullptr);
}

// Whether anyone can read what goes to standard output: a console, a pipe,
// a file or NUL, as the one who started the program chose; not a handle of
// no kind, which the run-time's streams do not take either.
bool StandardOutputLeadsSomewhere() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void Start(int&, char**, void (*)(const char*), void (*)(const std::exception&)) {
  // A window system that goes away takes the process with it: nothing to watch.
  instance = GetModuleHandleW(nullptr);
  ReleaseOwnConsole();
}

void Stop() {
  if (instance) UnregisterClassW(kClassName, instance);
}

const char* ModuleName(char (&path)[4096]) {
  wchar_t wide[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  wide[n] = 0;
  const wchar_t* name = wide;
  for (const wchar_t* p = wide; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  if (WideCharToMultiByte(CP_UTF8, 0, name, -1, path, sizeof path, nullptr, nullptr) <= 0) return nullptr;
  return path;
}

// The executable carries the icon; the XPM is the same design.
void SetIcon(const char* const*) {
  largeIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  smallIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
}

Window* MakeWindow(const Placement& place, WindowEvents events, int& error) {
  error = 0;
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hIcon = largeIcon;
    wc.hIconSm = smallIcon;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc)) {
      error = static_cast<int>(GetLastError());
      return nullptr;
    }
    registered = true;
  }
  auto* window = new Window;
  window->events = std::move(events);
  // At DPI d, the client area of the placement at 96 DPI holds d / 96
  // times its pixels each way (rounded), the frame is the one the system
  // draws at d, and the place is scaled the same way.
  const UINT dpi = ScreenDpi();
  window->block = BlockOf(dpi);
  const DWORD style = WS_OVERLAPPEDWINDOW;
  int32_t width = place.Width, height = place.Height, left = place.Left, top = place.Top;
  if (dpi != USER_DEFAULT_SCREEN_DPI) {
    RECT now{0, 0, 0, 0}, at96{0, 0, 0, 0};
    AdjustWindowRectEx(&now, style, FALSE, 0);
    using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);  // Windows 10's
    const auto adjust = reinterpret_cast<AdjustForDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (!adjust || !adjust(&at96, style, FALSE, 0, USER_DEFAULT_SCREEN_DPI)) at96 = now;
    const int d = static_cast<int>(dpi), base = USER_DEFAULT_SCREEN_DPI;
    width = MulDiv(place.Width - (at96.right - at96.left), d, base) + (now.right - now.left);
    height = MulDiv(place.Height - (at96.bottom - at96.top), d, base) + (now.bottom - now.top);
    left = MulDiv(left, d, base);
    top = MulDiv(top, d, base);
  }
  const std::wstring caption = Wide(place.Caption);
  HWND handle = CreateWindowExW(0, kClassName, caption.c_str(), style, left, top, width, height, nullptr, nullptr,
                                instance, window);
  if (!handle) {
    error = static_cast<int>(GetLastError());
    delete window;
    return nullptr;
  }
  // The title bar's and the task switcher's, beside the class's.
  if (largeIcon) SendMessageW(handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(largeIcon));
  if (smallIcon) SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  return window;
}

void FreeWindow(Window* window) {
  if (window->handle) ::DestroyWindow(window->handle);
  delete window;
}

void* NativeHandle(Window* window) { return window->handle; }

std::string ErrorText(int error) {
  std::string text = "The window could not be created";
  if (error == 0) return text;
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0,
                                 nullptr);
  if (n == 0) return text + " (error " + std::to_string(error) + ")";
  char utf8[1024];
  const int m = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr);
  LocalFree(message);
  std::string system(utf8, static_cast<size_t>(std::max(m, 0)));
  while (!system.empty() && (system.back() == '\n' || system.back() == '\r' || system.back() == ' ' ||
                             system.back() == '.'))
    system.pop_back();
  return system.empty() ? text : text + ": " + system;
}

void Show(Window* window) {
  ShowWindow(window->handle, SW_SHOW);
  UpdateWindow(window->handle);
  SetForegroundWindow(window->handle);
}

void Invalidate(Window* window) {
  if (window->handle) InvalidateRect(window->handle, nullptr, FALSE);
}

void RunProgram(const std::function<void()>& start) { start(); }

bool RunLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

// The system's box needs nothing made in advance.
void PrepareStopBox(Window*, const std::string&) {}

bool ShowStopBox(Window* owner, const std::string& caption, const std::string& text, std::function<void()> closed) {
  const HWND parent = owner ? owner->handle : nullptr;
  // With an owner the box disables it while it is up; without one the
  // whole thread's windows wait.
  if (MessageBoxW(parent, Wide(text).c_str(), Wide(caption).c_str(),
                  MB_ICONSTOP | MB_OK | (parent ? 0u : static_cast<UINT>(MB_TASKMODAL))) == 0)
    return false;
  closed();
  return true;
}

// No console and no redirection (started from the desktop): the report
// would be lost, so it is shown in a box, its texts turned to UTF-16 on the
// stack, as the report may be all that is left to do after memory ran out.
bool ShowReportInBox(const char* caption, const char* text) {
  if (StandardOutputLeadsSomewhere()) return false;
  wchar_t wideCaption[256], wideText[4096];
  if (MultiByteToWideChar(CP_UTF8, 0, caption, -1, wideCaption, 256) <= 0) wideCaption[0] = 0;
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wideText, 4096) <= 0) return false;
  return MessageBoxW(nullptr, wideText, wideCaption, MB_ICONSTOP | MB_OK | MB_TASKMODAL | MB_SETFOREGROUND) != 0;
}

}  // namespace windowing
