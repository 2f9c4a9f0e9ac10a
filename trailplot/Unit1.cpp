/*
 * Each key press plots one picture by stepping an arc length along the route and drawing between
 * successive mapped points. The handler sets Radius, and on alternate presses clears the image,
 * before any plot reads those globals. Front, Body and Rear carry the follower's state from step
 * to step, so the order of the plots matters.
 */
#include "Unit1.h"

#include "Algemeen.h"
#include "Extended.h"
#include "Fysica.h"

TForm1* Form1 = nullptr;

template <>
void LoadFormResource(TForm1& form) {
  form.Left = 192;
  form.Top = 125;
  form.Width = 708;
  form.Height = 333;
  form.Caption = "Kelvara";
  form.Color = clBtnFace;
  form.Image1 = form.AddClientImage(700, 299);
  form.OnCreate = [&form](TObject* sender) { form.starten(sender); };
  form.OnKeyPress = [&form](TObject* sender, char& key) { form.tekenen(sender, key); };
}

namespace {

constexpr double kIncrement = 0.01;

TCanvas& Canvas() { return Form1->Image1->Canvas(); }

// The next arc length: a running sum, never n * 0.01.
double Advance(double s) { return Dbl(Extended(s) + kIncrement); }

void MoveToWorld(TVector p) {
  int32_t x = ScreenX(p.x);
  Canvas().MoveTo(x, ScreenY(p.y));
}

void LineToWorld(TVector p) {
  int32_t x = ScreenX(p.x);
  Canvas().LineTo(x, ScreenY(p.y));
}

// bound >= x, signalling on NaN. Each loop computes its bound afresh for
// every comparison, as its condition is written; nothing changes Radius or
// WorldWidth during a plot, so the bound is the same each time.
bool Within(Extended bound, double x) { return !Greater(x, bound); }

}  // namespace

void DrawRoute() {
  BuildRoute();
  TVector p = RoutePoint(0);
  MoveToWorld(p);
  double s = 0;
  while (Within(Extended(6.0) * Radius, p.x)) {
    s = Advance(s);
    p = RoutePoint(s);
    LineToWorld(p);
  }
}

void DrawRearPath() {
  BuildRoute();
  Front = RoutePoint(0);
  TVector p = Front;
  MoveToWorld(Front);
  double s = 0;
  while (Within(Extended(WorldWidth) * Radius, p.x)) {
    s = Advance(s);
    // The follower takes displacements, not positions, so the old point is saved before p is
    // overwritten.
    TVector prev = p;
    p = RoutePoint(s);
    TVector d = SubVectors(p, prev);
    FollowStep(d);
    LineToWorld(Rear);
  }
}

void DrawBodies() {
  BuildRoute();
  Front = RoutePoint(0);
  Body = MakeVector(Dbl(Extended(0.5) * Radius), 0);
  Rear = SubVectors(Front, Body);
  MoveToWorld(Rear);
  LineToWorld(Front);
  TVector p = Front;
  int32_t count = 0;
  double s = 0;
  while (Within(Extended(6.0) * Radius, p.x)) {
    ++count;
    s = Advance(s);
    TVector prev = p;
    p = RoutePoint(s);
    TVector d = SubVectors(p, prev);
    FollowStep(d);
    // With steps of 0.01, a body line appears every 0.25 of arc.
    if (count % 25 == 0) {
      MoveToWorld(Rear);
      LineToWorld(Front);
    }
  }
}

void TForm1::starten(TObject*) {
  FollowMode = 0;
  WorldWidth = 7.0;
  WorldHeight = 3.0;
  RouteShape = 0;
}

void TForm1::tekenen(TObject*, char&) {
  Radius = 1.0;
  // Clearing only in mode 0 leaves that picture in place for mode 1 to draw over.
  if (FollowMode == 0) ClearImage(*Form1->Image1);
  TCanvas& canvas = Form1->Image1->Canvas();
  canvas.Pen.Color = clGreen;
  DrawRoute();
  // DrawRearPath resets Front but not Body or Rear, so both are prepared here, after DrawRoute has
  // built the route.
  Front = RoutePoint(0.0);
  Body = MakeVector(Dbl(Extended(0.5) * Radius), 0.0);
  Rear = SubVectors(Front, Body);
  canvas.MoveTo(10, 10);
  canvas.Pen.Color = clBlack;
  // With MaxX 699, Body.x = 0.5 maps to 49.93, rounded to 50; the bar lights columns 10 to 59.
  canvas.LineTo(10 + ScreenX(Body.x), 10);  // the scale bar: one body length
  canvas.Pen.Color = clRed;
  DrawRearPath();
  canvas.Pen.Color = clBlack;
  DrawBodies();
  FollowMode = FollowMode + 1;
  if (FollowMode == 2) FollowMode = 0;
}
