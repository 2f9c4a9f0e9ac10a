// Comparing what a window shows with what it should show, for the window
// tests on Qt's offscreen platform: a colour as the screen holds it, a
// colour as text, and two images pixel for pixel with the first difference
// named.
#pragma once

#include <QImage>
#include <gtest/gtest.h>

#include <string>

#include "Graphics.h"

// A $00BBGGRR colour as the screen's RGB holds it.
QRgb OnScreen(TColor c);
// "RRGGBB", for messages that say which colour was where.
std::string Hex(QRgb c);
// Equal in size and every pixel, or how many pixels differ and the first.
::testing::AssertionResult SameImage(const QImage& shown, const QImage& expected);
