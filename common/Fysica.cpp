#include "Fysica.h"

int32_t FollowMode = 0;
TVector Front{};
TVector Rear{};
TVector Body{};

void FollowStep(TVector v) {
  TVector t = AddVectors(Body, v);
  TVector d;
  switch (FollowMode) {
    case 0: {
      double l = VectorLength(Body);
      TVector u = UnitVector(t);
      TVector p = ScaleVector(u, l);
      d = SubVectors(t, p);
      break;
    }
    case 1: {
      double m = VectorLength(t);
      TVector u = UnitVector(Body);
      TVector p = ScaleVector(u, m);
      d = SubVectors(p, Body);
      break;
    }
    default:
      // No rule is defined: the rear stays where it is.
      d = {0, 0};
      break;
  }
  Rear = AddVectors(Rear, d);
  Front = AddVectors(Front, v);
  double l = VectorLength(Body);
  Body = ScaleVector(UnitVector(SubVectors(Front, Rear)), l);
}
