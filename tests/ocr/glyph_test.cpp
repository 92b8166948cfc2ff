// Painting a glyph, reading it, and the shape tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ocr/ocr_match_pattern.h"
#include "ocr_fixtures.h"
#include "qorim/qorim.h"
#include "segmentation/glink_info.h"

using namespace ocrtest;

namespace {

// Checks how a GLinkInfo turns its points and box into a bitmap, and how that bitmap is then read
// as a character or judged by shape. SetPoints replaces the point list and box, so one glyph can
// be reused for several paintings. The fixture tests teach a package the painted glyph and compare
// results before and after.
void SetPoints(GLinkInfo& g, const std::vector<FloatPoint>& pts, MyRect rect) {
    g.FreePoints();
    g.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * std::max<size_t>(1, pts.size())));
    for (size_t i = 0; i < pts.size(); i++) g.points[i] = pts[i];
    g.ptCounts = static_cast<int32_t>(pts.size());
    g.pointsCapacity = g.ptCounts;
    g.rect = rect;
}

// Tests green alone, so red ink would count as well as black.
int BlackCount(const MyBitMapClass& b) {
    int n = 0;
    for (int y = 0; y < b.height; y++)
        for (int x = 0; x < b.width; x++) n += b.Pixel(x, y).g == 0;
    return n;
}

// The 30 x 12 box exceeds the limit of 24 only in width, so width shrinks by 24 / 30 = 0.8 and
// height stays 12.
TEST(Painting, LimitsEachSideOnItsOwnAndNormalisesTo24) {
    GLinkInfo g;
    std::vector<FloatPoint> pts;
    for (int x = 0; x < 30; x++) pts.push_back(FloatPoint{100.0f + x, 50.0f});
    pts.push_back(FloatPoint{110, 61});
    SetPoints(g, pts, MyRect{100, 50, 30, 12});
    MyBitMapClass b;
    float aspect = 0;
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 24, &aspect, 0));
    EXPECT_EQ(b.width, 24);
    EXPECT_EQ(b.height, 12);
    // The aspect comes from the box, 30 / 12, not from the painted 24 / 12.
    EXPECT_FLOAT_EQ(aspect, 2.5f);
    // x scaled by 0.8, y unscaled: (110, 61) lands on column 8, row 11.
    EXPECT_EQ(b.Pixel(8, 11).g, 0);
    EXPECT_EQ(b.Pixel(8, 10).g, 255);
    FloatRect area{0, 0, 24, 12};
    MyBitMapClass n;
    Fix64WithPushSlope(b, area, 1, 24, 24, n);
    EXPECT_EQ(n.width, 24);
    EXPECT_EQ(n.height, 24);
    // Only the height was stretched: row 11 of the painting is rows 22, 23.
    EXPECT_EQ(n.Pixel(8, 22).g, 0);
    EXPECT_EQ(n.Pixel(8, 23).g, 0);
}

// Where a scaled coordinate has a fraction of 0.6, the point spills into the next pixel; the three
// cases cover x alone, y alone and both.
TEST(Painting, HalfPixelsPaintAColumnOrAnL) {
    // A 40 x 40 box scaled to 24: factor 0.6.
    GLinkInfo g;
    SetPoints(g, {{1, 0}}, MyRect{0, 0, 40, 40});  // px 0.6, py 0: one then right
    MyBitMapClass b;
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 24, nullptr, 0));
    EXPECT_EQ(BlackCount(b), 2);
    EXPECT_EQ(b.Pixel(0, 0).g, 0);
    EXPECT_EQ(b.Pixel(1, 0).g, 0);

    SetPoints(g, {{0, 1}}, MyRect{0, 0, 40, 40});  // py 0.6: two in one column
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 24, nullptr, 0));
    EXPECT_EQ(BlackCount(b), 2);
    EXPECT_EQ(b.Pixel(0, 0).g, 0);
    EXPECT_EQ(b.Pixel(0, 1).g, 0);

    SetPoints(g, {{6, 6}}, MyRect{0, 0, 40, 40});  // 3.6, 3.6: the L
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 24, nullptr, 0));
    // A count of three also proves that the fourth pixel of the square, (4, 3), stays white.
    EXPECT_EQ(BlackCount(b), 3);
    EXPECT_EQ(b.Pixel(3, 3).g, 0);
    EXPECT_EQ(b.Pixel(3, 4).g, 0);
    EXPECT_EQ(b.Pixel(4, 4).g, 0);
}

