/*
 * Checks how marked or thresholded pixels are linked into glyphs. NewCluster and MakeSelector set
 * up a level for a division value, LinkOnly runs the linking, and the tests then read the glyph
 * records in bank 0 and the per-pixel entries of each plane. Plane 1 holds bright and plane 2 dark
 * glyphs, planes 3 and 4 are filled from delta cells, and plane 0 serves linking by colour alone.
 * Pixel and glyph indices are 1-based, so 0 means none. Further tests cover record ownership, bank
 * growth and the colour comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "seg_fixture.h"

namespace {

// Level-pixel index (1-based) of every pixel in a glyph's chain.
std::vector<int> ChainOf(const GLinkInfo& g, const GLinkPoints* plane) {
    std::vector<int> out;
    for (int i = g.firstPoint; i > 0 && out.size() < 100000; i = plane[i - 1].nextPoint)
        out.push_back(i);
    return out;
}

// The dot at (4, 3) gets index 3 * 10 + 4 + 1 = 35, and as its chain has one pixel, firstPoint and
// lastPoint agree. The other 79 of the 80 pixels form one bright glyph around it.
TEST(Linking, SingleDarkPixelOnBrightGround) {
    Frame frame(10, 8);
    frame.Set(4, 3, kBlack);
    auto c = NewCluster(frame, 128);
    ImageSelClass sel = MakeSelector(128);
    LinkOnly(*c, frame, sel, 0);
    auto dark = ValidGlyphs(*c, 2);
    ASSERT_EQ(dark.size(), 1u);
    EXPECT_EQ(dark[0]->ptCounts, 1);
    EXPECT_EQ(dark[0]->firstPoint, 3 * 10 + 4 + 1);
    EXPECT_EQ(dark[0]->lastPoint, dark[0]->firstPoint);
    EXPECT_EQ(dark[0]->averageColor.r, 0);
    auto bright = ValidGlyphs(*c, 1);
    ASSERT_EQ(bright.size(), 1u);
    EXPECT_EQ(bright[0]->ptCounts, 79);
    // Every pixel of every plane entry points at its glyph.
    EXPECT_EQ(c->bits5Buffer[2][3 * 10 + 4].gInfoLink_1base, dark[0]->groupIndex);
    // Each plane has its own entries, so the dark pixel leaves a 0 in the bright plane.
    EXPECT_EQ(c->bits5Buffer[1][3 * 10 + 4].gInfoLink_1base, 0);
}

// The comparison puts a gray equal to the division on the bright side. Of the 24 pixels 23 sit
// exactly on the limit and one is a level below, so a comparison the other way round would turn
// the whole ground dark.
TEST(Linking, GrayEqualToTheDivisionIsBright) {
    // 48 and 168 are grays whose weighted sum is exact in double precision.
    for (int d : {48, 168}) {
        const uint8_t at = static_cast<uint8_t>(d), below = static_cast<uint8_t>(d - 1);
        Frame frame(6, 4, MyRGB{at, at, at, 255});
        frame.Set(2, 1, MyRGB{below, below, below, 255});
        auto c = NewCluster(frame, d);
        ImageSelClass sel = MakeSelector(d);
        LinkOnly(*c, frame, sel, 0);
        auto bright = ValidGlyphs(*c, 1);
        auto dark = ValidGlyphs(*c, 2);
        ASSERT_EQ(bright.size(), 1u) << d;
        ASSERT_EQ(dark.size(), 1u) << d;
        EXPECT_EQ(bright[0]->ptCounts, 23) << d;
        EXPECT_EQ(dark[0]->ptCounts, 1) << d;
        EXPECT_EQ(dark[0]->firstPoint, 1 * 6 + 2 + 1) << d;
    }
}

// The arms start as two glyphs because nothing connects them in the rows above the bottom. When
// they meet, the glyph with fewer pixels is absorbed: its record stays listed in the bank, but its
// pixels move over to the keeper.
TEST(Linking, UShapeArmsMergeWhenTheBottomJoinsThem) {
    // Left arm 3 wide, right arm 1 wide: the right one is the smaller.
    Frame frame(12, 12);
    frame.Fill(2, 1, 3, 8, kBlack);
    frame.Fill(8, 1, 1, 8, kBlack);
    frame.Fill(2, 9, 7, 2, kBlack);
    auto c = NewCluster(frame, 128);
    ImageSelClass sel = MakeSelector(128);
    LinkOnly(*c, frame, sel, 0);
    auto dark = ValidGlyphs(*c, 2);
    ASSERT_EQ(dark.size(), 1u);
    auto absorbed = GlyphsWith(*c, 0);
    ASSERT_EQ(absorbed.size(), 1u);
    EXPECT_EQ(absorbed[0]->pixelPlane, 2);
    EXPECT_EQ(absorbed[0]->holdInLists, 1);
    // The right arm (8 pixels and the corner pixel that joined it first) lost.
    EXPECT_EQ(absorbed[0]->ptCounts, 9);
    // This is the topmost pixel of the arm, (8, 1). The chain thus ends at the pixel met first,
    // and later ones are put in at the front.
    EXPECT_EQ(absorbed[0]->lastPoint, 1 * 12 + 8 + 1);
    const GLinkInfo& keeper = *dark[0];
    // The left arm has 24 pixels, the right arm 8 and the bottom 14, together 46.
    EXPECT_EQ(keeper.ptCounts, 3 * 8 + 8 + 7 * 2);
    // The chain holds each pixel once and every entry carries the keeper.
    auto chain = ChainOf(keeper, c->bits5Buffer[2]);
    EXPECT_EQ(static_cast<int>(chain.size()), keeper.ptCounts);
    EXPECT_EQ(chain.back(), keeper.lastPoint);
    // The set drops repeats, so equal sizes prove that no pixel was chained twice during the
    // merge.
    std::set<int> unique(chain.begin(), chain.end());
    EXPECT_EQ(unique.size(), chain.size());
    for (int i : chain) EXPECT_EQ(c->bits5Buffer[2][i - 1].gInfoLink_1base, keeper.groupIndex);
}

// The weights must be the pixel counts of both sides: (0 + 90 + 180) / 9 = 30. All three grays lie
// below 128, so they share the dark plane and link in spite of their different colours.
TEST(Linking, MergeAveragesColourByPixelCount) {
    Frame frame(10, 6);
    frame.Fill(1, 1, 1, 3, MyRGB{0, 0, 0, 255});    // 3 pixels
    frame.Fill(3, 1, 1, 3, MyRGB{30, 30, 30, 255}); // 3 pixels
    frame.Fill(1, 4, 3, 1, MyRGB{60, 60, 60, 255}); // joins both arms
    auto c = NewCluster(frame, 128);
    ImageSelClass sel = MakeSelector(128);
    LinkOnly(*c, frame, sel, 0);
    auto dark = ValidGlyphs(*c, 2);
    ASSERT_EQ(dark.size(), 1u);
    EXPECT_EQ(dark[0]->ptCounts, 9);
    EXPECT_NEAR(dark[0]->averageColor.g, (0 * 3 + 30 * 3 + 60 * 3) / 9.0, 1e-3);
}

// Cells for a colour-delta level: every pixel marked by `mark`.
void MarkAll(PointCluster& c, int w, int h, void (*mark)(MyPixelDeltaBuffer&, int, int)) {
    c.deltaBits.cells =
        static_cast<MyPixelDeltaBuffer*>(std::calloc(size_t(w) * h, sizeof(MyPixelDeltaBuffer)));
    c.deltaBits.width = w;
    c.deltaBits.height = h;
    c.deltaBits.rowBytes = w * int(sizeof(MyPixelDeltaBuffer));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) mark(c.deltaBits.Cell(x, y), x, y);
}

// Colours are written blue, green, red. The blocks cover columns 2 to 7 and 8 to 13, 30 pixels
// each, so the joined glyph on plane 3 has 60. Only bright marks are set, which leaves planes 2
// and 4 empty.
TEST(Linking, ColourToleranceSplitsPlanesOneAndTwoButNotThreeAndFour) {
    // Two touching bright blocks, one red, one blue: far apart in colour.
    Frame frame(20, 10, kBlack);
    frame.Fill(2, 2, 6, 5, MyRGB{0, 0, 255, 255});
    frame.Fill(8, 2, 6, 5, MyRGB{255, 0, 0, 255});
    auto c = NewCluster(frame, 0);
    MarkAll(*c, 20, 10, [](MyPixelDeltaBuffer& cell, int x, int y) {
        cell.brightH = (x >= 2 && x < 14 && y >= 2 && y < 7) ? 1 : 0;
    });
    ImageSelClass sel = MakeSelector(0);
    LinkOnly(*c, frame, sel, 2);
    EXPECT_EQ(ValidGlyphs(*c, 1).size(), 2u);
    auto joined = ValidGlyphs(*c, 3);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0]->ptCounts, 60);
    EXPECT_TRUE(ValidGlyphs(*c, 2).empty());
    EXPECT_TRUE(ValidGlyphs(*c, 4).empty());

    // Mode 1 links without tolerance: the blocks join on plane 1 too.
    auto c1 = NewCluster(frame, 1);
    MarkAll(*c1, 20, 10, [](MyPixelDeltaBuffer& cell, int x, int y) {
        cell.brightH = (x >= 2 && x < 14 && y >= 2 && y < 7) ? 1 : 0;
    });
    ImageSelClass sel1 = MakeSelector(1);
    LinkOnly(*c1, frame, sel1, 2);
    EXPECT_EQ(ValidGlyphs(*c1, 1).size(), 1u);
}

// The 3 x 3 block is marked bright by its row and dark by its column. Mode 0 keeps it off planes 1
// and 2. Mode 1 asks the arbitrator, and 50 from dark against 5 from bright puts all 9 pixels on
// plane 1. Planes 3 and 4 take the block in both modes.
TEST(Linking, AmbiguousPixelsGoToPlanesThreeAndFourOrTheArbitratorsPlane) {
    Frame frame(8, 8);
    auto both = [](MyPixelDeltaBuffer& cell, int x, int y) {
        if (x >= 1 && x < 4 && y >= 1 && y < 4) {
            cell.brightH = cell.darkV = 1;
            cell.toDarkH = 50;  // far from dark: the arbitrator says bright
            cell.toBrightH = 5;
        }
    };
    auto c0 = NewCluster(frame, 0);
    MarkAll(*c0, 8, 8, both);
    ImageSelClass sel0 = MakeSelector(0);
    LinkOnly(*c0, frame, sel0, 2);
    EXPECT_TRUE(ValidGlyphs(*c0, 1).empty());
    EXPECT_TRUE(ValidGlyphs(*c0, 2).empty());
    EXPECT_EQ(ValidGlyphs(*c0, 3).size(), 1u);
    EXPECT_EQ(ValidGlyphs(*c0, 4).size(), 1u);

    auto c1 = NewCluster(frame, 1);
    MarkAll(*c1, 8, 8, both);
    ImageSelClass sel1 = MakeSelector(1);
    LinkOnly(*c1, frame, sel1, 2);
    ASSERT_EQ(ValidGlyphs(*c1, 1).size(), 1u);
    EXPECT_EQ(ValidGlyphs(*c1, 1)[0]->ptCounts, 9);
    EXPECT_TRUE(ValidGlyphs(*c1, 2).empty());
    EXPECT_EQ(ValidGlyphs(*c1, 3)[0]->ptCounts, 9);
    EXPECT_EQ(ValidGlyphs(*c1, 4)[0]->ptCounts, 9);
}

// The last argument of LinkOnly is the overlap. With 2, a 10 x 9 level links columns 0 to 7 and
// rows 0 to 6, which is 56 pixels, and entries outside that area keep a 0.
TEST(Linking, OverlapLeavesLastTwoRowsAndColumnsUnlinked) {
    Frame frame(10, 9);
    auto c = NewCluster(frame, 0);
    MarkAll(*c, 10, 9, [](MyPixelDeltaBuffer& cell, int, int) { cell.darkH = 1; });
    ImageSelClass sel = MakeSelector(0);
    LinkOnly(*c, frame, sel, 2);
    auto dark = ValidGlyphs(*c, 2);
    ASSERT_EQ(dark.size(), 1u);
    EXPECT_EQ(dark[0]->ptCounts, 8 * 7);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(c->bits5Buffer[2][y * 10 + x].gInfoLink_1base != 0, x < 8 && y < 7)
                << x << "," << y;

    // The gray level is linked with an overlap of 0, so all 90 pixels are taken.
    auto g = NewCluster(frame, 128);
    ImageSelClass gsel = MakeSelector(128);
    LinkOnly(*g, frame, gsel, 0);
    ASSERT_EQ(ValidGlyphs(*g, 1).size(), 1u);
    EXPECT_EQ(ValidGlyphs(*g, 1)[0]->ptCounts, 90);
}

// Division 255 ignores brightness and compares colours with a tolerance of 35. A red difference of
// 20 scales to 0.299 * 20 / 0.587 = 10.2 and fits. A difference of 100 scales to 50.9 and does
// not, although its weighted sum of 29.9 alone would pass.
TEST(Linking, ColourOnlyDivisionLinksPlaneZeroWithTolerance) {
    Frame frame(12, 6, MyRGB{100, 100, 100, 255});
    frame.Fill(0, 0, 6, 6, MyRGB{100, 100, 120, 255});  // close: within 35
    frame.Fill(9, 0, 3, 6, MyRGB{100, 100, 200, 255});  // far: red differs by 100
    auto c = NewCluster(frame, 255);
    ImageSelClass sel = MakeSelector(255);
    LinkOnly(*c, frame, sel, 0);
    EXPECT_TRUE(ValidGlyphs(*c, 1).empty());
    auto glyphs = ValidGlyphs(*c, 0);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0]->ptCounts + glyphs[1]->ptCounts, 72);
}

// Offering a linked pixel again must neither count it twice nor start a new glyph. A second
// insertion would also bend the chain, as the pixel has a single nextPoint.
TEST(Linking, PixelAlreadyInPlaneChangesNothing) {
    Frame frame(6, 6, kBlack);
    auto c = NewCluster(frame, 128);
    ImageSelClass sel = MakeSelector(128);
    LinkOnly(*c, frame, sel, 0);
    GLinkInfo* g = ValidGlyphs(*c, 2)[0];
    const int before = g->ptCounts, first = g->firstPoint;
    IntRect band{0, 0, 6, 6};
    c->AddPtPlaneOK(nullptr, 3, 3, band, kBlack, 0, 2, 0);
    EXPECT_EQ(g->ptCounts, before);
    EXPECT_EQ(g->firstPoint, first);
    EXPECT_EQ(c->banks[0].count, 1);
}

// Row 0 stays white and the dots sit on every other column of row 1, so no two touch and each
// needs its own record. With the ground that makes 1002 records: 1000 fill the first slab and 2 go
// to the second.
TEST(Linking, ThousandAndFirstGlyphStartsASecondSlab) {
    // Isolated dark dots, 1001 of them, on white.
    Frame frame(2 * 1001, 2);
    for (int i = 0; i < 1001; ++i) frame.Set(2 * i, 1, kBlack);
    auto c = NewCluster(frame, 128);
    ImageSelClass sel = MakeSelector(128);
    LinkOnly(*c, frame, sel, 0);
    EXPECT_EQ(ValidGlyphs(*c, 2).size(), 1001u);
    ASSERT_NE(c->banks[0].cache, nullptr);
    ASSERT_NE(c->banks[0].cache->next, nullptr);
    EXPECT_EQ(c->banks[0].cache->next->next, nullptr);
    // The count is kept on the first slab but tells how many records of the newest one are in use.
    EXPECT_EQ(c->banks[0].cache->count, 2);  // 1001 dots and the white ground
    EXPECT_EQ(c->banks[0].cache->last, c->banks[0].cache->next);
    c.reset();  // both slabs go; the sanitizer build checks nothing leaks
}

// A record outside any bank lives by its count: retain makes 2, a plain release 1, and the last
// plain release frees it together with its points. In a bank the rules turn round: plain releases
// are ignored and a forced one is needed.
TEST(GlyphRecords, RetainAndRelease) {
    GLinkInfo* g = new GLinkInfo();
    EXPECT_EQ(g->retainCount, 1);
    EXPECT_EQ(g->status, 1);
    g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * 4));
    EXPECT_EQ(g->RetainGInfo(nullptr), g);
    g->ReleaseGInfo(nullptr, 0);
    EXPECT_EQ(g->retainCount, 1);
    g->ReleaseGInfo(nullptr, 1);  // not listed: a forced release does nothing
    EXPECT_EQ(g->retainCount, 1);
    g->ReleaseGInfo(nullptr, 0);  // last reference: freed (sanitizer checks)

    ClusterBanner bank;
    bank.InitBank(0, IntRect{0, 0, 1, 1});
    GLinkInfo* listed = new GLinkInfo();
    EXPECT_EQ(bank.AddGroup0(listed), 1);
    EXPECT_EQ(listed->holdInLists, 1);
    // One reference comes from new and one from the bank.
    EXPECT_EQ(listed->retainCount, 2);
    listed->ReleaseGInfo(nullptr, 0);  // listed: nothing happens
    EXPECT_EQ(listed->retainCount, 2);
    // The bank's destructor drops it with a forced release.
}

// The first 50 slots come from InitBank, and the 51st glyph makes the list grow by 100000 at once.
// AddGroup0 returns the 1-based position in the list, which is why the expected value is i + 1.
TEST(GlyphRecords, BankGrowsAndHandsOutSlabRecords) {
    ClusterBanner bank;
    bank.InitBank(3, IntRect{0, 0, 5, 5});
    EXPECT_EQ(bank.capacity, 50);
    EXPECT_EQ(bank.bankIndex, 3);
    EXPECT_EQ(bank.pending, 1);
    for (int i = 0; i < 51; ++i) {
        GLinkInfo* g = bank.GetGLinkInfo();
        EXPECT_EQ(g->inCache, 1);
        EXPECT_EQ(bank.AddGroup0(g), i + 1);
    }
    EXPECT_EQ(bank.capacity, 50 + 100000);
    // Raises the count without adding glyphs, so positions 51 to 59 hold no record. It has to go
    // back to 51 before the bank is destroyed. Capacity does not change in either direction.
    bank.GrowGroups(60);
    EXPECT_EQ(bank.count, 60);
    EXPECT_EQ(bank.capacity, 50 + 100000);
    bank.GrowGroups(51);  // shrink the count back before destruction
}

// Cloning and assignment treat points differently. A clone gets its own copy of the buffer, a
// count of 1 and cleared list flags. An assigned record keeps its own count of 5, also has cleared
// flags, and ends up with null points although ptCounts says 2, so check the pointer before using
// the count.
TEST(GlyphRecords, CopiesKeepTheirOwnCountAndListFlags) {
    GLinkInfo a;
    a.ptCounts = 2;
    a.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * 2));
    a.points[0] = {1, 2};
    a.points[1] = {3, 4};
    a.rect = {1, 2, 3, 3};
    // Set by hand although the record is in no bank or slab, to show that neither flag is carried
    // over to a copy.
    a.holdInLists = 1;
    a.inCache = 1;
    a.ocrChar = 'A';
    a.status = StatusByte(kStatusSparse);
    GLinkInfo* clone = a.CloneGInfo();
    EXPECT_EQ(clone->retainCount, 1);
    EXPECT_EQ(clone->holdInLists, 0);
    EXPECT_EQ(clone->inCache, 0);
    EXPECT_EQ(clone->ocrChar, 'A');
    EXPECT_EQ(clone->StatusCode(), kStatusSparse);
    EXPECT_FALSE(clone->CheckValid());
    ASSERT_NE(clone->points, a.points);
    EXPECT_EQ(clone->points[1].y, 4);

    GLinkInfo b;
    b.retainCount = 5;
    b.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint)));
    b = a;
    EXPECT_EQ(b.retainCount, 5);
    EXPECT_EQ(b.holdInLists, 0);
    EXPECT_EQ(b.inCache, 0);
    EXPECT_EQ(b.points, nullptr);
    EXPECT_EQ(b.ptCounts, 2);
    clone->ReleaseGInfo(nullptr, 0);
}


// The division form the limits replace: t > max(0.299 dr / 0.587, dg, 0.114 db / 0.587).
bool DividingForm(double b1, double g1, double r1, double b2, double g2, double r2, int t) {
    if (t <= 0) return true;
    const double dr = std::fabs(r1 - r2), dg = std::fabs(g1 - g2), db = std::fabs(b1 - b2);
    if (!(t > 0.299 * dr + 0.587 * dg + 0.114 * db)) return false;
    double m = 0.299 * dr / 0.587;
    if (dg > m) m = dg;
    if (0.114 * db / 0.587 > m) m = 0.114 * db / 0.587;
    return t > m;
}

// ColorCompatible must give the same answer as the dividing form in every case tried, including
// where rounding could tip a comparison. The edges are walked one representable value at a time,
// then random colours cover ordinary inputs.
TEST(Linking, ColourCompatibilityMatchesTheDividingForm) {
    uint32_t s = 99;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    int agreed = 0, compatible = 0;
    for (int t : {1, 8, 29, 30, 35, 100, 255}) {
        // Red and blue differences at every unit in the last place around
        // the limit of each term, then random mean colours.
        double dr = t * 0.587 / 0.299, db = t * 0.587 / 0.114;
        // Steps 200 values below the limit, so that the 400 steps of the next loop cross it and
        // cover both sides.
        for (int k = 0; k < 200; ++k) {
            dr = std::nextafter(dr, 0.0);
            db = std::nextafter(db, 0.0);
        }
        for (int k = 0; k < 400; ++k, dr = std::nextafter(dr, 1e9), db = std::nextafter(db, 1e9)) {
            ASSERT_EQ(ColorCompatible(0, 0, dr, 0, 0, 0, t), DividingForm(0, 0, dr, 0, 0, 0, t))
                << t << " " << dr;
            ASSERT_EQ(ColorCompatible(db, 0, 0, 0, 0, 0, t), DividingForm(db, 0, 0, 0, 0, 0, t))
                << t << " " << db;
        }
        for (int i = 0; i < 20000; ++i) {
            // Hundredths stand for the fractional means of a glyph, while the second colour has
            // whole values like a pixel.
            const float b1 = float(next() % 25600) / 100.0f, g1 = float(next() % 25600) / 100.0f,
                        r1 = float(next() % 25600) / 100.0f;
            const double b2 = next() % 256, g2 = next() % 256, r2 = next() % 256;
            const bool want = DividingForm(b1, g1, r1, b2, g2, r2, t);
            agreed += ColorCompatible(b1, g1, r1, b2, g2, r2, t) == want;
            compatible += want;
        }
    }
    EXPECT_EQ(agreed, 7 * 20000);
    // If no pair were compatible, agreement would only show that both forms refuse everything.
    EXPECT_GT(compatible, 0);
}

// Linking from the compacted cell kinds gives what linking from the cells gives.
TEST(Linking, CompactedCellsLinkLikeTheCells) {
    const int w = 90, h = 60;
    Frame frame(w, h);
    uint32_t s = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int g = ((x / 7 + y / 5) % 3) * 90 + int(s >> 28);
            frame.bits.Pixel(x, y) = MyRGB{uint8_t(g), uint8_t(255 - g), uint8_t(g / 2), 255};
        }
    for (int division : {0, 1}) {
        auto a = NewCluster(frame, division);
        auto b = NewCluster(frame, division);
        const IntRect rect{0, 0, w, h};
        ProcessByColorDelta(nullptr, frame.bits, rect, a->deltaBits, nullptr, 0, division);
        ProcessByColorDelta(nullptr, frame.bits, rect, b->deltaBits, nullptr, 0, division);
        ASSERT_TRUE(b->deltaBits.Compact());
        EXPECT_EQ(b->deltaBits.cells, nullptr);
        ImageSelClass sel = MakeSelector(division);
        LinkOnly(*a, frame, sel, 2);
        LinkOnly(*b, frame, sel, 2);
        ASSERT_EQ(a->banks[0].count, b->banks[0].count) << division;
        // Guards against a frame that gives almost no glyphs, where the two results would agree
        // trivially.
        EXPECT_GT(a->banks[0].count, 10) << division;
        for (int p = 0; p < kPlaneCount; ++p)
            EXPECT_EQ(std::memcmp(a->bits5Buffer[p], b->bits5Buffer[p],
                                  sizeof(GLinkPoints) * size_t(w) * h),
                      0)
                << "division " << division << " plane " << p;
        for (int i = 0; i < a->banks[0].count; ++i) {
            const GLinkInfo& x = *a->banks[0].ptGroups[i];
            const GLinkInfo& y = *b->banks[0].ptGroups[i];
            EXPECT_EQ(x.ptCounts, y.ptCounts);
            EXPECT_EQ(x.status, y.status);
            // Compares the bits of the mean, so even a different order of additions would be
            // noticed.
            EXPECT_EQ(std::memcmp(&x.averageColor, &y.averageColor, sizeof(x.averageColor)), 0);
        }
    }
}

// A glyph whose colour drifts along a row takes pixels while they fit its
// running mean and gives way to a new glyph at the first that does not;
// each mean is the one the per-pixel update gives, to the last bit.
TEST(Linking, DriftingColourSplitsWhereTheRunningMeanStopsFitting) {
    const int w = 300;
    Frame frame(w, 1);
    for (int x = 0; x < w; ++x)
        frame.Set(x, 0,
                  MyRGB{uint8_t(x * 37 % 11), uint8_t(x * 13 % 7), uint8_t(x * 5 % 256), 255});
    auto c = NewCluster(frame, 255);
    ImageSelClass sel = MakeSelector(255);
    LinkOnly(*c, frame, sel, 0);

    struct Mean {
        float b, g, r;
        int n;
    };
    std::vector<Mean> want;
    for (int x = 0; x < w; ++x) {
        const MyRGB p = frame.bits.Pixel(x, 0);
        if (!want.empty() && DividingForm(want.back().b, want.back().g, want.back().r, p.b, p.g,
                                          p.r, 35)) {
            Mean& m = want.back();
            const float n = float(m.n);
            // Uses floats and multiplies the mean back by the count before adding the pixel.
            // Keeping a running sum instead could differ in the last bit and break the exact
            // comparisons below.
            m.b = (m.b * n + p.b) / (n + 1);
            m.g = (m.g * n + p.g) / (n + 1);
            m.r = (m.r * n + p.r) / (n + 1);
            ++m.n;
        } else {
            want.push_back(Mean{float(p.b), float(p.g), float(p.r), 1});
        }
    }
    auto glyphs = ValidGlyphs(*c, 0);
    // The glyphs must come in order of creation, as they are matched with the expected ones by
    // position.
    ASSERT_EQ(glyphs.size(), want.size());
    ASSERT_GT(want.size(), 3u);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(glyphs[i]->ptCounts, want[i].n) << i;
        EXPECT_EQ(glyphs[i]->averageColor.b, want[i].b) << i;
        EXPECT_EQ(glyphs[i]->averageColor.g, want[i].g) << i;
        EXPECT_EQ(glyphs[i]->averageColor.r, want[i].r) << i;
    }
}

// Glyphs made after the bank's list has grown are still found by the rows
// below them: 80 bars and the gaps between them start 160 glyphs in the
// first row, far past the list's first allocation.
TEST(Linking, GlyphsListedMidBandAreFoundByLaterRows) {
    Frame frame(160, 4);
    for (int x = 0; x < 160; x += 2) frame.Fill(x, 0, 1, 3, kBlack);
    auto c = NewCluster(frame, 128);
    ImageSelClass sel = MakeSelector(128);
    LinkOnly(*c, frame, sel, 0);
    auto bars = ValidGlyphs(*c, 2);
    ASSERT_EQ(bars.size(), 80u);
    for (GLinkInfo* g : bars) EXPECT_EQ(g->ptCounts, 3);
    auto ground = ValidGlyphs(*c, 1);
    ASSERT_EQ(ground.size(), 1u);  // the last row joins every gap
    // This is 640 - 240 = 400: the 80 gaps bring 3 pixels each and the last row 160.
    EXPECT_EQ(ground[0]->ptCounts, 160 * 4 - 80 * 3);
}

}  // namespace
