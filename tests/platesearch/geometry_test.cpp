// Plate geometry of a captured candidate: glyph spans and the typical width,
// the perspective factor, the split of wide glyphs, the cut record and the
// per-glyph aspect values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/bitmap.h"
#include "group_fixture.h"

using namespace groupfix;

namespace {

// --- Spans and the typical width ---------------------------------------------------

struct SpanCase {
    const char* name;
    std::vector<int> widths;
    std::vector<int> heights;
    std::vector<int> ones;  // members that read as "1"
    // Returned value and stored averageWHRatio are kept apart because they can differ: with only
    // "1" glyphs the call returns 0.5 while the members hold 0, and with two 60-wide glyphs it
    // returns 2.5 while they hold 3.0.
    float returned;
    float ratio;  // averageWHRatio of every member
    std::vector<int> spans;
};

// The ratio is a unit width over a mean height, both per character. Widths 10, 10, 20, 30 make 70
// over 7 spans, so 10 over height 20 gives 0.5. With seven glyphs and 9 spans the divisor is 7: 90
// / 7 / 20. In the weighted case the height is (20 + 2 * 32) / 3 = 28.
TEST(AverageWidth, SpansAndRatio) {
    const std::vector<SpanCase> cases = {
        {"one, two and three wide", {10, 10, 20, 30}, {20, 20, 20, 20}, {}, 0.5f, 0.5f,
         {1, 1, 2, 3}},
        {"at a span's lower bound", {20, 35, 20}, {20, 20, 20}, {}, 1.0f, 1.0f, {1, 1, 1}},
        {"more spans than characters", {10, 10, 10, 10, 10, 20, 20}, {20, 20, 20, 20, 20, 20, 20},
         {}, 0.5f * 9 / 7, 0.5f * 9 / 7, {1, 1, 1, 1, 1, 2, 2}},
        {"a narrow one sets no unit", {4, 10, 10, 21}, {20, 20, 20, 20}, {0}, 0.5f, 0.5f,
         {1, 1, 1, 2}},
        {"mean height weighted by span", {10, 20}, {20, 32}, {}, 10.0f / 28, 10.0f / 28, {1, 2}},
        {"every glyph a one", {4, 4, 4}, {20, 20, 20}, {0, 1, 2}, 0.5f, 0.0f, {1, 1, 1}},
        {"clamped above", {60, 60}, {20, 20}, {}, 2.5f, 3.0f, {1, 1}},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = MakeGroup(Row(c.widths, c.heights));
        const std::vector<GroupSorting*> m = Members(g.get());
        // Classified on demand from the character already read.
        for (int i : c.ones) {
            m[i]->newInfo->ior1Class = 0;
            // Odd members get '1' and even ones 'I', so the case where every glyph is a one covers
            // both characters that must count as a "1".
            m[i]->newInfo->ocrChar = i % 2 ? '1' : 'I';
        }
        MyRect span{0, 0, 0, 0};
        int count = 0;
        GroupSorting* last = nullptr;
        float meanHeight = 0;
        // The call also writes charSpan and averageWHRatio into the members, which the loop below
        // checks. The outputs start at zero and null, so the checks on them can pass only if the
        // call filled them in.
        EXPECT_NEAR(GetAverageWH(nullptr, g.get(), 0, &span, &count, &last, 0, 7, &meanHeight),
                    c.returned, 1e-5);
        EXPECT_EQ(count, static_cast<int>(m.size()));
        EXPECT_EQ(last, m.back());
        const MyRect& a = m.front()->newInfo->rect;
        const MyRect& b = m.back()->newInfo->rect;
        EXPECT_FLOAT_EQ(span.x, a.x);
        // The span runs from the left edge of the first glyph to the right edge of the last, so
        // the gaps between glyphs are part of it.
        EXPECT_FLOAT_EQ(span.width, b.x + b.width - a.x);
        for (size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(m[i]->charSpan, c.spans[i]) << "member " << i;
            EXPECT_NEAR(m[i]->averageWHRatio, c.ratio, 1e-5);
        }
    }
}

// --- Perspective factor ---------------------------------------------------------------

struct ArcCase {
    // Slants are in degrees, listed from left to right. Members named in the suspicious list still
    // stand in the row but do not count as trusted.
    const char* name;
    std::vector<float> slants;
    std::vector<int> suspicious;
    float expected;
};

// The factor stays at 1 unless there are enough trusted members and their slants differ enough.
// Four members are too few, and a spread of 4 degrees (8 to 12) is too small. Five members from 0
// to 20 degrees give 1 / 1.1, and the mirrored order gives 1.1.
TEST(ArcSector, FromTheMeetingOfUprightAxes) {
    const float below = static_cast<float>(1 / 1.1);
    const std::vector<ArcCase> cases = {
        {"four members", {0, 5, 10, 15}, {}, 1.0f},
        {"one slant", {10, 10, 10, 10, 10}, {}, 1.0f},
        {"within six degrees", {8, 10, 12, 10, 10}, {}, 1.0f},
        {"lean grows to the right", {0, 5, 10, 15, 20}, {}, below},
        {"lean shrinks to the right", {20, 15, 10, 5, 0}, {}, 1.1f},
        {"three trusted", {0, 5, 10, 15, 20}, {1, 3}, 1.0f},
    };
    Level level;
    for (const ArcCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.slants.size());
        Group g = MakeGroup(Row(std::vector<int>(n, 10), std::vector<int>(n, 20)));
        const std::vector<GroupSorting*> m = Members(g.get());
        // The glyphs are equal upright boxes in every case, so a factor other than 1 can come only
        // from the slants written here.
        for (int i = 0; i < n; ++i) m[i]->slantAngle = c.slants[i];
        // A shapeRatio of 3 is enough to take a member out of the trusted ones. Dropping members 1
        // and 3 leaves slants 0, 10 and 20, whose lean still grows, yet the result is 1 because
        // only three remain.
        for (int i : c.suspicious) m[i]->newInfo->shapeRatio = 3;
        EXPECT_NEAR(g->FindArcSectorDegree(nullptr, level.cluster, 0, n), c.expected, 1e-6);
    }
}

