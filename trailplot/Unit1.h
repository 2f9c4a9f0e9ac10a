// The main window and its two handlers, and the three plots of a picture:
// the route, the rear point's path and the body lines. The plots reach the
// image only through Form1.
#pragma once

#include "Forms.h"
#include "Graphics.h"

struct TForm1 : TForm {
  TImage* Image1 = nullptr;
  // Create event: fixes the world extent and the follow and route selectors.
  void starten(TObject* Sender);
  // Key-press event: one complete picture, then the other follow rule.
  void tekenen(TObject* Sender, char& Key);
};

extern TForm1* Form1;

// The plots share their route points and follower steps (each computed
// once, read back only where all its inputs are the same bits); each press
// first drops what the last one left. So does this, for a plot run alone.
void ForgetSharedWork();
// The route up to just past x = 6 Radius, point by point every 0.01 of arc.
void DrawRoute();
// Drives Front along the route with the follower and traces Rear, until the
// route point passes WorldWidth * Radius. Takes Rear and Body as the caller
// left them.
void DrawRearPath();
// Drives the follower the same way from a fresh start and draws the body
// line from Rear to Front at the start and after every 25th step.
void DrawBodies();
