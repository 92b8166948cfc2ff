/*
 * Runs colour sampling, colour filtering, plate runs, candidate lists and the hand-over to reading
 * on small pictures painted by hand. A level holds the glyphs, and groups, candidates and expected
 * results name them by index, in the order in which they were added. The later tests attach a
 * probe to the finder and check the events it records, so the probe must be set before the step
 * under test runs. Groups and lists are raw pointers that a test deletes itself, unless it has
 * handed them to the finder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/worker_threads.h"
#include "level_fixture.h"
#include "log_capture.h"

namespace {

using levelfx::Grey;
using levelfx::HandLevel;
using levelfx::ProbeEvent;
using levelfx::ProbeLog;

constexpr double kPi = 3.14159265358979323846;

struct Sample {
    bool ok;
    MyRGB letter, base;
    MyRGBFloat letterSpread, baseSpread;
    float deviation;
};

// Samples a glyph over its own box. The result starts zeroed, so fields that a failed call leaves
// unwritten read as 0.
Sample SampleOf(HandLevel& lv, GLinkInfo* g) {
    Sample s{};
    s.ok = g->SampleColor(nullptr, g->rect, 0, 0, lv.Cluster(), s.letter, s.base, s.letterSpread,
                          s.baseSpread, &s.deviation, 0);
    return s;
}

// Channels are given in the order blue, green, red. Alpha must be 255, so a colour left zeroed
// fails even where black is expected.
void ExpectColour(const MyRGB& c, int b, int g, int r) {
    EXPECT_EQ(c.b, b);
    EXPECT_EQ(c.g, g);
    EXPECT_EQ(c.r, r);
    EXPECT_EQ(c.a, 255);
}

// A glyph whose columns alternate between two colours: its letter samples
// vary a lot, so its own contrast test fails against a plain ground.
GLinkInfo* Striped(HandLevel& lv, float x, float y, float w, float h, int plane = 2) {
    // 85 is the mean of the two stripe greys, 0 and 170. The stripes are painted after the glyph
    // is added, one column per whole pixel of its width.
    GLinkInfo* g = lv.Add(x, y, w, h, plane, Grey(85), false);
    for (int i = 0; i < static_cast<int>(w); ++i)
        lv.Paint(x + i, y, 1, h, Grey(i % 2 == 0 ? 0 : 170));
    return g;
}

TEST(ColorSample, LetterAndBackgroundComeFromTheLevelsPlaceInThePhoto) {
    // The level sits 30 pixels into the photo; the margin has another colour.
    HandLevel lv(100, 60, Grey(200), 30);
    // The box is relative to the level, so sampling the photo without the offset of 30 would miss
    // the painted letter.
    GLinkInfo* g = lv.Add(20, 10, 10, 20, 2, MyRGB{40, 60, 80, 255});
    const Sample s = SampleOf(lv, g);
    ASSERT_TRUE(s.ok);
    ExpectColour(s.letter, 40, 60, 80);
    ExpectColour(s.base, 200, 200, 200);
    EXPECT_EQ(s.letterSpread.b + s.letterSpread.g + s.letterSpread.r, 0);
    EXPECT_EQ(s.letterSpread.count, 1);
    EXPECT_EQ(s.baseSpread.b + s.baseSpread.g + s.baseSpread.r, 0);
    EXPECT_FLOAT_EQ(s.deviation, 0);

    // At the photo's corner the samples outside it are left out.
    HandLevel corner(100, 60, Grey(200));
    const Sample c = SampleOf(corner, corner.Add(0, 0, 10, 20, 2, Grey(30)));
    ASSERT_TRUE(c.ok);
    ExpectColour(c.base, 200, 200, 200);
}

// Seventeen points are fewer than eighteen, so each is used: 8 * 170 / 17 = 80, and the deviation
// is the root of (9 * 80 * 80 + 8 * 90 * 90) / 17 = 7200, or 84.85. With 36 points the stride is
// 2, which lands on the even, black columns alone.
TEST(ColorSample, LargeGlyphsGiveEighteenLetterSamplesAtAStride) {
    // Points alternate between black and grey 170 along one row.
    struct Case {
        int points;
        int letter;
        float spread, deviation;
    };
    const Case cases[] = {
        {17, 80, 170, 84.85f},  // every point: 9 black, 8 grey
        {36, 0, 0, 0},          // stride 2: only the black ones
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.points);
        HandLevel lv(100, 60, Grey(230));
        GLinkInfo* g = lv.Add(10, 30, static_cast<float>(cs.points), 1, 2, Grey(0), false);
        for (int i = 0; i < cs.points; ++i) lv.Paint(10.f + i, 30, 1, 1, Grey(i % 2 ? 170 : 0));
        const Sample s = SampleOf(lv, g);
        ASSERT_TRUE(s.ok);
        ExpectColour(s.letter, cs.letter, cs.letter, cs.letter);
        EXPECT_EQ(s.letterSpread.g, cs.spread);
        EXPECT_NEAR(s.deviation, cs.deviation, 1.5);
    }
}

// The letter is grey 30, so red and blue are equally far from it, 225 in one channel and 30 in
// two. Red at (61, 39) lies in an earlier row than blue at (39, 61) and wins, although blue is
// painted first. White differs by 225 in three channels and beats both.
TEST(ColorSample, BackgroundIsTheSampleLeastLikeTheLetter) {
    // Box 40,40 20 x 20, grown by one pixel: samples at 39, 50 and 61.
    const MyRGB red{0, 0, 255, 255}, blue{255, 0, 0, 255};
    struct Paint {
        int x, y;
        MyRGB c;
    };
    struct Case {
        const char* name;
        std::vector<Paint> paints;
        MyRGB base;
    };
    const Case cases[] = {
        {"plain ground", {}, Grey(100)},
        {"equally far: the first in row order", {{39, 61, blue}, {61, 39, red}}, red},
        {"the farthest wins", {{39, 61, blue}, {61, 39, red}, {50, 61, Grey(255)}}, Grey(255)},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        HandLevel lv(100, 100, Grey(100));
        GLinkInfo* g = lv.Add(40, 40, 20, 20, 2, Grey(30));
        for (const Paint& p : cs.paints) lv.Paint(p.x, p.y, 1, 1, p.c);
        const Sample s = SampleOf(lv, g);
        ASSERT_TRUE(s.ok);
        ExpectColour(s.base, cs.base.b, cs.base.g, cs.base.r);
    }
    // Every sample but the centre (the letter itself) spans the ground, red and blue.
    HandLevel lv(100, 100, Grey(100));
    GLinkInfo* g = lv.Add(40, 40, 20, 20, 2, Grey(30));
    lv.Paint(61, 39, 1, 1, red);
    lv.Paint(39, 61, 1, 1, blue);
    const Sample s = SampleOf(lv, g);
    // Spread is the highest minus the lowest sample of a channel. The blue channel runs from 0 in
    // the red sample to 255 in the blue one, the green channel from 0 to the ground's 100.
    EXPECT_EQ(s.baseSpread.b, 255);
    EXPECT_EQ(s.baseSpread.g, 100);
    EXPECT_EQ(s.baseSpread.r, 255);
}

// A letter in the ground's own colour leaves no background to tell apart. The second box ends at
// -50 and -40, so it lies wholly outside the photo, samples included.
TEST(ColorSample, FailsWithoutADifferentBackground) {
    HandLevel same(100, 60, Grey(100));
    EXPECT_FALSE(SampleOf(same, same.Add(20, 10, 10, 20, 2, Grey(100))).ok);
    HandLevel outside(100, 60, Grey(100));
    EXPECT_FALSE(SampleOf(outside, outside.Add(-60, -60, 10, 20, 2, Grey(30), false)).ok);
}

// Glyph kinds of a row: u plain dark, s striped, f faint (10 grey levels
// from the ground), g the ground's colour (nothing to sample).
void KindRow(HandLevel& lv, const std::string& kinds, int plane) {
    // Glyph i starts at 20 + 20 * i, which leaves 10 pixels between neighbours. Kinds f and g rely
    // on the caller using a ground of grey 230.
    for (size_t i = 0; i < kinds.size(); ++i) {
        const float x = 20 + 20.f * i;
        switch (kinds[i]) {
            case 's': Striped(lv, x, 20, 10, 20, plane); break;
            case 'f': lv.Add(x, 20, 10, 20, plane, Grey(220)); break;
            case 'g': lv.Add(x, 20, 10, 20, plane, Grey(230)); break;
            default: lv.Add(x, 20, 10, 20, plane, Grey(30)); break;
        }
    }
}

std::vector<int> Iota(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
    return v;
}

// A row is rejected when more than half of the examined members fail their own contrast: three of
// four are too many, while two of four are merely left out. On plane 3 the same stripes pass. A
// count of 0 examines the whole group.
TEST(ColorFilter, GlyphContrastShareAndMeans) {
    struct Case {
        const char* name;
        std::string kinds;
        int plane, count;
        std::vector<int> kept;  // empty: rejected
        // The mean includes dropped members that could be sampled: uuss gives (30 + 30 + 85 + 85)
        // / 4 = 57.5, cut to 57, and uufu counts the faint 220, so 310 / 4 gives 77. A member
        // without background adds nothing.
        int letter;             // mean letter grey over the sampled members
    };
    const Case cases[] = {
        {"three of four fail their own contrast", "usss", 2, 0, {}, 0},
        {"the same, counting all four", "usss", 2, 4, {}, 0},
        {"exactly half fail", "uuss", 2, 0, {0, 1}, 57},
        {"plane 3 passes every sampled glyph", "usss", 3, 0, {0, 1, 2, 3}, 71},
        {"one fails", "uuus", 2, 0, {0, 1, 2}, 43},
        {"only the first two are examined", "uuus", 2, 2, {0, 1}, 30},
        {"a member close to its ground is dropped", "uufu", 2, 0, {0, 1, 3}, 77},
        {"a member without background is dropped and not averaged", "uugu", 2, 0, {0, 1, 3}, 30},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        HandLevel lv(120, 60, Grey(230));
        KindRow(lv, cs.kinds, cs.plane);
        GroupSorting* group = lv.Group(Iota(static_cast<int>(cs.kinds.size())));
        GroupSorting* out = nullptr;
        MyRGB base{}, letter{}, spare1{}, spare2{};
        const int k = lv.Finder().FilterByBaseColor0(nullptr, group, cs.count, &out, base, letter,
                                                     spare1, spare2, 0);
        EXPECT_EQ(k, static_cast<int>(cs.kept.size()));
        EXPECT_EQ(lv.Members(out), cs.kept);
        if (!cs.kept.empty()) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->CountSorting(), k);
            EXPECT_NE(out->lastGroup, nullptr);
            ExpectColour(letter, cs.letter, cs.letter, cs.letter);
            ExpectColour(base, 230, 230, 230);
            // The samples are kept on the group's own members.
            EXPECT_EQ(group->colorsOK, 1);
            ExpectColour(group->baseColor, 230, 230, 230);
        }
        // The filtered members form a list of their own, null after a rejection, so both pointers
        // are deleted.
        delete out;
        delete group;
    }
}

// result may be the very group that was passed in, so a test deletes it separately only when it is
// another list.
struct Filtered {
    GroupSorting* result;
    int count;
    MyRGB letter, base;
};

Filtered FilterByColour(HandLevel& lv, GroupSorting* group) {
    // The count starts at -1, so a call that leaves it alone cannot pass for a real count.
    Filtered f{nullptr, -1, {}, {}};
    MyRGB spare1{}, spare2{};
    f.result = lv.Finder().DoFilterByColor(nullptr, group, f.base, f.letter, spare1, spare2, 0,
                                           group->CountSorting(), &f.count);
    return f;
}

// The members differ from the ground by at least 18 levels, so none is faint on its own and the
// mean decides. (156 + 156 + 102 + 102) / 4 = 129 is 9 above 120 and passes; with 152 the mean is
// 127, just 7 above, and the row fails.
TEST(ColorFilter, RowNeedsEightGreyLevelsOfContrastOnAverage) {
    // Two letters lighter than the ground and two darker, each well apart
    // from it, averaging 9 and 7 levels above it.
    struct Case {
        int light;
        bool passes;
    };
    for (const Case cs : {Case{156, true}, Case{152, false}}) {
        SCOPED_TRACE(cs.light);
        HandLevel lv(120, 60, Grey(120));
        const int letters[] = {cs.light, cs.light, 102, 102};
        for (int i = 0; i < 4; ++i) lv.Add(20 + 20.f * i, 20, 10, 20, 2, Grey(letters[i]));
        GroupSorting* group = lv.Group({0, 1, 2, 3});
        const Filtered f = FilterByColour(lv, group);
        EXPECT_EQ(f.result == group, cs.passes);
        if (cs.passes) {
            EXPECT_EQ(f.count, 4);
            ExpectColour(f.letter, 129, 129, 129);
            ExpectColour(f.base, 120, 120, 120);
        } else {
            EXPECT_EQ(f.result, nullptr);
        }
        delete group;
    }
}

// The rejected pairs differ by 20 levels, well over the 8 that a row needs, so it is the direction
// that fails them. Dark letters must be darker than their ground and bright ones brighter; between
// 100 and 128 either direction passes.
TEST(ColorFilter, VeryDarkOrVeryBrightLettersNeedTheUsualPolarity) {
    struct Case {
        int letter, ground;
        bool passes;
    };
    const Case cases[] = {
        {40, 20, false},   // black on blacker
        {20, 40, true},
        {220, 240, false},  // white on whiter
        {240, 220, true},
        {100, 128, true},   // mid-grey either way
        {128, 100, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(std::to_string(cs.letter) + " on " + std::to_string(cs.ground));
        HandLevel lv(100, 60, Grey(cs.ground));
        for (int i = 0; i < 3; ++i) lv.Add(20 + 20.f * i, 20, 10, 20, 2, Grey(cs.letter));
        GroupSorting* group = lv.Group({0, 1, 2});
        const Filtered f = FilterByColour(lv, group);
        EXPECT_EQ(f.result == group, cs.passes);
        if (!cs.passes) {
            EXPECT_EQ(f.result, nullptr);
        }
        delete group;
    }
}

TEST(ColorFilter, TooFewOrTooManyGlyphs) {
    HandLevel few(100, 60, Grey(230));
    // The middle glyph has no background to sample, which leaves two members, too few for a plate.
    KindRow(few, "ugu", 2);
    GroupSorting* three = few.Group({0, 1, 2});
    EXPECT_EQ(FilterByColour(few, three).result, nullptr);
    delete three;

    for (int n : {7, 8}) {
        SCOPED_TRACE(n);
        HandLevel lv(200, 60, Grey(230));
        KindRow(lv, std::string(static_cast<size_t>(n), 'u'), 2);
        // Distinct ids show where the tag comes from: with eight glyphs all must carry 70, the id
        // of the first member.
        for (int i = 0; i < n; ++i) lv.glyphs[static_cast<size_t>(i)]->memberSetID = 70 + i;
        GroupSorting* group = lv.Group(Iota(n));
        const Filtered f = FilterByColour(lv, group);
        // Longer than a plate: every glyph carries the group's tag.
        EXPECT_EQ(f.result == group, n == 7);
        for (const GLinkInfo* g : lv.glyphs) EXPECT_EQ(g->overflowSetID, n == 8 ? 70 : 0);
        delete group;
    }
}

// Losing one member makes the filter return a new group of glyphs 0, 1 and 3, while the input
// group remains the test's to delete.
TEST(ColorFilter, DroppedMemberGivesARelevelledGroup) {
    HandLevel lv(120, 60, Grey(230));
    KindRow(lv, "uugu", 2);
    for (int i = 0; i < 4; ++i) {
        lv.glyphs[static_cast<size_t>(i)]->memberSetID = 70 + i;
        lv.glyphs[static_cast<size_t>(i)]->memberCount = 3;
    }
    GroupSorting* group = lv.Group({0, 1, 2, 3});
    group->angle = 30;  // stale: the rest is levelled anew
    // Members read through copies of their glyphs, as levelled groups are.
    std::vector<GLinkInfo*> copies;
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        // The copy is made first; then the member gives up its reference to the shared glyph and
        // takes the copy. The vector holds plain pointers without references, so they are valid
        // only until the group is deleted.
        GLinkInfo* copy = m->newInfo->CloneGInfo();
        m->newInfo->ReleaseGInfo(m, 0);
        m->newInfo = copy;
        copies.push_back(copy);
    }
    const Filtered f = FilterByColour(lv, group);
    // The filter's own references to the copies are gone again.
    for (GLinkInfo* copy : copies) EXPECT_EQ(copy->retainCount.load(), 1);
    ASSERT_NE(f.result, nullptr);
    EXPECT_NE(f.result, group);
    EXPECT_EQ(f.count, 3);
    EXPECT_EQ(lv.Members(f.result), (std::vector<int>{0, 1, 3}));
    // An angle just below 360 is as level as one just above 0: 359.5 gives 0.5 here.
    EXPECT_LT(std::min(std::fabs(f.result->angle), std::fabs(360 - f.result->angle)), 1);
    for (GroupSorting* m = f.result; m != nullptr; m = m->next) {
        EXPECT_NE(m->newInfo, m->oldInfo);            // levelled copies
        EXPECT_EQ(m->newInfo->memberSetID, 70);       // the first member's tag
    }
    delete f.result;
    delete group;
}

struct RunCase {
    const char* name;
    std::vector<MyRect> boxes;  // left to right
    std::vector<int> run;       // empty: no plate
};

// Boxes are given by their centres, so that a case states the steps and turns between glyphs
// directly.
MyRect At(float cx, float cy, float w = 10, float h = 20) { return MyRect{cx - w / 2, cy - h / 2, w, h}; }

// The fourth glyph of a row of three, one step of `length` turned by `degrees`.
std::vector<MyRect> TurnAfterThree(float degrees, float length) {
    // For 20 degrees and a step of 20 the fourth centre lies at about (78.8, 46.8).
    const float x = 60 + length * static_cast<float>(std::cos(degrees * kPi / 180));
    const float y = 40 + length * static_cast<float>(std::sin(degrees * kPi / 180));
    return {At(20, 40), At(40, 40), At(60, 40), At(x, y)};
}

// A run needs three members. A break after three ends it, an earlier break starts it again, and
// too few left give no plate. A member 8 pixels tall rejects the whole row, even where the other
// three would do. The limit for turning tightens with the step: 20 degrees pass at length 20, but
// 16 fail at length 30.
TEST(PlateRun, ConsecutiveConsistentGlyphs) {
    const RunCase cases[] = {
        {"five in a row", {At(20, 40), At(40, 40), At(60, 40), At(80, 40), At(100, 40)}, {0, 1, 2, 3, 4}},
        {"a gap after the third ends the plate", {At(20, 40), At(40, 40), At(60, 40), At(110, 40), At(130, 40)}, {0, 1, 2}},
        {"two and a gap: the run starts again", {At(20, 40), At(40, 40), At(90, 40), At(110, 40), At(130, 40)}, {2, 3, 4}},
        {"two and a gap with too few left", {At(20, 40), At(40, 40), At(90, 40), At(110, 40)}, {}},
        {"a member under 9 pixels tall", {At(20, 40), At(40, 40, 5, 8), At(60, 40), At(80, 40)}, {}},
        {"a first member under 9 pixels tall", {At(20, 40, 5, 8), At(40, 40), At(60, 40), At(80, 40)}, {}},
        {"radius 2.5 times larger", {At(20, 40), At(40, 40), At(60, 40), At(90, 40, 25, 50)}, {0, 1, 2}},
        {"radius 2.1 times larger", {At(20, 40), At(40, 40), At(60, 40), At(90, 40, 21, 42)}, {0, 1, 2, 3}},
        {"turning by 20 degrees", TurnAfterThree(20, 20), {0, 1, 2, 3}},
        {"turning by 23 degrees", TurnAfterThree(23, 20), {0, 1, 2}},
        {"turning by 16 degrees over a long step", TurnAfterThree(16, 30), {0, 1, 2}},
        {"turning by 14 degrees over a long step", TurnAfterThree(14, 30), {0, 1, 2, 3}},
    };
    for (const RunCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        HandLevel lv(200, 100);
        for (const MyRect& b : rc.boxes) lv.Add(b.x, b.y, b.width, b.height);
        GroupSorting* group = lv.Group(Iota(static_cast<int>(rc.boxes.size())));
        GroupSorting* out = nullptr;
        int count = -1;
        const bool ok = lv.Cluster().LPlateReasonable(nullptr, group, &out, 0, 0,
                                                      group->CountSorting(), &count);
        EXPECT_EQ(ok, !rc.run.empty());
        EXPECT_EQ(lv.Members(out), rc.run);
        if (ok) {
            EXPECT_EQ(count, static_cast<int>(rc.run.size()));
            ASSERT_NE(out, nullptr);
            // The run is a list of its own, so its last member must end it even where the row goes
            // on.
            EXPECT_EQ(out->lastGroup->next, nullptr);
            EXPECT_EQ(lv.IndexOf(out->lastGroup->oldInfo), rc.run.back());
        }
        delete out;
        delete group;
    }
    // A rejected glyph in the row.
    HandLevel lv(200, 100);
    for (int i = 0; i < 4; ++i) lv.Add(15 + 20.f * i, 30, 10, 20);
    // The four boxes stand in an even row and would pass; the status on one of them is what
    // rejects the row.
    lv.glyphs[2]->status = StatusByte(kStatusSparse);
    GroupSorting* group = lv.Group({0, 1, 2, 3});
    GroupSorting* out = nullptr;
    int count = 0;
    EXPECT_FALSE(lv.Cluster().LPlateReasonable(nullptr, group, &out, 0, 0, 4, &count));
    EXPECT_EQ(out, nullptr);
    delete group;
}

// A list of one-glyph candidates in the given order (the first is the head).
LPCandidates* ListOf(HandLevel& lv, const std::vector<int>& glyphs) {
    // The constructor puts a new candidate in front of the list it is given, so the indices are
    // taken from the back to end up in order.
    LPCandidates* list = nullptr;
    for (size_t i = glyphs.size(); i-- > 0;)
        list = new LPCandidates("test", &lv.Cluster(), list, lv.Group({glyphs[i]}));
    return list;
}

// Goes by oldInfo, the level's own glyph, since newInfo may be a copy that the level cannot find.
std::vector<int> FirstGlyphs(HandLevel& lv, const LPCandidates* list) {
    std::vector<int> out;
    for (const LPCandidates* c = list; c != nullptr; c = c->next) out.push_back(lv.IndexOf(c->memberResult->oldInfo));
    return out;
}

TEST(Capture, SizeKeySortLargestFirst) {
    const int keys[] = {5, 9, 7, 9, 3, 12, 7, 7, 2, 20, 9, 4};
    HandLevel lv(300, 100);
    // (width + height) / 2 truncates to the key.
    for (int k : keys) lv.Add(10, 10, static_cast<float>(k - 1), static_cast<float>(k + 2));

    // A list of nine comes back in its input order although the keys differ; the sort takes effect
    // on the list of twelve below.
    LPCandidates* nine = ListOf(lv, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    nine = SortByCatchedHeight(nine, 0);
    EXPECT_EQ(FirstGlyphs(lv, nine), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    delete nine;

    LPCandidates* list = ListOf(lv, Iota(12));
    list = SortByCatchedHeight(list, 0);
    // Equal keys come in the reverse of their input order.
    EXPECT_EQ(FirstGlyphs(lv, list), (std::vector<int>{9, 5, 10, 3, 1, 7, 6, 2, 0, 11, 4, 8}));
    for (const LPCandidates* c = list; c != nullptr; c = c->next)
        EXPECT_EQ(c->catchedHeight, keys[lv.IndexOf(c->memberResult->oldInfo)]);
    delete list;

    // Stored keys: the glyph sizes are not looked at.
    LPCandidates* stored = ListOf(lv, Iota(12));
    // Keys 0 to 11 rise along the list, so sorting by them reverses it, whereas the glyph sizes
    // would give another order.
    int k = 0;
    for (LPCandidates* c = stored; c != nullptr; c = c->next) c->catchedHeight = k++;
    stored = SortByCatchedHeight(stored, 1);
    EXPECT_EQ(FirstGlyphs(lv, stored), (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    delete stored;

    // A head that claims fewer elements than the list holds.
    LogCapture log;
    LPCandidates* odd = ListOf(lv, Iota(12));
    // The head's ordinal serves as the length of the list. With 10 claimed and 12 present, the
    // order must stay as it was and one message be logged.
    odd->ordinal = 10;
    odd = SortByCatchedHeight(odd, 0);
    EXPECT_EQ(FirstGlyphs(lv, odd), Iota(12));
    EXPECT_EQ(log.Count("error ,count not match\n"), 1);
    delete odd;
}

// Works on one list of two candidates, glyphs 0 to 2 in front of glyphs 3 and 4. The order of the
// checks matters, because ids and tags set on the glyphs stay in place for the later ones.
TEST(Capture, ListHelpers) {
    HandLevel lv(200, 60);
    for (int i = 0; i < 5; ++i) {
        lv.Add(20 + 20.f * i, 20, 10, 20)->gInfoID = i;
        lv.glyphs[static_cast<size_t>(i)]->memberSetID = 5;
        lv.glyphs[static_cast<size_t>(i)]->memberCount = 3;
    }
    LPCandidates* list = new LPCandidates("a", &lv.Cluster(), nullptr, lv.Group({3, 4}));
    list = new LPCandidates("b", &lv.Cluster(), list, lv.Group({0, 1, 2}));
    EXPECT_EQ(list->ordinal, 2);
    EXPECT_EQ(list->next->ordinal, 1);

    GroupSorting* superset = lv.Group({0, 1, 2, 4});
    GroupSorting* other = lv.Group({0, 1, 4});
    // The group must hold the candidate's three members, and these must share a member set. The
    // second group lacks glyph 2; afterwards glyph 1 moves to set 6, and the first group no longer
    // counts either.
    EXPECT_TRUE(list->GroupExists(superset));
    EXPECT_FALSE(list->GroupExists(other));
    lv.glyphs[1]->memberSetID = 6;  // no longer of the same accepted group
    EXPECT_FALSE(list->GroupExists(superset));

    EXPECT_EQ(list->CharOverFlowInPairIndex(), 0);
    // Glyph 2 is tagged before glyph 1, yet the answer is 40, the tag of the member that stands
    // first in the group.
    lv.glyphs[2]->overflowSetID = 41;
    lv.glyphs[1]->overflowSetID = 40;
    EXPECT_EQ(list->CharOverFlowInPairIndex(), 40);

    EXPECT_FALSE(list->MemberCountTooShort());
    GroupSorting* m = list->memberResult->next;
    // The member gets a copy with a count of 2 while the level's glyph keeps 3, and this
    // difference makes the candidate too short.
    GLinkInfo* copy = m->newInfo->CloneGInfo();
    m->newInfo->ReleaseGInfo(m, 0);
    m->newInfo = copy;
    copy->memberCount = 2;
    EXPECT_TRUE(list->MemberCountTooShort());

    // Clearing follows the whole list: glyphs 3 and 4 belong to the second candidate, and they too
    // must end at 0.
    list->ClearMemberCount();
    for (const GLinkInfo* g : lv.glyphs) EXPECT_EQ(g->memberCount, 0);
    delete other;
    delete superset;
    delete list;
}

TEST(Capture, ReadingKeepsItsOwnCopyOfABorrowedCutRecord) {
    HandLevel lv(100, 60);
    lv.Add(20, 20, 10, 20);
    auto* candidate = new LPCandidates("candidate", &lv.Cluster(), nullptr, lv.Group({0}));
    // The candidate owns the record and the reading merely borrows the pointer. OwnCutInfo must
    // run before the candidate is deleted, or the reading would be left with a dangling pointer;
    // 77 shows that the contents came along.
    candidate->cutInfo = new QueueParam();
    candidate->ownsCutInfo = 1;
    candidate->cutInfo->plateWidth = 77;
    auto* reading = new LPCandidates("reading", &lv.Cluster(), nullptr, lv.Group({0}));
    reading->cutInfo = candidate->cutInfo;
    reading->OwnCutInfo();
    delete candidate;
    ASSERT_NE(reading->cutInfo, nullptr);
    EXPECT_EQ(reading->cutInfo->plateWidth, 77);
    EXPECT_EQ(reading->ownsCutInfo, 1);
    delete reading;
}

// Rows of three glyphs, `perLine` rows side by side on each line of the level.
HandLevel& ThreeRows(HandLevel& lv, int rows, int perLine) {
    for (int r = 0; r < rows; ++r) {
        const float x = 10 + 80.f * (r % perLine);
        const float y = 10 + 40.f * (r / perLine);
        for (int i = 0; i < 3; ++i) lv.Add(x + 20 * i, y, 10, 20);
    }
    return lv;
}

LPCandidates* RowList(HandLevel& lv, const std::vector<int>& rows) {
    LPCandidates* list = nullptr;
    for (size_t i = rows.size(); i-- > 0;) {
        const int r = rows[i];
        list = new LPCandidates("test", &lv.Cluster(), list, lv.Group({3 * r, 3 * r + 1, 3 * r + 2}));
    }
    return list;
}

TEST(Capture, OverflowingAndShortCandidatesAreDroppedTheRestKept) {
    HandLevel lv(420, 60);
    ThreeRows(lv, 5, 5);
    LPCandidates* list = RowList(lv, {0, 1, 2, 3, 4});
    // One tagged glyph is enough to drop its row.
    lv.glyphs[4]->overflowSetID = 9;  // row 1
    // Row 3 was read as part of a longer plate.
    lv.glyphs[9]->memberCount = 5;
    // Three steps from the head lead to row 3. The member's copy says 3 while the level's glyph
    // says 5, so the row counts as too short.
    GroupSorting* m = list->next->next->next->memberResult;
    GLinkInfo* copy = m->newInfo->CloneGInfo();
    m->newInfo->ReleaseGInfo(m, 0);
    m->newInfo = copy;
    copy->memberCount = 3;
    ProbeLog log(lv);
    lv.Finder().probe = &log.probe;
    LPCandidates* kept = lv.Finder().FilterOverFlow(nullptr, list);
    auto members = levelfx::CandidateMembers(lv, kept);
    // The kept rows come back in reverse order. The filter takes over the list it is given, so
    // just the returned one is deleted. Dropped rows are gathered in a set, which leaves their
    // order open.
    EXPECT_EQ(members, (std::vector<std::vector<int>>{{12, 13, 14}, {6, 7, 8}, {0, 1, 2}}));
    std::set<std::vector<int>> dropped;
    for (const ProbeEvent& e : log.Of(kCaptureOverflow)) dropped.insert(e.members);
    EXPECT_EQ(dropped, (std::set<std::vector<int>>{{3, 4, 5}, {9, 10, 11}}));
    delete kept;
}

// Follows one row from search to reading: a raw event with a captured group, then a read event
// with ordinal 1. The faint row differs by 5 levels, below the 8 needed, and must still give its
// raw event, marked as failing on colour.
TEST(Capture, ThreeGlyphRowIsCapturedAndRead) {
    HandLevel lv(200, 60, Grey(230));
    for (int i = 0; i < 3; ++i) lv.Add(20 + 20.f * i, 20, 10, 20, 2, Grey(30));
    ProbeLog log(lv);
    lv.Finder().probe = &log.probe;
    lv.Finder().ProcessCandidate(nullptr, nullptr, nullptr, 0, "three");
    const std::vector<ProbeEvent> raw = log.Of(kCaptureRaw);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].members, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(raw[0].colorOK && raw[0].reasonable && raw[0].captured != nullptr);
    const std::vector<ProbeEvent> read = log.Of(kCaptureRead);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].ordinal, 1);
    EXPECT_EQ(read[0].members, (std::vector<int>{0, 1, 2}));
    ExpectColour(read[0].letter, 30, 30, 30);
    ExpectColour(read[0].base, 230, 230, 230);

    // Letters five levels from the ground: found, but dropped by colour.
    HandLevel faint(200, 60, Grey(230));
    for (int i = 0; i < 3; ++i) faint.Add(20 + 20.f * i, 20, 10, 20, 2, Grey(225));
    ProbeLog faintLog(faint);
    faint.Finder().probe = &faintLog.probe;
    faint.Finder().ProcessCandidate(nullptr, nullptr, nullptr, 0, "faint");
    ASSERT_EQ(faintLog.Of(kCaptureRaw).size(), 1u);
    EXPECT_FALSE(faintLog.Of(kCaptureRaw)[0].colorOK);
    EXPECT_TRUE(faintLog.Of(kCaptureRead).empty());
}

TEST(Capture, GlyphsOfALargerPlateAreNotCapturedAgain) {
    HandLevel lv(200, 60, Grey(230));
    for (int i = 0; i < 4; ++i) lv.Add(20 + 20.f * i, 20, 10, 20, 2, Grey(30));
    // The search runs before the probe is attached, so the log holds just the events of the
    // capture step.
    lv.Finder().FindCharsByRadius(nullptr, "four");
    ProbeLog log(lv);
    lv.Finder().probe = &log.probe;
    lv.Finder().OptimizeCandidateAndCutImage(nullptr, nullptr, 0);
    int captured = 0, repeats = 0;
    for (const ProbeEvent& e : log.Of(kCaptureRaw)) {
        if (e.captured != nullptr) {
            ++captured;
            EXPECT_EQ(e.members, (std::vector<int>{0, 1, 2, 3}));
        }
        // One raw event may capture the row and the others must be marked as repeats, so the
        // repeats number one less than the events.
        repeats += e.repeat;
    }
    EXPECT_EQ(captured, 1);
    EXPECT_EQ(repeats, static_cast<int>(log.Of(kCaptureRaw).size()) - 1);
    ASSERT_EQ(log.Of(kCaptureRead).size(), 1u);
    EXPECT_EQ(lv.glyphs[0]->memberCount, 4);
}

TEST(Capture, OverflowingRowDropsEveryCandidateSharingItsGlyphs) {
    HandLevel lv(400, 80, Grey(230));
    for (int i = 0; i < 8; ++i) lv.Add(20 + 20.f * i, 10, 10, 20, 2, Grey(30))->memberSetID = 50 + i;
    for (int i = 0; i < 3; ++i) lv.Add(20 + 20.f * i, 50, 10, 20, 2, Grey(30));
    // Raw list: the long row, a row of its own, three glyphs of the long row.
    LPCandidates* raw = new LPCandidates("sub", &lv.Cluster(), nullptr, lv.Group({2, 3, 4}));
    // Each new candidate goes in front, so the long row, made last, is examined first. The three
    // glyphs of the last candidate would make a good row by themselves; it is the tag left by the
    // long row that drops them.
    raw = new LPCandidates("other", &lv.Cluster(), raw, lv.Group({8, 9, 10}));
    raw = new LPCandidates("long", &lv.Cluster(), raw, lv.Group(Iota(8)));
    // The finder takes over the list here, so the test does not delete it.
    lv.Finder().candidates.next = raw;
    ProbeLog log(lv);
    lv.Finder().probe = &log.probe;
    lv.Finder().OptimizeCandidateAndCutImage(nullptr, nullptr, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lv.glyphs[static_cast<size_t>(i)]->overflowSetID, 50);
    const std::vector<ProbeEvent> overflow = log.Of(kCaptureOverflow);
    // The long row gives no overflow event of its own; the event belongs to the three captured
    // glyphs that carry its tag.
    ASSERT_EQ(overflow.size(), 1u);
    EXPECT_EQ(overflow[0].members, (std::vector<int>{2, 3, 4}));
    const std::vector<ProbeEvent> read = log.Of(kCaptureRead);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].members, (std::vector<int>{8, 9, 10}));
}

TEST(Capture, LimitExaminesOnlyTheLargestCandidates) {
    HandLevel lv(300, 900, Grey(230));
    std::vector<int> heights;
    float y = 5;
    for (int r = 0; r < 20; ++r) {
        // Heights grow from 12 to 50 and the steps between glyphs grow with them, so with a limit
        // of 3 the rows examined must be 19, 18 and 17.
        const float h = 12 + 2.f * r;
        for (int i = 0; i < 3; ++i) lv.Add(20 + (h / 2 + 12) * i, y, h / 2, h, 2, Grey(30));
        y += h + 12;
    }
    std::vector<int> order;
    // 7 and 20 have no common factor, so this visits each row once in mixed order: 0, 7, 14, 1, 8
    // and so on.
    for (int r = 0; r < 20; ++r) order.push_back((r * 7) % 20);
    lv.Finder().candidates.next = RowList(lv, order);
    ProbeLog log(lv);
    lv.Finder().probe = &log.probe;
    lv.Finder().OptimizeCandidateAndCutImage(nullptr, nullptr, 3);
    const std::vector<ProbeEvent> raw = log.Of(kCaptureRaw);
    ASSERT_EQ(raw.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const int row = 19 - i;
        EXPECT_EQ(raw[static_cast<size_t>(i)].members,
                  (std::vector<int>{3 * row, 3 * row + 1, 3 * row + 2}));
    }
}

// Reads a list of `n` rows with one form of the hand-over and checks the
// ordinals against the list order; returns the reading threads seen.
std::set<std::thread::id> ReadRows(int n, bool threads) {
    // Six rows fit on a line, and (n + 5) / 6 rounds the number of lines up: 7 rows need two lines
    // and a height of 100.
    HandLevel lv(500, 20 + 40 * ((n + 5) / 6), Grey(230));
    ThreeRows(lv, n, 6);
    LPCandidates* list = RowList(lv, Iota(n));
    // The list order is noted before the reading, because an ordinal, counted from 1, stands for a
    // position in it.
    std::vector<const LPCandidates*> order;
    for (const LPCandidates* c = list; c != nullptr; c = c->next) order.push_back(c);
    ProbeLog log(lv);
    lv.Finder().probe = &log.probe;
    LPCandidates* readings =
        threads ? lv.Finder().ShowKeepsToClient_multiThread(nullptr, nullptr, 0, list)
                : lv.Finder().ShowKeepsToClient_singleThread(nullptr, nullptr, 0, list);
    std::vector<int> ordinals;
    std::set<std::thread::id> seen;
    for (const ProbeEvent& e : log.Of(kCaptureRead)) {
        ordinals.push_back(e.ordinal);
        seen.insert(e.thread);
        EXPECT_TRUE(e.ordinal >= 1 && e.ordinal <= n);
        // A failed EXPECT_TRUE lets the test run on, so the range is tested again before the
        // ordinal is used as an index.
        if (e.ordinal >= 1 && e.ordinal <= n) {
            EXPECT_EQ(e.captured, order[static_cast<size_t>(e.ordinal - 1)]);
        }
    }
    // Threads may finish in any order, so the ordinals are sorted before they are compared with 1
    // to n. A row read twice or left out would still show.
    std::sort(ordinals.begin(), ordinals.end());
    std::vector<int> expected = Iota(n);
    for (int& v : expected) ++v;
    EXPECT_EQ(ordinals, expected);
    // The readings are separate from the candidates they were made from, so both lists are
    // deleted.
    delete readings;
    delete list;
    return seen;
}

TEST(Capture, ReadingOrdinalsStartAtOneInBothForms) {
    // The single form must stay on one thread. For the threaded form the set of threads is ignored
    // here, and the ordinal checks inside ReadRows do the work.
    EXPECT_EQ(ReadRows(7, false).size(), 1u);
    levelfx::ThreadSwitch threads(true);
    ReadRows(7, true);
}

TEST(Capture, ThreadedReadingUsesAtMostThreadCountWorkers) {
    levelfx::ThreadSwitch threads(true);
    // There are more than twice as many rows as workers, so one thread per row would break the
    // limit. Just the upper bound is checked, as a worker may find no row left to read.
    const int n = 2 * thread_count() + 5;
    const std::set<std::thread::id> seen = ReadRows(n, true);
    EXPECT_LE(static_cast<int>(seen.size()), thread_count());
}

}  // namespace
