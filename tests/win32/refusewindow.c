/* A hook for winstart detached -refuse: the system refuses to create a
   window of trailplot's class, as it may refuse one for want of room,
   while every other window (a message box among them) is made as usual.
   Windows loads the DLL into each program whose window creation it hooks. */
#include <windows.h>

__declspec(dllexport) LRESULT CALLBACK RefuseMainWindow(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW *create = ((const CBT_CREATEWNDW *)lParam)->lpcs;
    if (!IS_INTRESOURCE(create->lpszClass) && !lstrcmpW(create->lpszClass, L"KelvaraForm")) return 1;
  }
  return CallNextHookEx(NULL, code, wParam, lParam);
}
