// A run for linking (compact, no view) makes its kinds without the cells;
// they must be the kinds of the cells a full run makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/globals.h"
#include "segmentation/color_delta.h"

namespace {

// Bands of rows that test each rule: flat bright, flat dark, a steep ramp
// (uniform lines that also mark V), a glinting busy texture with noise, and
// dark strokes on a bright plate.
void PaintMixedFrame(MyBitMapClass& bitmap, int w, int h, uint32_t seed) {
    ASSERT_TRUE(bitmap.AllocateOwned(w, h));
    uint32_t state = seed;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 28) - 8;
            int g;
            switch ((y * 5) / h) {
                case 0: g = x < w / 2 ? 230 : 20; break;
                case 1: g = 20 + (x * 220) / std::max(1, w - 1); break;
                case 2: g = 40 + ((x / 7 + y / 5) % 3) * 80 + noise + ((x * 13 + y * 7) % 97 == 0 ? 200 : 0); break;
                case 3: g = ((x % 18) >= 4 && (x % 18) < 8) ? 35 + noise : 200 + noise; break;
                default: g = 60 + (x * 120) / std::max(1, w) + (y % 24 < 6 ? -40 : 0) + noise; break;
            }
            const uint8_t v = static_cast<uint8_t>(std::min(255, std::max(0, g)));
            bitmap.Pixel(x, y) = MyRGB{v, static_cast<uint8_t>(std::min(255, v + 9)), v, 255};
        }
    }
}

struct KindsCase {
    int w, h;
    IntRect rect;
    float threshold;
    bool threaded;
};

}  // namespace

TEST(ColorDelta, CompactRunGivesTheKindsOfTheCells) {
    const KindsCase cases[] = {
        {60, 40, {0, 0, 60, 40}, 0, false},
        {61, 37, {3, 2, 50, 33}, 8, false},
        {45, 70, {1, 5, 1, 60}, 0, false},      // one column
        {70, 45, {2, 9, 66, 1}, 0, false},      // one row
        {100, 3, {0, 0, 100, 3}, 30, false},    // columns shorter than a band is wide
        {526, 334, {3, 2, 520, 330}, 0, true},  // large enough for the threaded driver
    };
    const uint8_t saved = globals.singleThread;
    for (const KindsCase& k : cases) {
        MyBitMapClass bitmap;
        PaintMixedFrame(bitmap, k.w, k.h, static_cast<uint32_t>(k.w * 31 + k.h));
        globals.singleThread = k.threaded ? 0 : 1;
        for (int mode : {0, 1, 2}) {
            MyDeltaBitsClass full, compact;
            ProcessByColorDelta(nullptr, bitmap, k.rect, full, nullptr, k.threshold, mode);
            ProcessByColorDelta(nullptr, bitmap, k.rect, compact, nullptr, k.threshold, mode, true);
            ASSERT_TRUE(full.Compact());
            EXPECT_EQ(compact.cells, nullptr);
            ASSERT_NE(compact.kinds, nullptr);
            EXPECT_EQ(compact.width, full.width);
            EXPECT_EQ(compact.height, full.height);
            EXPECT_EQ(compact.rowBytes, full.rowBytes);
            const size_t n = static_cast<size_t>(k.rect.width) * k.rect.height;
            int seen[5] = {0, 0, 0, 0, 0};
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(compact.kinds[i], full.kinds[i])
                    << k.w << "x" << k.h << " mode " << mode << " cell " << i;
                ++seen[std::min<int>(full.kinds[i], 4)];
            }
            if (mode == 2) {
                EXPECT_EQ(seen[0], static_cast<int>(n));
            }
            if (mode < 2 && k.rect.width > 1 && k.rect.height > 1) {
                EXPECT_GT(seen[1], 0) << "mode " << mode;
                EXPECT_GT(seen[2], 0) << "mode " << mode;
            }
        }
    }
    globals.singleThread = saved;
}

TEST(ColorDelta, CompactRunOutsideTheBitmapLeavesNothing) {
    MyBitMapClass bitmap;
    PaintMixedFrame(bitmap, 20, 20, 1);
    MyDeltaBitsClass cells;
    ProcessByColorDelta(nullptr, bitmap, IntRect{0, 0, 20, 20}, cells, nullptr, 0, 0, true);
    ASSERT_NE(cells.kinds, nullptr);
    ProcessByColorDelta(nullptr, bitmap, IntRect{15, 15, 10, 10}, cells, nullptr, 0, 0, true);
    EXPECT_EQ(cells.cells, nullptr);
    EXPECT_EQ(cells.kinds, nullptr);
    EXPECT_EQ(cells.width, 0);
}
