// The level loops of the grey and colour-only divisions take short paths
// for pixels that join the glyph above and on the left; linking the same
// frame pixel by pixel through AddPtPlaneOK, which has none, must give
// the same planes and the same glyph records bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "seg_fixture.h"

namespace {

// Shaded ground with noise, solid blocks and stroke shapes: long runs that
// take the short paths, noisy stretches that split and merge glyphs.
Frame NoisyFrame(int w, int h, uint32_t seed) {
    Frame frame(w, h);
    uint32_t s = seed;
    auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int shade = 60 + (x * 120) / w + (y * 40) / h + next(30);
            frame.Set(x, y, MyRGB{static_cast<uint8_t>(shade), static_cast<uint8_t>(shade + 5),
                                  static_cast<uint8_t>(shade + next(40)), 255});
        }
    frame.Fill(5, 4, 30, 12, MyRGB{235, 235, 235, 255});
    frame.Fill(8, 6, 3, 8, kBlack);
    frame.Fill(14, 6, 3, 8, kBlack);
    frame.Fill(8, 12, 9, 2, kBlack);  // a U: its arms merge at the bottom
    frame.Fill(w / 2, h / 2, w / 4, h / 4, MyRGB{20, 30, 200, 255});
    return frame;
}

std::unique_ptr<PointCluster> LinkByPixels(Frame& frame, int division) {
    auto c = NewCluster(frame, division);
    IntRect band{0, 0, frame.bits.width, frame.bits.height};
    for (int y = 0; y < frame.bits.height; ++y)
        for (int x = 0; x < frame.bits.width; ++x) {
            const MyRGB p = frame.bits.Pixel(x, y);
            if (division == 255) {
                c->AddPtPlaneOK(nullptr, x, y, band, p, 35, 0, 0);
                continue;
            }
            const bool bright = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b >= division;
            c->AddPtPlaneOK(nullptr, x, y, band, p, 0, bright ? 1 : 2, 0);
        }
    return c;
}

void ExpectSameLinking(PointCluster& a, PointCluster& b, int division) {
    const size_t entries = static_cast<size_t>(a.width) * a.height * sizeof(GLinkPoints);
    for (int p = 0; p < kPlaneCount; ++p)
        EXPECT_EQ(std::memcmp(a.bits5Buffer[p], b.bits5Buffer[p], entries), 0)
            << "division " << division << " plane " << p;
    ASSERT_EQ(a.banks[0].count, b.banks[0].count) << division;
    for (int i = 0; i < a.banks[0].count; ++i) {
        const GLinkInfo& x = *a.banks[0].ptGroups[i];
        const GLinkInfo& y = *b.banks[0].ptGroups[i];
        EXPECT_EQ(x.groupIndex, y.groupIndex) << division << " glyph " << i;
        EXPECT_EQ(x.ptCounts, y.ptCounts) << division << " glyph " << i;
        EXPECT_EQ(x.firstPoint, y.firstPoint) << division << " glyph " << i;
        EXPECT_EQ(x.lastPoint, y.lastPoint) << division << " glyph " << i;
        EXPECT_EQ(x.pixelPlane, y.pixelPlane) << division << " glyph " << i;
        EXPECT_EQ(x.status, y.status) << division << " glyph " << i;
        EXPECT_EQ(std::memcmp(&x.averageColor, &y.averageColor, sizeof x.averageColor), 0)
            << division << " glyph " << i;
    }
}

TEST(LinkPaths, LevelLoopsLinkLikeSinglePixels) {
    for (int division : {88, 128, 168, 255}) {
        for (uint32_t seed : {1u, 77u}) {
            Frame frame = NoisyFrame(83, 57, seed);
            auto level = NewCluster(frame, division);
            ImageSelClass sel = MakeSelector(division);
            LinkOnly(*level, frame, sel, 0);
            auto reference = LinkByPixels(frame, division);
            // Both paths must have had work: merges and many glyphs.
            EXPECT_GT(GlyphsWith(*level, 0).size(), 0u) << division;
            EXPECT_GT(level->banks[0].count, 10) << division;
            ExpectSameLinking(*level, *reference, division);
        }
    }
}

}  // namespace
