/* A Windows parent of our own for the tests under wine: it starts a
   program as a shell or the desktop would, so that the program meets the
   console (or none) that a user's start gives it.

     winstart console [-refuse HOOK.dll] PROGRAM
         a console of its own for the program to share, as a command
         prompt's: the program's input and output are that console's. When
         the program has ended: "exit N", then what the console shows, a
         line "screen TEXT" for each row with text on it
     winstart detached [-refuse HOOK.dll] PROGRAM
         no console and no standard handles, as a program gets when Windows
         11 24H2 starts it from the desktop with its manifest asking for
         none. "exit N" when it has ended

   With -refuse, a hook from that DLL (refusewindow.c) makes the system
   refuse the program's main window: a failure at start-up while the
   display is there. Exit code 0 once the program's exit code is printed,
   2 when it cannot be started. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static HHOOK hook_set;

static int finish(PROCESS_INFORMATION *pi) {
  DWORD code = 0;
  WaitForSingleObject(pi->hProcess, INFINITE);
  GetExitCodeProcess(pi->hProcess, &code);
  if (hook_set) UnhookWindowsHookEx(hook_set);
  printf("exit %lu\n", code);
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return 0;
}

static int start(wchar_t *command, DWORD flags, STARTUPINFOW *si, PROCESS_INFORMATION *pi) {
  if (CreateProcessW(NULL, command, NULL, NULL, TRUE, flags, NULL, NULL, si, pi)) return 1;
  fprintf(stderr, "winstart: cannot start %ls: error %lu\n", command, GetLastError());
  return 0;
}

static int console(wchar_t *command) {
  /* Started by the test, this has standard handles of the test's and
     perhaps wine's stand-in for a console; a new console of its own takes
     that one's place, and what this prints still goes to the test. */
  HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE), errors = GetStdHandle(STD_ERROR_HANDLE);
  FreeConsole();
  if (!AllocConsole()) {
    fprintf(stderr, "winstart: no console: error %lu\n", GetLastError());
    return 2;
  }
  SetStdHandle(STD_OUTPUT_HANDLE, report);
  SetStdHandle(STD_ERROR_HANDLE, errors);
  SECURITY_ATTRIBUTES inherit;
  inherit.nLength = sizeof inherit;
  inherit.lpSecurityDescriptor = NULL;
  inherit.bInheritHandle = TRUE;
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, NULL);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, NULL);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "winstart: the console cannot be opened: error %lu\n", GetLastError());
    return 2;
  }
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = si.hStdError = out;
  PROCESS_INFORMATION pi;
  if (!start(command, 0, &si, &pi)) return 2;
  finish(&pi);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return 0;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; y++) {
    wchar_t row[1024];
    DWORD n = 0;
    COORD at = {0, y};
    DWORD width = info.dwSize.X < 1023 ? (DWORD)info.dwSize.X : 1023;
    if (!ReadConsoleOutputCharacterW(out, row, width, at, &n)) break;
    while (n > 0 && row[n - 1] == L' ') n--;
    row[n] = 0;
    if (n) printf("screen %ls\n", row);
  }
  return 0;
}

static int detached(wchar_t *command) {
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES; /* all three null */
  PROCESS_INFORMATION pi;
  if (!start(command, DETACHED_PROCESS, &si, &pi)) return 2;
  return finish(&pi);
}

/* The hook stays until the program has ended; Windows calls it in the
   hooked program. It is taken away explicitly: wine keeps a hook whose
   thread has ended for the programs started after. */

static int refuse(const wchar_t *hook) {
  HMODULE dll = LoadLibraryW(hook);
  HOOKPROC proc = dll ? (HOOKPROC)(void (*)(void))GetProcAddress(dll, "RefuseMainWindow") : NULL;
  if (proc && (hook_set = SetWindowsHookExW(WH_CBT, proc, dll, 0))) return 1;
  fprintf(stderr, "winstart: no hook from %ls: error %lu\n", hook, GetLastError());
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  int how = argc > 1 ? (!wcscmp(argv[1], L"console") ? 1 : !wcscmp(argv[1], L"detached") ? 2 : 0) : 0;
  if (how && argc == 5 && !wcscmp(argv[2], L"-refuse")) {
    if (!refuse(argv[3])) return 2;
  } else if (!how || argc != 3) {
    fprintf(stderr, "usage: winstart console|detached [-refuse HOOK.dll] PROGRAM\n");
    return 2;
  }
  return how == 1 ? console(argv[argc - 1]) : detached(argv[argc - 1]);
}
