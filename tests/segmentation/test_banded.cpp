// Banded, multi-threaded segmentation must find the same glyphs as one pass.
#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/globals.h"
#include "foundation/worker_threads.h"
#include "seg_fixture.h"

namespace {

// Restores the thread switch whatever a test does.
struct ThreadSwitch {
    uint8_t saved = globals.singleThread;
    explicit ThreadSwitch(uint8_t value) { globals.singleThread = value; }
    ~ThreadSwitch() { globals.singleThread = saved; }
};

// A busy frame: a gradient ground with strokes, rings and U shapes of many
// colours, many of them crossing the band seams (every 150 rows here).
void DrawBusyFrame(Frame& f, uint32_t seed, bool colourOnly = false) {
    const int w = f.bits.width, h = f.bits.height;
    for (int y = 0; y < h && !colourOnly; ++y)
        for (int x = 0; x < w; ++x)
            f.bits.Pixel(x, y) = MyRGB{static_cast<uint8_t>(150 + (x * 60) / w),
                                       static_cast<uint8_t>(170 + (y * 50) / h),
                                       static_cast<uint8_t>(190 + ((x + y) * 40) / (w + h)), 255};
    uint32_t s = seed;
    auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
    };
    for (int i = 0; i < 260; ++i) {
        // Colours far apart from each other and from the ground.
        static const MyRGB kPalette[] = {{0, 0, 0, 255},   {0, 0, 255, 255}, {0, 200, 0, 255},
                                         {255, 0, 0, 255}, {0, 200, 255, 255}};
        const MyRGB c = colourOnly ? kPalette[next(5)]
                                   : MyRGB{static_cast<uint8_t>(next(120)),
                                           static_cast<uint8_t>(next(120)),
                                           static_cast<uint8_t>(next(256)), 255};
        const int x = next(w - 40), y = next(h - 60);
        switch (next(4)) {
        case 0:
            f.Fill(x, y, 2 + next(8), 10 + next(50), c);
            break;
        case 1:
            f.Outline(x, y, 8 + next(30), 8 + next(50), c);
            break;
        case 2: {  // U shape
            const int uw = 8 + next(25), uh = 10 + next(45);
            f.Fill(x, y, 3, uh, c);
            f.Fill(x + uw - 2, y, 2, uh, c);
            f.Fill(x, y + uh - 3, uw, 3, c);
            break;
        }
        default:  // an inverted U: arms meet at the top, split below
            f.Fill(x, y, 20, 3, c);
            f.Fill(x, y, 3, 40, c);
            f.Fill(x + 17, y, 3, 40, c);
            break;
        }
    }
}

std::unique_ptr<Contours> SegmentWith(Frame& frame, int division, uint8_t singleThread) {
    ThreadSwitch mode(singleThread);
    IntRect rect{0, 0, frame.bits.width, frame.bits.height};
    auto level = std::make_unique<Contours>(nullptr, "banded", &frame.bits, rect, nullptr, 1);
    ImageSelClass sel = MakeSelector(division);
    EXPECT_TRUE(level->ProcessByLayer(nullptr, &sel, &level->bitmap, 1, 0));
    return level;
}

class Banded : public ::testing::TestWithParam<int> {};

