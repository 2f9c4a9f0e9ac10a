// The window layer's neutral part: the application, forms as data, their
// events and the rules of painting, of both failure reports and of the
// box's text. The system's windows are reached through Windowing.h only.
#include "Forms.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <new>
#include <typeinfo>

#include "FailureTexts.h"
#include "FloatEnv.h"
#include "Platform.h"
#include "TextIO.h"
#include "Windowing.h"

TApplication* Application = nullptr;

// The system window behind a form; it goes with the form.
struct TFormWindow {
  windowing::Window* System = nullptr;
  TFormWindow() = default;
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;
  ~TFormWindow() {
    if (System) windowing::FreeWindow(System);
  }
};

namespace {

// The module's name where the system will not tell it.
const char* ModuleNameOrOurs(char (&path)[4096]) {
  const char* name = windowing::ModuleName(path);
  return name ? name : "trailplot";
}

// The executable's file name up to its first dot, lower case after the
// first character, in the caller's buffer: the report's box needs it when
// there may be no heap.
const char* ModuleTitle(char (&title)[4096]) {
  char path[4096];
  const char* module = ModuleNameOrOurs(path);
  size_t n = 0;
  for (; module[n] && module[n] != '.' && n + 1 < sizeof title; ++n)
    title[n] = n == 0 ? module[n] : static_cast<char>(std::tolower(static_cast<unsigned char>(module[n])));
  title[n] = 0;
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

void Write(const char* piece, void*) { WriteStandardOutput(piece, std::strlen(piece)); }

// The box's text: the report without its last line end, cut short if it
// must be.
struct BoxText {
  char text[4096];
  size_t length = 0;
};

void Append(const char* piece, void* context) {
  auto& box = *static_cast<BoxText*>(context);
  const size_t n = std::min(std::strlen(piece), sizeof box.text - 1 - box.length);
  std::memcpy(box.text + box.length, piece, n);
  box.length += n;
  box.text[box.length] = 0;
}

// The report, built on the stack: it may be all that is left to do after
// memory ran out. Where standard output reaches nobody it is shown in a box
// instead.
void Report(const char* className, uintptr_t address, const char* message) {
  std::fflush(stdout);  // whatever was written before comes first
  char path[4096];
  const char* module = ModuleNameOrOurs(path);
  BoxText box;
  box.text[0] = 0;
  ReportText(className, module, address, message, windowing::kLineEnd, Append, &box);
  const size_t lineEnd = std::strlen(windowing::kLineEnd);
  if (box.length >= lineEnd && std::strcmp(box.text + box.length - lineEnd, windowing::kLineEnd) == 0)
    box.text[box.length - lineEnd] = 0;
  char title[4096];
  if (windowing::ShowReportInBox(ModuleTitle(title), box.text)) return;
  ReportText(className, module, address, message, windowing::kLineEnd, Write, nullptr);
}

// Whoever notices first that the program cannot go on reports it and ends
// the process at once: the window system is in no state to be torn down,
// and a second thread noticing the same waits here until the process is gone.
std::mutex reporting;

[[noreturn]] void EndWithReport(const char* message) {
  reporting.lock();
  Report("EPlatformError", 0, message);
  std::_Exit(1);
}

// A failure that nothing catches, wherever it is raised: the start-up, the
// loop, a thread of the window system. It is reported from where it was
// raised, the stack as it stands: unwinding through the toolkit's
// half-built or busy objects could hang or crash it (a connection being
// unwound may wait for its reader thread).
[[noreturn]] void EndUnhandled() {
  reporting.lock();
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      ShowLastChanceReport(e);
      std::_Exit(1);
    } catch (...) {
    }
  }
  static const Exception unknown("Abnormal program termination");
  ShowLastChanceReport(unknown);
  std::_Exit(1);
}

TRect Intersect(const TRect& a, const TRect& b) {
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
}
bool IsEmpty(const TRect& r) { return r.Left >= r.Right || r.Top >= r.Bottom; }

void FillPart(windowing::Painter& painter, const TRect& exposed, const TRect& area, TPixel colour) {
  const TRect part = Intersect(exposed, area);
  if (!IsEmpty(part)) painter.Fill(part, colour);
}

