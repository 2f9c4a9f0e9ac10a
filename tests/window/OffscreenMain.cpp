// The main() of every in-process window test: on Qt's offscreen platform
// (the tests own the window system they drive, never a real display), under
// the one application object the forms need.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "Forms.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith("offscreen")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