TEST_P(Banded, SameGlyphsAsOnePass) {
    const int division = GetParam();
    for (uint32_t seed : {1u, 7u}) {
        Frame frame(800, 600, MyRGB{170, 180, 200, 255});
        // Colour-only linking follows running mean colours, which depend on
        // the linking order; with a flat ground and a palette of far-apart
        // colours the means stay exact.
        DrawBusyFrame(frame, seed, division == 255);
        auto one = SegmentWith(frame, division, 1);
        auto banded = SegmentWith(frame, division, 0);
        PointCluster& a = *one->cluster;
        PointCluster& b = *banded->cluster;
        EXPECT_EQ(b.bankCount, 1);
        const auto keysA = GlyphKeys(a);
        const auto keysB = GlyphKeys(b);
        EXPECT_GT(ValidGlyphs(a).size(), 20u);
        EXPECT_EQ(keysA.size(), keysB.size());
        EXPECT_TRUE(keysA == keysB) << "division " << division << " seed " << seed;
        EXPECT_EQ(a.bounds.x, b.bounds.x);
        EXPECT_EQ(a.bounds.y, b.bounds.y);
        EXPECT_EQ(a.bounds.width, b.bounds.width);
        EXPECT_EQ(a.bounds.height, b.bounds.height);
        // Every valid glyph's points carry its index in its plane.
        for (GLinkInfo* g : ValidGlyphs(b)) {
            ASSERT_NE(g->points, nullptr);
            const GLinkPoints* plane = b.bits5Buffer[g->pixelPlane];
            for (int i = 0; i < g->ptCounts; ++i) {
                const int x = static_cast<int>(g->points[i].x), y = static_cast<int>(g->points[i].y);
                ASSERT_EQ(plane[y * b.width + x].gInfoLink_1base, g->groupIndex);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Divisions, Banded, ::testing::Values(128, 88, 255, 1, 0));

// 1080 rows make 7 bands of 154 rows and a last band of 156: the two rows
// left over must be linked, and the overlap cut only at the level's end.
TEST(BandedLinking, HeightNotAMultipleOfTheBandCount) {
    for (int division : {128, 0}) {
        Frame frame(800, 1080, MyRGB{170, 180, 200, 255});
        DrawBusyFrame(frame, 5);
        frame.Fill(765, 0, 35, 1080, kWhite);   // a clear lane for two marks:
        frame.Fill(770, 140, 12, 420, kBlack);  // across three seams
        frame.Fill(786, 1050, 10, 30, kBlack);  // down to the last row
        auto one = SegmentWith(frame, division, 1);
        auto banded = SegmentWith(frame, division, 0);
        PointCluster& a = *one->cluster;
        PointCluster& b = *banded->cluster;
        EXPECT_EQ(b.bankCount, 1);
        EXPECT_TRUE(GlyphKeys(a) == GlyphKeys(b)) << "division " << division;
        EXPECT_EQ(a.bounds.y + a.bounds.height, b.bounds.y + b.bounds.height) << division;
        if (division != 128) continue;
        bool reachesLastRow = false, crossesSeams = false;
        for (GLinkInfo* g : ValidGlyphs(b, 2)) {
            reachesLastRow |= g->rect.x == 786 && g->rect.y + g->rect.height == 1080;
            crossesSeams |= g->rect.x == 770 && g->rect.y == 140 && g->rect.height == 420;
        }
        EXPECT_TRUE(reachesLastRow);
        EXPECT_TRUE(crossesSeams);
    }
}

TEST(BandedClips, ThreadedClipRangesGiveTheSameBounds) {
    // Many glyphs, so the clip splits over workers, and a ground that is
    // oversized so ranges without a kept glyph occur.
    Frame frame(900, 300);
    for (int i = 0; i < 400; ++i) frame.Fill(5 + (i % 80) * 11, 5 + (i / 80) * 40, 4, 4, kBlack);
    frame.Fill(600, 250, 10, 30, kBlack);
    auto one = SegmentWith(frame, 128, 1);
    auto many = SegmentWith(frame, 128, 0);
    EXPECT_FLOAT_EQ(one->cluster->bounds.x, 600);
    EXPECT_FLOAT_EQ(one->cluster->bounds.width, 10);
    EXPECT_EQ(one->cluster->bounds.x, many->cluster->bounds.x);
    EXPECT_EQ(one->cluster->bounds.y, many->cluster->bounds.y);
    EXPECT_EQ(one->cluster->bounds.width, many->cluster->bounds.width);
    EXPECT_EQ(one->cluster->bounds.height, many->cluster->bounds.height);
    EXPECT_TRUE(GlyphKeys(*one->cluster) == GlyphKeys(*many->cluster));
}

// When the system refuses new threads the pool runs a job on the calling
// thread; banded linking must then neither hang nor lose a band. (Each test
// runs in a process of its own under ctest, so the pool starts empty here
// and every band is run that way.)
TEST(BandedLinking, WorksWhenNoThreadCanBeMade) {
    Frame frame(800, 600);
    DrawBusyFrame(frame, 3);
    auto one = SegmentWith(frame, 128, 1);
    refuseNewThreads = true;
    auto banded = SegmentWith(frame, 128, 0);
    refuseNewThreads = false;
    EXPECT_TRUE(GlyphKeys(*one->cluster) == GlyphKeys(*banded->cluster));
}

TEST(BandedClips, SmallLevelsAreLinkedInOnePass) {
    ThreadSwitch mode(0);
    Frame frame(400, 400);  // 160000 pixels: never banded
    frame.Fill(10, 10, 5, 300, kBlack);
    IntRect rect{0, 0, 400, 400};
    Contours level(nullptr, "small", &frame.bits, rect, nullptr, 1);
    ImageSelClass sel = MakeSelector(128);
    ASSERT_TRUE(level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0));
    EXPECT_EQ(level.cluster->bankCount, 1);
    EXPECT_EQ(level.cluster->banks[0].band.height, 400);
}

}  // namespace
