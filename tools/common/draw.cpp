/*
 * Draws shapes and small numbers by setting single pixels. The other functions go through Plot,
 * which drops what falls outside the image, so callers may pass coordinates beyond its edges.
 */
#include "common/draw.h"

#include <cstdlib>
#include <string>

void Plot(Image& img, int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    // Pixels are four bytes in the order blue, green, red, alpha.
    uint8_t* p = img.data() + static_cast<size_t>(y) * img.rowBytes() + static_cast<size_t>(x) * 4;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 255;
}

void Box(Image& img, int x, int y, int w, int h, Colour c) {
    for (int i = x; i < x + w; ++i) {
        Plot(img, i, y, c);
        Plot(img, i, y + h - 1, c);
    }
    for (int j = y; j < y + h; ++j) {
        Plot(img, x, j, c);
        Plot(img, x + w - 1, j, c);
    }
}

void FillBox(Image& img, int x, int y, int w, int h, Colour c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) Plot(img, i, j, c);
}

// Bresenham's algorithm: dy is kept negative, and err decides whether x, y or both move. From
// (0,0) to (3,1) it plots (0,0), (1,0), (2,1), (3,1).
void Line(Image& img, int x0, int y0, int x1, int y1, Colour c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // Bounded by the longer side, whatever the ends are.
    for (int steps = 0; steps <= dx - dy; ++steps) {
        Plot(img, x0, y0, c);
        if (x0 == x1 && y0 == y1) return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

namespace {

// 3 x 5 digits, one row per 3 bits, top row first.
const uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                              0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

}  // namespace

void Number(Image& img, int x, int y, int value, Colour c) {
    if (value < 0) return;
    const std::string text = std::to_string(value);
    for (size_t k = 0; k < text.size(); ++k) {
        // Bit 14 is the top left pixel and bit 0 the bottom right. Digits advance by 4 pixels,
        // leaving one blank column between them.
        const uint16_t bits = kDigits[text[k] - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (bits & (1u << (14 - row * 3 - col)))
                    Plot(img, x + static_cast<int>(k) * 4 + col, y + row, c);
    }
}
