// Glyph groups: copies and their glyph references, merging, member tags, and
// the width and height filters every candidate passes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "group_fixture.h"

using namespace groupfix;

namespace {

// --- Copies -----------------------------------------------------------------

TEST(GroupCopy, SharesGlyphsAndFieldsButNoLinks) {
    // Each glyph starts with retainCount 1, and src takes over that reference through newInfo,
    // oldInfo and catchedInfo. Reading and segmented are separate glyphs here, so a copy that
    // mixed up the two pointers would be noticed.
    GLinkInfo* reading = FilledGlyph({0, 0, 10, 20});
    GLinkInfo* segmented = FilledGlyph({0, 0, 10, 20});
    GLinkInfo* caught = FilledGlyph({1, 1, 8, 18});
    Group src(MemberOf(reading, segmented));
    src->catchedInfo = caught;
    // The marks live on the test's stack, so visitMarks can only be a borrowed pointer: copies
    // share the address, and no member may free it.
    int32_t marks[2] = {0, 0};
    src->visitMarks = marks;
    src->y_index = 7;
    src->angle = 3.5f;
    src->slantPush = 1.25f;
    src->averageWHRatio = 0.6f;
    src->letterColor = MyRGB{1, 2, 3, 4};
    src->center = FloatPoint{4, 5};
    src->charSpan = 2;
    src->splitCount = 2;
    // A relation list, a successor and a lastGroup are set on the source because these are the
    // links a copy has to leave behind. Sharing them would give two members the same chain to
    // free.
    src->peers = new PointRelation();
    src->next = new GroupSorting();
    src->lastGroup = src->next;
    // From here each glyph counts 2, one reference from src and one from its watch. The assignment
    // in the block below must add exactly one to each, giving 3.
    Watch r(reading), s(segmented), c(caught);
    {
        // Constructed empty first and assigned afterwards, so the assignment operator does the
        // work; initialising it from *src in the declaration would call the copy constructor
        // instead.
        GroupSorting copy;
        copy = *src;
        EXPECT_EQ(copy.newInfo, reading);
        EXPECT_EQ(copy.oldInfo, segmented);
        EXPECT_EQ(copy.catchedInfo, caught);
        EXPECT_EQ(r.Count(), 3);
        EXPECT_EQ(s.Count(), 3);
        EXPECT_EQ(c.Count(), 3);
        EXPECT_EQ(copy.visitMarks, marks);
        EXPECT_EQ(copy.y_index, 7);
        EXPECT_FLOAT_EQ(copy.angle, 3.5f);
        EXPECT_FLOAT_EQ(copy.slantPush, 1.25f);
        EXPECT_FLOAT_EQ(copy.averageWHRatio, 0.6f);
        // The third initialiser of MyRGB lands in r, hence 3 from {1, 2, 3, 4}.
        EXPECT_EQ(copy.letterColor.r, 3);
        EXPECT_FLOAT_EQ(copy.center.y, 5);
        EXPECT_EQ(copy.charSpan, 2);
        EXPECT_EQ(copy.splitCount, 2);
        EXPECT_EQ(copy.next, nullptr);
        EXPECT_EQ(copy.lastGroup, nullptr);
        EXPECT_EQ(copy.peers, nullptr);
    }
    EXPECT_EQ(r.Count(), 2) << "a destroyed copy gives its references back";
    EXPECT_EQ(s.Count(), 2);
    EXPECT_EQ(c.Count(), 2);
}

// The glyphs are held by this member alone: releasing before retaining would
// free them.
TEST(GroupCopy, SelfAssignmentKeepsTheGlyphs) {
    Group m(MemberOf(FilledGlyph({0, 0, 10, 20}), FilledGlyph({0, 0, 10, 20})));
    m->catchedInfo = FilledGlyph({2, 2, 6, 16});
    GLinkInfo* reading = m->newInfo;
    // The reference makes source and target one object without spelling out *m = *m, which
    // compilers may warn about.
    GroupSorting& alias = *m;
    *m = alias;
    ASSERT_EQ(m->newInfo, reading);
    // A count of 1 shows that retain and release balanced: an extra retain would leave 2 and leak
    // the glyph.
    EXPECT_EQ(m->newInfo->retainCount.load(), 1);
    EXPECT_EQ(m->oldInfo->retainCount.load(), 1);
    EXPECT_EQ(m->catchedInfo->retainCount.load(), 1);
    EXPECT_FLOAT_EQ(m->newInfo->rect.width, 10);
    EXPECT_EQ(m->newInfo->ptCounts, 200);
}

// The source lives in the chain the target drops, and shares a glyph with
// the target that nothing else holds.
TEST(GroupCopy, AssignmentFromOwnSuccessor) {
    // The glyph shared has two references, one in head and one in its successor, while second is
    // held by the successor alone. Assigning must therefore take its references and read the
    // fields before the successor is freed.
    GLinkInfo* shared = FilledGlyph({0, 0, 10, 20});
    GLinkInfo* second = FilledGlyph({15, 0, 10, 20});
    Group head(MemberOf(FilledGlyph({0, 0, 10, 20}), shared));
    head->next = MemberOf(second, shared->RetainGInfo(nullptr));
    head->next->visitMarks = nullptr;
    head->next->angle = 9;
    head->lastGroup = head->next;
    *head = *head->next;
    // The head ends up as a group of one. Its old chain is gone, so a leftover next or lastGroup
    // would point at a freed member.
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->lastGroup, nullptr);
    ASSERT_EQ(head->newInfo, second);
    ASSERT_EQ(head->oldInfo, shared);
    EXPECT_FLOAT_EQ(head->angle, 9);
    EXPECT_EQ(second->retainCount.load(), 1) << "the dropped successor let go of it";
    // Traced: 2 references before, plus one for head's new oldInfo, minus one for its former
    // oldInfo, minus one for the freed successor, leaves 1.
    EXPECT_EQ(shared->retainCount.load(), 1);
    EXPECT_EQ(shared->ptCounts, 200);
}

