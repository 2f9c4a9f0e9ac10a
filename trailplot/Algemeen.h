// The viewport: the world rectangle 0..WorldWidth by 0..WorldHeight
// stretched over the whole image, y upwards in the world and rows downwards
// on the image; no margin, no clamping (the canvas clips).
#pragma once

#include <cstdint>

#include "Graphics.h"

extern int32_t MaxX;        // largest column of the image at the last ClearImage
extern int32_t MaxY;        // largest row of the image at the last ClearImage
extern double WorldWidth;   // world units across the image
extern double WorldHeight;  // world units up the image

// Records the image's size in MaxX and MaxY and fills it white; the brush
// stays white, the pen is untouched. The first call creates the bitmap.
void ClearImage(TImage& image);
// The column nearest to MaxX * x / WorldWidth (ties to even), as the low 32
// bits of the 64-bit result; EInvalidOp for a non-finite x or a result
// beyond 64 bits; for a zero WorldWidth, EZeroDivide, or EInvalidOp where
// MaxX * x is zero too (0/0).
int32_t ScreenX(double x);
// The row nearest to (1 - y / WorldHeight) * MaxY, likewise.
int32_t ScreenY(double y);
