#include "Unit1.h"

#include <cstddef>
#include <cstdint>

#include "Algemeen.h"
#include "BitCast.h"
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

// --- What the plots of a press share ------------------------------------------
// Every plot walks the route from s = 0 by the same running sum, and the rear
// path and the body lines drive the follower from the same start by the same
// steps: of a press's 2,591 route points 930 differ, and the body lines take
// the rear path's first 829 steps again. Each is computed once a press and
// read back after, only where every other input of the routine is bit for bit
// what it was then (RouteShape, Radius and RouteTable for a route point; d,
// FollowMode, Front, Rear and Body for a follower step), checked at each read:
// a plot may run alone, and anything may change between two canvas calls. A
// shared result is thus always the one computing it afresh gives.

// A read back is inlined into the plots' loops, a few compares; computing
// and recording stay out of line.

// A record holds at most this many steps, in static storage: a picture
// needs 1,330, and a walk grows with Radius.
constexpr size_t kMaxShared = 2048;
// BuildRoute leaves this many entries; a table of another size is not shared.
constexpr size_t kTableSize = 6;

uint64_t Bits(double a) { return BitCast<uint64_t>(a); }
// Zero when a and b are the same bits (0 and -0 differ, a NaN is itself).
uint64_t Diff(double a, double b) { return Bits(a) ^ Bits(b); }
uint64_t Diff(TVector a, TVector b) { return Diff(a.x, b.x) | Diff(a.y, b.y); }

// The route's points along the walk, and what RoutePoint read besides s.
struct RouteRecord {
  int32_t shape = 0;
  double radius = 0;
  double table[kTableSize] = {};
  size_t points = 0;           // how many of point[] are recorded
  TVector point[kMaxShared];  // point[k]: RoutePoint of the arc length after k steps
};

RouteRecord route;

[[gnu::always_inline]] inline bool OnRecordedRoute() {
  if (RouteTable.size() != kTableSize || route.shape != RouteShape) return false;
  uint64_t diff = Diff(route.radius, Radius);
  for (size_t i = 0; i < kTableSize; ++i) diff |= Diff(route.table[i], RouteTable[i]);
  return diff == 0;
}

// RoutePoint(s), s the walk's arc length after k steps, and its record: at
// k = 0 a route other than the recorded one starts a new record. Every walk
// makes the same running sum from 0, so k alone names s.
[[gnu::noinline]] TVector RecordedRoutePoint(size_t k, double s) {
  const bool recorded = OnRecordedRoute();
  const TVector p = RoutePoint(s);
  if (!recorded && (k != 0 || RouteTable.size() != kTableSize)) return p;
  if (!recorded) {
    route.shape = RouteShape;
    route.radius = Radius;
    for (size_t i = 0; i < kTableSize; ++i) route.table[i] = RouteTable[i];
    route.points = 0;
  }
  if (k == route.points && k < kMaxShared) route.point[route.points++] = p;
  return p;
}

// RoutePoint(s) for the walk's arc length s after k steps.
[[gnu::always_inline]] inline TVector WalkPoint(size_t k, double s) {
  if (k < route.points && OnRecordedRoute()) return route.point[k];
  return RecordedRoutePoint(k, s);
}

// FollowStep's inputs and outputs besides d and FollowMode.
struct FollowerState {
  TVector front, rear, body;
};

FollowerState Follower() { return {Front, Rear, Body}; }

uint64_t Diff(const FollowerState& a, const FollowerState& b) {
  return Diff(a.front, b.front) | Diff(a.rear, b.rear) | Diff(a.body, b.body);
}

// The follower's states along one drive and the steps between them.
struct DriveRecord {
  int32_t mode = 0;
  size_t states = 0;                // how many of state[] are recorded, one more than of step[]
  FollowerState state[kMaxShared];  // state[k]: after k steps, state[0] the start
  TVector step[kMaxShared];         // step[k]: the displacement from state[k] to state[k + 1]
};

DriveRecord drive;

[[gnu::always_inline]] inline bool OnRecordedDrive(size_t i, const FollowerState& now) {
  return i < drive.states && drive.mode == FollowMode && Diff(drive.state[i], now) == 0;
}

// FollowStep(d) from the state after i steps, and its record: at i = 0 a
// start other than the recorded one starts a new record.
[[gnu::noinline]] void RecordedFollowStep(size_t i, TVector d) {
  const FollowerState before = Follower();
  const bool recorded = OnRecordedDrive(i, before);
  FollowStep(d);
  if (!recorded && i != 0) return;
  if (!recorded) {
    drive.mode = FollowMode;
    drive.state[0] = before;
    drive.states = 1;
  }
  if (i + 1 == drive.states && drive.states < kMaxShared) {
    drive.step[i] = d;
    drive.state[drive.states++] = Follower();
  }
}

// FollowStep(d) as step k (from 1) of a drive.
[[gnu::always_inline]] inline void DriveStep(size_t k, TVector d) {
  const size_t i = k - 1;
  if (k < drive.states && Diff(drive.step[i], d) == 0 && OnRecordedDrive(i, Follower())) {
    const FollowerState& after = drive.state[k];
    Front = after.front;
    Rear = after.rear;
    Body = after.body;
    return;
  }
  RecordedFollowStep(i, d);
}

}  // namespace

void ForgetSharedWork() {
  route.points = 0;
  drive.states = 0;
}

void DrawRoute() {
  BuildRoute();
  TVector p = WalkPoint(0, 0);
  MoveToWorld(p);
  double s = 0;
  size_t steps = 0;
  while (Within(Extended(6.0) * Radius, p.x)) {
    s = Advance(s);
    p = WalkPoint(++steps, s);
    LineToWorld(p);
  }
}

void DrawRearPath() {
  BuildRoute();
  Front = WalkPoint(0, 0);
  TVector p = Front;
  MoveToWorld(Front);
  double s = 0;
  size_t steps = 0;
  while (Within(Extended(WorldWidth) * Radius, p.x)) {
    s = Advance(s);
    TVector prev = p;
    p = WalkPoint(++steps, s);
    TVector d = SubVectors(p, prev);
    DriveStep(steps, d);
    LineToWorld(Rear);
  }
}

void DrawBodies() {
  BuildRoute();
  Front = WalkPoint(0, 0);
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
    p = WalkPoint(static_cast<size_t>(count), s);
    TVector d = SubVectors(p, prev);
    DriveStep(static_cast<size_t>(count), d);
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
  ForgetSharedWork();  // a press computes its own
  Radius = 1.0;
  if (FollowMode == 0) ClearImage(*Form1->Image1);
  TCanvas& canvas = Form1->Image1->Canvas();
  canvas.Pen.Color = clGreen;
  DrawRoute();
  Front = WalkPoint(0, 0.0);
  Body = MakeVector(Dbl(Extended(0.5) * Radius), 0.0);
  Rear = SubVectors(Front, Body);
  canvas.MoveTo(10, 10);
  canvas.Pen.Color = clBlack;
  canvas.LineTo(10 + ScreenX(Body.x), 10);  // the scale bar: one body length
  canvas.Pen.Color = clRed;
  DrawRearPath();
  canvas.Pen.Color = clBlack;
  DrawBodies();
  FollowMode = FollowMode + 1;
  if (FollowMode == 2) FollowMode = 0;
}
