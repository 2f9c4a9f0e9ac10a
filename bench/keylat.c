/* Key press to finished repaint, as the X server sees it: one XTEST key
 * press (press and release), then wait until the window's damage (XDAMAGE,
 * raw rectangles) covers the whole window, press after press. Prints the
 * median and p90 of the times; with -r every time too, one a line, in ms.
 *
 *   keylat [-d DISPLAY] (-n NAME | -w ID) [-p PRESSES] [-W WARMUP] [-k KEYSYM] [-r]
 *
 * The window is found by its name (WM_NAME) among the top-level windows, or
 * given by id; it gets the input focus first. The next press is sent only
 * once the last one is on the screen and the damage has gone quiet, so the
 * presses never overlap. Warm-up presses are made first and not counted.
 * The times run from just before the press is sent until the damage event
 * that completes the cover arrives here: the toolkit's work, the copy to the
 * server and both trips through the connection. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int Usage(void) {
  fprintf(stderr, "usage: keylat [-d DISPLAY] (-n NAME | -w ID) [-p PRESSES] [-W WARMUP] [-k KEYSYM] [-r]\n");
  return 2;
}

/* A window that goes away between two requests must not end the run. */
static int IgnoreErrors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static Window FindByName(Display* dpy, Window root, const char* name) {
  Window parent, *children = NULL, found = None;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return None;
  for (unsigned int i = n; i-- > 0 && found == None;) {  /* topmost first */
    XWindowAttributes a;
    char* title = NULL;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    if (XFetchName(dpy, children[i], &title) && title) {
      if (strcmp(title, name) == 0) found = children[i];
      XFree(title);
    }
  }
  if (children) XFree(children);
  return found;
}

/* Waits up to `seconds` for the next event; 0 when none came. */
static int NextEvent(Display* dpy, XEvent* ev, double seconds) {
  if (!XPending(dpy)) {
    struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
    int ms = (int)(seconds * 1000);
    if (poll(&p, 1, ms < 0 ? 0 : ms) <= 0) return 0;
    if (!XPending(dpy)) return 0;
  }
  XNextEvent(dpy, ev);
  return 1;
}

static int CompareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  const char* display = NULL;
  const char* name = NULL;
  const char* keyName = "a";
  Window window = None;
  long presses = 200, warmup = 10;
  int raw = 0, opt;
  while ((opt = getopt(argc, argv, "d:n:w:p:W:k:r")) != -1) {
    switch (opt) {
      case 'd': display = optarg; break;
      case 'n': name = optarg; break;
      case 'w': window = (Window)strtoul(optarg, NULL, 0); break;
      case 'p': presses = strtol(optarg, NULL, 10); break;
      case 'W': warmup = strtol(optarg, NULL, 10); break;
      case 'k': keyName = optarg; break;
      case 'r': raw = 1; break;
      default: return Usage();
    }
  }
  if ((name == NULL) == (window == None) || presses < 1 || warmup < 0) return Usage();

  Display* dpy = XOpenDisplay(display);
  if (!dpy) {
    fprintf(stderr, "keylat: cannot open display %s\n", XDisplayName(display));
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);
  int damageEvent, damageError, xtestEvent, xtestError, major, minor;
  if (!XDamageQueryExtension(dpy, &damageEvent, &damageError) ||
      !XTestQueryExtension(dpy, &xtestEvent, &xtestError, &major, &minor)) {
    fprintf(stderr, "keylat: the server lacks DAMAGE or XTEST\n");
    return 1;
  }
  if (name) {
    const double give_up = Now() + 20;
    while ((window = FindByName(dpy, DefaultRootWindow(dpy), name)) == None) {
      if (Now() > give_up) {
        fprintf(stderr, "keylat: no window called %s\n", name);
        return 1;
      }
      nanosleep(&(struct timespec){0, 10000000}, NULL);
    }
  }
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, window, &a)) {
    fprintf(stderr, "keylat: no window 0x%lx\n", window);
    return 1;
  }
  const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(keyName));
  if (!key) {
    fprintf(stderr, "keylat: no key for %s\n", keyName);
    return 1;
  }
  XRaiseWindow(dpy, window);
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  Damage damage = XDamageCreate(dpy, window, XDamageReportRawRectangles);
  XSync(dpy, False);
  XEvent ev;
  while (NextEvent(dpy, &ev, 0.3)) {
  }

  double* times = malloc(sizeof(double) * (size_t)presses);
  if (!times) return 1;
  for (long i = -warmup; i < presses; ++i) {
    Region covered = XCreateRegion();
    const double start = Now();
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    XFlush(dpy);
    double done = 0;
    while (!done) {
      if (!NextEvent(dpy, &ev, start + 10 - Now())) {
        fprintf(stderr, "keylat: press %ld: the window was not repainted within 10 s\n", i);
        return 1;
      }
      if (ev.type != damageEvent + XDamageNotify) continue;
      const XDamageNotifyEvent* d = (const XDamageNotifyEvent*)&ev;
      if (d->drawable != window) continue;
      XRectangle r = d->area;
      XUnionRectWithRegion(&r, covered, covered);
      if (XRectInRegion(covered, 0, 0, (unsigned)a.width, (unsigned)a.height) == RectangleIn) done = Now();
    }
    XDestroyRegion(covered);
    if (i >= 0) times[i] = done - start;
    /* Let the rest of this repaint arrive before the next press. */
    while (NextEvent(dpy, &ev, 0.005)) {
    }
  }
  XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);

  if (raw)
    for (long i = 0; i < presses; ++i) printf("%.4f\n", times[i] * 1e3);
  qsort(times, (size_t)presses, sizeof *times, CompareDoubles);
  double sum = 0;
  for (long i = 0; i < presses; ++i) sum += times[i];
  const double median = presses % 2 ? times[presses / 2] : (times[presses / 2 - 1] + times[presses / 2]) / 2;
  long p90 = (presses * 9 + 9) / 10 - 1;
  fprintf(stderr, "keylat: %ld presses on 0x%lx (%dx%d): median %.3f ms, p90 %.3f ms, mean %.3f ms, min %.3f ms, max %.3f ms\n",
          presses, window, a.width, a.height, median * 1e3, times[p90] * 1e3, sum / (double)presses * 1e3,
          times[0] * 1e3, times[presses - 1] * 1e3);
  free(times);
  return 0;
}
