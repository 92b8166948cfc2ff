/*
 * Tests how Get1ClipOld turns a glyph's linked pixels into its point list, box and plane marks.
 * Each case links a small plane by hand, runs the clip once, and compares the results with values
 * worked out from the chain itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "segmentation/glink_info.h"

namespace {

constexpr int kW = 6;
constexpr int kH = 4;

struct Pixel {
    int x, y;
};

struct ChainCase {
    const char* name;
    std::vector<Pixel> chain;  // in link order
    int ptCounts;              // as the glyph claims
    bool loopsBack;            // the last pixel links to the first
    int expectedPoints;
};

// Get1ClipOld on a hand-linked plane: the points follow the chain in order
// (runs to the left, across a row start, jumps), stop at the chain end or
// after ptCounts steps, and every walked entry names the glyph.
TEST(ClipChain, PointsFollowTheChain) {
    // The first chain steps from (0,2) to (5,1), slots 12 and 11: neighbours in memory but on
    // different rows, so x must jump back to 5. The second ends at slot 0, whose link value is 1
    // and must not be taken for the end.
    const ChainCase cases[] = {
        {"runs, a row wrap and jumps",
         {{2, 2}, {1, 2}, {0, 2}, {5, 1}, {4, 1}, {3, 0}, {2, 0}, {5, 3}, {4, 3}},
         9, false, 9},
        {"ends on the first pixel of the plane", {{3, 1}, {2, 1}, {1, 1}, {0, 1}, {5, 0},
         {4, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 0}}, 12, false, 10},
        {"chain shorter than the count", {{4, 2}, {3, 2}, {1, 0}}, 6, false, 3},
        {"count stops a run", {{5, 3}, {4, 3}, {3, 3}, {2, 3}, {1, 3}}, 3, false, 3},
        {"damaged chain looping back", {{3, 3}, {2, 3}, {4, 1}}, 5, true, 5},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GLinkPoints> plane(kW * kH, GLinkPoints{0, 0});
        auto slot = [](const Pixel& p) { return p.y * kW + p.x; };
        // Links are slot numbers plus one, so that 0 can mean the end: (2,2) is slot 14 and is
        // stored as 15.
        for (size_t i = 0; i + 1 < c.chain.size(); ++i)
            plane[slot(c.chain[i])].nextPoint = slot(c.chain[i + 1]) + 1;
        if (c.loopsBack) plane[slot(c.chain.back())].nextPoint = slot(c.chain.front()) + 1;

        GLinkInfo glyph;
        glyph.groupIndex = 7;
        glyph.firstPoint = slot(c.chain.front()) + 1;
        glyph.ptCounts = c.ptCounts;
        MyRect box{0, 0, 0, 0};
        glyph.Get1ClipOld(nullptr, box, plane.data(), kW, kH, nullptr, 0);

        // The claimed count must be lowered when the chain ends early, as from 6 to 3.
        ASSERT_EQ(glyph.ptCounts, c.expectedPoints);
        ASSERT_NE(glyph.points, nullptr);
        float minX = kW, minY = kH, maxX = -1, maxY = -1;
        for (int i = 0; i < c.expectedPoints; ++i) {
            // The modulo serves the looping case, where 5 steps over 3 pixels give pixels 0, 1, 2,
            // 0, 1.
            const Pixel& p = c.chain[i % c.chain.size()];
            EXPECT_EQ(glyph.points[i].x, p.x) << i;
            EXPECT_EQ(glyph.points[i].y, p.y) << i;
            minX = std::min<float>(minX, p.x);
            minY = std::min<float>(minY, p.y);
            maxX = std::max<float>(maxX, p.x);
            maxY = std::max<float>(maxY, p.y);
        }
        EXPECT_EQ(glyph.rect.x, minX);
        EXPECT_EQ(glyph.rect.y, minY);
        EXPECT_EQ(glyph.rect.width, maxX - minX + 1);
        EXPECT_EQ(glyph.rect.height, maxY - minY + 1);
        // The box came in without size, so it must take over the glyph's rectangle and not stretch
        // to the origin.
        EXPECT_EQ(box.x, glyph.rect.x);
        EXPECT_EQ(box.height, glyph.rect.height);

        std::vector<bool> walked(plane.size(), false);
        for (int i = 0; i < c.expectedPoints; ++i) walked[slot(c.chain[i % c.chain.size()])] = true;
        // Pixels that are linked but lie beyond the count must stay unmarked, such as (2,3) and
        // (1,3) in the fourth case.
        for (size_t s = 0; s < plane.size(); ++s)
            EXPECT_EQ(plane[s].gInfoLink_1base, walked[s] ? 7 : 0) << "slot " << s;
    }
}

}  // namespace
