/*
 * Brings character bitmaps to the matcher's size and reduces them to a grid of cell darknesses.
 * Fix64WithPushSlope chooses between a view, a grey reduction and a black-and-white enlargement;
 * ScaleToSize does the scaling, blending source pixels when the shorter side grows and averaging
 * them when it shrinks. CellDarkness24 then measures a 24 x 24 result, counting pure pixels first
 * and summing luminance only where needed. The cell weights are all zero until MakeEmphasizeTable
 * has run, so it must come before any lookup. The grey luminance table is filled during static
 * initialisation, so the measuring functions should not be called from another file's static
 * constructors.
 */
#include "ocr/normalise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

float emphasizeTable[kEmphasisCodes][kCells];

namespace {

// Six strings of six characters, top row first; the filling loop reads exactly those 36. The code
// is used directly as a table index, so it must stay below kEmphasisCodes: 'Z' is 90 and fits, a
// lower-case letter would not.
struct EmphasisRows {
    char code;
    const char* rows[6];
};

// "." keeps the default weight; a digit replaces it in that cell.
const EmphasisRows kEmphasis[] = {
    {'0', {"55..55", "55..55", "5.....", "333333", "333333", "333333"}},
    {'1', {"55..55", "55..55", "5.....", "5.....", "55..55", "55..55"}},
    {'2', {"66..66", "66..66", "......", "......", "......", "6....6"}},
    {'5', {"66....", "66....", "66....", "......", "......", "......"}},
    {'7', {"666666", "666666", "..6666", "......", "......", "6....6"}},
    {'8', {"65..56", "55....", "6....6", "6....6", "....55", "65..56"}},
    {'B', {"65..56", "55..55", "6....6", "6....6", "55..55", "65..56"}},
    {'D', {"55..55", "55..55", "5.....", "5.....", "55..55", "55..55"}},
    {'I', {"55..55", "55..55", "5.....", "5.....", "55..55", "55..55"}},
    {'Q', {"..66..", "..66..", "......", "333333", "333333", "333333"}},
    {'S', {"66....", "66....", "66....", "......", "......", "......"}},
    {'T', {"..6666", "..6666", "..6666", "......", "......", "......"}},
    {'U', {"..66..", "..66..", "......", "......", "......", "......"}},
    {'Y', {"..6666", "..6666", "..6666", "......", "......", "......"}},
    {'Z', {"66..66", "66..66", "......", "......", "......", "6....6"}},
};

// The weights add up to 1, so a grey pixel keeps its value within rounding. The sum is formed in
// double and narrowed once, and the grey table goes through the same steps to give identical
// floats.
float LuminanceOf(int r, int g, int b) {
    return static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b);
}

// Grey pixels (the normalised characters) by table: the same values the
// formula gives, computed once.
struct GreyLuminance {
    float value[256];
    GreyLuminance() {
        for (int v = 0; v < 256; v++) value[v] = LuminanceOf(v, v, v);
    }
};
const GreyLuminance greyLuminance;

float Luminance(const MyRGB& p) {
    if (p.r == p.g && p.g == p.b) return greyLuminance.value[p.r];
    return LuminanceOf(p.r, p.g, p.b);
}

// Needs a size of at least 1, since a size of 0 would give -1.
int ClampIndex(int v, int size) { return std::min(std::max(v, 0), size - 1); }

// Converting an out-of-range double to a byte is undefined, so both ends are cut off first. The
// negated test also turns NaN into 0. Fractions are dropped: 127.9 becomes 127.
uint8_t ToByte(double v) {
    if (!(v > 0)) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v);
}

}  // namespace

// Every cell is first set to the default weight, so running this again gives the same table. In
// the top row of 'Q', column 2 holds '6', so emphasizeTable[81][2] becomes 6, while column 0 keeps
// 4.
void MakeEmphasizeTable() {
    for (auto& row : emphasizeTable)
        for (float& cell : row) cell = 4.0f;
    for (const EmphasisRows& e : kEmphasis)
        for (int i = 0; i < 6; i++)
            for (int j = 0; j < 6; j++) {
                const char c = e.rows[i][j];
                if (c != '.') emphasizeTable[static_cast<int>(e.code)][i * 6 + j] = c - '0';
            }
}

