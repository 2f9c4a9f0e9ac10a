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

// --- Route -----------------------------------------------------------------
// The road the leading point drives: a chain of straights and arcs of radius
// Radius, parametrised by arc length from its start. Set Radius and
// RouteShape, call BuildRoute, then ask RoutePoint for any arc length.

extern int32_t RouteShape;             // 0: half turn over the central circle; 1: once all round it
extern double Radius;                  // radius of every arc; the route's unit of length
extern std::vector<double> RouteTable;  // arc lengths at which the segments begin and end

// Fills RouteTable for RouteShape and Radius; any other shape leaves it as it was.
void BuildRoute();
// Six entries, the first six written for the half turn.
void BuildHalfTurn();
// Six entries, the first four written; entries 4 and 5 keep what they held.
void BuildFullTurn();

// The route's point at arc length s. Both ends of a segment belong to it and
// the later segment wins at a join; beyond either end the entry straight's
// formula runs on, giving (s, Radius / 2). A NaN s raises EInvalidOp.
TVector RoutePoint(double s);