TEST(GroupCopy, LinkedTargetFreesItsChain) {
    Group target = MakeGroup(Row({10, 10, 10}, {20, 20, 20}));
    // MakeGroup without ownReading puts the same glyph in newInfo and oldInfo, which is 2
    // references; the watch makes it 3. When the member goes, only the watch's 1 may remain.
    Watch second(target->next->oldInfo), third(target->next->next->oldInfo);
    Watch own(target->oldInfo);
    Group src = MakeGroup(Row({12}, {22}));
    ASSERT_EQ(second.Count(), 3);
    *target = *src;
    EXPECT_EQ(target->next, nullptr);
    EXPECT_EQ(target->newInfo, src->newInfo);
    EXPECT_EQ(second.Count(), 1) << "the members behind the target are freed";
    EXPECT_EQ(third.Count(), 1);
    EXPECT_EQ(own.Count(), 1) << "the target's own glyph is released twice (new and old)";
}

TEST(GroupCopy, CloneCopiesTheFirstMembers) {
    Group g = MakeGroup(Row({10, 11, 12, 13}, {20, 20, 20, 20}));
    const std::vector<GroupSorting*> src = Members(g.get());
    // A count from 1 up to the group's length limits the clone. Zero and negative counts clone the
    // whole group, and a count beyond the end, such as 9 for four members, stops at the last one.
    struct Case {
        int count;
        int expected;
    };
    for (const Case& c : {Case{2, 2}, Case{0, 4}, Case{-1, 4}, Case{9, 4}}) {
        SCOPED_TRACE(c.count);
        Group clone(g->CloneGroups(c.count));
        ASSERT_NE(clone, nullptr);
        const std::vector<GroupSorting*> m = Members(clone.get());
        ASSERT_EQ(static_cast<int>(m.size()), c.expected);
        EXPECT_EQ(clone->CountSorting(), c.expected);
        // The clone's lastGroup has to be its own last member, which for a count of 2 is the copy
        // of the second one and not the end of the source.
        EXPECT_EQ(clone->lastGroup, m.back());
        for (int i = 0; i < c.expected; ++i) {
            EXPECT_NE(m[i], src[i]);
            EXPECT_EQ(m[i]->newInfo, src[i]->newInfo);
        }
        EXPECT_EQ(src[0]->oldInfo->retainCount.load(), 4) << "new, old and the clone's two";
    }
    EXPECT_EQ(g->CountSorting(), 4);
    // Every clone was destroyed at the end of its loop pass, so only the source's newInfo and
    // oldInfo references remain.
    EXPECT_EQ(src[0]->oldInfo->retainCount.load(), 2);
}

