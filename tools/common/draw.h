// Plain drawing over decoded images for the pictures the qorim command
// writes. Everything is clipped to the image.
#pragma once

#include <cstdint>

#include "common/image_io.h"

struct Colour {
    uint8_t r, g, b;
};

void Plot(Image& img, int x, int y, Colour c);
// Outline of the w x h box at (x, y).
void Box(Image& img, int x, int y, int w, int h, Colour c);
void FillBox(Image& img, int x, int y, int w, int h, Colour c);
void Line(Image& img, int x0, int y0, int x1, int y1, Colour c);
// A non-negative number in 3 x 5 digits, its top left at (x, y).
void Number(Image& img, int x, int y, int value, Colour c);
