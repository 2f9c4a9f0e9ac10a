// The window system on Linux: Qt 6 Widgets over X11 (or whatever platform
// plugin Qt picks). The toolkit's diagnostics are dropped unless
// QT_LOGGING_RULES is set; then they reach standard error.
//
// At every scale the window keeps its size in Qt's logical units. At a
// whole scale k (QT_SCALE_FACTOR, the screen's own ratio) the image holds
// the logical pixels and Qt shows each as a k x k block; at a fractional
// one, where blocks would be of two widths or blurred, the image holds
// every device pixel of the client area and is copied one to one.
#include "Windowing.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

#include "DisplayLink.h"
#include "StartRoom.h"

namespace windowing {

const char kLineEnd[] = "\n";

namespace {

void (*fatalHandler)(const char* message) = nullptr;

[[noreturn]] void Fatal(const char* message) {
  fatalHandler(message);
  std::_Exit(1);  // the handler does not return; in case it does
}

// Converts the Qt keys that carry a character into the characters a
// character message would carry: one per UTF-16 unit, none for the Tab key
// with or without Shift or Ctrl (it moves the focus, as on Windows; Ctrl+I
// gives the same character and draws), none for anything with Alt (the
// system menu).
std::vector<char> CharactersOf(const QKeyEvent& e) {
  std::vector<char> chars;
  if (e.modifiers() & Qt::AltModifier) return chars;
  // Delete is a key, not a character, whatever the X server attaches to it.
  if (e.key() == Qt::Key_Delete) return chars;
  if (e.key() == Qt::Key_Tab || e.key() == Qt::Key_Backtab) return chars;
  QString text = e.text();
  for (QChar c : text) chars.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
  return chars;
}

// When the display connection breaks (the X server ended or reset, or it
// killed this client; the compositor went away) the toolkit warns and ends
// the process from its event processing: with exit() on X11, with _exit()
// from a queued call on Wayland. Which warning it gives differs between
// its versions, and the logging rules may silence it, so every message,
// every event delivered and exit() itself look at the connection instead.
void EndIfDisplayLost() {
  if (DisplayConnectionLost()) Fatal("The connection to the display was lost");
}

struct DisplayWatch : QObject {
  bool eventFilter(QObject*, QEvent*) override {
    EndIfDisplayLost();
    return false;
  }
};
DisplayWatch* displayWatch = nullptr;

void (*failureHandler)(const std::exception& e) = nullptr;

// Qt's own code may throw too, a failed allocation above all (a repaint
// that cannot have its buffer), from inside an event it delivers, with
// nothing of ours around it. Once the loop runs, such a failure is caught
// where the event was handed in and shown like a handler's; the event is
// lost and the loop goes on. Before that, and in the toolkit's own
// threads, a failure is left to the last-chance report, from where it was
// raised.
struct ToolkitApplication : QApplication {
  using QApplication::QApplication;
  bool looping = false;  // the main thread's alone