// --- Wide-glyph split -------------------------------------------------------------------

struct Piece {
    float x;
    float width;
    // For a filled glyph this is columns times height, so a 9-wide piece of a 20-high glyph has
    // 180 points.
    int points;
};

// Walks the chain from the given member, one link per expected piece, and does not look at what
// follows the last one. A failed ASSERT leaves only this helper, so the calling test carries on
// with its next statement.
void ExpectPieces(GroupSorting* member, GLinkInfo* wide, const std::vector<Piece>& pieces) {
    GroupSorting* m = member;
    for (const Piece& p : pieces) {
        ASSERT_NE(m, nullptr);
        const GLinkInfo* g = m->newInfo;
        EXPECT_NE(g, wide);
        EXPECT_EQ(m->oldInfo, wide) << "every piece keeps the segmented glyph";
        EXPECT_FLOAT_EQ(g->rect.x, p.x);
        EXPECT_FLOAT_EQ(g->rect.width, p.width);
        EXPECT_FLOAT_EQ(g->rect.y, wide->rect.y);
        EXPECT_FLOAT_EQ(g->rect.height, wide->rect.height);
        EXPECT_EQ(g->ptCounts, p.points);
        EXPECT_FLOAT_EQ(g->center.x, p.x + p.width / 2);
        // The radius is half the diagonal of the piece's own box, so it has to be worked out again
        // after the split rather than taken over from the wide glyph.
        EXPECT_NEAR(g->radius, std::hypot(p.width, g->rect.height) / 2, 1e-4);
        // Each piece is a new glyph held by its member alone, while the wide glyph is shared by
        // all its pieces through oldInfo.
        EXPECT_EQ(g->retainCount.load(), 1);
        EXPECT_EQ(g->ocrChar, 0);
        EXPECT_EQ(m->charSpan, 1);
        m = m->next;
    }
}

