// The display connection on X11 (xcb) and Wayland.
#include "DisplayLink.h"

#include <QGuiApplication>

#include <wayland-client-core.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

// Qt 6.5 is the first to hand out its Wayland connection.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0) && defined(QT_FEATURE_wayland)
#if QT_CONFIG(wayland)
#define KELVARA_SEES_WAYLAND 1
#endif
#endif

namespace {

std::atomic<bool> forwardDiagnostics{false};

// libwayland-client writes its complaints (a missing XDG_RUNTIME_DIR, a
// protocol error) to standard error unless given a handler.
void OnWaylandLog(const char* format, va_list args) {
  if (forwardDiagnostics.load()) std::vfprintf(stderr, format, args);
}

// Read from any thread the toolkit reports from; written only before the
// toolkit's threads run and after they are done.
std::atomic<xcb_connection_t*> x11{nullptr};
std::atomic<wl_display*> wayland{nullptr};

}  // namespace

void QuietDisplayLibraries(bool forward) {
  forwardDiagnostics = forward;
  wl_log_set_handler_client(OnWaylandLog);
}

void WatchDisplayConnection() {
  if (auto* app = qApp->nativeInterface<QNativeInterface::QX11Application>()) x11 = app->connection();
#if KELVARA_SEES_WAYLAND
  if (auto* app = qApp->nativeInterface<QNativeInterface::QWaylandApplication>()) wayland = app->display();
#endif
}

void ForgetDisplayConnection() {
  x11 = nullptr;
  wayland = nullptr;
}

bool DisplayConnectionLost() {
  if (xcb_connection_t* c = x11.load(); c && xcb_connection_has_error(c)) return true;
  if (wl_display* d = wayland.load(); d && wl_display_get_error(d) != 0) return true;
  return false;
}
