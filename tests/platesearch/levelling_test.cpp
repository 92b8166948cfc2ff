// Levelling a candidate group: rotation about the row's midpoint, slant
// correction, filtering, tagging and the second levelling after removals;
// and the turn by 180 degrees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "group_fixture.h"

using namespace groupfix;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A filled box turned by `degrees` about `pivot`, the way a tilted photo
// shows an upright character; levelling by the same angle undoes it.
GLinkInfo* TiltedGlyph(const Box& b, double degrees, FloatPoint pivot) {
    const double t = degrees * kPi / 180;
    std::vector<FloatPoint> pts = BoxPoints(b);
    for (FloatPoint& p : pts) {
        const double dx = p.x - pivot.x, dy = p.y - pivot.y;
        p = FloatPoint{static_cast<float>(pivot.x + std::cos(t) * dx - std::sin(t) * dy),
                       static_cast<float>(pivot.y + std::cos(t) * dy + std::sin(t) * dx)};
    }
    return GlyphOf(pts);
}

// Every reading glyph is an upright w x h box and all stand on one line.
void ExpectLevelled(GroupSorting* g, float w, float h) {
    const float y = g->newInfo->center.y;
    for (GroupSorting* m : Members(g)) {
        EXPECT_NE(m->newInfo, m->oldInfo) << "levelling reads new glyphs";
        EXPECT_NEAR(m->newInfo->rect.width, w, 0.01);
        EXPECT_NEAR(m->newInfo->rect.height, h, 0.01);
        EXPECT_NEAR(m->newInfo->center.y, y, 0.01);
    }
}

std::vector<GLinkInfo*> SegmentedOf(GroupSorting* g) {
    std::vector<GLinkInfo*> out;
    for (GroupSorting* m : Members(g)) out.push_back(m->oldInfo);
    return out;
}

class GroupLevelling : public ::testing::Test {
protected:
    Level level;
    FindVORL& finder = level.finder;
    PointCluster& cluster = level.cluster;

    Group Rotate(GroupSorting* g, int validCount, unsigned* pairIndex, char force, int* count) {
        *count = -1;
        return Group(finder.Rotate1Candidate(nullptr, g, validCount, pairIndex, force, 0, count));
    }
};

TEST_F(GroupLevelling, TiltedRowBecomesHorizontal) {
    const FloatPoint pivot{27.5f, 20};
    std::vector<GLinkInfo*> glyphs;
    for (const Box& b : Row({10, 10, 10, 10}, {20, 20, 20, 20}))
        glyphs.push_back(TiltedGlyph(b, 20, pivot));
    Group g = GroupOf(glyphs);
    unsigned pairIndex = 3;
    int count = 0;
    Group out = Rotate(g.get(), 4, &pairIndex, 0, &count);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_NE(out.get(), g.get());
    EXPECT_NEAR(g->angle, 20, 0.01) << "the angle is stored on the group handed in";
    EXPECT_EQ(SegmentedOf(out.get()), glyphs);
    ExpectLevelled(out.get(), 10, 20);
    for (GroupSorting* m : Members(out.get())) {
        EXPECT_NEAR(m->angle, 20, 0.01);
        EXPECT_EQ(m->newInfo->memberSetID, 3);
        EXPECT_EQ(m->newInfo->memberCount, 4);
        EXPECT_EQ(m->oldInfo->memberSetID, 3);
        EXPECT_EQ(m->oldInfo->memberCount, 4);
    }
    EXPECT_EQ(out->lastGroup, Members(out.get()).back());
    EXPECT_EQ(g->CountSorting(), 4) << "the caller's group is left whole";
}

