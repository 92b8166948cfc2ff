// The invented dash, splitting of joined blobs, de-slanting, and dashes and
// characters taken from loose blobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "completion_fixture.h"
#include "log_capture.h"

using namespace completionfix;

namespace {

// Members of captured glyphs 24 x 48 whose centres lie at the given x.
GroupSorting* CentredAt(const std::vector<float>& xs, char ch = 'A') {
    std::vector<GroupSorting*> m;
    for (float x : xs) m.push_back(Member(Rect(static_cast<int>(x) - 12, 6, 24, 48), ch, 1.0f));
    return Chain(m);
}

}  // namespace

TEST(FakeDash, GoesIntoTheWidestGapOrAfterTheFirstMember) {
    struct Case {
        std::vector<float> centres;
        const char* text;
        float dashX;
    } cases[] = {
        {{10, 34, 58, 100, 124}, "AAA-AA", 79},
        {{12, 42, 72, 102}, "A-AAA", 27},  // equal gaps
    };
    for (const Case& c : cases) {
        LPCandidates cand("t", nullptr, nullptr, CentredAt(c.centres));
        cand.Insert1FakeDash(cand.memberResult);
        EXPECT_STREQ(cand.reading.text, c.text);
        GroupSorting* dash = nullptr;
        for (GroupSorting* m : Members(cand.memberResult))
            if (m->newInfo->ocrChar == '-') dash = m;
        ASSERT_NE(dash, nullptr);
        EXPECT_FLOAT_EQ(dash->catchedInfo->center.x, c.dashX);
        EXPECT_FLOAT_EQ(dash->newInfo->ocrScore.value, 1.0f);
        EXPECT_EQ(cand.memberResult->lastGroup, Members(cand.memberResult).back());
    }
}

TEST(FakeDash, MiniAutoReadingAndSingleMemberGetNone) {
    LPCandidates mini("t", nullptr, nullptr, CentredAt({10, 40, 70, 100, 130, 160, 190}));
    mini.reading = "AA12345";
    mini.Insert1FakeDash(mini.memberResult);
    EXPECT_EQ(Chars(mini.memberResult), "AAAAAAA");

    LPCandidates one("t", nullptr, nullptr, CentredAt({10}));
    one.Insert1FakeDash(one.memberResult);
    EXPECT_EQ(Chars(one.memberResult), "A");
}

TEST(FakeDash, FallbackPairNeedsCapturedGlyphs) {
    // No positive gap, and the first member has no captured glyph: the dash
    // goes into the first pair that has both.
    GroupSorting* first = Member(Rect(0, 6, 24, 48), 'A', 1);
    first->catchedInfo->ReleaseGInfo(first, 0);
    first->catchedInfo = nullptr;
    GroupSorting* g = Chain({first, Member(Rect(40, 6, 24, 48), 'B', 1),
                             Member(Rect(40, 6, 24, 48), 'C', 1)});
    LPCandidates cand("t", nullptr, nullptr, g);
    LogCapture log;
    cand.Insert1FakeDash(cand.memberResult);
    EXPECT_EQ(Chars(cand.memberResult), "AB-C");
    EXPECT_EQ(log.Count("catchedLink == 0 error\n"), 1);
}