  bool notify(QObject* receiver, QEvent* event) override {
    if (QThread::currentThread() != thread() || !looping) return QApplication::notify(receiver, event);
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      failureHandler(e);
      return false;
    }
  }
};
ToolkitApplication* toolkit = nullptr;

// The one stop box, made before the loop runs (or at the first failure
// before it), so that showing a failure needs little: most failures are a
// lack of memory.
// Its owner window, when it has one, deletes it with itself.
QPointer<QMessageBox> stopBox;
bool MakeStopBox(QWidget* owner, const std::string& caption) {
  try {
    if (!stopBox) {
      stopBox = new QMessageBox(QMessageBox::Critical, QString::fromStdString(caption), QString(), QMessageBox::Ok,
                                owner);
      stopBox->setWindowModality(Qt::ApplicationModal);
      stopBox->winId();  // its system window too, kept while the box is hidden
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The console carries failure reports and nothing else, so the toolkit's
// diagnostics are dropped; QT_LOGGING_RULES, the toolkit's own switch for
// choosing diagnostics, brings them back on standard error.
bool ForwardDiagnostics() {
  static const bool forward = !qEnvironmentVariableIsEmpty("QT_LOGGING_RULES");
  return forward;
}

// The toolkit ends the process on a fatal message (no display to connect
// to, no platform plugin); the last-chance report must come first.
// The platform plugin explains a failed connection in a warning before the
// generic fatal message; the report carries that explanation.
QString lastPlatformWarning;  // the first one: later ones only repeat the consequence

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (ForwardDiagnostics()) std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  EndIfDisplayLost();
  if (type != QtFatalMsg) {
    if ((type == QtWarningMsg || type == QtCriticalMsg) && lastPlatformWarning.isEmpty() && context.category &&
        QByteArray(context.category).startsWith("qt.qpa."))
      lastPlatformWarning = text;
    return;
  }
  QString message = lastPlatformWarning.isEmpty() ? text.section('\n', 0, 0) : lastPlatformWarning.trimmed();
  if (!message.isEmpty()) message[0] = message[0].toUpper();
  Fatal(message.toStdString().c_str());
}

QRect QtRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// A ratio of device to logical pixels that is no whole number.
bool Fractional(qreal ratio) { return std::abs(ratio - std::round(ratio)) > 1e-9; }

}  // namespace

// The system window: hands its size, its character keys and its repaints
// to the events it was made with.
struct Window : QWidget {
  WindowEvents events;
  int32_t outerWidth, outerHeight, left, top;
  bool framed = false;  // a frame has been seen and allowed for

  Window(const Placement& place, WindowEvents e)
      : events(std::move(e)), outerWidth(place.Width), outerHeight(place.Height), left(place.Left), top(place.Top) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromStdString(place.Caption));
    setWindowIcon(QApplication::windowIcon());
    // The outer size includes the frame; until the window manager (if any)
    // tells us its frame, the client area takes the whole of it.
    move(left, top);
    resize(outerWidth, outerHeight);
  }

  // The frame becomes known once a window manager has framed the window,
  // which may be after it is shown: until the first frame is seen, and as
  // long as nobody has resized the window, shrink the client area so the
  // outer size is the form's. Without a window manager there is no frame
  // and the client area keeps the whole outer size.
  void FitFrame() {
    if (framed) return;
    QRect frame = frameGeometry();
    int dw = frame.width() - width(), dh = frame.height() - height();
    if (dw <= 0 && dh <= 0) return;
    framed = true;
    if (size() != QSize(outerWidth, outerHeight)) return;  // already resized by the user
    resize(outerWidth - dw, outerHeight - dh);
    move(left, top);
  }