TEST_F(GroupLevelling, RowWithoutDirectionIsRejected) {
    // The first and the last glyph have one centre.
    Group g = MakeGroup({{0, 10, 10, 20}, {15, 10, 10, 20}, {0, 10, 10, 20}});
    int count = 0;
    EXPECT_EQ(Rotate(g.get(), 3, nullptr, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(g->angle, 0);
}

TEST_F(GroupLevelling, StoredAngleServesOnlyTheSameMemberCount) {
    Group g = MakeGroup(Row({10, 10, 10, 10}, {20, 20, 20, 20}));
    g->angle = 30;
    g->newInfo->memberCount = 4;
    int count = 0;
    Group same = Rotate(g.get(), 4, nullptr, 0, &count);
    ASSERT_NE(same, nullptr);
    EXPECT_FLOAT_EQ(same->angle, 30);
    EXPECT_GT(same->newInfo->rect.height, 21) << "upright glyphs turned by the stored angle";

    g->newInfo->memberCount = 3;
    Group fresh = Rotate(g.get(), 4, nullptr, 0, &count);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NEAR(g->angle, 0, 0.01) << "measured again along the row";
    ExpectLevelled(fresh.get(), 10, 20);
}

// The height filter removes the tall last glyph, which lies below the row:
// the rest is levelled again along its own end points.
TEST_F(GroupLevelling, HeightRemovalLevelsAgain) {
    std::vector<Box> boxes = Row({10, 10, 10}, {20, 20, 20});
    boxes.push_back(Box{45, 21, 10, 30});
    Group g = MakeGroup(boxes);
    const std::vector<GLinkInfo*> glyphs = SegmentedOf(g.get());
    unsigned pairIndex = 5;
    int count = 0;
    Group out = Rotate(g.get(), 4, &pairIndex, 0, &count);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_NEAR(g->angle, std::atan2(16.0, 45.0) * 180 / kPi, 0.01);
    EXPECT_EQ(SegmentedOf(out.get()), std::vector<GLinkInfo*>(glyphs.begin(), glyphs.begin() + 3));
    EXPECT_NEAR(out->angle, 0, 0.01) << "the second angle runs along the three that are left";
    ExpectLevelled(out.get(), 10, 20);
    EXPECT_EQ(glyphs[0]->memberCount, 3);
    EXPECT_EQ(glyphs[3]->memberCount, 0);
}

// The width filter removes the wide last glyph and the height filter then
// removes nothing: the filtered group is both W and H and is levelled again.
TEST_F(GroupLevelling, WidthRemovalLevelsAgain) {
    std::vector<Box> boxes = Row({10, 10, 10, 10}, {20, 20, 20, 20});
    boxes.push_back(Box{60, 27, 80, 20});
    Group g = MakeGroup(boxes);
    const std::vector<GLinkInfo*> glyphs = SegmentedOf(g.get());
    unsigned tag = 8;
    for (unsigned* pairIndex : {static_cast<unsigned*>(nullptr), &tag}) {
        SCOPED_TRACE(pairIndex != nullptr ? "tagged" : "untagged");
        for (GLinkInfo* s : glyphs) s->memberSetID = s->memberCount = 0;
        int count = 0;
        Group out = Rotate(g.get(), 5, pairIndex, 0, &count);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(count, 4);
        EXPECT_GT(g->angle, 9);
        EXPECT_EQ(SegmentedOf(out.get()),
                  std::vector<GLinkInfo*>(glyphs.begin(), glyphs.begin() + 4));
        EXPECT_NEAR(out->angle, 0, 0.01);
        ExpectLevelled(out.get(), 10, 20);
    }
}

TEST_F(GroupLevelling, TooFewLeftAfterFilteringIsRejected) {
    // Two narrow glyphs and a wide one: the width filter leaves two.
    Group g = MakeGroup(Row({10, 10, 70}, {20, 20, 20}));
    unsigned pairIndex = 4;
    int count = 0;
    EXPECT_EQ(Rotate(g.get(), 3, &pairIndex, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    // Tall middle glyph: the height filter leaves two of three.
    Group h = MakeGroup(Row({10, 10, 10}, {20, 40, 20}));
    EXPECT_EQ(Rotate(h.get(), 3, &pairIndex, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(GroupLevelling, RepeatsAreRejectedUnlessForcedOrChanged) {
    Group g = MakeGroup(Row({10, 10, 10, 10}, {20, 20, 20, 20}));
    unsigned pairIndex = 1;
    int count = 0;
    Group first = Rotate(g.get(), 4, &pairIndex, 0, &count);
    ASSERT_NE(first, nullptr);
    pairIndex = 2;
    EXPECT_EQ(Rotate(g.get(), 4, &pairIndex, 0, &count), nullptr) << "the same glyphs again";
    EXPECT_EQ(count, 0);
    pairIndex = 3;
    Group forced = Rotate(g.get(), 4, &pairIndex, 1, &count);
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(g->oldInfo->memberSetID, 3);

    // A group the height filter shortens is tagged by force.
    std::vector<Box> boxes = Row({10, 10, 10}, {20, 20, 20});
    boxes.push_back(Box{45, 10, 10, 30});
    Group tall = MakeGroup(boxes);
    pairIndex = 10;
    Group once = Rotate(tall.get(), 4, &pairIndex, 0, &count);
    ASSERT_NE(once, nullptr);
    pairIndex = 11;
    Group twice = Rotate(tall.get(), 4, &pairIndex, 0, &count);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(count, 3);
}

TEST_F(GroupLevelling, RotationStartsFromTheSegmentedGlyph) {
    // The reading glyphs are small squares elsewhere; the rotation ignores
    // them and turns the segmented glyphs.
    const FloatPoint pivot{20, 20};
    std::vector<GroupSorting*> members;
    for (const Box& b : Row({10, 10, 10}, {20, 20, 20}))
        members.push_back(MemberOf(FilledGlyph({b.x + 200, 0, 4, 4}), TiltedGlyph(b, -15, pivot)));
    Group g = Chain(members);
    g->newInfo->memberSetID = 77;
    Group out(g->RotateGroupsByAngle(nullptr, cluster, -15, 3, 0, 0));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->CountSorting(), 3);
    ExpectLevelled(out.get(), 10, 20);
    for (GroupSorting* m : Members(out.get())) {
        EXPECT_FLOAT_EQ(m->angle, -15);
        EXPECT_EQ(m->newInfo->memberSetID, 77);
        EXPECT_EQ(m->newInfo->fixedCopy, 1);
    }
    EXPECT_EQ(out->lastGroup, Members(out.get()).back());
}

// Three bars leaning half a pixel per row and one suspicious bar leaning a
// full pixel: the suspicious one is straightened like its neighbours.
TEST_F(GroupLevelling, SlantFixingTrustsOnlyUnsuspiciousGlyphs) {
    std::vector<GroupSorting*> members;
    for (int i = 0; i < 4; ++i) {
        const double lean = i == 2 ? 1.0 : 0.5;
        GLinkInfo* g = GlyphOf(BoxPoints({static_cast<float>(i * 50), 0, 4, 40}, lean));
        members.push_back(MemberOf(g->RetainGInfo(nullptr), g));
    }
    members[2]->newInfo->shapeRatio = 3;  // top three times as wide as the bottom
    Group g = Chain(members);
    const FloatPoint pivot{80, 20};
    Group out(g->DoFixSlash(nullptr, cluster, 0, pivot));
    ASSERT_NE(out, nullptr);
    const std::vector<GroupSorting*> fixed = Members(out.get());
    ASSERT_EQ(fixed.size(), 4u);

    double trusted = 0;
    for (int i : {0, 1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_GT(members[i]->slantAngle, 0);
        EXPECT_LE(members[i]->slantAngle, 90) << "folded into the upright half";
        EXPECT_GT(members[i]->slantPush, 0);
        trusted += members[i]->slantPush / 40;
        EXPECT_LT(fixed[i]->newInfo->rect.width, 10) << "straightened by its own push";
    }
    EXPECT_GT(members[2]->slantPush, members[0]->slantPush * 1.5) << "its own, larger lean";
    EXPECT_NEAR(g->pushPerHeight, trusted / 3, 1e-5);
    // Straightened by the group's push per height, not by its own.
    const GLinkInfo* src = members[2]->newInfo;
    const GLinkInfo* odd = fixed[2]->newInfo;
    ASSERT_EQ(odd->ptCounts, src->ptCounts);
    for (int i = 0; i < src->ptCounts; i += 17)
        EXPECT_NEAR(odd->points[i].x - src->points[i].x,
                    g->pushPerHeight * (pivot.y - src->points[i].y), 1e-3);
    EXPECT_FLOAT_EQ(members[0]->newInfo->rect.width, 4 + 19) << "the source glyphs are untouched";
}

TEST_F(GroupLevelling, UpsideDownReversesAndTurnsEachGlyphAboutItself) {
    std::vector<GroupSorting*> members;
    std::vector<GLinkInfo*> segmented;
    for (int i = 0; i < 3; ++i) {
        const Box b{static_cast<float>(i * 20), 10, 10 + 2 * i, 20};
        GLinkInfo* reading = GlyphOf(BoxPoints(b, 0.25 * i));
        reading->plateAspect = 0.4f + i;
        reading->fixedCopy = static_cast<uint8_t>(i % 2);
        segmented.push_back(FilledGlyph({b.x, 100, b.w, b.h}));
        members.push_back(MemberOf(reading, segmented.back()));
    }
    Group g = Chain(members);
    Group out(g->RevertUpSideDown(nullptr, cluster));
    ASSERT_NE(out, nullptr);
    const std::vector<GroupSorting*> turned = Members(out.get());
    ASSERT_EQ(turned.size(), 3u);
    EXPECT_EQ(SegmentedOf(out.get()),
              (std::vector<GLinkInfo*>{segmented[2], segmented[1], segmented[0]}));
    EXPECT_EQ(out->lastGroup, turned[2]) << "the copy of the old first member";
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const GLinkInfo* src = members[2 - k]->newInfo;
        const GLinkInfo* dst = turned[k]->newInfo;
        ASSERT_NE(dst, src);
        ASSERT_EQ(dst->ptCounts, src->ptCounts);
        for (int i = 0; i < src->ptCounts; ++i) {
            EXPECT_NEAR(dst->points[i].x, 2 * src->center.x - src->points[i].x, 1e-3);
            EXPECT_NEAR(dst->points[i].y, 2 * src->center.y - src->points[i].y, 1e-3);
        }
        EXPECT_FLOAT_EQ(dst->plateAspect, src->plateAspect);
        EXPECT_EQ(dst->fixedCopy, src->fixedCopy);
    }
}

}  // namespace

namespace {

// A tilted row of leaning bars, one of them too tall, so the height filter
// removes it and the group is levelled a second time.
Group LeaningRow(double degrees, FloatPoint pivot) {
    std::vector<GLinkInfo*> glyphs;
    for (int i = 0; i < 5; ++i) {
        const int h = i == 3 ? 60 : 30;
        std::vector<FloatPoint> pts = BoxPoints({static_cast<float>(i * 25), 10, 8, h}, 0.3 + 0.1 * i);
        const double t = degrees * kPi / 180;
        for (FloatPoint& p : pts) {
            const double dx = p.x - pivot.x, dy = p.y - pivot.y;
            p = FloatPoint{static_cast<float>(pivot.x + std::cos(t) * dx - std::sin(t) * dy),
                           static_cast<float>(pivot.y + std::cos(t) * dy + std::sin(t) * dx)};
        }
        glyphs.push_back(GlyphOf(pts));
    }
    return GroupOf(glyphs);
}

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

}  // namespace

// The one-thread search levels with its memo of turns and keeps no points in
// the levelled glyphs; the glyphs must still be the ones a plain levelling
// makes, and the points made again must be its points, bit for bit.
TEST_F(GroupLevelling, MemoisedLevellingMakesTheSameGlyphs) {
    for (const double degrees : {-7.0, 0.0, 11.0}) {
        SCOPED_TRACE(degrees);
        Group row = LeaningRow(degrees, FloatPoint{60, 25});
        LevelledGroup plain;
        ASSERT_TRUE(finder.LevelGroup(nullptr, row.get(), 5, 0, 0, nullptr, plain));
        ASSERT_TRUE(plain.relevel) << "the tall bar is removed";
        GroupSorting* expected = plain.relevelled;
        ASSERT_NE(expected, nullptr);

        RotationMemo memo;
        finder.rotations = &memo;
        for (int round = 0; round < 2; ++round) {  // the second round reuses every turn
            SCOPED_TRACE(round);
            std::vector<LevelledGlyph> made;
            LevelledGroup level;
            ASSERT_TRUE(finder.LevelGroup(nullptr, row.get(), 5, 0, 0, nullptr, level, &made));
            ASSERT_EQ(level.count, plain.count);
            ASSERT_EQ(level.changed, plain.changed);
            std::vector<GroupSorting*> got = Members(level.relevelled);
            std::vector<GroupSorting*> want = Members(expected);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                const GLinkInfo& g = *got[i]->newInfo;
                const GLinkInfo& w = *want[i]->newInfo;
                EXPECT_TRUE(SameBits(&g.rect, &w.rect, sizeof(g.rect)));
                EXPECT_TRUE(SameBits(&g.center, &w.center, sizeof(g.center)));
                EXPECT_TRUE(SameBits(&g.radius, &w.radius, sizeof(g.radius)));
                EXPECT_EQ(g.status, w.status);
                EXPECT_EQ(g.ptCounts, w.ptCounts);
                EXPECT_TRUE(SameBits(&got[i]->slantPush, &want[i]->slantPush, sizeof(float)));
                EXPECT_TRUE(SameBits(&got[i]->angle, &want[i]->angle, sizeof(float)));
                EXPECT_EQ(g.points, nullptr) << "a logged glyph keeps no points";

                const LevelledGlyph* how = nullptr;
                for (const LevelledGlyph& e : made)
                    if (e.glyph == &g) how = &e;
                ASSERT_NE(how, nullptr);
                ASSERT_TRUE(RemakePoints(nullptr, cluster, *got[i]->oldInfo, *how,
                                         *got[i]->newInfo));
                ASSERT_NE(g.points, nullptr);
                EXPECT_TRUE(SameBits(g.points, w.points, sizeof(FloatPoint) * w.ptCounts));
            }
        }
        finder.rotations = nullptr;
    }
}
