// Room for the toolkit to start and to go on, under a limit on the
// address space (prlimit --as, ulimit -v). Below a certain room the
// toolkit and the libraries under it do not fail cleanly: a thread that
// cannot start leaves the toolkit waiting for it for ever, and a library
// that finds no memory may follow a null pointer or abort. So the room is
// made sure of before any of them runs, and a start that cannot have it
// ends at once with the report instead.
#pragma once

// Readies what the toolkit's helper threads need and checks that the rest
// of the room is there; false when it is not.
bool MakeRoomToStart();