// Copies the exposed part of each bitmap, clipped to its image, and fills
// the rest with the form colour. Every image sits at the client's top-left
// corner: one bitmap covers a rectangle there and the face is the two
// strips beside and below it; several cover a staircase, whose steps get
// the face first.
void PaintClient(TForm& form, const TRect& exposed, windowing::Painter& painter) {
  const TPixel face = PixelOf(form.Color);
  int32_t coveredWidth = 0, coveredHeight = 0;
  int shown = 0;
  for (auto& image : form.Images) {
    if (!image->Picture) continue;
    const int32_t w = std::min(image->Picture->Width, image->Width), h = std::min(image->Picture->Height, image->Height);
    if (w <= 0 || h <= 0) continue;
    coveredWidth = std::max(coveredWidth, w);
    coveredHeight = std::max(coveredHeight, h);
    ++shown;
  }
  if (shown == 0) {
    FillPart(painter, exposed, exposed, face);
  } else {
    if (shown > 1) FillPart(painter, exposed, {0, 0, coveredWidth, coveredHeight}, face);
    FillPart(painter, exposed, {coveredWidth, 0, INT32_MAX, INT32_MAX}, face);
    FillPart(painter, exposed, {0, coveredHeight, coveredWidth, INT32_MAX}, face);
  }
  for (auto& image : form.Images) {
    if (!image->Picture) continue;
    const TBitmap& bitmap = *image->Picture;
    const TRect part = Intersect(exposed, {0, 0, std::min(bitmap.Width, image->Width), std::min(bitmap.Height, image->Height)});
    if (!IsEmpty(part) && !painter.Copy(part, {bitmap.Pixels.data(), bitmap.Width, bitmap.Height})) {
      painter.Fill(part, face);
      continue;  // still to be shown
    }
    if (image->CanvasObject) image->CanvasObject->Changed = false;
  }
}

void RepaintIfChanged(TForm& form) {
  if (!form.Window) return;
  for (auto& image : form.Images)
    if (image->CanvasObject && image->CanvasObject->Changed) {
      windowing::Invalidate(form.Window->System);
      return;
    }
}

}  // namespace

TForm::TForm() = default;
TForm::~TForm() = default;

TImage* TForm::AddClientImage(int32_t width, int32_t height) {
  auto image = std::make_unique<TImage>();
  image->Width = width;
  image->Height = height;
  Images.push_back(std::move(image));
  return Images.back().get();
}

void* TForm::Handle() const { return Window ? windowing::NativeHandle(Window->System) : nullptr; }

TApplication::TApplication(int& argc, char** argv) {
  OpenClosedStandardHandles();  // before the window system opens anything
  std::set_terminate(EndUnhandled);
  Application = this;
  char title[4096];
  Title = ModuleTitle(title);
  windowing::Start(argc, argv, EndWithReport, [](const std::exception& e) { Application->HandleException(e); });
  ResetFloatEnv();
}

TApplication::~TApplication() {
  forms_.clear();  // windows, images and bitmaps go before the window system
  windowing::Stop();
  Application = nullptr;
}

void TApplication::Initialize() {
  if (Icon) windowing::SetIcon(Icon);
}

void TApplication::AddForm(std::unique_ptr<TForm> form) { forms_.push_back(std::move(form)); }

void TApplication::CreateHandle(TForm& form) {
  auto window = std::make_unique<TFormWindow>();
  windowing::WindowEvents events;
  events.Resized = [&form](int32_t width, int32_t height) {
    for (auto& image : form.Images) {
      image->Width = width;
      image->Height = height;
    }
  };
  events.Character = [&form](char key) {
    if (form.OnKeyPress) Application->Dispatch([&] { form.OnKeyPress(&form, key); });
    RepaintIfChanged(form);
  };
  events.Paint = [&form](const TRect& exposed, windowing::Painter& painter) { PaintClient(form, exposed, painter); };
  int error = 0;
  window->System =
      windowing::MakeWindow({form.Left, form.Top, form.Width, form.Height, form.Caption}, std::move(events), error);
  if (!window->System) throw EPlatformError(windowing::ErrorText(error));
  form.Window = std::move(window);
}

void TApplication::Run() {
  windowing::Window* main = MainForm && MainForm->Window ? MainForm->Window->System : nullptr;
  windowing::PrepareStopBox(main, Title);  // while there is room for it
  if (main) windowing::Show(main);
  loopRunsOn_ = !windowing::RunLoop();
}

int RunApplication(int& argc, char** argv, void (*program)()) {
  windowing::RunProgram([&] {
    auto* application = new TApplication(argc, argv);
    program();
    // A loop that runs on (a page's) goes on calling into the forms: the
    // application stays, and goes with the page.
    if (!application->loopRunsOn_) delete application;
  });
  return 0;
}

// When even the box cannot be shown, or it is up already for another
// failure, the failure is told on the console instead, and the loop goes on.
void TApplication::HandleException(const std::exception& e) {
  if (showingFailure_) {
    ShowLastChanceReport(e);
    return;
  }
  showingFailure_ = true;
  bool shown = false;
  try {
    shown = windowing::ShowStopBox(MainForm && MainForm->Window ? MainForm->Window->System : nullptr, Title,
                                   BoxMessage(MessageOf(e)), [this] { showingFailure_ = false; });
  } catch (...) {
  }
  if (!shown) {
    showingFailure_ = false;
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

// Nothing here needs the heap but the demangling of a foreign class name,
// and that does without when it cannot have it: the report may be all that
// is left to do after memory ran out. A write of it that fails is ignored.
void ShowLastChanceReport(const std::exception& e) {
  uintptr_t address = 0;
  if (auto* ours = dynamic_cast<const Exception*>(&e)) address = ours->Address;
  char* demangled = nullptr;
  const char* className = ClassNameOf(e, demangled);
  Report(className, address, MessageOf(e));
  std::free(demangled);
}
