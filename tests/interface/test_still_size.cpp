/*
 * Checks the arithmetic that prepares a still photo for reading and brings the result back to
 * photo coordinates. A working size is chosen from the photo's sides, the photo is copied or
 * averaged down to it, and corners and character height are scaled up again with one factor per
 * axis. The last test covers the smaller size for a second look, chosen from the character heights
 * already read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "interface/still_size.h"

// Phone photos are read as they are; larger ones smaller the larger they
// are, so the photo and one level stay within the read's memory.
TEST(StillWorkingSize, OwnSizeUpToTheBudgetThenLessAsThePhotoGrows) {
    struct Case {
        int w, h;
        bool own;
    };
    // The limit is on area, not on a side: 60000 x 1 keeps its size, while 60000 x 40, 2.4 million
    // pixels, is reduced.
    const Case cases[] = {{1280, 1280, true}, {1108, 1477, true}, {1, 1, true},     {1920, 1080, false},
                          {2560, 2560, false}, {4000, 3000, false}, {12000, 9000, false}, {60000, 1, true}, {60000, 40, false}};
    int64_t last = INT64_MAX;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        const IntSize s = StillWorkingSize(k.w, k.h);
        const int64_t pixels = int64_t(s.width) * s.height;
        if (k.own) {
            EXPECT_EQ(s.width, k.w);
            EXPECT_EQ(s.height, k.h);
            continue;
        }
        EXPECT_LE(pixels, kStillWorkingPixels);
        EXPECT_GE(pixels, kStillLeastPixels * 3 / 4);
        // Each side rounded down by less than a pixel.
        const double aspect = double(k.w) / k.h;
        EXPECT_NEAR(double(s.width) / s.height, aspect, aspect * (1.0 / s.height + 1.0 / s.width));
        // Source pixels take 4 bytes each, so 12000 x 9000 alone holds 432 million bytes, whatever
        // the working size.
        const double held = 4.0 * k.w * k.h + kStillLevelBytesPerPixel * double(pixels);
        // At the least size the memory limit gives way, so it is tested only above that floor.
        if (pixels > kStillLeastPixels) {
            EXPECT_LE(held, kStillReadBytes * 1.001);
        }
        // Only 4000 x 3000 and 12000 x 9000 are compared with their predecessor; 60000 x 40 comes
        // last but has fewer source pixels.
        if (k.w * int64_t(k.h) >= 4000 * 3000 && last != INT64_MAX) {
            EXPECT_LE(pixels, last);
        }
        last = pixels;
    }
}

TEST(StillPhoto, ACopyAtItsOwnSizeOrTheAreaMeanBelowIt) {
    std::vector<uint8_t> bytes(4 * 9 * 6);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 4 == 1 ? 120 : 30);
    MyBitMapClass view(bytes.data(), 4 * 9, 9, 6, 0);

    PhotoBits* same = StillPhoto(view, IntSize{9, 6});
    ASSERT_NE(same, nullptr);
    EXPECT_NE(same->bits, view.bits);
    EXPECT_EQ(same->retainCount.load(), 1);
    EXPECT_EQ(same->Pixel(8, 5).g, 120);
    ReleasePhotoBits(same);

    PhotoBits* small = StillPhoto(view, IntSize{3, 2});
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width, 3);
    EXPECT_EQ(small->height, 2);
    EXPECT_EQ(small->ownsBits, 1);
    EXPECT_EQ(small->Pixel(2, 1).g, 120);
    EXPECT_EQ(small->Pixel(2, 1).b, 30);
    ReleasePhotoBits(small);

    EXPECT_EQ(StillPhoto(view, IntSize{10, 6}), nullptr);
    EXPECT_EQ(StillPhoto(view, IntSize{0, 0}), nullptr);
}

TEST(ScaleStillReading, CornersAndCharacterHeightBackInThePhoto) {
    StillReading r;
    r.reading.charHeight = 21;
    const FloatPoint corners[4] = {{10, 20}, {110, 22}, {108, 52}, {9, 50}};
    for (int k = 0; k < 4; ++k) r.corners[k] = corners[k];
    // Height follows the vertical factor: 21 * 2.5 = 52.5, where the horizontal one would give 63.
    ScaleStillReading(r, 3.0f, 2.5f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(r.corners[k].x, corners[k].x * 3.0f) << k;
        EXPECT_FLOAT_EQ(r.corners[k].y, corners[k].y * 2.5f) << k;
    }
    EXPECT_EQ(r.reading.charHeight, 53);  // 52.5 rounded
    r.reading.charHeight = 30000;
    // 120000 does not fit in 16 bits, so the height stops at 32767 instead of wrapping.
    ScaleStillReading(r, 4, 4);
    EXPECT_EQ(r.reading.charHeight, INT16_MAX);
}

// The second look is due only while no plate was read with characters of
// a readable height; it brings the tallest plate's to the target height.
TEST(StillCloseUpSize, OnlyWhenEveryPlateReadIsTallAndThenScaledToTheTarget) {
    auto reading = [](int16_t height) {
        StillReading r;
        r.reading.charHeight = height;
        return r;
    };
    struct Case {
        const char* what;
        int w, h;
        std::vector<int16_t> heights;
        IntSize want;
    };
    // The target height is 48: the 160 tall plate takes 640 down to 640 * 48 / 160 = 192. With
    // 480, 2000 x 200 would become 200 x 20, so the factor rises to 0.48 to keep 96 on the shorter
    // side.
    const Case cases[] = {
        {"a plate of readable size", 640, 640, {150, 60}, {0, 0}},
        {"just below the close-up height", 640, 640, {kCloseUpCharHeight - 1}, {0, 0}},
        {"tall characters only", 640, 640, {96, 160}, {192, 192}},
        {"nothing read: a plate as wide as the photo", 1200, 800, {}, {240, 160}},
        {"reduction too small to matter", 300, 200, {}, {0, 0}},
        {"the shorter side kept to a plate's pixels", 2000, 200, {480}, {960, 96}},
        {"a photo too small to shrink", 120, 100, {}, {0, 0}},
        {"no photo", 0, 100, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<StillReading> readings;
        for (int16_t h : c.heights) readings.push_back(reading(h));
        const IntSize s = StillCloseUpSize(c.w, c.h, readings);
        EXPECT_EQ(s.width, c.want.width) << c.what;
        EXPECT_EQ(s.height, c.want.height) << c.what;
    }
}