// The near edges are truncated and the far edges rounded. An area at x 1.6 with width 2 covers
// columns 1 to 3, since 4.1 truncates to an exclusive end of 4.
float GetPixelBlackRatio(const MyBitMapClass& bitmap, FloatRect area) {
    const int x0 = std::max(0, static_cast<int>(area.x));
    const int y0 = std::max(0, static_cast<int>(area.y));
    const int x1 = std::min(bitmap.width, static_cast<int>(area.x + area.width + 0.5f));
    const int y1 = std::min(bitmap.height, static_cast<int>(area.y + area.height + 0.5f));
    // Clipping can leave nothing of an area outside the bitmap. Returning here also keeps the
    // division by the pixel count valid.
    if (bitmap.bits == nullptr || x0 >= x1 || y0 >= y1) return 255.0f;
    double sum = 0;
    for (int y = y0; y < y1; y++) {
        const MyRGB* row = bitmap.Row(y);
        for (int x = x0; x < x1; x++) sum += Luminance(row[x]);
    }
    const double count = static_cast<double>(x1 - x0) * (y1 - y0);
    return static_cast<float>(255.0 - sum / count);
}

namespace {

// How many of four pixels are pure white, and how many pure black or white
// (alpha aside).
struct FourPixels {
    int whites, pure;
};

// Reads four neighbouring pixels, so the caller must have all of them inside the row.
FourPixels PureOfFour(const MyRGB* p) {
#if defined(__SSE2__)
    static constexpr uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const __m128i colour = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                         _mm_set1_epi32(0x00ffffff));
    // Each comparison yields a four-bit mask with one bit per pixel. No pixel is both black and
    // white, so the two masks can be merged with OR to count the pure ones.
    const int white = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(colour, _mm_set1_epi32(0x00ffffff))));
    const int black = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(colour, _mm_setzero_si128())));
    return FourPixels{kBits[white], kBits[white | black]};
#else
    FourPixels four{0, 0};
    for (int k = 0; k < 4; k++) {
        MyRGBa word;
        std::memcpy(&word, &p[k], sizeof(word));
        const MyRGBa colour = word & 0x00ffffffu;
        const int white = colour == 0x00ffffffu;
        four.whites += white;
        four.pure += white | (colour == 0);
    }
    return four;
#endif
}

}  // namespace

bool AllocateFilled(MyBitMapClass& bitmap, int32_t w, int32_t h, uint8_t fill) {
    // The width limit keeps the row size of 4 * w within 32 bits; the full size is computed in
    // size_t.
    if (w <= 0 || h <= 0 || w > INT32_MAX / 4) return false;
    const size_t size = static_cast<size_t>(w) * 4 * static_cast<size_t>(h);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
    if (block == nullptr) return false;
    std::memset(block, fill, size);
    // The old pixels are released only once the new block exists, which is what leaves the bitmap
    // untouched on failure.
    bitmap.FreeBits();
    bitmap.bits = block;
    bitmap.rowBytes = w * 4;
    bitmap.width = w;
    bitmap.height = h;
    bitmap.ownsBits = 1;
    return true;
}