TEST(Painting, PointsOutsideAreDroppedAndEmptyBoxesRefused) {
    GLinkInfo g;
    // The box covers 5 to 9 on both axes, so x = 10 is already outside, and (7, 6) lands at (2,
    // 1).
    SetPoints(g, {{10, 5}, {4, 5}, {5, 3}, {7, 6}}, MyRect{5, 5, 5, 5});
    MyBitMapClass b;
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 0, nullptr, 0));
    EXPECT_EQ(b.width, 5);
    EXPECT_EQ(BlackCount(b), 1);  // the right edge, left and above: dropped
    EXPECT_EQ(b.Pixel(2, 1).g, 0);
    // Red ink in colour mode -2.
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, -2, 0, nullptr, 0));
    EXPECT_EQ(b.Pixel(2, 1).r, 255);
    EXPECT_EQ(b.Pixel(2, 1).g, 0);

    // A refused call must leave the earlier bitmap in place, so the pointer is compared.
    uint8_t* before = b.bits;
    g.rect.width = 0;
    EXPECT_FALSE(g.GetBits1Buff(nullptr, &b, 0, 24, nullptr, 0));
    EXPECT_EQ(b.bits, before);
}

TEST(Painting, AspectAgainstThePlate) {
    GLinkInfo g;
    SetPoints(g, {{0, 0}}, MyRect{0, 0, 10, 20});
    g.fixedCopy = 1;
    g.plateAspect = 0.5f;
    MyBitMapClass b;
    float aspect = 0;
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 24, &aspect, 0));
    // Until expectedAspect and positionFactor are set, the result is the box's own 10 / 20.
    EXPECT_FLOAT_EQ(aspect, 0.5f);
    g.expectedAspect = 0.25f;
    g.positionFactor = 0.8f;
    ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 24, &aspect, 0));
    // Box aspect over expected aspect, times plateAspect and positionFactor: 0.5 / 0.25 * 0.5 *
    // 0.8 = 0.8.
    EXPECT_FLOAT_EQ(aspect, 0.5f / 0.25f * 0.5f * 0.8f);
}

// A glyph shaped like a one with a wide flag: its top band is wider than
// its bottom band.
std::vector<FloatPoint> FlaggedStem(float topWidth) {
    std::vector<FloatPoint> pts;
    for (int y = 0; y < 30; y++) pts.push_back(FloatPoint{10, static_cast<float>(y)});
    for (int y = 0; y < 30; y++) pts.push_back(FloatPoint{11, static_cast<float>(y)});
    // With topWidth 8 the flag runs from x = 10 left to 2, and the stem's second column extends
    // the top to 11. Points where flag or foot cross the stem occur twice in the list.
    for (int x = 0; x <= static_cast<int>(topWidth); x++) pts.push_back(FloatPoint{10.0f - x, 1});
    for (int x = 0; x <= 5; x++) pts.push_back(FloatPoint{8.0f + x, 29});
    return pts;
}

class GlyphReading : public ::testing::Test {
protected:
    OCRMatchPattern* pattern = nullptr;
    void SetUp() override {
        // Points at a file that should not exist, so the package starts with nothing learned and
        // each test teaches its own glyph.
        SetPatternPath(TempDir() + "/absent.bin");
        char status = 0;
        pattern = NewFontPatternPackage(&status, nullptr);
    }
    void TearDown() override { DeleteFontPatternPackage(pattern); }

