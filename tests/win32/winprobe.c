/* What the system itself says about trailplot's windows, for the tests
   under wine: they see X windows and pixels, and this tells them where the
   client area lies and what a message box holds.

     winprobe window TITLE        outer and client rectangles, screen pixels,
                                  the DPI, the frame's width and height at
                                  96 DPI, and whether the window is enabled
     winprobe resize TITLE W H    gives the window a client area of W x H, as
                                  a user's drag of its frame would
     winprobe page TITLE          the visible controls of the window with that
                                  title (an installer's page): a line
                                  "control CLASS ENABLED TEXT" for each, in
                                  the order of the window's children
     winprobe box CAPTION [ok]    waits up to 10 s for a message box with that
                                  caption; its text, icon and buttons, whether
                                  its owner is disabled; with "ok" it presses
                                  OK and waits until the box has gone

   Lines of "name value", a text of several lines in as many; exit code 1 when the window is not there. The
   probe is per-monitor DPI aware, as trailplot is: a system that scales
   programs that are not (wine 10 does) would otherwise show it 96 DPI and
   rectangles divided by the scale. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A line "name LINE" for each line of the text. */
static void put_text(const char *name, const wchar_t *text) {
  char utf8[1024];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  for (char *line = strtok(utf8, "\r\n"); line; line = strtok(NULL, "\r\n")) printf("%s %s\n", name, line);
}

static void put_rect(const char *name, RECT r) { printf("%s %ld %ld %ld %ld\n", name, r.left, r.top, r.right, r.bottom); }

struct children {
  int icons, buttons;
  wchar_t text[512];
  wchar_t button[8][64];
};

static BOOL CALLBACK child(HWND w, LPARAM data) {
  struct children *c = (struct children *)data;
  wchar_t cls[64];
  GetClassNameW(w, cls, 64);
  LONG style = GetWindowLongW(w, GWL_STYLE);
  if (!IsWindowVisible(w)) return TRUE;
  if (!lstrcmpiW(cls, L"Static")) {
    if ((style & SS_TYPEMASK) == SS_ICON) {
      if (SendMessageW(w, STM_GETICON, 0, 0)) c->icons++;
    } else if (GetDlgCtrlID(w) == 0xFFFF) {
      GetWindowTextW(w, c->text, 512);
    }
  } else if (!lstrcmpiW(cls, L"Button") && c->buttons < 8) {
    GetWindowTextW(w, c->button[c->buttons++], 64);
  }
  return TRUE;
}

static int wide(const char *s, wchar_t *out, int n) { return MultiByteToWideChar(CP_UTF8, 0, s, -1, out, n); }

/* Windows 10's call where there is one, else Vista's system-wide awareness. */
static void dpi_aware(void) {
  typedef BOOL(WINAPI * set_context)(DPI_AWARENESS_CONTEXT);
  set_context set =
      (set_context)(void (*)(void))GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
  if (!set || !set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
}

static BOOL CALLBACK put_control(HWND w, LPARAM data) {
  (void)data;
  if (!IsWindowVisible(w)) return TRUE;
  wchar_t cls[64], text[512];
  char utf8[1024], name[128];
  GetClassNameW(w, cls, 64);
  GetWindowTextW(w, text, 512);
  for (wchar_t *c = text; *c; c++)
    if (*c == L'\r' || *c == L'\n') *c = L' ';
  WideCharToMultiByte(CP_UTF8, 0, cls, -1, name, sizeof name, NULL, NULL);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  printf("control %s %d %s\n", name, IsWindowEnabled(w) ? 1 : 0, utf8);
  return TRUE;
}

int main(int argc, char **argv) {
  wchar_t title[256];
  dpi_aware();
  if (argc < 3 || !wide(argv[2], title, 256)) {
    fprintf(stderr, "usage: winprobe window TITLE | winprobe box CAPTION [ok]\n");
    return 2;
  }
  if (!strcmp(argv[1], "window")) {
    HWND w = FindWindowW(NULL, title);
    if (!w) return 1;
    RECT outer, client;
    GetWindowRect(w, &outer);
    GetClientRect(w, &client);
    MapWindowPoints(w, NULL, (POINT *)&client, 2);
    put_rect("outer", outer);
    put_rect("client", client);
    HDC dc = GetDC(w);
    printf("dpi %d\n", GetDeviceCaps(dc, LOGPIXELSX));
    ReleaseDC(w, dc);
    typedef BOOL(WINAPI * adjust_for_dpi)(RECT *, DWORD, BOOL, DWORD, UINT);
    adjust_for_dpi adjust =
        (adjust_for_dpi)(void (*)(void))GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
    RECT frame = {0, 0, 0, 0};
    if (adjust && adjust(&frame, (DWORD)GetWindowLongW(w, GWL_STYLE), FALSE, (DWORD)GetWindowLongW(w, GWL_EXSTYLE), 96))
      printf("frame96 %ld %ld\n", frame.right - frame.left, frame.bottom - frame.top);
    printf("enabled %d\n", IsWindowEnabled(w) ? 1 : 0);
    return 0;
  }
  if (!strcmp(argv[1], "page")) {
    HWND w = FindWindowW(NULL, title);
    if (!w) return 1;
    EnumChildWindows(w, put_control, 0);
    return 0;
  }
  if (!strcmp(argv[1], "resize") && argc == 5) {
    HWND w = FindWindowW(NULL, title);
    if (!w) return 1;
    RECT r = {0, 0, atoi(argv[3]), atoi(argv[4])};
    AdjustWindowRectEx(&r, (DWORD)GetWindowLongW(w, GWL_STYLE), FALSE, (DWORD)GetWindowLongW(w, GWL_EXSTYLE));
    SetWindowPos(w, NULL, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(w, &r);
    printf("client %ld %ld\n", r.right, r.bottom);
    return 0;
  }
  if (!strcmp(argv[1], "box")) {
    HWND box = NULL;
    for (int i = 0; i < 1000 && !box; i++) {
      box = FindWindowW(L"#32770", title);
      if (!box) Sleep(10);
    }
    if (!box) return 1;
    Sleep(50); /* its controls are made before it shows; let it settle */
    struct children c;
    memset(&c, 0, sizeof c);
    EnumChildWindows(box, child, (LPARAM)&c);
    wchar_t caption[256];
    GetWindowTextW(box, caption, 256);
    put_text("caption", caption);
    put_text("text", c.text);
    printf("icons %d\nbuttons %d\n", c.icons, c.buttons);
    for (int i = 0; i < c.buttons; i++) put_text("button", c.button[i]);
    HWND owner = GetWindow(box, GW_OWNER);
    if (owner) {
      wchar_t name[256];
      GetWindowTextW(owner, name, 256);
      put_text("owner", name);
      printf("owner-enabled %d\n", IsWindowEnabled(owner) ? 1 : 0);
    }
    if (argc > 3 && !strcmp(argv[3], "ok")) {
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      for (int i = 0; i < 1000 && IsWindow(box); i++) Sleep(10);
      printf("closed %d\n", IsWindow(box) ? 0 : 1);
    }
    return 0;
  }
  return 2;
}
