#include "Forms.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <new>
#include <typeinfo>
#include <unistd.h>

#include "DisplayLink.h"
#include "FloatEnv.h"
#include "StartRoom.h"
#include "TextIO.h"

TApplication* Application = nullptr;

namespace {

// The executable's own file name, as the system knows it, read into the
// caller's buffer: the last-chance report must not need the heap.
const char* ModuleName(char (&path)[4096]) {
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "trailplot";
  path[n] = 0;
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string TitleFromModule(const std::string& module) {
  std::string title = module.substr(0, module.find('.'));
  for (size_t i = 1; i < title.size(); ++i)
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  return title;
}

// The class name a report shows. Demangling may need the heap; it gives a
// name for the caller to free, or none, and then the mangled name serves.
const char* ClassNameOf(const std::exception& e, char*& demangled) {
  demangled = nullptr;
  if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ClassName();
  // Named like the run-time's own failures, as the message is made readable.
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  int status = 0;
  demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  if (status != 0) {
    std::free(demangled);
    demangled = nullptr;
  }
  return demangled ? demangled : typeid(e).name();
}

// Converts the Qt keys that carry a character into the characters a
// character message would carry: one per UTF-16 unit, none for Tab without
// Ctrl (it moves the focus), none for anything with Alt (the system menu).
std::vector<char> CharactersOf(const QKeyEvent& e) {
  std::vector<char> chars;
  if (e.modifiers() & Qt::AltModifier) return chars;
  // Delete is a key, not a character, whatever the X server attaches to it.
  if (e.key() == Qt::Key_Delete) return chars;
  if ((e.key() == Qt::Key_Tab || e.key() == Qt::Key_Backtab) && !(e.modifiers() & Qt::ControlModifier))
    return chars;
  QString text = e.text();
  for (QChar c : text) chars.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
  return chars;
}

// Whoever notices first that the program cannot go on reports it and ends
// the process at once: the toolkit is in no state to be torn down, and a
// second thread noticing the same waits here until the process is gone.
[[noreturn]] void EndWithReport(const std::exception& e) {
  static std::mutex reporting;
  reporting.lock();
  ShowLastChanceReport(e);
  std::_Exit(1);
}

// When the display connection breaks (the X server ended or reset, or it
// killed this client; the compositor went away) the toolkit warns and ends
// the process from its event processing: with exit() on X11, with _exit()
// from a queued call on Wayland. Which warning it gives differs between
// its versions, and the logging rules may silence it, so every message,
// every event delivered and exit() itself look at the connection instead.
const EPlatformError displayLost("The connection to the display was lost");  // made before it can be short of memory

void EndIfDisplayLost() {
  if (DisplayConnectionLost()) EndWithReport(displayLost);
}

struct DisplayWatch : QObject {
  bool eventFilter(QObject*, QEvent*) override {
    EndIfDisplayLost();
    return false;
  }
};
DisplayWatch* displayWatch = nullptr;

// A failure that nothing catches, wherever it is raised: the start-up, the
// loop, a thread of the toolkit. It is reported from where it was raised,
// the stack as it stands: unwinding through the toolkit's half-built or
// busy objects could hang or crash it (a QXcbConnection being unwound
// waits for its reader thread).
[[noreturn]] void EndUnhandled() {
  static const Exception unknown("Abnormal program termination");
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      EndWithReport(e);
    } catch (...) {
    }
  }
  EndWithReport(unknown);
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
  EndWithReport(EPlatformError(message.toStdString()));
}

// Qt's own code may throw too, a failed allocation above all (a repaint
// that cannot have its buffer), from inside an event it delivers, with
// nothing of ours around it. Once the loop runs, such a failure is caught
// where the event was handed in and shown like a handler's; the event is
// lost and the loop goes on. Before that, and in the toolkit's own
// threads, a failure is left to the last-chance report, from where it was
// raised.
struct TToolkitApplication : QApplication {
  using QApplication::QApplication;
  bool looping = false;  // the main thread's alone

  bool notify(QObject* receiver, QEvent* event) override {
    if (QThread::currentThread() != thread() || !looping) return QApplication::notify(receiver, event);
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      Application->HandleException(e);
      return false;
    }
  }
};
TToolkitApplication* toolkit = nullptr;

}  // namespace

// The system window of one form: paints the form colour and the client
// image's bitmap, keeps the image aligned to the client area, and turns
// character keys into the form's key-press event.
struct TFormWindow : QWidget {
  TForm& form;
  bool framed = false;  // a frame has been seen and allowed for