TEST(WideSplit, TwoAndThreeCharacters) {
    // A 20-wide glyph in the middle and a 30-wide one at the end; the gap is
    // a ninth of the width: 2.2 and 3.3 pixels.
    Group g = MakeGroup(Row({10, 20, 10, 30}, {20, 20, 20, 20}));
    std::vector<GroupSorting*> m = Members(g.get());
    const std::vector<int> spans = {1, 2, 1, 3};
    // The split goes by charSpan, which GetAverageWH normally sets. It is not run here, so the
    // spans are written by hand.
    for (size_t i = 0; i < m.size(); ++i) m[i]->charSpan = static_cast<uint8_t>(spans[i]);
    // The wide glyphs are picked up before the split because it replaces newInfo in their members;
    // oldInfo goes on pointing at them.
    GLinkInfo* two = m[1]->oldInfo;
    GLinkInfo* three = m[3]->oldInfo;
    // Gives the wide glyphs a character so that the check for ocrChar 0 in ExpectPieces shows that
    // pieces do not inherit it.
    two->ocrChar = three->ocrChar = 'W';
    int bad = 0;
    GroupSorting* last = g->GSSplitFatChars(nullptr, 0, &bad, 0);
    const std::vector<GroupSorting*> after = Members(g.get());
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(last, after.back());
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(after[0], m[0]);
    EXPECT_EQ(after[1], m[1]) << "the first piece stays in the wide glyph's member";
    EXPECT_EQ(after[3], m[2]);
    // From x = 15 columns 0-8 and 12-19; from x = 55 columns 0-7, 12-18 and 23-29.
    ExpectPieces(after[1], two, {{15, 9, 180}, {27, 8, 160}});
    ExpectPieces(after[4], three, {{55, 8, 160}, {67, 7, 140}, {78, 7, 140}});
    EXPECT_EQ(after[1]->splitCount, 2);
    EXPECT_EQ(after[4]->splitCount, 3);
    EXPECT_EQ(after[0]->newInfo, m[0]->oldInfo) << "narrow glyphs are not split";
}

// Columns 0-8 full height, columns 9-19 in the lower half only.
GLinkInfo* UnevenWide(float x, float y) {
    std::vector<FloatPoint> pts;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
            if (c < 9 || r >= 10) pts.push_back(FloatPoint{x + c, y + r});
    return GlyphOf(pts);
}

TEST(WideSplit, PiecesOfUnevenHeightAreCounted) {
    std::vector<GLinkInfo*> glyphs = {FilledGlyph({0, 10, 10, 20}), UnevenWide(15, 10),
                                      FilledGlyph({40, 10, 10, 20})};
    Group g = GroupOf(glyphs);
    g->next->charSpan = 2;
    int bad = 0;
    g->GSSplitFatChars(nullptr, 0, &bad, 0);
    // The count goes up by one for the wide glyph, whose pieces are 20 and 10 high. The second
    // piece holds columns 12-19, which have points in rows 10-19 only, so its box starts at y = 10
    // + 10 = 20.
    EXPECT_EQ(bad, 1);
    ASSERT_EQ(g->CountSorting(), 4);
    EXPECT_FLOAT_EQ(g->next->next->newInfo->rect.height, 10);
    EXPECT_FLOAT_EQ(g->next->next->newInfo->rect.y, 20);
}

// --- Capture of the plate geometry ----------------------------------------------------------

class PlateGeometry : public ::testing::Test {
protected:
    // Declared before the candidate, which is given a pointer to its cluster. Members are
    // destroyed in reverse order, so the cluster outlives the candidate.
    Level level;
    std::unique_ptr<LPCandidates> candidate;
    MyBitMapClass plate;
    // Starts at -1 so that a test expecting 0 also proves that the capture wrote the count.
    int bad = -1;

    // Tags every glyph as one accepted group of `count` members.
    static void Tag(GroupSorting* g, int setID, int count) {
        for (GroupSorting* m : Members(g)) {
            m->newInfo->memberSetID = m->oldInfo->memberSetID = setID;
            m->newInfo->memberCount = m->oldInfo->memberCount = static_cast<uint16_t>(count);
        }
    }

    // Takes the group by value and hands it to the candidate through release(), so callers must
    // reach it through group() afterwards. Each call replaces the previous candidate; do not keep
    // member pointers from an earlier run.
    int Run(Group g) {
        candidate = std::make_unique<LPCandidates>("test", &level.cluster, nullptr, g.release());
        // The bitmap is given real storage first, otherwise the check that the capture clears it
        // would hold without any work being done.
        plate.AllocateOwned(4, 4);
        return level.finder.Capture1CandidateLP(nullptr, candidate.get(), &plate, 0, 0, nullptr, 60,
                                                1.25f, &bad);
    }
    GroupSorting* group() const { return candidate->memberResult; }
    // Dereferences cutInfo without a check, so it may be used only after a capture has created the
    // record.
    const QueueParam& cut() const { return *candidate->cutInfo; }
};

