// The two layouts of a stored pixel, a 32-bit word: XRGB, 0xFFRRGGBB, and
// RGBA, the bytes R, G, B, A in memory (0xFFBBGGRR). Which one a build keeps
// is its window system's (SystemPixels.h, one for each).
#pragma once

enum class PixelLayout { XRGB, RGBA };
