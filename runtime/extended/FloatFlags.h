// Private to the extended arithmetic and its test support: the sticky flags that name a failure, in the x87's (and
// SSE's) bit layout, and each configuration's way to read and clear them.
#pragma once

inline constexpr unsigned kInvalidFlag = 0x01;
inline constexpr unsigned kZeroDivideFlag = 0x04;
inline constexpr unsigned kOverflowFlag = 0x08;

// The trapped flags as they stand, and clearing them.
unsigned RaisedFlags();
void ClearFlags();
