// The desktops' toolkits paint 0xFFRRGGBB words: Qt's RGB32, a Windows DIB.
#pragma once

#include "PixelLayout.h"

inline constexpr PixelLayout kPixelLayout = PixelLayout::XRGB;
