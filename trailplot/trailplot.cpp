// trailplot: one window, one image; every character key draws the route,
// a scale bar, the trailing point's path and its body lines, alternating
// the two follow rules so their paths can be compared.
#include "FloatEnv.h"
#include "Forms.h"
#include "Unit1.h"

#include "MAINICON.xpm"

int main(int argc, char** argv) {
  try {
    ResetFloatEnv();
    // The toolkit sees the program's name only: the command line is not read.
    int toolkitArgc = argc > 0 ? 1 : 0;
    TApplication application(toolkitArgc, argv);
    Application->Icon = MAINICON;
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const std::exception& e) {
    ShowLastChanceReport(e);
    return 1;
  }
  return 0;
}