  explicit TFormWindow(TForm& f) : form(f) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromStdString(form.Caption));
    // The outer size includes the frame; until the window manager (if any)
    // tells us its frame, the client area takes the whole of it.
    move(form.Left, form.Top);
    resize(form.Width, form.Height);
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
    if (size() != QSize(form.Width, form.Height)) return;  // already resized by the user
    resize(form.Width - dw, form.Height - dh);
    move(form.Left, form.Top);
  }

  void showEvent(QShowEvent*) override { FitFrame(); }
  void moveEvent(QMoveEvent*) override { FitFrame(); }

  void resizeEvent(QResizeEvent*) override {
    for (auto& image : form.Images) {
      image->Width = width();
      image->Height = height();
    }
  }

  // Each image's bitmap seen as a QImage over the bitmap's own words, made
  // at its first repaint and kept: a bitmap never moves or resizes its
  // pixels, so the view stays valid and a repaint is a plain copy.
  struct BitmapView {
    const TBitmap* bitmap = nullptr;
    QImage image;
  };
  std::vector<BitmapView> views;

  // The view of one image's bitmap, or a null image when the little the
  // view needs cannot be had (then the next repaint tries again).
  const QImage& ViewOf(size_t index, const TBitmap& bitmap) {
    static const QImage none;
    try {
      if (views.size() <= index) views.resize(index + 1);
      BitmapView& view = views[index];
      const auto* bits = reinterpret_cast<const uchar*>(bitmap.Pixels.data());
      if (view.bitmap != &bitmap || view.image.constBits() != bits || view.image.width() != bitmap.Width ||
          view.image.height() != bitmap.Height) {
        view = {};
        view.image = QImage(bits, bitmap.Width, bitmap.Height, static_cast<qsizetype>(bitmap.Width) * 4,
                            QImage::Format_RGB32);
        if (!view.image.isNull()) view.bitmap = &bitmap;
      }
      return view.image;
    } catch (const std::bad_alloc&) {
      return none;
    }
  }

  // Copies the exposed part of each bitmap, clipped to its image, and fills
  // the rest with the form colour; no pixel is converted and, once a
  // bitmap's view is made, nothing is allocated. A painter that cannot
  // start (no backing store to be had) paints nothing.
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    if (!painter.isActive()) return;
    const QRect exposed = event->rect();
    const QColor face(PixelOf(form.Color));  // the bitmap's own RGB layout
    // Every image sits at the client's top-left corner. One bitmap covers a
    // rectangle there and the face is the two strips beside and below it;
    // several cover a staircase, whose steps get the face first.
    QRect covered;
    int shown = 0;
    for (auto& image : form.Images) {
      if (!image->Picture) continue;
      const int w = std::min(image->Picture->Width, image->Width), h = std::min(image->Picture->Height, image->Height);
      if (w <= 0 || h <= 0) continue;
      covered |= QRect(0, 0, w, h);
      ++shown;
    }
    if (covered.isEmpty()) {
      painter.fillRect(exposed, face);
    } else {
      if (shown > 1) painter.fillRect(exposed & covered, face);  // the steps of the staircase
      painter.fillRect(exposed & QRect(covered.width(), 0, width(), height()), face);
      painter.fillRect(exposed & QRect(0, covered.height(), covered.width(), height()), face);
    }
    for (size_t i = 0; i < form.Images.size(); ++i) {
      TImage& image = *form.Images[i];
      if (!image.Picture) continue;
      const TBitmap& bitmap = *image.Picture;
      const QRect part = exposed & QRect(0, 0, std::min(bitmap.Width, image.Width), std::min(bitmap.Height, image.Height));
      if (!part.isEmpty()) {
        const QImage& view = ViewOf(i, bitmap);
        if (view.isNull()) {
          painter.fillRect(part, face);
          continue;  // still to be shown
        }
        painter.drawImage(part.topLeft(), view, part);
      }
      if (image.CanvasObject) image.CanvasObject->Changed = false;
    }
  }

  void keyPressEvent(QKeyEvent* event) override {
    for (char key : CharactersOf(*event)) {
      if (form.OnKeyPress) Application->Dispatch([&] { form.OnKeyPress(&form, key); });
      RepaintIfChanged();
    }
  }

  void RepaintIfChanged() {
    for (auto& image : form.Images)
      if (image->CanvasObject && image->CanvasObject->Changed) update();
  }

  // Tab must reach keyPressEvent, where it is dropped, rather than move a
  // focus nobody else can take.
  bool focusNextPrevChild(bool) override { return false; }
};

TForm::TForm() = default;
TForm::~TForm() = default;

TImage* TForm::AddClientImage(int32_t width, int32_t height) {
  auto image = std::make_unique<TImage>();
  image->Width = width;
  image->Height = height;
  Images.push_back(std::move(image));
  return Images.back().get();
}

