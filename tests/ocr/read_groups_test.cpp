// Reading a plate candidate: positions, gaps and the plate score.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "ocr/ocr_match_pattern.h"
#include "ocr_fixtures.h"
#include "platesearch/group_sorting.h"
#include "qorim/qorim.h"

using namespace ocrtest;

namespace {

// A 10 x 20 glyph whose shape depends only on `shape`, placed at x; shapes
// from 90 on are solid blocks, unlike anything taught.
std::unique_ptr<GLinkInfo> Glyph(uint32_t shape, float x) {
    auto g = std::make_unique<GLinkInfo>();
    std::mt19937 rng(shape);
    std::vector<FloatPoint> pts;
    for (int y = 0; y < 20; y++)
        for (int i = 0; i < 10; i++)
            if (shape >= 90 || rng() % 3 == 0 || i == 0 || y == 0) pts.push_back(FloatPoint{x + i, 40.0f + y});
    g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * pts.size()));
    for (size_t i = 0; i < pts.size(); i++) g->points[i] = pts[i];
    g->ptCounts = static_cast<int32_t>(pts.size());
    g->rect = MyRect{x, 40, 10, 20};
    return g;
}

class GroupReading : public ::testing::Test {
protected:
    OCRMatchPattern* pattern = nullptr;
    std::unique_ptr<GroupSorting> group;

    void SetUp() override {
        SetPatternPath(TempDir() + "/absent.bin");
        char status = 0;
        pattern = NewFontPatternPackage(&status, nullptr);
        // Shapes 1 to 8 are taught as "A" to "H"; others are unknown.
        for (uint32_t shape = 1; shape <= 8; shape++) {
            auto g = Glyph(shape, 0);
            MyBitMapClass b;
            ASSERT_TRUE(g->GetBits1Buff(nullptr, &b, 0, 24, nullptr, 0));
            QorimBitmap host{b.bits, b.rowBytes, b.width, b.height, 0};
            char out = 0;
            ASSERT_TRUE(MyInsert1Char_Learn1Char(
                nullptr, pattern, static_cast<short>('A' + shape - 1), &host, 1,
                QorimFloatRect{0, 0, static_cast<float>(b.width), static_cast<float>(b.height)},
                0, nullptr, 0, &out));
        }
    }
    void TearDown() override { DeleteFontPatternPackage(pattern); }

    // A group of members of the given shapes at the given left edges; each
    // member holds the only reference of its glyph. Replaces the last group.
    GroupSorting* Group(const std::vector<std::pair<uint32_t, float>>& placed) {
        group.reset();
        GroupSorting* tail = nullptr;
        for (const auto& p : placed) {
            GroupSorting* m = new GroupSorting();
            m->newInfo = Glyph(p.first, p.second).release();
            m->averageWHRatio = 0.5f;
            if (tail == nullptr)
                group.reset(m);
            else
                tail->next = m;
            tail = m;
        }
        if (tail != nullptr) group->lastGroup = tail;
        return group.get();
    }
};

TEST_F(GroupReading, GapsBecomePlaceholders) {
    AlphaBetaLPR text;
    // 2.5 character widths apart: one hidden position; 4 apart: two.
    EXPECT_FLOAT_EQ(pattern->DoOCRGroups(nullptr, Group({{1, 0}, {2, 25}}), 1, text, 0), 2.0f / 3);
    EXPECT_STREQ(text(), "A*B");
    EXPECT_FLOAT_EQ(text.score.value, 1.0f);
    EXPECT_EQ(text.score.valid, 1);
    EXPECT_EQ(text.division, -1);
    EXPECT_FLOAT_EQ(pattern->DoOCRGroups(nullptr, Group({{1, 0}, {2, 40}}), 1, text, 0), 0.5f);
    EXPECT_STREQ(text(), "A**B");
    EXPECT_FLOAT_EQ(pattern->DoOCRGroups(nullptr, Group({{3, 0}, {4, 12}, {5, 24}}), 1, text, 7),
                    1.0f);
    EXPECT_STREQ(text(), "CDE");
}

TEST_F(GroupReading, EightPositionsAtMost) {
    AlphaBetaLPR text;
    // Six members and a double gap: eight positions.
    GroupSorting* eight = Group({{1, 0}, {2, 12}, {3, 52}, {4, 64}, {5, 76}, {6, 88}});
    EXPECT_FLOAT_EQ(pattern->DoOCRGroups(nullptr, eight, 1, text, 0), 6.0f / 8);
    EXPECT_STREQ(text(), "AB**CDEF");
    // Seven members and a double gap: nine.
    GroupSorting* nine = Group({{1, 0}, {2, 12}, {3, 52}, {4, 64}, {5, 76}, {6, 88}, {7, 100}});
    EXPECT_EQ(pattern->DoOCRGroups(nullptr, nine, 1, text, 0), 0.0f);
    EXPECT_STREQ(text(), "");
}

TEST_F(GroupReading, WeakCharactersAndTooFewRecognised) {
    AlphaBetaLPR text;
    // Four taught shapes and three unknown ones.
    GroupSorting* four = Group({{1, 0}, {90, 12}, {2, 24}, {91, 36}, {3, 48}, {92, 60}, {4, 72}});
    EXPECT_FLOAT_EQ(pattern->DoOCRGroups(nullptr, four, 1, text, 0), 4.0f / 7);
    EXPECT_STREQ(text(), "A%B%C%D");
    EXPECT_FLOAT_EQ(text.score.value, 1.0f);
    EXPECT_EQ(text.score.weakCount, 3);
    // Three of seven: ratio below one half, no text.
    GroupSorting* three = Group({{1, 0}, {90, 12}, {2, 24}, {91, 36}, {3, 48}, {92, 60}, {93, 72}});
    EXPECT_FLOAT_EQ(pattern->DoOCRGroups(nullptr, three, 1, text, 0), 3.0f / 7);
    EXPECT_STREQ(text(), "");
    EXPECT_EQ(text.score.value, 0.0f);
    EXPECT_EQ(pattern->DoOCRGroups(nullptr, static_cast<GroupSorting*>(nullptr), 1, text, 0), 0.0f);
}

}  // namespace