TEST(SplitFatChars, CutsIntoCharacterPiecesOrDropsTheBlob) {
    // Each blob is boxes of the given columns, 48 rows unless told; a piece
    // of k keeps the first 24 columns of its stretch of pitch
    // 24 + max(0, w - 24 k), with k = (w + 5) / 24 but never above 3.
    struct Case {
        std::vector<std::vector<int>> boxes;  // x, width, height
        std::vector<std::pair<float, float>> pieces;  // x and width of the pieces left
    } cases[] = {
        {{{0, 30, 48}}, {{0, 30}}},                   // 30 wide passes unchanged
        {{{0, 24, 48}, {26, 24, 48}}, {{0, 24}, {26, 24}}},  // 50 wide: two halves
        {{{0, 24, 48}, {32, 18, 48}}, {}},            // one half 18 wide: gone
        {{{0, 40, 48}}, {{0, 24}}},                   // 40 wide: its first 24 columns
        {{{0, 40, 30}}, {}},                          // a piece 30 tall fails
        {{{0, 66, 48}}, {{0, 24}, {42, 24}}},         // 66: two pieces of pitch 42
        {{{0, 67, 48}}, {}},                          // 67: three, the last 19 wide
        {{{0, 70, 48}}, {{0, 24}, {24, 24}, {48, 22}}},
        {{{0, 72, 48}}, {{0, 24}, {24, 24}, {48, 24}}},  // three pieces of pitch 24
        // Four by the count, three by the cap: of pitch 48 the third would
        // start at column 96, past the blob, so the blob is dropped, where
        // four pieces of 24 without the cap would all pass.
        {{{0, 96, 48}}, {}},
        {{{0, 100, 48}}, {}},                         // pitch 52: the third piece is empty
    };
    for (const Case& c : cases) {
        std::vector<FloatPoint> pts;
        for (const std::vector<int>& b : c.boxes) {
            std::vector<FloatPoint> r = Rect(b[0], 0, b[1], b[2]);
            pts.insert(pts.end(), r.begin(), r.end());
        }
        LPCandidates cand("t", nullptr, nullptr, nullptr);
        GroupSorting* out = cand.LPSplitFatChars(Member(pts), 0);
        std::vector<GroupSorting*> m = Members(out);
        const float wide = c.boxes.back()[0] + c.boxes.back()[1];
        ASSERT_EQ(m.size(), c.pieces.size()) << wide << " wide";
        for (size_t i = 0; i < m.size(); ++i) {
            EXPECT_FLOAT_EQ(m[i]->catchedInfo->rect.x, c.pieces[i].first) << wide << " wide, piece " << i;
            EXPECT_FLOAT_EQ(m[i]->catchedInfo->rect.width, c.pieces[i].second) << wide << " wide, piece " << i;
            // One glyph per piece, held in all three slots and nowhere else.
            EXPECT_EQ(m[i]->newInfo, m[i]->catchedInfo);
            EXPECT_EQ(m[i]->oldInfo, m[i]->catchedInfo);
            EXPECT_EQ(m[i]->catchedInfo->retainCount.load(), 3);
        }
        delete out;
    }
}

TEST(ArrangNarrowRatio, UprightGlyphsLeaveTheImageAlone) {
    MyBitMapClass plate;
    Plate(plate, 80, 60);
    std::vector<FloatPoint> a = Rect(10, 6, 20, 48), b = Rect(50, 6, 20, 48);
    Paint(plate, a);
    Paint(plate, b);
    const uint8_t* before = plate.bits;
    LPCandidates cand("t", nullptr, nullptr, Chain({Member(a), Member(b)}));
    cand.ArrangNarrowRatio(nullptr, plate);
    EXPECT_EQ(plate.bits, before);
}

TEST(ArrangNarrowRatio, OneSlantedGlyphShiftsWithoutDividingByZero) {
    // A single member is first and last at once: x2 - x1 is 0.
    MyBitMapClass plate;
    Plate(plate, 80, 60);
    std::vector<FloatPoint> lean;
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 6; ++c)
            lean.push_back(FloatPoint{static_cast<float>(20 + c + (47 - r) / 2), static_cast<float>(6 + r)});
    Paint(plate, lean);
    const uint8_t* before = plate.bits;
    LPCandidates cand("t", nullptr, nullptr, Member(lean));
    cand.ArrangNarrowRatio(nullptr, plate);
    ASSERT_NE(plate.bits, before);  // the slant was measured and taken out
    int dark = 0;
    for (int y = 0; y < plate.height; ++y)
        for (int x = 0; x < plate.width; ++x) dark += plate.Pixel(x, y).g < 128;
    EXPECT_GT(dark, 100);  // the stroke is still there, not washed out white
    // Its top row moved: the bottom row (f = 0 there) stayed in place.
    EXPECT_LT(plate.Pixel(20 + 2, 53).g, 128);
    EXPECT_EQ(plate.ownsBits, 1);
}

class LooseBlobs : public TaughtPatterns {
protected:
    // Four characters 24 x 48 on a plate band at rows 6..53, gaps at
    // x 64..95.
    GroupSorting* Group() {
        return Chain({Member(Rect(10, 6, 24, 48), 'A', 1), Member(Rect(40, 6, 24, 48), 'B', 1),
                      Member(Rect(96, 6, 24, 48), '2', 1), Member(Rect(126, 6, 24, 48), '3', 1)});
    }
    IntRect rect{0, 6, 160, 48};
};

TEST_F(LooseBlobs, SmallBlobOnTheMiddleLineBetweenCharactersIsTheDash) {
    struct Case {
        int x, y;
        const char* chars;
        int dashes;
    } cases[] = {
        {75, 25, "AB-23", 1},  // centre (80, 30): on the middle line, in the gap
        {75, 17, "AB23", 0},   // 8 rows above it
        {0, 25, "AB23", 0},    // left of the first character
    };
    for (const Case& c : cases) {
        LPCandidates cand("t", nullptr, nullptr, Group());
        cand.reading.averageCharWidth = 24;
        const int n = cand.InsertDashToGroups(nullptr, Member(Rect(c.x, c.y, 10, 10)), rect);
        EXPECT_EQ(n, c.dashes) << c.x << "," << c.y;
        EXPECT_EQ(Chars(cand.memberResult), c.chars);
        if (c.dashes == 1) {
            const GLinkInfo* d = Members(cand.memberResult)[2]->catchedInfo;
            EXPECT_FLOAT_EQ(d->ocrScore.value, 1.0f);
            EXPECT_EQ(d->ior1Class, 255);
        }
    }
}

