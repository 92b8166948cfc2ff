// Cell darkness of whole 24 x 24 bitmaps against measuring each cell alone,
// with pure, grey, coloured and odd-alpha pixels mixed in.
#include <gtest/gtest.h>

#include <random>

#include "ocr/normalise.h"
#include "ocr_fixtures.h"

using namespace ocrtest;

namespace {

TEST(CellDarkness, WholeBitmapMatchesEachCellMeasuredAlone) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        MyBitMapClass b;
        RandomGlyph(b, seed);
        std::mt19937 rng(seed);
        // Later seeds spoil more pixels: a grey, a colour, black or white
        // with an alpha that is not 255, pure pixels that are almost pure.
        for (uint32_t k = 0; k < seed * 3; k++) {
            MyRGB& p = b.Pixel(static_cast<int>(rng() % 24), static_cast<int>(rng() % 24));
            const uint8_t v = static_cast<uint8_t>(rng());
            switch (rng() % 5) {
                case 0: p = MyRGB{v, v, v, 255}; break;
                case 1: p = MyRGB{v, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 255}; break;
                case 2: p = MyRGB{255, 255, 255, v}; break;
                case 3: p = MyRGB{0, 0, 0, v}; break;
                default: p = MyRGB{254, 255, 255, 255}; break;
            }
        }
        uint8_t cells[36];
        CellDarkness24(b, cells);
        for (int k = 0; k < 36; k++) {
            const FloatRect cell{static_cast<float>(k % 6 * 4), static_cast<float>(k / 6 * 4), 4, 4};
            EXPECT_EQ(cells[k], static_cast<uint8_t>(GetPixelBlackRatio(b, cell)))
                << "seed " << seed << ", cell " << k;
        }
    }
}

}  // namespace