QWidget* TForm::Handle() const { return Window.get(); }

TApplication::TApplication(int& argc, char** argv) {
  std::set_terminate(EndUnhandled);
  Application = this;
  char path[4096];
  Title = TitleFromModule(ModuleName(path));
  if (!MakeRoomToStart()) EndWithReport(std::bad_alloc());
  qInstallMessageHandler(OnToolkitMessage);
  QuietDisplayLibraries(ForwardDiagnostics());
  // QApplication keeps the references; they must outlive it.
  toolkit = new TToolkitApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  WatchDisplayConnection();
  displayWatch = new DisplayWatch;
  qApp->installEventFilter(displayWatch);
  // In case a toolkit version ends the process without a word first.
  static const bool registered = std::atexit(EndIfDisplayLost) == 0;
  (void)registered;
  ResetFloatEnv();
}

TApplication::~TApplication() {
  ForgetDisplayConnection();
  failureBox_.reset();
  forms_.clear();  // windows, images and bitmaps go before the toolkit
  delete displayWatch;
  displayWatch = nullptr;
  delete qApp;
  toolkit = nullptr;
  Application = nullptr;
}

void TApplication::Initialize() {
  if (Icon) QApplication::setWindowIcon(QIcon(QPixmap(Icon)));
}

void TApplication::AddForm(std::unique_ptr<TForm> form) { forms_.push_back(std::move(form)); }

void TApplication::CreateHandle(TForm& form) {
  form.Window = std::make_unique<TFormWindow>(form);
  form.Window->setWindowIcon(QApplication::windowIcon());
}

void TApplication::Run() {
  FailureBox();  // made while there is room for it
  if (MainForm && MainForm->Window) {
    MainForm->Window->show();
    MainForm->Window->activateWindow();
  }
  toolkit->looping = true;
  QApplication::exec();
  toolkit->looping = false;
}

QMessageBox& TApplication::FailureBox() {
  if (!failureBox_) {
    failureBox_ = std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromStdString(Title), QString(),
                                                QMessageBox::Ok, MainForm ? MainForm->Handle() : nullptr);
    failureBox_->setWindowModality(Qt::ApplicationModal);
    failureBox_->winId();  // its system window too, kept while the box is hidden
  }
  return *failureBox_;
}

// The box is made once, at start-up, so that showing a failure needs
// little: most failures are a lack of memory. When even that little cannot
// be had, or the box is up already for another failure, the failure is
// told on the console instead, and the loop goes on.
//
// The box runs in a loop of our own rather than in QDialog::exec: a failure
// inside exec's loop, unwound, would leave the dialog pointing at the loop
// that is gone, to be followed when the box closes.
void TApplication::HandleException(const std::exception& e) {
  if (showingFailure_) {
    ShowLastChanceReport(e);
    return;
  }
  QMessageBox* box = nullptr;
  try {
    box = &FailureBox();
    box->setText(QString::fromStdString(BoxMessage(MessageOf(e))));
  } catch (...) {
    ShowLastChanceReport(e);
    return;
  }
  struct Showing {
    bool& flag;
    explicit Showing(bool& f) : flag(f) { flag = true; }
    ~Showing() { flag = false; }
  } showing(showingFailure_);
  try {
    QEventLoop loop;
    QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
    box->show();
    loop.exec();
  } catch (...) {
    box->hide();
    ShowLastChanceReport(e);
  }
}

void TApplication::Dispatch(const std::function<void()>& handler) {
  try {
    ResetFloatEnv();
    handler();
  } catch (const std::exception& e) {
    HandleException(e);
  }
}

const char* MessageOf(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "Out of memory";
  return e.what();
}

std::string BoxMessage(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

const char* ReportFullStop(const char* message) {
  size_t n = std::strlen(message);
  return n > 0 && message[n - 1] == '.' ? "" : ".";
}

// Nothing here needs the heap but the demangling of a foreign class name,
// and that does without when it cannot have it: the report may be all that
// is left to do after memory ran out. Its write goes straight to the
// handle; one that fails (the reader gone, the file-size limit) is ignored.
void ShowLastChanceReport(const std::exception& e) {
  uintptr_t address = 0;
  if (auto* ours = dynamic_cast<const Exception*>(&e)) address = ours->Address;
  char* demangled = nullptr;
  const char* className = ClassNameOf(e, demangled);
  char path[4096];
  const char* message = MessageOf(e);
  char text[8192];
  int n = std::snprintf(text, sizeof text, "Exception %s in module %s at %08lX.\n%s%s\n", className, ModuleName(path),
                        static_cast<unsigned long>(address), message, ReportFullStop(message));
  std::free(demangled);
  if (n > 0) WriteReport(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}