TEST(GroupCopy, MemberValidComparesReadingAndSegmentedTags) {
    // Own reading copies are needed here: if newInfo and oldInfo were one glyph, their two tags
    // could never differ. The tag 4 does not match the three members either, so the check compares
    // tag with tag and not with the chain length.
    Group g = MakeGroup(Row({10, 10, 10}, {20, 20, 20}), true);
    for (GroupSorting* m : Members(g.get())) m->newInfo->memberCount = m->oldInfo->memberCount = 4;
    EXPECT_TRUE(g->MemberValid(0));
    g->next->oldInfo->memberCount = 5;  // its glyph now belongs to a larger group
    EXPECT_FALSE(g->MemberValid(0));
    // The reading tag 6 now exceeds the segmented 5 and the group is valid again, so the tags need
    // not be equal. What failed above was a segmented tag, 5, larger than the reading's 4.
    g->next->newInfo->memberCount = 6;
    EXPECT_TRUE(g->MemberValid(0));
}

// --- Merging captured glyphs ---------------------------------------------------

TEST(GroupMerge, ConcatenatesPointsAndUnitesBoxes) {
    Group a(MemberOf(FilledGlyph({0, 0, 4, 10}), FilledGlyph({0, 0, 4, 10})));
    Group b(MemberOf(FilledGlyph({10, 2, 6, 10}), FilledGlyph({10, 2, 6, 10})));
    // MergePoints works on catchedInfo, so the glyphs to be merged are set here, apart from the
    // reading and segmented ones.
    a->catchedInfo = FilledGlyph({0, 0, 4, 10});
    b->catchedInfo = FilledGlyph({10, 2, 6, 10});
    const std::vector<FloatPoint> first = BoxPoints({0, 0, 4, 10});
    const std::vector<FloatPoint> second = BoxPoints({10, 2, 6, 10});
    a->MergePoints(b.get());
    GLinkInfo* merged = a->catchedInfo;
    // 4 x 10 = 40 points of this member come first, followed by 6 x 10 = 60 of the other one.
    ASSERT_EQ(merged->ptCounts, 100);
    for (int i = 0; i < 40; ++i) EXPECT_FLOAT_EQ(merged->points[i].x, first[i].x);
    for (int i = 0; i < 60; ++i) EXPECT_FLOAT_EQ(merged->points[40 + i].y, second[i].y);
    EXPECT_FLOAT_EQ(merged->rect.x, 0);
    EXPECT_FLOAT_EQ(merged->rect.y, 0);
    // The boxes span x from 0 to 10 + 6 = 16 and y from 0 to 2 + 10 = 12, including the gap
    // between them.
    EXPECT_FLOAT_EQ(merged->rect.width, 16);
    EXPECT_FLOAT_EQ(merged->rect.height, 12);
    // Midpoint of (2, 5) and (13, 7).
    EXPECT_FLOAT_EQ(merged->center.x, 7.5f);
    // Only x tells the two ways of finding a centre apart: the united box has its centre at (8,
    // 6), the mean of the two old centres is (7.5, 6).
    EXPECT_FLOAT_EQ(merged->center.y, 6);
    EXPECT_FLOAT_EQ(a->center.x, 7.5f);
    EXPECT_FLOAT_EQ(a->center.y, 6);
    EXPECT_EQ(b->catchedInfo->ptCounts, 60) << "the other member is unchanged";
}

TEST(GroupMerge, MissingGlyphsChangeNothing) {
    Group a(MemberOf(FilledGlyph({0, 0, 4, 10}), FilledGlyph({0, 0, 4, 10})));
    Group bare(MemberOf(FilledGlyph({10, 2, 6, 10}), FilledGlyph({10, 2, 6, 10})));
    a->catchedInfo = FilledGlyph({0, 0, 4, 10});
    const FloatPoint before = a->center;
    a->MergePoints(nullptr);
    a->MergePoints(bare.get());  // no captured glyph on the other side
    EXPECT_EQ(a->catchedInfo->ptCounts, 40);
    EXPECT_FLOAT_EQ(a->catchedInfo->rect.width, 4);
    EXPECT_FLOAT_EQ(a->center.x, before.x);
    bare->MergePoints(a.get());  // nor on this side
    EXPECT_EQ(bare->catchedInfo, nullptr);
    // Still its segmented glyph's centre, 10 + 6 / 2 = 13.
    EXPECT_FLOAT_EQ(bare->center.x, 13);
}

// --- Member tags ------------------------------------------------------------------

// A group reading its own copies of the given segmented glyphs, as after
// levelling; the caller keeps its references.
Group Over(const std::vector<GLinkInfo*>& segmented) {
    // GroupOf takes over one reference per glyph, so one is added first; otherwise destroying the
    // group would use up the caller's reference.
    for (GLinkInfo* s : segmented) s->RetainGInfo(nullptr);
    return GroupOf(segmented, true);
}

