/*
 * Tests image shrinking, image enlarging and the choice of a working size. Sources are built by
 * Picture, whose rows can carry spare bytes, and shrunk images are compared with AreaMean, a slow
 * recomputation in doubles that shares no code with the scaler. Enlarged rows and fitted sizes are
 * compared with tables of expected numbers. Refused calls are checked too: they must return false
 * and leave the output bitmap as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/resample.h"

namespace {

// A bitmap of w x h with `pad` spare bytes at each row's end, so a scaler
// that steps by 4 * width instead of rowBytes shows.
struct Picture {
    std::vector<uint8_t> bytes;
    MyBitMapClass view;
    Picture(int w, int h, int pad = 0) : bytes(size_t(4 * w + pad) * size_t(h), 0) {
        // The view looks into bytes, so pixels written through At show up in it, and bytes must
        // not be resized afterwards.
        view = MyBitMapClass(bytes.data(), 4 * w + pad, w, h, 0);
    }
    uint8_t* At(int x, int y) { return bytes.data() + size_t(y) * size_t(view.rowBytes) + 4 * size_t(x); }
    // The seed fixes the sequence, so a failing case fails again with the same pixels. Spare row
    // bytes stay 0.
    void FillRandom(uint32_t seed) {
        std::mt19937 random(seed);
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x)
                for (int c = 0; c < 4; ++c) At(x, y)[c] = static_cast<uint8_t>(random() & 255);
    }
};

// The exact area mean of output pixel (ox, oy), channel c, in reals.
double AreaMean(const MyBitMapClass& s, int outW, int outH, int ox, int oy, int c) {
    // Source pixels per output pixel. Shrinking 7 columns to 3 gives 7/3, so output column 1
    // covers 2.333 to 4.667: two thirds of column 2, all of column 3, two thirds of column 4.
    const double sx = double(s.width) / outW, sy = double(s.height) / outH;
    const double x0 = ox * sx, x1 = (ox + 1) * sx, y0 = oy * sy, y1 = (oy + 1) * sy;
    double sum = 0;
    // Rounding can put y1 a hair above the height, and ceil would then step one row too far; the
    // second condition stops that. The x loop does the same.
    for (int y = int(std::floor(y0)); y < int(std::ceil(y1)) && y < s.height; ++y) {
        const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
        for (int x = int(std::floor(x0)); x < int(std::ceil(x1)) && x < s.width; ++x) {
            const double wx = std::min(x1, x + 1.0) - std::max(x0, double(x));
            sum += wx * wy * reinterpret_cast<const uint8_t*>(&s.Pixel(x, y))[c];
        }
    }
    // The weights add up to the covered area, sx * sy, so dividing by it turns the sum into a
    // mean.
    return sum / (sx * sy);
}

}  // namespace

TEST(ShrinkByArea, EveryPixelIsItsAreaMeanRounded) {
    struct Case {
        int w, h, outW, outH;
    };
    // Includes unchanged sizes, a whole factor of 2, factors barely above 1, and sides that
    // collapse to a single pixel.
    const Case cases[] = {
        {1, 1, 1, 1},      {5, 3, 5, 3},    {8, 6, 4, 3},   {7, 5, 3, 2},     {101, 99, 100, 98},
        {1000, 1, 1, 1},   {3, 1000, 1, 7}, {640, 1, 3, 1}, {257, 311, 64, 77}, {9, 9, 8, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " -> " << k.outW << "x" << k.outH);
        Picture source(k.w, k.h, 12);
        source.FillRandom(uint32_t(k.w * 31 + k.h));
        MyBitMapClass out;
        ASSERT_TRUE(ShrinkByArea(source.view, k.outW, k.outH, out));
        ASSERT_EQ(out.width, k.outW);
        ASSERT_EQ(out.height, k.outH);
        double worst = 0;
        for (int y = 0; y < k.outH; ++y)
            for (int x = 0; x < k.outW; ++x)
                for (int c = 0; c < 4; ++c) {
                    const double exact = AreaMean(source.view, k.outW, k.outH, x, y, c);
                    const uint8_t got = reinterpret_cast<const uint8_t*>(&out.Pixel(x, y))[c];
                    worst = std::max(worst, std::fabs(got - exact));
                }
        // Rounding to nearest is off by at most 0.5; the small extra allows for floating-point
        // error in AreaMean.
        EXPECT_LE(worst, 0.5 + 1e-6);
    }
}

TEST(ShrinkByArea, ConstantStaysConstantAndMeanIsKept) {
    // A photo-sized reduction by a factor that is no whole number.
    Picture flat(1999, 1501);
    for (int y = 0; y < 1501; ++y)
        for (int x = 0; x < 1999; ++x) {
            uint8_t* p = flat.At(x, y);
            // Four different values, with both extremes, reveal swapped channels as well as
            // weights that do not add up to one.
            p[0] = 17, p[1] = 200, p[2] = 255, p[3] = 0;
        }
    MyBitMapClass out;
    ASSERT_TRUE(ShrinkByArea(flat.view, 1280, 961, out));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const MyRGB& p = out.Pixel(x, y);
            ASSERT_TRUE(p.b == 17 && p.g == 200 && p.r == 255 && p.a == 0) << x << "," << y;
        }

    Picture noisy(640, 480);
    noisy.FillRandom(7);
    ASSERT_TRUE(ShrinkByArea(noisy.view, 213, 160, out));
    double before = 0, after = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) before += noisy.At(x, y)[1];
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) after += out.Pixel(x, y).g;
    // Rounding errors of single pixels cancel out over 213 x 160 of them, whereas a scaler that
    // always cut fractions off would lower the mean by about 0.5 and fail.
    EXPECT_NEAR(after / (213.0 * 160), before / (640.0 * 480), 0.05);
}

TEST(ShrinkByArea, RefusesWhatIsNoReductionAndLeavesOutAlone) {
    Picture source(10, 8);
    MyBitMapClass out;
    ASSERT_TRUE(out.AllocateOwned(2, 2));
    uint8_t* kept = out.bits;
    // Ten pixels need 40 bytes, so rows of 39 are one byte short.
    MyBitMapClass narrowRows(source.bytes.data(), 39, 10, 8, 0);
    MyBitMapClass empty;
    EXPECT_FALSE(ShrinkByArea(source.view, 11, 8, out));
    EXPECT_FALSE(ShrinkByArea(source.view, 10, 9, out));
    EXPECT_FALSE(ShrinkByArea(source.view, 0, 4, out));
    EXPECT_FALSE(ShrinkByArea(source.view, 5, -1, out));
    EXPECT_FALSE(ShrinkByArea(narrowRows, 5, 4, out));
    EXPECT_FALSE(ShrinkByArea(empty, 1, 1, out));
    EXPECT_EQ(out.bits, kept);
    EXPECT_EQ(out.width, 2);
    // A result replaces what `out` held, without leaking it.
    ASSERT_TRUE(ShrinkByArea(source.view, 5, 4, out));
    EXPECT_EQ(out.width, 5);
    EXPECT_EQ(out.ownsBits, 1);
}

TEST(EnlargeBilinear, InterpolatesBetweenCentresAndRepeatsTheBorder) {
    // A region of two pixels, 0 and 100, in a row whose neighbours are 255:
    // they must not bleed in.
    Picture row(4, 1);
    const uint8_t values[4] = {255, 0, 100, 255};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) row.At(x, 0)[c] = values[x];
    struct Case {
        int factor;
        std::vector<int> expected;
    };
    // Output pixel i samples the region at (i + 0.5) / factor - 0.5, held between its first and
    // last pixel. With factor 4, i = 2 lands at 0.125, giving 12.5, which rounds up to 13; i = 0
    // lands at -0.375 and repeats the border value 0.
    const Case cases[] = {
        {2, {0, 25, 75, 100}},
        {3, {0, 0, 33, 67, 100, 100}},
        {4, {0, 0, 13, 38, 63, 88, 100, 100}},
    };
    for (const Case& k : cases) {
        MyBitMapClass out;
        ASSERT_TRUE(EnlargeBilinear(row.view, IntRect{1, 0, 2, 1}, k.factor, out)) << k.factor;
        ASSERT_EQ(out.width, 2 * k.factor);
        ASSERT_EQ(out.height, k.factor);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                EXPECT_EQ(out.Pixel(x, y).g, k.expected[size_t(x)]) << "factor " << k.factor << " at " << x << "," << y;
    }
}

TEST(EnlargeBilinear, ClipsTheRegionAndKeepsAConstantConstant) {
    Picture flat(33, 17, 8);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x)
            for (int c = 0; c < 4; ++c) flat.At(x, y)[c] = static_cast<uint8_t>(90 + c);
    MyBitMapClass out;
    ASSERT_TRUE(EnlargeBilinear(flat.view, IntRect{-5, 10, 20, 100}, 3, out));
    EXPECT_EQ(out.width, 45);   // x 0 ... 14
    EXPECT_EQ(out.height, 21);  // y 10 ... 16
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) ASSERT_EQ(out.Pixel(x, y).r, 92) << x << "," << y;

    // The last pixel of the bitmap has no neighbour to the right or below to blend with.
    ASSERT_TRUE(EnlargeBilinear(flat.view, IntRect{32, 16, 1, 1}, 2, out));
    EXPECT_EQ(out.width, 2);
    // Column 33 is the first one outside, so nothing is left after clipping.
    EXPECT_FALSE(EnlargeBilinear(flat.view, IntRect{33, 0, 5, 5}, 2, out));
    EXPECT_FALSE(EnlargeBilinear(flat.view, IntRect{0, 0, 0, 5}, 2, out));
    EXPECT_FALSE(EnlargeBilinear(flat.view, IntRect{0, 0, 5, 5}, 1, out));
    EXPECT_FALSE(EnlargeBilinear(flat.view, IntRect{0, 0, 5, 5}, 5, out));
    // Adding the width to this x exceeds a 32-bit int, and a wrapped right edge must not pass for
    // a valid region.
    EXPECT_FALSE(EnlargeBilinear(flat.view, IntRect{INT32_MAX - 1, 0, 5, 5}, 2, out));
    EXPECT_EQ(out.width, 2);  // refusals leave the last result
}

TEST(WorkingSizes, ShrinkToTheBoundKeepingTheAspect) {
    // A long side bound (pixels 0) or a pixel budget.
    struct Case {
        int w, h, longSide;
        long long pixels;
        int outW, outH;
    };
    // Sides round down but never below 1: 10000x3 bound to 1000 would be 0.3 high and becomes 1.
    // For 4000x3000 and 1700000 pixels the scale is about 0.3764, giving 1505x1129, or 1699145
    // pixels. With 100000x2 and a budget of 1000, the height is held at 1, so the width must drop
    // to 1000. Sizes already within the bound stay unchanged, as does everything when both bounds
    // are 0.
    const Case cases[] = {
        {4000, 3000, 1600, 0, 1600, 1200},    {3000, 4000, 1600, 0, 1200, 1600},  {2806, 2806, 1600, 0, 1600, 1600},
        {1600, 900, 1600, 0, 1600, 900},      {800, 600, 1600, 0, 800, 600},      {10000, 3, 1000, 0, 1000, 1},
        {4000, 3000, 0, 0, 4000, 3000},       {1601, 1001, 1600, 0, 1600, 1000},  {4000, 3000, 0, 1700000, 1505, 1129},
        {2560, 2560, 0, 1700000, 1303, 1303}, {1280, 1280, 0, 1700000, 1280, 1280}, {1108, 1477, 0, 1700000, 1108, 1477},
        {100000, 2, 0, 1000, 1000, 1},        {3, 100000, 0, 1000, 1, 1000},      {7, 7, 0, 48, 6, 6},
    };
    for (const Case& k : cases) {
        const IntSize s = k.pixels > 0 ? FitPixelCount(k.w, k.h, k.pixels) : FitLongSide(k.w, k.h, k.longSide);
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " long side " << k.longSide << " pixels " << k.pixels);
        EXPECT_EQ(s.width, k.outW);
        EXPECT_EQ(s.height, k.outH);
        if (k.pixels > 0 && int64_t(k.w) * k.h > k.pixels) {
            EXPECT_LE(int64_t(s.width) * s.height, k.pixels);
        }
    }
}
