// Normalisation to 24 x 24, cell darkness and the emphasis table.
#include <gtest/gtest.h>

#include "ocr/normalise.h"
#include "ocr_fixtures.h"

using namespace ocrtest;

namespace {

// The table is indexed by character code and then by cell, row by row in the 6 x 6 grid, so cells
// 18 to 35 of '0' are its lower half and cells 0 to 11 of '7' its top two rows.
TEST(EmphasisTable, BuiltAtLoad) {
    // Spot rows of the table, and the default everywhere else.
    for (int k = 18; k < 36; k++) EXPECT_EQ(emphasizeTable['0'][k], 3.0f) << k;
    EXPECT_EQ(emphasizeTable['0'][0], 5.0f);
    EXPECT_EQ(emphasizeTable['0'][2], 4.0f);
    for (int k = 0; k < 12; k++) EXPECT_EQ(emphasizeTable['7'][k], 6.0f) << k;
    EXPECT_EQ(emphasizeTable['7'][12], 4.0f);
    EXPECT_EQ(emphasizeTable['7'][14], 6.0f);
    EXPECT_EQ(emphasizeTable['8'][1], 5.0f);
    EXPECT_EQ(emphasizeTable['8'][28], 5.0f);
    EXPECT_EQ(emphasizeTable['Z'][35], 6.0f);
    EXPECT_EQ(emphasizeTable['Q'][2], 6.0f);
    float low = 255;
    for (int code = 0; code < kEmphasisCodes; code++)
        for (int k = 0; k < kCells; k++) low = std::min(low, emphasizeTable[code][k]);
    // A minimum of 3 over the whole table also shows that no entry was left at zero, which would
    // make differences in that cell count for nothing.
    EXPECT_EQ(low, 3.0f);
    // The braces around the characters make every element an int, which a range over a braced list
    // needs once 0 and 47 stand beside them. 47 is the code just before '0'.
    for (int code : {int{'A'}, int{'3'}, int{'9'}, int{'X'}, 0, 47})
        for (int k = 0; k < kCells; k++) EXPECT_EQ(emphasizeTable[code][k], 4.0f);
}

TEST(Normalise, EverySmallSizeBecomes24By24) {
    for (int w = 1; w <= 24; w++)
        for (int h = 1; h <= 24; h++) {
            MyBitMapClass src, out;
            // The height stays below 31, so each size gets a seed of its own.
            RandomGlyph(src, static_cast<uint32_t>(w * 31 + h), w, h);
            FloatRect area{0, 0, static_cast<float>(w), static_cast<float>(h)};
            Fix64WithPushSlope(src, area, 1, 24, 24, out);
            ASSERT_EQ(out.width, 24) << w << "x" << h;
            ASSERT_EQ(out.height, 24) << w << "x" << h;
            EXPECT_EQ(out.ownsBits, 1);
            // The area is passed by reference and rewritten to describe the result, so callers
            // must not go on using it as a rectangle of the source.
            EXPECT_EQ(area.width, 24);
            EXPECT_EQ(area.x, 0);
        }
}

TEST(Normalise, EnlargingDuplicatesColumns) {
    MyBitMapClass src, out;
    RandomGlyph(src, 4, 12, 24);
    FloatRect area{0, 0, 12, 24};
    Fix64WithPushSlope(src, area, 1, 24, 24, out);
    ASSERT_EQ(out.width, 24);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++)
            ASSERT_EQ(out.Pixel(x, y).g, src.Pixel(x / 2, y).g) << x << "," << y;
}