// The size is not checked: the bitmap must have pixels and measure at least 24 x 24.
void CellDarkness24(const MyBitMapClass& bitmap, uint8_t cells[36]) {
    // A luminance is a float of at most 255 and at least 2^-4 when not 0,
    // so sums of 16 of them are exact in double in any order: the cells
    // come out as measuring each cell alone gives them. Most cells hold only
    // pure black and pure white, whose sum is the count of white pixels
    // times white's luminance; only the other cells sum pixel by pixel.
    int whites[36] = {}, pure[36] = {};
    for (int y = 0; y < 24; y++) {
        const MyRGB* row = bitmap.Row(y);
        // Index of the first cell in this row of cells. Pixel row 9 lies in cell row 2, so its six
        // groups of four add to cells 12 to 17.
        const int band = (y / 4) * 6;
        for (int j = 0; j < 6; j++, row += 4) {
            const FourPixels four = PureOfFour(row);
            whites[band + j] += four.whites;
            pure[band + j] += four.pure;
        }
    }
    const double whiteLuminance = greyLuminance.value[255];
    for (int k = 0; k < 36; k++) {
        // A cell of 12 white and 4 black pixels sums to 3060, a mean of 191.25, and its darkness
        // 63.75 is stored as 63.
        double sum = whites[k] * whiteLuminance;
        // A cell has 16 pixels, so a lower count means some other colour is present and the
        // shortcut sum is replaced. Cell 8 starts at x 8, y 4.
        if (pure[k] != 16) {
            sum = 0;
            const int x0 = (k % 6) * 4, y0 = (k / 6) * 4;
            for (int y = y0; y < y0 + 4; y++) {
                const MyRGB* row = bitmap.Row(y) + x0;
                sum += (static_cast<double>(Luminance(row[0])) + Luminance(row[1])) +
                       (static_cast<double>(Luminance(row[2])) + Luminance(row[3]));
            }
        }
        // Narrowed to float before the byte, as GetPixelBlackRatio and MakeMatrix do it, so that
        // both ways truncate the same value.
        cells[k] = static_cast<uint8_t>(static_cast<float>(255.0 - sum / 16));
    }
}

namespace {

// Where Fix1Pixel samples along one axis for output position v: the two
// source positions and their weights.
struct SampleAxis {
    int p0, p1;
    double a, b;
};

// The two weights add up to 1, so when both positions coincide the result is that pixel's colour,
// whatever the single weights are. At scale 0.5, output 3 in an area starting at 0 and large
// enough samples positions 6 and 8 with weight 0.5 each. At scale 2, output 3 samples position 1
// twice.
SampleAxis AxisSample(double v, float s, float areaStart, float areaSize, int limit) {
    const double f = v / s;
    const int i = static_cast<int>(f);
    // Positions stay inside the area, and inside the bitmap whatever area a
    // caller passes.
    auto inside = [&](double at) {
        int c = static_cast<int>(at);
        // A position past the end of the area falls back to its last pixel, so neighbouring
        // characters do not bleed in.
        if (!(c < areaStart + areaSize)) c = static_cast<int>(areaStart + areaSize - 1);
        return ClampIndex(c, limit);
    };
    SampleAxis out;
    out.p0 = inside(i + areaStart);
    out.p1 = inside(out.p0 + 1.0 / s);
    out.a = (1 - (f - i)) * s;
    out.b = 1 - out.a;
    return out;
}

// Combines four source pixels, each weighted by the product of its column and row weight. The
// alpha of the source is ignored and the result is opaque.
MyRGB Blend(const MyBitMapClass& source, const SampleAxis& x, const SampleAxis& y) {
    const MyRGB p00 = source.Pixel(x.p0, y.p0), p10 = source.Pixel(x.p1, y.p0);
    const MyRGB p01 = source.Pixel(x.p0, y.p1), p11 = source.Pixel(x.p1, y.p1);
    auto blend = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        const double v = a * x.a * y.a + b * x.b * y.a + c * x.a * y.b + d * x.b * y.b;
        return ToByte(std::min(v, 255.0));
    };
    const uint8_t blue = blend(p00.b, p10.b, p01.b, p11.b);
    // Grey samples blend to the same value in every channel.
    if (p00.b == p00.g && p00.g == p00.r && p10.b == p10.g && p10.g == p10.r &&
        p01.b == p01.g && p01.g == p01.r && p11.b == p11.g && p11.g == p11.r)
        return MyRGB{blue, blue, blue, 255};
    return MyRGB{blue, blend(p00.g, p10.g, p01.g, p11.g), blend(p00.r, p10.r, p01.r, p11.r), 255};
}

