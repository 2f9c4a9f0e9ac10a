// trailstep: drives the front point by (0.1, 0) per step under the pull
// rule, prints it after every step and waits for a line of input, without
// end. It stops only through the run-time error report or from outside.
#include "FloatEnv.h"
#include "Fysica.h"
#include "TextIO.h"
#include "Wiskunde.h"

int main() {
  ResetFloatEnv();
  Front = MakeVector(1, 0);
  Body = MakeVector(1, 0);
  Rear = SubVectors(Front, Body);
  const TVector v = MakeVector(0.1, 0);
  for (;;) {
    FollowStep(v);
    WriteVector(Front);
    ReadLn(Input);
    IOCheck();
  }
}