TEST(Normalise, LargeSourcesAreReducedByAreaDarkness) {
    // A 48 x 48 checkerboard of 1-pixel squares averages to mid grey.
    MyBitMapClass src, out;
    White(src, 48, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++)
            if ((x + y) % 2) Paint(src, x, y);
    FloatRect area{0, 0, 48, 48};
    Fix64WithPushSlope(src, area, 1, 24, 24, out);
    ASSERT_EQ(out.width, 24);
    ASSERT_EQ(out.height, 24);
    // Each output pixel covers a 2 x 2 block with two black pixels, so its exact value is 127.5;
    // the tolerance allows it to be cut to either side. The grey survives: the reduction does not
    // force pixels to black or white.
    EXPECT_NEAR(out.Pixel(5, 5).g, 127, 1);
}

TEST(Normalise, ScaleZeroKeepsAView) {
    MyBitMapClass src, out;
    RandomGlyph(src, 2, 10, 20);
    FloatRect area{0, 0, 10, 20};
    Fix64WithPushSlope(src, area, 0, 24, 24, out);
    // With scale 0 the output borrows the source's pixels and must not free them, so src has to
    // outlive out. Declaring src first ensures it, as locals are destroyed in reverse order.
    EXPECT_EQ(out.bits, src.bits);
    EXPECT_EQ(out.ownsBits, 0);
}

TEST(CellDarkness, WhiteBlackAndHalfCells) {
    MyBitMapClass b;
    White(b, 24, 24);
    BitMatrix<6, 6> m;
    m.MakeMatrix(b, FloatRect{0, 0, 24, 24}, 4, 4, 4, 4);
    for (uint8_t v : m.bits) EXPECT_EQ(v, 0);
    // Half of cell (1, 2) black: 8 of its 16 pixels.
    for (int y = 4; y < 8; y++)
        for (int x = 8; x < 10; x++) Paint(b, x, y);
    m.MakeMatrix(b, FloatRect{0, 0, 24, 24}, 4, 4, 4, 4);
    // 8 of 16 pixels give 127.5, which is cut to 127. The cell's index is row x 6 + column, here
    // 8, and its right neighbour must stay at 0 because cells do not share pixels.
    EXPECT_EQ(m.bits[1 * 6 + 2], 127);
    EXPECT_EQ(m.bits[1 * 6 + 3], 0);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++) Paint(b, x, y);
    m.MakeMatrix(b, FloatRect{0, 0, 24, 24}, 4, 4, 4, 4);
    for (uint8_t v : m.bits) EXPECT_EQ(v, 255);
}

TEST(CellDarkness, AreasOutsideTheBitmapAreDark) {
    MyBitMapClass b;
    White(b, 8, 8);
    // An area with no pixel in the bitmap has no mean to take and counts as fully black.
    EXPECT_EQ(GetPixelBlackRatio(b, FloatRect{20, 20, 4, 4}), 255.0f);
    EXPECT_EQ(GetPixelBlackRatio(b, FloatRect{-10, -10, 4, 4}), 255.0f);
    // Only the 2 x 2 pixels inside the bitmap count. If the part outside were taken as black,
    // three quarters of the area would be dark and the result would be about 191.
    EXPECT_EQ(GetPixelBlackRatio(b, FloatRect{-2, -2, 4, 4}), 0.0f);  // clipped, white
    EXPECT_EQ(GetPixelBlackRatio(b, FloatRect{6, 6, 10, 10}), 0.0f);
}

}  // namespace

