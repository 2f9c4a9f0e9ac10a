// trailplot: one window, one image; every character key draws the route,
// a scale bar, the trailing point's path and its body lines, alternating
// the two follow rules so their paths can be compared.
#include "FloatEnv.h"
#include "Forms.h"
#include "Unit1.h"

#include "MAINICON.xpm"

// A failure that escapes all of this ends the program with the last-chance
// report and exit code 1 (RunApplication sees to it).
int main(int argc, char** argv) {
  ResetFloatEnv();
  // The toolkit sees the program's name only: the command line is not read.
  // It keeps a reference to the count for as long as the application lives.
  static int toolkitArgc = argc > 0 ? 1 : 0;
  return RunApplication(toolkitArgc, argv, [] {
    Application->Icon = MAINICON;
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  });
}