TEST_F(PlateGeometry, MeasuresThePlate) {
    Group g = MakeGroup(Row({10, 10, 10, 10, 12}, {20, 20, 20, 20, 20}), true);
    Tag(g.get(), 42, 5);
    g->angle = 2.5f;
    EXPECT_EQ(Run(std::move(g)), 20);
    ASSERT_NE(candidate->cutInfo, nullptr);
    EXPECT_EQ(candidate->ownsCutInfo, 1);
    const QueueParam& q = cut();
    EXPECT_FLOAT_EQ(q.plateX, 0);
    EXPECT_FLOAT_EQ(q.plateY, 10);
    // Four widths of 10, one of 12 and four gaps of 5 make 72.
    EXPECT_FLOAT_EQ(q.plateWidth, 72);
    EXPECT_FLOAT_EQ(q.plateHeight, 20);
    EXPECT_FLOAT_EQ(q.spanX, 0);
    EXPECT_FLOAT_EQ(q.spanWidth, 72);
    EXPECT_FLOAT_EQ(q.spanWidth2, 72);
    EXPECT_FLOAT_EQ(q.angle, 2.5f);
    EXPECT_FLOAT_EQ(q.slantRatio, 1) << "no push at either end";
    EXPECT_FLOAT_EQ(q.scale, 1.0f) << "twice the typical ratio 10 / 20";
    // The centre is midway between the centres of the first and last glyphs, not the middle of the
    // span: 35.5 here, against 36.
    EXPECT_FLOAT_EQ(q.centerX, (5 + 66) / 2.0f);
    EXPECT_FLOAT_EQ(q.centerY, 20);
    EXPECT_FLOAT_EQ(q.arcFactor, 1.0f);
    EXPECT_FLOAT_EQ(q.firstHeight, 20);
    EXPECT_FLOAT_EQ(q.lastHeight, 20);
    EXPECT_FLOAT_EQ(q.firstTop, 10);
    EXPECT_FLOAT_EQ(q.targetHeight, 60);
    EXPECT_FLOAT_EQ(q.sizeScale, 1.25f);
    EXPECT_EQ(q.longPlate, 0);
    EXPECT_EQ(q.interpolate, 0);
    EXPECT_EQ(plate.bits, nullptr) << "the plate bitmap is cleared";
    EXPECT_EQ(plate.width, 0);
    EXPECT_EQ(bad, 0);
    // The first glyph is 0.5 wide per height, the last 0.6: the expected
    // aspect shrinks linearly from 1 to 0.5 / 0.6 along the plate.
    const std::vector<GroupSorting*> m = Members(group());
    for (int k = 0; k < 5; ++k) {
        // The whole drop is 1 - 0.5 / 0.6 = 1/6, spread over the four steps between five glyphs,
        // which is 1/24 a step.
        EXPECT_NEAR(m[k]->newInfo->positionFactor, 1 - k / 24.0, 1e-5);
        EXPECT_FLOAT_EQ(m[k]->newInfo->plateAspect, 0.5f);
        EXPECT_FLOAT_EQ(m[k]->newInfo->expectedAspect, 0.5f);
    }
}

// The member tag may be stale (or 0); the positions run over the real group.
TEST_F(PlateGeometry, PositionFactorUsesTheGroupLength) {
    for (int tag : {0, 1, 4, 9}) {
        for (bool widerLast : {true, false}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << (widerLast ? ", wider last" : ""));
            Group g = MakeGroup(Row({10, 10, 10, widerLast ? 12 : 10}, {20, 20, 20, 20}), true);
            Tag(g.get(), 7, tag);
            Run(std::move(g));
            const std::vector<GroupSorting*> m = Members(group());
            ASSERT_EQ(m.size(), 4u);
            for (int k = 0; k < 4; ++k) {
                // Wider last: the step of the aspects; otherwise the height
                // trend (ratio 1.15, no slant) spread over four members.
                const double expected = widerLast ? 1 - k / 18.0 : 1 - k * 0.15 / 4;
                // With a wider last glyph the drop of 1/6 is divided by the three steps, so member
                // 3 gets 0.8333. The height trend is divided by the four members instead, so
                // member 3 gets 1 - 0.1125 = 0.8875 and not 0.85.
                EXPECT_NEAR(m[k]->newInfo->positionFactor, expected, 1e-5) << "member " << k;
                EXPECT_EQ(m[k]->newInfo->memberCount, 4) << "re-tagged with the real count";
            }
        }
    }
}

