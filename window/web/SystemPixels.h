// A page's canvas takes each pixel as the bytes R, G, B, A.
#pragma once

#include "PixelLayout.h"

inline constexpr PixelLayout kPixelLayout = PixelLayout::RGBA;
