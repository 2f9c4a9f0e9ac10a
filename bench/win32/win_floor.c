/* The system's floor for one key press: a window with nothing of its own to
   draw, which on each character refills a 32-bit DIB of its client area's
   size and asks for a repaint; the repaint copies the DIB. Beside
   trailplot.exe in bench/win32/trailplot_wine_measure.sh, it shows what a
   press costs in Win32 (and wine) alone. Outer 708 x 333 at (192, 125), as
   trailplot's window; it paints the button face until the first press.

     win_floor [LEFT TOP] */
#include <windows.h>
#include <stdlib.h>

static BITMAPINFO info;
static DWORD *pixels;
static int width, height, presses;

static void fill(DWORD colour) {
  for (int i = 0; i < width * height; i++) pixels[i] = colour;
}

static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_SIZE:
      width = LOWORD(lp);
      height = HIWORD(lp);
      free(pixels);
      pixels = malloc((size_t)width * (size_t)height * 4);
      fill(0xF0F0F0);
      info.bmiHeader.biWidth = width;
      info.bmiHeader.biHeight = -height;
      return 0;
    case WM_CHAR:
      ++presses;
      fill(presses % 2 ? 0xFFFFFF : 0xF0F0F0);
      InvalidateRect(w, NULL, FALSE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int main(int argc, char **argv) {
  int left = argc > 2 ? atoi(argv[1]) : 192, top = argc > 2 ? atoi(argv[2]) : 125;
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"WinFloor";
  wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, L"WinFloor", L"Win32 floor", WS_OVERLAPPEDWINDOW, left, top, 708, 333, NULL, NULL,
                           wc.hInstance, NULL);
  if (!w) return 1;
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