TEST_F(LooseBlobs, CharacterSizedBlobIsMeasuredOnThePlateScale) {
    // catchedHeight holds the level-pixel height of the first glyph (here
    // 20); the blob is 48 tall on the plate and must still count as a
    // character.
    const std::vector<FloatPoint> shape = Shape('7');
    Teach(shape, '7');
    LPCandidates cand("t", nullptr, nullptr, Group());
    cand.catchedHeight = 20;
    cand.reading.averageCharWidth = 24;
    EXPECT_EQ(cand.InsertDashToGroups(nullptr, Member(Moved(shape, 68, 6)), rect), 0);
    EXPECT_EQ(Chars(cand.memberResult), "AB723");
    EXPECT_EQ(Members(cand.memberResult)[2]->catchedInfo->ocrChar, '7');
}

TEST_F(LooseBlobs, ReCaptureGivesMembersTheirPlatePixelsAndReturnsLooseBlobs) {
    MyBitMapClass plate;
    Plate(plate, 160, 60);
    std::vector<unsigned> classes(160 * 60, 0);
    GroupSorting* g = Group();
    int index = 1;
    for (GroupSorting* m : Members(g)) {
        m->oldInfo->groupIndex = index;
        for (int i = 0; i < m->oldInfo->ptCounts; ++i) {
            const FloatPoint p = m->oldInfo->points[i];
            classes[static_cast<size_t>(p.y) * 160 + static_cast<size_t>(p.x)] = index;
            plate.Pixel(static_cast<int>(p.x), static_cast<int>(p.y)) = MyRGB{0, 0, 0, 255};
        }
        m->baseColor = MyRGB{255, 255, 255, 255};
        ++index;
    }
    // A 10 x 10 dark blob of a class no member has, in the gap.
    for (const FloatPoint& p : Rect(75, 25, 10, 10)) {
        classes[static_cast<size_t>(p.y) * 160 + static_cast<size_t>(p.x)] = 99;
        plate.Pixel(static_cast<int>(p.x), static_cast<int>(p.y)) = MyRGB{0, 0, 0, 255};
    }
    LPCandidates cand("t", nullptr, nullptr, g);
    char all = 0;
    MyRGBFloat letter{0, 0, 0, 0, 0}, base{0, 0, 0, 0, 0};
    GroupSorting* blobs =
        cand.GetNewCatchedChars_FindRedundants(plate, rect, classes.data(), 0, &all, &letter, &base);
    EXPECT_EQ(all, 1);
    for (GroupSorting* m : Members(cand.memberResult)) {
        ASSERT_NE(m->catchedInfo, nullptr);
        EXPECT_EQ(m->catchedInfo->ptCounts, 24 * 48);
        EXPECT_EQ(m->catchedInfo->fixedCopy, 1);
    }
    EXPECT_FLOAT_EQ(letter.count, 4 * 24 * 48);
    EXPECT_FLOAT_EQ(base.count, 4);
    // Class 0 (the white background) and class 99 are loose.
    std::vector<GroupSorting*> loose = Members(blobs);
    ASSERT_EQ(loose.size(), 2u);
    EXPECT_EQ(loose[1]->catchedInfo->ptCounts, 100);
    EXPECT_EQ(loose[1]->letterColor.g, 0);
    delete blobs;

    // Through the dash search the gap blob becomes the dash.
    LPCandidates frame("t", nullptr, nullptr, Group());
    int k = 1;
    for (GroupSorting* m : Members(frame.memberResult)) m->oldInfo->groupIndex = k++;
    frame.letterColorMean = MyRGB{0, 0, 0, 255};
    frame.baseColorMean = MyRGB{255, 255, 255, 255};
    frame.FindLeakChars_by_char_frame(nullptr, plate, classes.data(), rect, 0);
    EXPECT_EQ(Chars(frame.memberResult), "AB-23");
}