TEST(GroupTags, RepeatsAreRecognisedAndLongerGroupsRetag) {
    std::vector<GLinkInfo*> glyphs;
    for (const Box& b : Row({10, 10, 10, 10, 10}, {20, 20, 20, 20, 20}))
        glyphs.push_back(FilledGlyph(b));
    const std::vector<GLinkInfo*> four(glyphs.begin(), glyphs.begin() + 4);
    auto tagsOf = [&](int i) {
        return std::make_pair(glyphs[i]->memberSetID, int(glyphs[i]->memberCount));
    };

    // Each group from Over reads fresh copies, so only the segmented glyphs carry tags from one
    // group to the next, and the order of the groups below matters.
    Group first = Over(four);
    EXPECT_TRUE(first->SetMemberCount(5, 4, 0));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tagsOf(i), std::make_pair(5, 4));
    EXPECT_EQ(glyphs[4]->memberCount, 0);

    Group again = Over(four);
    EXPECT_FALSE(again->SetMemberCount(6, 4, 0)) << "the same four glyphs accepted twice";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tagsOf(i), std::make_pair(5, 4));
    for (GroupSorting* m : Members(again.get())) {
        EXPECT_EQ(m->newInfo->memberSetID, 6) << "the reading glyphs always take the tag";
        EXPECT_EQ(m->newInfo->memberCount, 4);
    }

    Group smaller = Over({glyphs[0], glyphs[1], glyphs[2]});
    EXPECT_FALSE(smaller->SetMemberCount(7, 3, 0)) << "a part of an accepted group";

    Group forced = Over(four);
    // With the last argument 1 the same four glyphs are retagged, although their count of 4 is not
    // exceeded.
    EXPECT_TRUE(forced->SetMemberCount(8, 4, 1));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tagsOf(i), std::make_pair(8, 4));

    Group five = Over(glyphs);
    EXPECT_TRUE(five->SetMemberCount(9, 5, 0)) << "a longer group over the same glyphs";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tagsOf(i), std::make_pair(9, 5));

    Group fourAfterFive = Over(four);
    EXPECT_FALSE(fourAfterFive->SetMemberCount(10, 4, 0));
    // The groups still hold references of their own, so the glyphs survive this loop and go with
    // the groups at the end of the test.
    for (GLinkInfo* g : glyphs) g->ReleaseGInfo(nullptr, 0);
}

// --- Width filter -------------------------------------------------------------------

enum class Outcome { Same, Fewer, Rejected };

// One size per member; the test fixes the other dimension, height 20 for the width filter and
// width 10 for the height filter.
struct FilterCase {
    const char* name;
    std::vector<int> sizes;  // widths (width filter) or heights (height filter)
    Outcome outcome;
    std::vector<int> kept;  // indices of the members kept, for Fewer
};

// Checks a filter's result against the expected survivors of `group`.
void ExpectOutcome(const FilterCase& c, GroupSorting* group, GroupSorting* result, int count) {
    const int n = static_cast<int>(c.sizes.size());
    switch (c.outcome) {
        case Outcome::Rejected:
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(count, 0);
            return;
        case Outcome::Same:
            EXPECT_EQ(result, group);
            EXPECT_EQ(count, n);
            return;
        case Outcome::Fewer: {
            // A failed ASSERT leaves only this helper. The calling test carries on and still frees
            // the result, so it makes its own checks for null and for the unchanged group.
            ASSERT_NE(result, nullptr);
            ASSERT_NE(result, group) << "a new group of copies";
            const std::vector<GroupSorting*> src = Members(group);
            const std::vector<GroupSorting*> out = Members(result);
            // The sizes must agree before the loop below uses i as an index into kept.
            ASSERT_EQ(out.size(), c.kept.size());
            EXPECT_EQ(count, static_cast<int>(c.kept.size()));
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_EQ(out[i]->newInfo, src[c.kept[i]]->newInfo);
            EXPECT_EQ(result->lastGroup, out.back());
            EXPECT_EQ(group->CountSorting(), n) << "the filtered group is left as it was";
            return;
        }
    }
}