// Whether every one of n pixels is pure black or pure white (alpha aside).
bool PureSpan(const MyRGB* p, int n) {
    bool pure = true;
    for (int k = 0; k < n; k++) {
        MyRGBa word;
        std::memcpy(&word, &p[k], sizeof(word));
        const MyRGBa colour = word & 0x00ffffffu;
        pure &= (colour == 0) | (colour == 0x00ffffffu);
    }
    return pure;
}

// A sample whose second position is the first or weighs exactly nothing.
bool OneSample(const SampleAxis& a) { return a.p1 == a.p0 || a.b == 0; }

MyRGB Binarised(const MyRGB& p) {
    const uint8_t g = RGBGray(p) >= 128 ? 255 : 0;
    return MyRGB{g, g, g, 255};
}

}  // namespace

// Works out both axes for a single output pixel, using the same sampling as the enlarging part of
// ScaleToSize. The source must have pixels.
MyRGB Fix1Pixel(const MyBitMapClass& source, FloatRect area, double x, double y, float sx,
                float sy) {
    return Blend(source, AxisSample(x, sx, area.x, area.width, source.width),
                 AxisSample(y, sy, area.y, area.height, source.height));
}

// A factor above 0 overrides width and height. The output is released first, so it must not be the
// source itself, and it stays empty when the source, the area or the resulting size is unusable.
void ScaleToSize(const MyBitMapClass& source, MyBitMapClass& out, const FloatRect& area,
                 double factor, float width, float height, char binarise) {
    out.FreeBits();
    if (source.bits == nullptr || source.width <= 0 || source.height <= 0 ||
        !(area.width > 0) || !(area.height > 0))
        return;
    float tw = width, th = height;
    if (factor > 0) {
        tw = static_cast<float>(area.width * factor);
        th = static_cast<float>(area.height * factor);
    }
    const float sx = tw / area.width, sy = th / area.height;
    // The scale of the shorter side picks the method for both axes. An area of 12 x 30 going to 24
    // x 24 has scales 2 and 0.8 and is blended, although its height shrinks.
    const float deciding = area.width < area.height ? sx : sy;
    if (deciding >= 1) {
        const int ow = static_cast<int>(area.width * sx), oh = static_cast<int>(area.height * sy);
        if (ow <= 0 || oh <= 0 || !AllocateFilled(out, ow, oh, 0)) return;
        // The sample positions of each column and row, worked out once.
        std::vector<SampleAxis> columns(static_cast<size_t>(ow));
        // The shortcut applies only to black-and-white output where each column, and later the
        // row, draws on a single source pixel.
        bool nearest = binarise != 0;
        for (int x = 0; x < ow; x++) {
            columns[x] = AxisSample(x, sx, area.x, area.width, source.width);
            nearest = nearest && OneSample(columns[x]);
        }
        std::vector<int> columnAt(static_cast<size_t>(ow));
        for (int x = 0; x < ow; x++) columnAt[x] = columns[x].p0;
        // Bounds of the source columns in use, so that one PureSpan call can clear a whole row.
        // The minimum and maximum need at least one column, which the size check above ensures.
        const int columnLo = *std::min_element(columnAt.begin(), columnAt.end());
        const int columnHi = *std::max_element(columnAt.begin(), columnAt.end());
        int decidedRow = -1;  // source row whose output row needed no blend
        for (int y = 0; y < oh; y++) {
            const SampleAxis row = AxisSample(y, sy, area.y, area.height, source.height);
            MyRGB* dst = out.Row(y);
            if (nearest && OneSample(row)) {
                // At scale 2, output rows 0 and 1 both draw on the first source row, so the second
                // is a copy. A match cannot happen in output row 0, because decidedRow starts at
                // -1, so the row above exists.
                if (row.p0 == decidedRow) {
                    std::memcpy(dst, out.Row(y - 1), sizeof(MyRGB) * static_cast<size_t>(ow));
                    continue;
                }
                // Every pixel blends one source pixel with itself: its grey
                // within rounding, which away from the threshold decides it.
                const MyRGB* src = source.Row(row.p0);
                if (PureSpan(src + columnLo, columnHi - columnLo + 1)) {
                    // Each output pixel is its source pixel, opaque.
                    for (int x = 0; x < ow; x++) {
                        MyRGBa word;
                        std::memcpy(&word, &src[columnAt[x]], sizeof(word));
                        word |= 0xff000000u;
                        std::memcpy(&dst[x], &word, sizeof(word));
                    }
                    decidedRow = row.p0;
                    continue;
                }
                bool decided = true;
                for (int x = 0; x < ow; x++) {
                    const MyRGB p = src[columnAt[x]];
                    // Pure black and pure white, what painting leaves, first.
                    MyRGBa word;
                    std::memcpy(&word, &p, sizeof(word));
                    const MyRGBa colour = word & 0x00ffffffu;
                    if (colour == 0 || colour == 0x00ffffffu) {
                        word = colour | 0xff000000u;
                        std::memcpy(&dst[x], &word, sizeof(word));
                    } else if (p.b == p.g && p.g == p.r && (p.b <= 126 || p.b >= 130)) {
                        // Greys from 127 to 129 do not get here: truncation in the blend could
                        // carry them across the threshold of 128, so they are really blended.
                        const uint8_t g = p.b >= 130 ? 255 : 0;
                        dst[x] = MyRGB{g, g, g, 255};
                    } else {
                        dst[x] = Binarised(Blend(source, columns[x], row));
                        decided = false;
                    }
                }
                // A row containing blended pixels is not reused, because the next output row has
                // its own row weights and may round differently.
                decidedRow = decided ? row.p0 : -1;
                continue;
            }
            decidedRow = -1;
            for (int x = 0; x < ow; x++) {
                const MyRGB p = Blend(source, columns[x], row);
                dst[x] = binarise ? Binarised(p) : p;
            }
        }
        return;
    }
    const int ow = static_cast<int>(source.width * sx), oh = static_cast<int>(source.height * sy);
    if (ow <= 0 || oh <= 0 || !AllocateFilled(out, ow, oh, 0)) return;
    for (int y = 0; y < oh; y++) {
        MyRGB* dst = out.Row(y);
        for (int x = 0; x < ow; x++) {
            // The patch of source pixels behind one output pixel. At scale 0.5, output column 3
            // covers two source columns starting 6 to the right of the area's edge.
            const FloatRect cell{x / sx + area.x, y / sy + area.y, 1 / sx, 1 / sy};
            const float d = GetPixelBlackRatio(source, cell);
            // Turns the darkness back into mean luminance. A patch wholly outside the bitmap
            // reports 255 and so comes out black.
            uint8_t g = ToByte(std::trunc(255 - d));
            if (binarise) g = g > 128 ? 255 : 0;
            dst[x] = MyRGB{g, g, g, 255};
        }
    }
}