namespace {

// The enlarging rule written out pixel by pixel, to hold the faster
// ScaleToSize to it.
MyRGB LiteralSample(const MyBitMapClass& s, FloatRect area, double x, double y, float sx,
                    float sy) {
    const double fx = x / sx, fy = y / sy;
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    // Cuts to a whole column, then holds it inside the area and after that inside the bitmap, so
    // an area reaching past the edge still yields a valid pixel.
    auto col = [&](double v) {
        int c = static_cast<int>(v);
        if (!(c < area.x + area.width)) c = static_cast<int>(area.x + area.width - 1);
        return std::min(std::max(c, 0), s.width - 1);
    };
    auto row = [&](double v) {
        int r = static_cast<int>(v);
        if (!(r < area.y + area.height)) r = static_cast<int>(area.y + area.height - 1);
        return std::min(std::max(r, 0), s.height - 1);
    };
    // When enlarging, 1 / sx is below 1, so x1 is cut back to x0 and both samples are the same
    // pixel. For w = 12, sx is 2 and x = 3 gives fx = 1.5, so x0 = x1 = 1.
    const int x0 = col(ix + area.x), x1 = col(x0 + 1.0 / sx);
    const int y0 = row(iy + area.y), y1 = row(y0 + 1.0 / sy);
    // A weight can leave the range 0 to 1 but each pair sums to 1: at sx = 2 and x = 2 the
    // fraction is 0, so ax = 2 and bx = -1. The products are still worth writing out, since the
    // result is cut to a byte and a tiny rounding error can lower it by one.
    const double ax = (1 - (fx - ix)) * sx, bx = 1 - ax, ay = (1 - (fy - iy)) * sy, by = 1 - ay;
    auto ch = [&](int k) {
        // Reaches the channels by offset from b, which relies on b, g and r being adjacent bytes
        // in MyRGB.
        auto at = [&](int px, int py) { return (&s.Pixel(px, py).b)[k]; };
        const double v = at(x0, y0) * ax * ay + at(x1, y0) * bx * ay + at(x0, y1) * ax * by +
                         at(x1, y1) * bx * by;
        // Limited to 0 to 255 before the cast, because converting an out-of-range double to a byte
        // is undefined.
        const double m = std::min(v, 255.0);
        return static_cast<uint8_t>(m > 0 ? m : 0);
    };
    return MyRGB{ch(0), ch(1), ch(2), 255};
}

TEST(Normalise, EnlargingFollowsTheSamplingRule) {
    std::mt19937 rng(9);
    int pixels = 0;
    for (int trial = 0; trial < 400; trial++) {
        const int w = 1 + static_cast<int>(rng() % 24), h = 1 + static_cast<int>(rng() % 24);
        MyBitMapClass src;
        White(src, w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t v = (rng() % 2) * 255;
                // One pixel in six gets a value from 120 to 135, on both sides of the 128 used
                // below, where an error of one would flip the binarised result.
                if (rng() % 6 == 0) v = static_cast<uint8_t>(120 + rng() % 16);  // near the threshold
                // One pixel in nine has unequal channels, so a scaler that computes one channel
                // and copies it to the others would be caught.
                src.Pixel(x, y) = rng() % 9 == 0
                                      ? MyRGB{v, static_cast<uint8_t>(rng()), 7, 255}
                                      : MyRGB{v, v, v, 255};
            }
        FloatRect area{0, 0, static_cast<float>(w), static_cast<float>(h)};
        for (char binarise : {0, 1}) {
            MyBitMapClass out;
            ScaleToSize(src, out, area, 0, 24, 24, binarise);
            ASSERT_EQ(out.width, 24);
            ASSERT_EQ(out.height, 24);
            const float sx = 24.0f / w, sy = 24.0f / h;
            for (int y = 0; y < 24; y++)
                for (int x = 0; x < 24; x++) {
                    MyRGB want = LiteralSample(src, area, x, y, sx, sy);
                    if (binarise) {
                        // Binarising applies to the sampled colour, not to the source pixels: a
                        // grey of 128 or more becomes white, anything less black.
                        const uint8_t g = RGBGray(want) >= 128 ? 255 : 0;
                        want = MyRGB{g, g, g, 255};
                    }
                    const MyRGB got = out.Pixel(x, y);
                    ASSERT_TRUE(got.b == want.b && got.g == want.g && got.r == want.r &&
                                got.a == 255)
                        << w << "x" << h << " at " << x << "," << y;
                    pixels++;
                }
        }
    }
    // All 400 trials with two modes and 576 pixels make 460800, so this fails if a good part of
    // them is skipped.
    EXPECT_GT(pixels, 400000);
}

}  // namespace
