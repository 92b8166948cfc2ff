// Plate images painted with taught character shapes, members of captured
// glyphs and a candidate around them, for the completion tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "completion/completion.h"
#include "foundation/bitmap.h"
#include "interface/paths.h"
#include "ocr/ocr_match_pattern.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "qorim/qorim.h"
#include "segmentation/glink_info.h"

namespace completionfix {

constexpr uint8_t kWhite = 255;
constexpr uint8_t kBlack = 0;

// A character-like shape of w x h: a frame 3 pixels thick, so it fills
// every column and row of its box, and interior blocks that tell codes apart.
inline std::vector<FloatPoint> Shape(char code, int w = 24, int h = 48) {
    std::vector<uint8_t> on(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < 3 || y < 3 || x >= w - 3 || y >= h - 3) on[y * w + x] = 1;
    std::mt19937 rng(static_cast<uint32_t>(code) * 7919u);
    for (int k = 0; k < 5; ++k) {
        const int x0 = 3 + static_cast<int>(rng() % (w - 6)), y0 = 3 + static_cast<int>(rng() % (h - 6));
        for (int y = y0; y < std::min(h - 3, y0 + 6); ++y)
            for (int x = x0; x < std::min(w - 3, x0 + 5); ++x) on[y * w + x] = 1;
    }
    std::vector<FloatPoint> pts;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (on[y * w + x]) pts.push_back(FloatPoint{static_cast<float>(x), static_cast<float>(y)});
    return pts;
}

inline std::vector<FloatPoint> Moved(std::vector<FloatPoint> pts, float dx, float dy) {
    for (FloatPoint& p : pts) p.x += dx, p.y += dy;
    return pts;
}

inline std::vector<FloatPoint> Rect(int x, int y, int w, int h) {
    std::vector<FloatPoint> pts;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            pts.push_back(FloatPoint{static_cast<float>(x + c), static_cast<float>(y + r)});
    return pts;
}

// A new glyph of these points with box and centre, retainCount 1.
inline GLinkInfo* GlyphOf(const std::vector<FloatPoint>& pts, char ch = 0, float score = 0) {
    GLinkInfo* g = new GLinkInfo();
    g->ptCounts = g->pointsCapacity = static_cast<int32_t>(pts.size());
    g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * std::max<size_t>(1, pts.size())));
    for (size_t i = 0; i < pts.size(); ++i) g->points[i] = pts[i];
    MyRect box;
    g->Reset1ClipRect(nullptr, box);
    g->ocrChar = ch;
    g->ocrScore.value = score;
    g->ocrScore.valid = score > 0 ? 1 : 0;
    return g;
}

// A member whose three glyph slots hold one glyph, as a blob.
inline GroupSorting* Member(const std::vector<FloatPoint>& pts, char ch = 0, float score = 0) {
    return NewBlobOf(GlyphOf(pts, ch, score));
}

inline GroupSorting* Chain(const std::vector<GroupSorting*>& members) {
    for (size_t i = 0; i + 1 < members.size(); ++i) members[i]->next = members[i + 1];
    if (members.empty()) return nullptr;
    members.front()->lastGroup = members.back();
    return members.front();
}

inline std::vector<GroupSorting*> Members(GroupSorting* g) {
    std::vector<GroupSorting*> out;
    for (; g != nullptr; g = g->next) out.push_back(g);
    return out;
}

inline std::string Chars(GroupSorting* g) {
    std::string s;
    for (; g != nullptr; g = g->next) s += g->newInfo != nullptr && g->newInfo->ocrChar ? g->newInfo->ocrChar : '.';
    return s;
}

// An owned plate of one colour.
inline void Plate(MyBitMapClass& b, int w, int h, uint8_t grey = kWhite) {
    b.AllocateOwned(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Pixel(x, y) = MyRGB{grey, grey, grey, 255};
}

inline void Paint(MyBitMapClass& b, const std::vector<FloatPoint>& pts, uint8_t grey = kBlack) {
    for (const FloatPoint& p : pts) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        if (x >= 0 && y >= 0 && x < b.width && y < b.height) b.Pixel(x, y) = MyRGB{grey, grey, grey, 255};
    }
}

// A learning package that knows the shapes it is taught, installed as the
// process-wide pattern object for the test.
class TaughtPatterns : public ::testing::Test {
protected:
    OCRMatchPattern* pattern = nullptr;
    OCRMatchPattern* saved = nullptr;

    void SetUp() override {
        StorePath(pattern_path_bin, "/nonexistent/qorim-completion.bin", "test");
        char status = 0;
        pattern = NewFontPatternPackage(&status, nullptr);
        saved = font_learnedPattern;
        font_learnedPattern = pattern;
    }
    void TearDown() override {
        font_learnedPattern = saved;
        DeleteFontPatternPackage(pattern);
    }

    void Teach(const std::vector<FloatPoint>& pts, char code) {
        GLinkInfo* g = GlyphOf(pts);
        MyBitMapClass b;
        ASSERT_TRUE(g->GetBits1Buff(nullptr, &b, 0, 24, nullptr, 0));
        QorimBitmap host{b.bits, b.rowBytes, b.width, b.height, 0};
        char out = 0;
        ASSERT_TRUE(MyInsert1Char_Learn1Char(
            nullptr, pattern, code, &host, 1,
            QorimFloatRect{0, 0, static_cast<float>(b.width), static_cast<float>(b.height)}, 0,
            nullptr, 0, &out));
        g->ReleaseGInfo(nullptr, 0);
    }
};

}  // namespace completionfix
