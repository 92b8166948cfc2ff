#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "segmentation/color_delta.h"

namespace {

// Owning test frame of w x h pixels, filled with one gray.
struct Frame {
    MyBitMapClass bitmap;
    Frame(int w, int h, uint8_t gray = 0) {
        EXPECT_TRUE(bitmap.AllocateOwned(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Set(x, y, gray);
    }
    void Set(int x, int y, uint8_t gray) { bitmap.Pixel(x, y) = MyRGB{gray, gray, gray, 255}; }
};

}  // namespace

TEST(DeltaBits, ResetFillsGrayOfRectOnly) {
    Frame frame(6, 4);
    frame.bitmap.Pixel(2, 1) = MyRGB{10, 20, 30, 255};
    MyDeltaBitsClass cells;
    ASSERT_TRUE(cells.Reset(IntRect{2, 1, 3, 2}, frame.bitmap));
    EXPECT_EQ(cells.width, 3);
    EXPECT_EQ(cells.height, 2);
    EXPECT_EQ(cells.rowBytes, 3 * static_cast<int>(sizeof(MyPixelDeltaBuffer)));
    EXPECT_FLOAT_EQ(cells.Cell(0, 0).gray, static_cast<float>(0.114 * 10 + 0.587 * 20 + 0.299 * 30));
    EXPECT_EQ(cells.Cell(1, 0).gray, 0.0f);
    EXPECT_EQ(cells.Cell(0, 0).darkH + cells.Cell(0, 0).brightV, 0);
}

TEST(DeltaBits, ResetRefusesRectOutsideBitmap) {
    Frame frame(6, 4);
    MyDeltaBitsClass cells;
    const IntRect bad[] = {{0, 0, 0, 4}, {-1, 0, 3, 3}, {4, 0, 3, 3}, {0, 2, 6, 3}, {0, 0, 6, -1}};
    for (const IntRect& r : bad) {
        EXPECT_FALSE(cells.Reset(r, frame.bitmap)) << r.x << "," << r.y << " " << r.width;
        EXPECT_EQ(cells.cells, nullptr);
        EXPECT_EQ(cells.width, 0);
    }
    ProcessByColorDelta(nullptr, frame.bitmap, IntRect{5, 3, 4, 4}, cells, nullptr, 0, 0);
    EXPECT_EQ(cells.cells, nullptr);
}