    // Teaches the glyph exactly as reading paints it.
    void TeachGlyph(GLinkInfo& g, char code) {
        MyBitMapClass b;
        ASSERT_TRUE(g.GetBits1Buff(nullptr, &b, 0, 24, nullptr, 0));
        // The host bitmap only borrows b's pixels, so b has to outlive the insert call below.
        QorimBitmap host{b.bits, b.rowBytes, b.width, b.height, 0};
        char out = 0;
        ASSERT_TRUE(MyInsert1Char_Learn1Char(
            nullptr, pattern, code, &host, 1,
            QorimFloatRect{0, 0, static_cast<float>(b.width), static_cast<float>(b.height)}, 0,
            nullptr, 0, &out));
    }
};

// The same glyph gives 0 before teaching and '1' with a full score after it; reading twice shows
// that a read does not change the next one. A glyph without points stays at 0, even with a null
// package.
TEST_F(GlyphReading, ReadsTheCharacterItWasTaught) {
    GLinkInfo g;
    SetPoints(g, FlaggedStem(8), MyRect{0, 0, 14, 30});
    g.DoOCRSingleChar(nullptr, pattern, 1, 0);
    EXPECT_EQ(g.ocrChar, 0);
    EXPECT_EQ(g.ocrScore.value, 0);
    TeachGlyph(g, '1');
    for (int i = 0; i < 2; i++) {
        g.DoOCRSingleChar(nullptr, pattern, 1, 0);
        EXPECT_EQ(g.ocrChar, '1');
        EXPECT_EQ(g.ocrScore.value, 1.0f);
        EXPECT_EQ(g.ocrScore.valid, 1);
    }
    GLinkInfo empty;
    empty.DoOCRSingleChar(nullptr, pattern, 1, 0);
    EXPECT_EQ(empty.ocrChar, 0);
    empty.DoOCRSingleChar(nullptr, nullptr, 1, 0);
    EXPECT_EQ(empty.ocrChar, 0);
}

TEST_F(GlyphReading, WideTopIsSuspiciousUnlessItReadsAsOne) {
    // Suspicious1 takes no package argument, so the test swaps the global one. It must be put back
    // before TearDown deletes the package, or the global would dangle.
    OCRMatchPattern* saved = font_learnedPattern;
    font_learnedPattern = pattern;
    // Top band 9 wide (x 2 to 11), bottom band 5: ratio 1.8.
    GLinkInfo g;
    SetPoints(g, FlaggedStem(8), MyRect{0, 0, 14, 30});
    // Nothing is taught yet, so the glyph cannot be read as '1' and the wide top stays suspicious.
    g.ocrChar = 'A';
    EXPECT_TRUE(g.Suspicious1());
    EXPECT_FLOAT_EQ(g.shapeRatio, 1.8f);
    EXPECT_EQ(g.ior1Class, 255);

    GLinkInfo one;
    SetPoints(one, FlaggedStem(8), MyRect{0, 0, 14, 30});
    // Same points as before, but now readable as '1': the ratio is set to 1 and the suspicion is
    // dropped.
    TeachGlyph(one, '1');
    EXPECT_FALSE(one.Suspicious1());
    EXPECT_EQ(one.shapeRatio, 1.0f);
    EXPECT_EQ(one.ior1Class, 1);
    EXPECT_EQ(one.ocrChar, '1');
    // Known once: no second reading.
    one.ocrChar = 'Q';
    // The planted 'Q' and the null package do not matter, because the answer 1 was already stored
    // in ior1Class.
    EXPECT_EQ(one.Do_Ior1_Verification(nullptr, 0), 1);

    GLinkInfo none;
    EXPECT_FALSE(none.Suspicious1());  // no points: ratio 1
    font_learnedPattern = saved;
}

}  // namespace
