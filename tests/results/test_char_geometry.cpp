#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platesearch/group_sorting.h"
#include "results/alpha_beta_lpr.h"
#include "segmentation/glink_info.h"

namespace {

GLinkInfo* Glyph(char ch, float x, float w, float h) {
    GLinkInfo* g = new GLinkInfo();
    g->ocrChar = ch;
    g->rect = MyRect{x, 0, w, h};
    return g;
}

struct Char {
    char ch;
    float x, w, h;
    bool measured;  // has a catchedInfo
};

// A group of one member per character; the reading glyph carries the
// character, the measuring glyph the box.
std::unique_ptr<GroupSorting> GroupOf(const std::vector<Char>& chars) {
    GroupSorting* head = nullptr;
    GroupSorting** tail = &head;
    for (const Char& c : chars) {
        GroupSorting* m = new GroupSorting();
        m->newInfo = Glyph(c.ch, c.x, c.w, c.h);
        if (c.measured) m->catchedInfo = Glyph(0, c.x, c.w, c.h);
        *tail = m;
        tail = &m->next;
    }
    return std::unique_ptr<GroupSorting>(head);
}

// Characters of width 10 every 14 pixels; a dash is 4 wide.
std::vector<Char> Plate(const char* text) {
    std::vector<Char> out;
    float x = 0;
    for (const char* p = text; *p != 0; ++p, x += 14)
        out.push_back({*p, x, *p == '-' ? 4.0f : 10.0f, 20, true});
    return out;
}

TEST(CharGeometry, TextPatternWidthAndPitchOfAPlate) {
    auto group = GroupOf(Plate("BBH-6303"));
    AlphaBetaLPR r;
    EXPECT_EQ(r.GetAverageCharWidth(group.get()), 8);
    EXPECT_STREQ(r.text, "BBH-6303");
    EXPECT_STREQ(r.format, "AAA-0000");
    EXPECT_EQ(r.textSize, 8);
    EXPECT_FLOAT_EQ(r.averageCharWidth, 10);  // the dash is not measured
    EXPECT_FLOAT_EQ(r.charPitch, 14);         // no gap across the dash
    GroupSorting* last = group.get();
    while (last->next != nullptr) last = last->next;
    EXPECT_EQ(group->lastGroup, last);
    EXPECT_EQ(r.giveUp, 0);
}

TEST(CharGeometry, LetterGroupReadsZeroAsO) {
    struct Case {
        const char* read;
        const char* text;
        const char* format;
    };
    const Case cases[] = {
        {"B0H-6303", "BOH-6303", "AAA-0000"},
        {"6303-B0", "6303-BO", "0000-AA"},
        {"60-1234", "60-1234", "00-0000"},  // no letters: unchanged
        {"B%-1234", "B%-1234", "AA-0000"},  // the whole letter group
    };
    for (const Case& c : cases) {
        auto group = GroupOf(Plate(c.read));
        AlphaBetaLPR r;
        r.GetAverageCharWidth(group.get());
        EXPECT_STREQ(r.text, c.text) << c.read;
        EXPECT_STREQ(r.format, c.format) << c.read;
    }
}

TEST(CharGeometry, MissingCharacterShowsAsWeak) {
    auto group = GroupOf({{'1', 0, 4, 20, true},
                          {0, 14, 10, 20, true},
                          {'-', 28, 4, 20, true},
                          {'2', 42, 10, 20, true},
                          {'3', 56, 10, 20, true}});
    AlphaBetaLPR r;
    EXPECT_EQ(r.GetAverageCharWidth(group.get()), 5);
    EXPECT_STREQ(r.text, "1%-23");
    EXPECT_STREQ(r.format, "0?-00");
}

TEST(CharGeometry, TooWideOneGivesThePlateUp) {
    std::vector<Char> chars = Plate("ABC-1234");
    chars[4].w = 8;  // more than 0.67 of the mean width 10
    auto wide = GroupOf(chars);
    AlphaBetaLPR r;
    EXPECT_EQ(r.GetAverageCharWidth(wide.get()), 0);
    EXPECT_EQ(r.giveUp, 1);
    EXPECT_EQ(r.score.weakCount, 1);
    EXPECT_EQ(r.averageCharWidth, 0);
    EXPECT_EQ(r.charPitch, 0);

    chars[4].w = 6;  // a narrow "1" is fine and not part of the mean
    auto narrow = GroupOf(chars);
    AlphaBetaLPR n;
    EXPECT_EQ(n.GetAverageCharWidth(narrow.get()), 8);
    EXPECT_FLOAT_EQ(n.averageCharWidth, 10);
    EXPECT_EQ(n.giveUp, 0);
}

TEST(CharGeometry, PitchIgnoresWideGapsAndFallsBack) {
    // One gap of 40 (> 1.5 x 10) between the groups is left out.
    auto spread = GroupOf({{'A', 0, 10, 20, true},
                           {'B', 12, 10, 20, true},
                           {'1', 52, 4, 20, true},
                           {'2', 64, 10, 20, true}});
    AlphaBetaLPR r;
    EXPECT_EQ(r.GetAverageCharWidth(spread.get()), 4);
    EXPECT_FLOAT_EQ(r.averageCharWidth, 10);
    // Gaps 12, 37 (centre of the narrow "1"), 15: the 37 is too wide.
    EXPECT_FLOAT_EQ(r.charPitch, (12.0f + 15.0f) / 2);

    // Nothing measured: half the tallest reading glyph, pitch 1.16 times it.
    auto bare = GroupOf({{'A', 0, 10, 24, false}, {'B', 14, 10, 18, false}});
    AlphaBetaLPR b;
    EXPECT_EQ(b.GetAverageCharWidth(bare.get()), 2);
    EXPECT_FLOAT_EQ(b.averageCharWidth, 12);
    EXPECT_FLOAT_EQ(b.charPitch, 1.16f * 12);

    // A single member has no gap.
    auto one = GroupOf({{'A', 0, 10, 20, true}});
    AlphaBetaLPR o;
    EXPECT_EQ(o.GetAverageCharWidth(one.get()), 1);
    EXPECT_FLOAT_EQ(o.charPitch, 1.16f * 10);
}

TEST(CharGeometry, MoreMembersThanATextHoldsAreGivenUp) {
    auto twelve = GroupOf(Plate("ABCDEF-23456"));
    AlphaBetaLPR ok;
    EXPECT_EQ(ok.GetAverageCharWidth(twelve.get()), 12);
    EXPECT_STREQ(ok.text, "ABCDEF-23456");

    auto many = GroupOf(Plate("ABCDEFGH-23456789"));
    AlphaBetaLPR r;
    r = "OLD-1234";
    EXPECT_EQ(r.GetAverageCharWidth(many.get()), 0);
    EXPECT_EQ(r.giveUp, 1);
    EXPECT_EQ(r.textSize, 0);
    EXPECT_STREQ(r.text, "");
    EXPECT_STREQ(r.format, "");

    AlphaBetaLPR none;
    none = "OLD-1234";
    EXPECT_EQ(none.GetAverageCharWidth(nullptr), 0);
    EXPECT_STREQ(none.text, "");
    EXPECT_EQ(none.textSize, 0);
}

}  // namespace