TEST_F(PlateGeometry, RowWithoutWidthHasFiniteSlant) {
    // Reading glyphs of no width, all at one x: the span is 0 wide.
    std::vector<GroupSorting*> members;
    for (int i = 0; i < 4; ++i) {
        GLinkInfo* reading = new GLinkInfo();
        reading->rect = MyRect{20, 10, 0, 20};
        reading->center = FloatPoint{20, 20};
        reading->ior1Class = 255;
        // Only the readings share one x; the segmented glyphs stand 15 apart as in a normal row.
        members.push_back(MemberOf(reading, FilledGlyph({static_cast<float>(i * 15), 10, 10, 20})));
    }
    Group g = Chain(members);
    Tag(g.get(), 3, 4);
    // A push other than zero makes the slant matter. Divided by a span of width 0 it would give
    // infinity, which would then spread into the position factors.
    g->slantPush = 2;
    g->pushPerHeight = 0.1f;
    Run(std::move(g));
    ASSERT_FLOAT_EQ(cut().spanWidth, 0);
    EXPECT_TRUE(std::isfinite(cut().slantRatio));
    for (GroupSorting* m : Members(group())) EXPECT_TRUE(std::isfinite(m->newInfo->positionFactor));
}

struct OneCase {
    const char* name;
    std::vector<int> widths;
    std::vector<int> heights;
    int one;               // the member that reads as "1"
    float expectedAspect;  // of the first glyph
    float lastFactor;      // positionFactor of the last member
};

// A "1" is much narrower than other characters, so its own aspect would distort the trend along
// the plate. Taken as it is, the last "1" would give a factor of 0.5 / (4 / 24) = 3, while the
// substitute gives about 0.919.
TEST_F(PlateGeometry, EndGlyphsThatReadAsOne) {
    const std::vector<OneCase> cases = {
        // A "1" first: the first aspect is the default 0.5, not its own 0.2.
        {"first", {4, 10, 10, 12}, {20, 20, 20, 20}, 0, 0.5f, 0.5f / 0.6f},
        // A "1" last: its aspect is the typical ratio 10 / 21 scaled by its
        // height 24 over the mean 21, not its own 4 / 24.
        {"last", {10, 10, 10, 4}, {20, 20, 20, 24}, 3, 0.5f, 0.5f / (10.0f / 21 * 24 / 21)},
    };
    for (const OneCase& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = MakeGroup(Row(c.widths, c.heights), true);
        Tag(g.get(), 2, 4);
        GLinkInfo* one = Members(g.get())[c.one]->newInfo;
        // Class 0 leaves the glyph to be classified from ocrChar during the capture, so both must
        // be set before Run.
        one->ior1Class = 0;
        one->ocrChar = '1';
        Run(std::move(g));
        const std::vector<GroupSorting*> m = Members(group());
        EXPECT_NEAR(m[0]->newInfo->expectedAspect, c.expectedAspect, 1e-6);
        EXPECT_NEAR(m[3]->newInfo->positionFactor, c.lastFactor, 1e-5);
    }
}

struct TrendCase {
    const char* name;
    std::vector<int> widths;
    std::vector<int> heights;
    float heightRatio;
};

// The ratio is last height over first when that agrees with the trend of the row, as in 26 / 20 =
// 1.3. When the last glyph contradicts the trend, a fixed 1.15 is used for growing rows and 1 /
// 1.15 for shrinking ones. Two members show no trend and also give 1.15, even with heights 20 and
// 18.
TEST_F(PlateGeometry, HeightRatioFollowsTheSizeTrend) {
    const std::vector<TrendCase> cases = {
        {"growing, last lower than the first", {10, 11, 12, 13, 10}, {20, 21, 22, 23, 18}, 1.15f},
        {"shrinking, last taller than the first", {13, 12, 11, 10, 13}, {23, 22, 21, 20, 24},
         0.8695652f},
        {"growing, last taller", {10, 11, 12, 13, 14}, {20, 21, 22, 23, 26}, 26.0f / 20},
        {"shrinking, last lower", {13, 12, 11, 10, 9}, {23, 22, 21, 20, 18}, 18.0f / 23},
        {"two members", {10, 10}, {20, 18}, 1.15f},
    };
    for (const TrendCase& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = MakeGroup(Row(c.widths, c.heights), true);
        Tag(g.get(), 1, static_cast<int>(c.widths.size()));
        Run(std::move(g));
        EXPECT_NEAR(cut().heightRatio, c.heightRatio, 1e-6);
    }
}