TEST_F(LooseBlobs, RedundantClassesStopTheReCapture) {
    // 400 classes besides class 0: the reading is marked redundant; 401 give
    // no re-capture at all.
    for (int extra : {400, 401}) {
        MyBitMapClass plate;
        Plate(plate, 1000, 1);
        std::vector<unsigned> classes(1000, 0);
        for (int i = 0; i < extra; ++i) classes[i] = 1000 + i;
        LPCandidates cand("t", nullptr, nullptr, Group());
        char all = 7;
        MyRGBFloat letter{0, 0, 0, 0, 0}, base{0, 0, 0, 0, 0};
        GroupSorting* blobs = cand.GetNewCatchedChars_FindRedundants(
            plate, IntRect{0, 0, 1000, 1}, classes.data(), 0, &all, &letter, &base);
        EXPECT_EQ(blobs, nullptr);
        EXPECT_EQ(cand.reading.giveUp, extra == 400 ? 1 : 0) << extra;
        EXPECT_EQ(all, 7);
    }
}

TEST_F(LooseBlobs, ReCapturedPixelsComeMostRecentFirstForAnyClassValue) {
    // Small class values and large ones are looked up apart; a rect reaching
    // out of the plate is cut to it; capturing for the members alone gives
    // them the same glyphs and makes no loose blob.
    struct Case {
        unsigned first;
        IntRect rect;
    } cases[] = {{1, IntRect{0, 6, 160, 48}}, {1u << 20, IntRect{0, 6, 160, 48}}, {1, IntRect{-8, 10, 60, 90}}};
    for (const Case& c : cases)
        for (bool keepLoose : {true, false}) {
            MyBitMapClass plate;
            Plate(plate, 160, 60);
            std::vector<unsigned> classes(160 * 60, 0);
            GroupSorting* g = Group();
            unsigned value = c.first;
            for (GroupSorting* m : Members(g)) {
                m->oldInfo->groupIndex = static_cast<int32_t>(value);
                for (int i = 0; i < m->oldInfo->ptCounts; ++i) {
                    const FloatPoint p = m->oldInfo->points[i];
                    classes[static_cast<size_t>(p.y) * 160 + static_cast<size_t>(p.x)] = value;
                }
                ++value;
            }
            LPCandidates cand("t", nullptr, nullptr, g);
            char all = 0;
            GroupSorting* blobs =
                ReCapture(cand, plate, c.rect, classes.data(), 0, &all, nullptr, nullptr, keepLoose);
            EXPECT_EQ(blobs != nullptr, keepLoose) << c.first;
            delete blobs;
            EXPECT_EQ(all, 1);
            const int x0 = std::max(0, c.rect.x), x1 = std::min(160, c.rect.x + c.rect.width);
            const int y0 = std::max(0, c.rect.y), y1 = std::min(60, c.rect.y + c.rect.height);
            int captured = 0;
            for (GroupSorting* m : Members(cand.memberResult)) {
                std::vector<std::pair<float, float>> expected;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        if (classes[static_cast<size_t>(y) * 160 + x] == static_cast<unsigned>(m->oldInfo->groupIndex))
                            expected.emplace_back(static_cast<float>(x), static_cast<float>(y));
                if (expected.empty()) continue;  // outside the rect: the old glyph stays
                std::reverse(expected.begin(), expected.end());
                ASSERT_NE(m->catchedInfo, m->oldInfo);
                std::vector<std::pair<float, float>> got;
                for (int i = 0; i < m->catchedInfo->ptCounts; ++i)
                    got.emplace_back(m->catchedInfo->points[i].x, m->catchedInfo->points[i].y);
                EXPECT_EQ(got, expected) << c.first << " " << c.rect.x;
                ++captured;
            }
            EXPECT_EQ(captured, c.rect.x < 0 ? 2 : 4);
        }
}

TEST(ColorFitter, AgreesWithColorFits) {
    const MyRGB references[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {30, 140, 220, 255}};
    // Tolerances that accept all, none, and some land exactly on a term.
    const double tolerances[] = {-1, 0, 0.5, 0.299 * 100, 30, 45, 57.3125, 300};
    std::mt19937 rng(7);
    for (const MyRGB& ref : references)
        for (double t : tolerances) {
            const ColorFitter fitter(ref, t);
            for (int v = 0; v < 256; ++v) {
                const uint8_t c = static_cast<uint8_t>(v);
                for (const MyRGB p : {MyRGB{c, c, c, 255}, MyRGB{ref.b, ref.g, c, 255},
                                      MyRGB{ref.b, c, ref.r, 255}, MyRGB{c, ref.g, ref.r, 255}})
                    ASSERT_EQ(fitter.Fits(p), ColorFits(p, ref, t)) << t << " " << v;
            }
            for (int k = 0; k < 5000; ++k) {
                const MyRGB p{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                              static_cast<uint8_t>(rng()), 255};
                ASSERT_EQ(fitter.Fits(p), ColorFits(p, ref, t)) << t;
            }
        }
}