TEST(WidthFilter, Cases) {
    // Height 20: a width of 10 is a ratio of 0.5, 19 is 0.95, 50 is 2.5.
    const std::vector<FilterCase> cases = {
        {"all wide, of mixed shapes", {50, 50, 30, 40}, Outcome::Rejected, {}},
        {"all wide, of one shape", {50, 50, 50, 50}, Outcome::Same, {}},
        {"most members wide", {30, 30, 10, 10, 30}, Outcome::Rejected, {}},
        {"seven kept, widest above 0.9", {10, 10, 10, 10, 10, 10, 10, 19}, Outcome::Rejected, {}},
        {"six kept lose the wide one", {10, 10, 10, 10, 10, 10, 19}, Outcome::Fewer,
         {0, 1, 2, 3, 4, 5}},
        {"a wide one inside", {10, 50, 10, 10, 10}, Outcome::Fewer, {0, 2, 3, 4}},
        {"none under the bound", {70, 70, 70, 70}, Outcome::Rejected, {}},
        {"narrow, one odd shape", {10, 10, 18, 10}, Outcome::Same, {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = MakeGroup(Row(c.sizes, std::vector<int>(c.sizes.size(), 20)));
        for (GroupSorting* m : Members(g.get())) m->averageWHRatio = 0.7f;
        const int n = static_cast<int>(c.sizes.size());
        // No valid result is -1, so a filter that forgets to write the count fails even when it
        // rejects the group and 0 is expected.
        int count = -1;
        GroupSorting* result = g->FilterByWidth(nullptr, n, &count, 0, 7, nullptr);
        ExpectOutcome(c, g.get(), result, count);
        // An unchanged result is the group that g already owns, and deleting it would free it
        // twice. Only a new group of copies belongs to the caller.
        if (result != nullptr && result != g.get()) delete result;
    }
}

TEST(WidthFilter, UniformGroupsRecordTheirRatio) {
    Group uniform = MakeGroup(Row({50, 50, 50, 50}, {20, 20, 20, 20}));
    Group mixed = MakeGroup(Row({10, 10, 18, 10}, {20, 20, 20, 20}));
    for (GroupSorting* m : Members(mixed.get())) m->averageWHRatio = 0.7f;
    int count = 0;
    // The results can be ignored: both lists of sizes come back as the group itself in the cases
    // above, so there is no new group to free.
    uniform->FilterByWidth(nullptr, 4, &count, 0, 7, nullptr);
    mixed->FilterByWidth(nullptr, 4, &count, 0, 7, nullptr);
    // Four equal shapes record 50 / 20 = 2.5 in every member. In the mixed group 18 / 20 = 0.9
    // stands against 0.5, so the preset 0.7 stays.
    for (GroupSorting* m : Members(uniform.get())) EXPECT_FLOAT_EQ(m->averageWHRatio, 2.5f);
    for (GroupSorting* m : Members(mixed.get())) EXPECT_FLOAT_EQ(m->averageWHRatio, 0.7f);
}

// --- Height filter ---------------------------------------------------------------------

TEST(HeightFilter, Cases) {
    // The odd member is not judged by the first height alone: in 20, 30, 30, 30 the first one is
    // dropped. In the alternating case three heights of 20 and three of 30 tie, and those like the
    // first stay. With 20, 30, 40 no two are close, so nothing is left to keep.
    const std::vector<FilterCase> cases = {
        {"a tall one in the middle", {20, 20, 30, 20, 20}, Outcome::Fewer, {0, 1, 3, 4}},
        {"a short first one", {20, 30, 30, 30}, Outcome::Fewer, {1, 2, 3}},
        {"a tall last one", {20, 20, 20, 30}, Outcome::Fewer, {0, 1, 2}},
        {"alternating", {20, 30, 20, 30, 20, 30}, Outcome::Fewer, {0, 2, 4}},
        {"within fifteen percent", {20, 21, 20, 22}, Outcome::Same, {}},
        {"growing steeply, few like the first", {20, 30, 40}, Outcome::Rejected, {}},
        {"two members", {20, 20}, Outcome::Same, {}},
        {"one member", {20}, Outcome::Same, {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = MakeGroup(Row(std::vector<int>(c.sizes.size(), 10), c.sizes));
        const int n = static_cast<int>(c.sizes.size());
        int count = -1;
        char changed = 0;
        GroupSorting* result = g->FilterByHeight(nullptr, n, &count, 0, &changed);
        ExpectOutcome(c, g.get(), result, count);
        // The flag is set for a rejected group as well as for a shortened one, so it does not tell
        // whether there is a result.
        EXPECT_EQ(changed, c.outcome == Outcome::Same ? 0 : 1);
        if (result != nullptr && result != g.get()) delete result;
    }
}

}  // namespace