// With scale 0 the output is only a view, so the source must outlive it. Otherwise a source at
// least as large as the target on both sides is scaled to grey, and one smaller on either side is
// scaled to pure black and white. The choice looks at the whole bitmap, not at the area.
void Fix64WithPushSlope(const MyBitMapClass& source, FloatRect& area, char scale, short width,
                        short height, MyBitMapClass& out) {
    if (scale != 0 && source.width >= width && source.height >= height) {
        MyBitMapClass temp;
        ScaleToSize(source, temp, area, 0, width, height, 0);
        out = temp;  // a view ...
        out.ownsBits = temp.ownsBits;  // ... that takes the pixels over
        // Leaves exactly one owner; otherwise the pixels would be released with temp while the
        // output still points at them.
        temp.ownsBits = 0;
    } else {
        out = source;
        if (scale != 0) {
            MyBitMapClass temp;
            // Reads the source's pixels through the view and writes to a separate bitmap, so the
            // view can then be replaced without touching the source.
            ScaleToSize(out, temp, area, 0, width, height, 1);
            out = temp;
            out.ownsBits = temp.ownsBits;
            temp.ownsBits = 0;
        }
    }
    // Done last, because the scaling above still needs the area in source coordinates.
    area = FloatRect{0, 0, static_cast<float>(out.width), static_cast<float>(out.height)};
}
