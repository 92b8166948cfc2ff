// Bringing a character bitmap to the matcher's size and measuring the
// darkness of its cells.
#pragma once

#include <cstdint>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"

constexpr int iFontSizeForLearning = 24;  // normalised character side
constexpr int kEmphasisCodes = 91;        // character codes 0 .. 90 ("Z")
constexpr int kCells = 36;                // 6 x 6 cell grid

// Cell weights per character code, row-major 6 x 6, row 0 at the top.
extern float emphasizeTable[kEmphasisCodes][kCells];
void MakeEmphasizeTable();
// The weight of one cell for a code; codes past the table weigh 4.
inline float EmphasisOf(int code, int cell) {
    return code >= 0 && code < kEmphasisCodes ? emphasizeTable[code][cell] : 4.0f;
}

// 255 minus the mean luminance of the area, clipped to the bitmap; an
// area with no pixel left counts as fully dark (255).
float GetPixelBlackRatio(const MyBitMapClass& bitmap, FloatRect area);

// The 6 x 6 cells of a whole 24 x 24 bitmap (cells of 4 x 4 pixels), as
// BitMatrix<6, 6>::MakeMatrix measures them, in one pass.
// Owned pixels of w x h, rows of 4 * w bytes, every byte set to fill: one
// memset, cheaper than zeroing first for small bitmaps. False, and the
// bitmap untouched, when the size is bad or memory runs out.
bool AllocateFilled(MyBitMapClass& bitmap, int32_t w, int32_t h, uint8_t fill);

void CellDarkness24(const MyBitMapClass& bitmap, uint8_t cells[36]);

MyRGB Fix1Pixel(const MyBitMapClass& source, FloatRect area, double x, double y, float sx,
                float sy);

// Scales the area of `source` into a new owned bitmap `out`: to width x
// height, or by `factor` when it is above 0.
void ScaleToSize(const MyBitMapClass& source, MyBitMapClass& out, const FloatRect& area,
                 double factor, float width, float height, char binarise);

// Normalises `source` to width x height into `out` (owned, or a view of the
// source when scale is 0); the area becomes the whole of `out`.
void Fix64WithPushSlope(const MyBitMapClass& source, FloatRect& area, char scale, short width,
                        short height, MyBitMapClass& out);

template <int W, int H>
struct BitMatrix {
    uint8_t bits[W * H];

    // Cell (i, j) is the darkness of (x + j stepX, y + i stepY, cw, ch).
    void MakeMatrix(const MyBitMapClass& bitmap, FloatRect area, float cw, float ch,
                    float stepX, float stepY) {
        for (int i = 0; i < H; i++)
            for (int j = 0; j < W; j++) {
                FloatRect cell{area.x + j * stepX, area.y + i * stepY, cw, ch};
                bits[i * W + j] = static_cast<uint8_t>(GetPixelBlackRatio(bitmap, cell));
            }
    }
};