  // The image's size: the client area in logical pixels, or in device
  // pixels at a fractional scale (as Qt rounds a window's size to them).
  QSize ImageSize() const {
    const qreal ratio = devicePixelRatioF();
    if (!Fractional(ratio)) return size();
    return QSize(static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
  }
  QSize reported;  // the last size the events were told

  void TellSize() {
    const QSize image = ImageSize();
    if (image == reported) return;
    reported = image;
    if (events.Resized) events.Resized(image.width(), image.height());
  }

  void showEvent(QShowEvent*) override {
    FitFrame();
    TellSize();  // the scale of the screen it shows on
  }
  void moveEvent(QMoveEvent*) override { FitFrame(); }
  void resizeEvent(QResizeEvent*) override { TellSize(); }

  // Each bitmap seen as a QImage over its own words, made at its first
  // repaint and kept: a bitmap never moves or resizes its pixels, so the
  // view stays valid and a repaint is a plain copy.
  struct BitmapView {
    const TPixel* pixels = nullptr;
    int32_t width = 0, height = 0;
    QImage image;
  };
  std::vector<BitmapView> views;

  // The view of one buffer, or null when the little the view needs cannot
  // be had (then the next repaint tries again).
  const QImage* ViewOf(const PixelBuffer& buffer) {
    for (const BitmapView& v : views)
      if (v.pixels == buffer.Pixels && v.width == buffer.Width && v.height == buffer.Height) return &v.image;
    try {
      if (views.size() >= 8) views.erase(views.begin());  // bitmaps gone long ago
      QImage image(reinterpret_cast<const uchar*>(buffer.Pixels), buffer.Width, buffer.Height,
                   static_cast<qsizetype>(buffer.Width) * 4, QImage::Format_RGB32);
      if (image.isNull()) return nullptr;
      views.push_back({buffer.Pixels, buffer.Width, buffer.Height, std::move(image)});
      return &views.back().image;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  struct QtPainter final : Painter {
    QPainter& painter;
    Window& window;
    QtPainter(QPainter& p, Window& w) : painter(p), window(w) {}
    void Fill(const TRect& r, TPixel colour) override { painter.fillRect(QtRect(r), QColor::fromRgb(colour)); }
    bool Copy(const TRect& r, const PixelBuffer& buffer) override {
      const QImage* view = window.ViewOf(buffer);
      if (!view) return false;
      const QRect part = QtRect(r);
      painter.drawImage(part.topLeft(), *view, part);
      return true;
    }
  };

  // A painter that cannot start (no backing store to be had) paints nothing.
  // At a fractional scale it paints in device pixels: the exposed logical
  // rectangle widened to every device pixel it touches.
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    if (!painter.isActive() || !events.Paint) return;
    TellSize();
    const QRect r = event->rect();
    TRect exposed{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    const qreal ratio = devicePixelRatioF();
    if (Fractional(ratio)) {
      painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
      const QSize image = ImageSize();
      exposed = {static_cast<int32_t>(std::floor(exposed.Left * ratio)),
                 static_cast<int32_t>(std::floor(exposed.Top * ratio)),
                 std::min(image.width(), static_cast<int32_t>(std::ceil(exposed.Right * ratio))),
                 std::min(image.height(), static_cast<int32_t>(std::ceil(exposed.Bottom * ratio)))};
    }
    QtPainter p(painter, *this);
    events.Paint(exposed, p);
  }

  void keyPressEvent(QKeyEvent* event) override {
    for (char key : CharactersOf(*event))
      if (events.Character) events.Character(key);
  }

  // Tab must reach keyPressEvent, where it is dropped, rather than move a
  // focus nobody else can take.
  bool focusNextPrevChild(bool) override { return false; }
};

void Start(int& argc, char** argv, void (*fatal)(const char* message), void (*failed)(const std::exception& e)) {
  fatalHandler = fatal;
  failureHandler = failed;
  if (!MakeRoomToStart()) throw std::bad_alloc();
  qInstallMessageHandler(OnToolkitMessage);
  QuietDisplayLibraries(ForwardDiagnostics());
  // QApplication keeps the references; they must outlive it.
  toolkit = new ToolkitApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  WatchDisplayConnection();
  displayWatch = new DisplayWatch;
  qApp->installEventFilter(displayWatch);
  // In case a toolkit version ends the process without a word first.
  static const bool registered = std::atexit(EndIfDisplayLost) == 0;
  (void)registered;
}

void Stop() {
  ForgetDisplayConnection();
  delete stopBox.data();
  delete displayWatch;
  displayWatch = nullptr;
  delete qApp;
  toolkit = nullptr;
}

// The executable's own file name, as the system knows it.
const char* ModuleName(char (&path)[4096]) {
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return nullptr;
  path[n] = 0;
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void SetIcon(const char* const* xpm) { QApplication::setWindowIcon(QIcon(QPixmap(xpm))); }

Window* MakeWindow(const Placement& place, WindowEvents events, int& error) {
  error = 0;
  return new Window(place, std::move(events));
}

void FreeWindow(Window* window) { delete window; }

void* NativeHandle(Window* window) { return static_cast<QWidget*>(window); }

std::string ErrorText(int error) {
  return error ? std::strerror(error) : "The window could not be created";
}

void Show(Window* window) {
  window->show();
  window->activateWindow();
}

void Invalidate(Window* window) { window->update(); }

void PrepareStopBox(Window* owner, const std::string& caption) { MakeStopBox(owner, caption); }

void RunProgram(const std::function<void()>& start) { start(); }

bool RunLoop() {
  toolkit->looping = true;
  QApplication::exec();
  toolkit->looping = false;
  return true;
}

// The box runs in a loop of our own rather than in QDialog::exec: a failure
// inside exec's loop, unwound, would leave the dialog pointing at the loop
// that is gone, to be followed when the box closes.
bool ShowStopBox(Window* owner, const std::string& caption, const std::string& text, std::function<void()> closed) {
  if (!MakeStopBox(owner, caption)) return false;
  try {
    stopBox->setText(QString::fromStdString(text));
    QEventLoop loop;
    QObject::connect(stopBox.data(), &QDialog::finished, &loop, &QEventLoop::quit);
    stopBox->show();
    loop.exec();
    closed();
    return true;
  } catch (...) {
    stopBox->hide();
    return false;
  }
}

// Started from a desktop, the program's standard output goes where the
// session's does (a journal, a file): the report is written there.
bool ShowReportInBox(const char*, const char*) { return false; }

}  // namespace windowing