// No charSpan is set here: the capture measures the spans itself and then splits. The 20-wide
// glyph becomes two members, so the group grows from four to five and its tags and lastGroup must
// follow.
TEST_F(PlateGeometry, SplitsWideGlyphsAndRetags) {
    Group g = MakeGroup(Row({10, 10, 20, 10}, {20, 20, 20, 20}), true);
    Tag(g.get(), 42, 4);
    GLinkInfo* larger = g->oldInfo;  // also in an accepted group of seven
    larger->memberSetID = 99;
    larger->memberCount = 7;
    // Raw pointers are taken before Run because g is moved from there.
    GLinkInfo* wide = g->next->next->oldInfo;
    EXPECT_EQ(Run(std::move(g)), 20);
    const std::vector<GroupSorting*> m = Members(group());
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(group()->lastGroup, m.back());
    EXPECT_EQ(m[2]->oldInfo, wide);
    EXPECT_EQ(m[3]->oldInfo, wide);
    EXPECT_FLOAT_EQ(m[3]->newInfo->rect.width, 8);
    EXPECT_EQ(m[2]->splitCount, 2);
    for (GroupSorting* member : m) EXPECT_EQ(member->newInfo->memberCount, 5);
    // Starts at 1 because the segmented glyph of member 0 belongs to the larger group and is
    // checked separately below.
    for (int k = 1; k < 5; ++k) {
        EXPECT_EQ(m[k]->oldInfo->memberCount, 5);
        EXPECT_EQ(m[k]->oldInfo->memberSetID, 42);
    }
    // Seven is more than five, so the smaller group must not overwrite the tag. The newInfo of the
    // same member does carry 5, so its reading and its segmented glyph are separate objects here.
    EXPECT_EQ(larger->memberCount, 7) << "a glyph of a larger group keeps its tag";
    EXPECT_EQ(larger->memberSetID, 99);
}

struct CutCase {
    const char* name;
    std::vector<int> widths;  // 0: an uneven 20-wide glyph
    bool readable;
};

// A wide glyph counts as two characters, so five members give six and seven give eight, which is
// too many. One wide glyph with uneven pieces is tolerated, two are not.
TEST_F(PlateGeometry, CutNeedsFewBadPiecesAndFewCharacters) {
    const std::vector<CutCase> cases = {
        {"one wide glyph, six characters", {10, 10, 20, 10, 10}, true},
        {"one wide glyph, eight characters", {10, 10, 10, 20, 10, 10, 10}, false},
        {"one uneven wide glyph", {10, 0, 10, 10}, true},
        {"two uneven wide glyphs", {10, 0, 10, 0, 10}, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GLinkInfo*> glyphs;
        float x = 0;
        for (int w : c.widths) {
            glyphs.push_back(w == 0 ? UnevenWide(x, 10) : FilledGlyph({x, 10, w, 20}));
            // The step matches the glyph's real width, 20 for the uneven one, plus the gap of 5.
            x += (w == 0 ? 20 : w) + 5;
        }
        Group g = GroupOf(glyphs, true);
        const int n = static_cast<int>(c.widths.size());
        Tag(g.get(), 1, n);
        // Built by hand instead of through Run, because DoCutLP starts the capture itself and
        // chooses the target height and scale.
        candidate = std::make_unique<LPCandidates>("test", &level.cluster, nullptr, g.release());
        char result = 1;
        IntRect rect{0, 0, 0, 0};
        EXPECT_EQ(level.finder.DoCutLP(nullptr, &result, n, candidate.get(), 0, &plate, rect),
                  c.readable);
        EXPECT_EQ(candidate->catchedHeight, 20);
        // The long-plate settings depend on the member count before the split: five members that
        // become six characters still get 60 and 1.25. These values and the height are recorded
        // even when the cut is refused.
        EXPECT_EQ(cut().longPlate, n > 6 ? 1 : 0);
        EXPECT_FLOAT_EQ(cut().targetHeight, n > 6 ? 48 : 60);
        EXPECT_FLOAT_EQ(cut().sizeScale, n > 6 ? 1.0f : 1.25f);
    }
}

}  // namespace
