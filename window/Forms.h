// The application object, its message loop and the forms it shows, over
// the system's windows (window/Windowing.h). A form is plain data until the
// application creates its system window: its layout comes from the form's
// resource, its events are plain callables, and its image controls follow
// the client area. Failures inside the loop are caught around each handler
// and shown in a message box; failures outside it, and failures nothing
// catches, end the program with the last-chance report on standard output.
// The console carries nothing else (the window system's own diagnostics
// are its backend's to keep off it).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"

#include "Exceptions.h"

// A failure of the window system itself: no display, no platform plugin.
struct EPlatformError : Exception {
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EPlatformError"; }
};

struct TObject {
  virtual ~TObject() = default;
};

struct TFormWindow;  // the system window behind a form

struct TForm : TObject {
  // Outer geometry, frame and title bar included.
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Caption;
  TColor Color = clBtnFace;  // shows wherever the image does not cover the client area
  std::function<void(TObject* Sender)> OnCreate;
  std::function<void(TObject* Sender, char& Key)> OnKeyPress;
  // Image controls aligned to the whole client area; owned by the form.
  std::vector<std::unique_ptr<TImage>> Images;

  TForm();
  ~TForm() override;
  // Creates an image control of the given size that fills the client area.
  TImage* AddClientImage(int32_t width, int32_t height);
  // The system's own handle for its window (on Linux a QWidget*, on
  // Windows an HWND, in a web page the backend's own window), once the
  // application has created it; null before.
  void* Handle() const;

  std::unique_ptr<TFormWindow> Window;
};

// Each form's resource: its layout and its event bindings. The unit that
// declares a form defines the one for its class.
template <class TFormClass>
void LoadFormResource(TFormClass& form);

struct TApplication : TObject {
  // The executable's file name up to its first dot, lower case after the
  // first character; the message box caption.
  std::string Title;
  // The application's icon as the lines of an XPM image, or none; set before
  // Initialize, which gives it to every window the application shows.
  const char* const* Icon = nullptr;
  TForm* MainForm = nullptr;

  // Sets the process up: a failure nothing catches ends it with the
  // last-chance report from then on; without room to start the window
  // system it ends here, with that report.
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  void Initialize();
  // Builds a form from its resource and fires its create event. The
  // reference holds the form while it is built and is emptied again if
  // building fails; the first form created becomes the main form.
  template <class TFormClass>
  void CreateForm(TFormClass*& reference);
  // Shows the main form and runs the message loop: until the main form is
  // closed, or, where the system's loop runs on after the program's start
  // (a web page's, the browser's own), hands the forms to it at once.
  void Run();
  // The default exception handler: a modal stop box with the message, or
  // the report on the console when not even the box can be shown.
  void HandleException(const std::exception& e);
  // Runs one event handler: the floating-point environment made clean
  // first, any failure handed to HandleException.
  void Dispatch(const std::function<void()>& handler);

 private:
  friend int RunApplication(int& argc, char** argv, void (*program)());
  void AddForm(std::unique_ptr<TForm> form);
  void CreateHandle(TForm& form);
  std::vector<std::unique_ptr<TForm>> forms_;
  bool showingFailure_ = false;  // the box is up
  bool loopRunsOn_ = false;      // Run handed the forms to a loop that outlives the start
};

extern TApplication* Application;

// The program's start: makes the application object, Application, runs
// `program` on it (Initialize, CreateForm, Run) and lets it go once the
// message loop is over. Where the loop runs on after the start (a web
// page's), the application stays for it. A failure nothing catches ends
// the program with the last-chance report, on every system. Returns the
// exit code, 0.
int RunApplication(int& argc, char** argv, void (*program)());

template <class TFormClass>
void TApplication::CreateForm(TFormClass*& reference) {
  auto form = std::make_unique<TFormClass>();
  reference = form.get();
  // Emptied again by the unwinding when building fails. No catch here, not
  // even to rethrow: a failure nothing catches must reach the last-chance
  // report with its stack as it stood.
  struct Unset {
    TFormClass*& reference;
    bool built = false;
    ~Unset() {
      if (!built) reference = nullptr;
    }
  } unset{reference};
  LoadFormResource(*form);
  if (form->OnCreate) Dispatch([&] { form->OnCreate(form.get()); });
  CreateHandle(*form);
  unset.built = true;
  if (!MainForm) MainForm = form.get();
  AddForm(std::move(form));
}
