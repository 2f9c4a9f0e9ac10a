// The motion model: a trailing point pulled after a leading point at body
// length, and the two route layouts the leading point drives along.
// All state is module-level, zero at start, set and read by the callers.
#pragma once

#include <cstdint>
#include <vector>

#include "Wiskunde.h"

// --- Follower --------------------------------------------------------------

extern int32_t FollowMode;  // 0: pull the rear towards the front; 1: roll it along the body
extern TVector Front;       // the leading point
extern TVector Rear;        // the trailing point
extern TVector Body;        // from Rear towards Front; its length is the body length

// Moves Front by v and Rear by the rule FollowMode selects, then turns Body
// towards the new Front at its old length. A zero vector met on the way
// raises EInvalidOp: in the rear rule it leaves the state untouched, in the
// final turn it leaves Front and Rear moved and Body as it was.
void FollowStep(TVector v);
