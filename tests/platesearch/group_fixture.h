// Glyphs of given boxes with every pixel set, groups of them, and a level's
// cluster with its plate finder, for the glyph-group tests.
#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace groupfix {

struct Box {
    float x, y;
    int w, h;
};

// Pixels of a filled box; row r is shifted right by r * lean.
inline std::vector<FloatPoint> BoxPoints(const Box& b, double lean = 0) {
    std::vector<FloatPoint> pts;
    for (int r = 0; r < b.h; ++r)
        for (int c = 0; c < b.w; ++c)
            pts.push_back(FloatPoint{static_cast<float>(b.x + c + std::floor(r * lean)),
                                     static_cast<float>(b.y + r)});
    return pts;
}

// A new unlisted glyph of these points, box, centre and radius from them,
// retainCount 1. It is marked as no "1", so no test depends on a pattern
// package being loaded.
inline GLinkInfo* GlyphOf(const std::vector<FloatPoint>& pts) {
    GLinkInfo* g = new GLinkInfo();
    g->ptCounts = static_cast<int32_t>(pts.size());
    g->pointsCapacity = g->ptCounts;
    if (!pts.empty()) {
        g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * pts.size()));
        for (size_t i = 0; i < pts.size(); ++i) g->points[i] = pts[i];
    }
    MyRect box;
    g->Reset1ClipRect(nullptr, box);
    g->radius = static_cast<float>(std::hypot(box.width, box.height) / 2);
    g->ior1Class = 255;
    return g;
}

inline GLinkInfo* FilledGlyph(const Box& b) { return GlyphOf(BoxPoints(b)); }

// A member that takes over one reference of each glyph given.
inline GroupSorting* MemberOf(GLinkInfo* reading, GLinkInfo* segmented) {
    GroupSorting* m = new GroupSorting();
    m->newInfo = reading;
    m->oldInfo = segmented;
    if (segmented != nullptr) m->center = segmented->center;
    return m;
}

using Group = std::unique_ptr<GroupSorting>;

inline std::vector<GroupSorting*> Members(GroupSorting* g) {
    std::vector<GroupSorting*> out;
    for (; g != nullptr; g = g->next) out.push_back(g);
    return out;
}

// Chains the members in order and sets lastGroup.
inline Group Chain(const std::vector<GroupSorting*>& members) {
    for (size_t i = 0; i + 1 < members.size(); ++i) members[i]->next = members[i + 1];
    if (members.empty()) return nullptr;
    members.front()->lastGroup = members.back();
    return Group(members.front());
}

// A copy of a glyph's points as a new glyph.
inline GLinkInfo* CopyOf(const GLinkInfo* g) {
    return GlyphOf(std::vector<FloatPoint>(g->points, g->points + g->ptCounts));
}

// A group over the given segmented glyphs, taking over the caller's
// reference of each. As the search builds them, newInfo and oldInfo are one
// glyph; with `ownReading` every member reads a copy instead, as after
// levelling.
inline Group GroupOf(const std::vector<GLinkInfo*>& segmented, bool ownReading = false) {
    std::vector<GroupSorting*> members;
    for (GLinkInfo* s : segmented) {
        GLinkInfo* reading = ownReading ? CopyOf(s) : s->RetainGInfo(nullptr);
        members.push_back(MemberOf(reading, s));
    }
    return Chain(members);
}

// A group of one new filled glyph per box.
inline Group MakeGroup(const std::vector<Box>& boxes, bool ownReading = false) {
    std::vector<GLinkInfo*> glyphs;
    for (const Box& b : boxes) glyphs.push_back(FilledGlyph(b));
    return GroupOf(glyphs, ownReading);
}

// Boxes of the given widths and heights side by side on one row, 5 pixels apart.
inline std::vector<Box> Row(const std::vector<int>& widths, const std::vector<int>& heights,
                            float y = 10) {
    std::vector<Box> boxes;
    float x = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        boxes.push_back(Box{x, y, widths[i], heights[i]});
        x += static_cast<float>(widths[i] + 5);
    }
    return boxes;
}

// One extra reference to a glyph, so a test can watch its count and the
// glyph outlives whatever else holds it.
struct Watch {
    GLinkInfo* g;
    explicit Watch(GLinkInfo* glyph) : g(glyph->RetainGInfo(nullptr)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { g->ReleaseGInfo(nullptr, 0); }
    int Count() const { return g->retainCount.load(); }
};

// A level's cluster with the plate sizes of the search, and its finder.
struct Level {
    PointCluster cluster;
    FindVORL finder{&cluster};
    Level() {
        cluster.minDiagonal = 9;
        cluster.minChars = 3;
        cluster.maxChars = 7;
    }
};

}  // namespace groupfix
