// Small frames drawn in code, and the linking of one level without clips.
#pragma once

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "foundation/bitmap.h"
#include "interface/image_sel.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"

constexpr MyRGB kWhite{255, 255, 255, 255};
constexpr MyRGB kBlack{0, 0, 0, 255};

struct Frame {
    MyBitMapClass bits;

    Frame(int w, int h, MyRGB fill = kWhite) {
        bits.AllocateOwned(w, h);
        Fill(0, 0, w, h, fill);
    }
    void Fill(int x, int y, int w, int h, MyRGB c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                if (i >= 0 && j >= 0 && i < bits.width && j < bits.height) bits.Pixel(i, j) = c;
    }
    void Set(int x, int y, MyRGB c) { Fill(x, y, 1, 1, c); }
    // A one-pixel outline of a w x h square.
    void Outline(int x, int y, int w, int h, MyRGB c) {
        Fill(x, y, w, 1, c);
        Fill(x, y + h - 1, w, 1, c);
        Fill(x, y, 1, h, c);
        Fill(x + w - 1, y, 1, h, c);
    }
};

inline ImageSelClass MakeSelector(int division) {
    ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
    return sel;
}

// Links a whole frame as one level in one band; cells (for divisions 0 and
// 1) must already be in cluster.deltaBits when `prepared` is given.
inline void LinkOnly(PointCluster& cluster, Frame& frame, ImageSelClass& sel, uint8_t overlap) {
    AddPtThread link;
    link.cluster = &cluster;
    link.bitmap = &frame.bits;
    link.sel = &sel;
    link.band = IntRect{0, 0, frame.bits.width, frame.bits.height};
    link.level = link.band;
    link.levelHeight = frame.bits.height;
    link.overlap = overlap;
    link.DoLayersAddPt0Thread(nullptr);
}

inline std::unique_ptr<PointCluster> NewCluster(Frame& frame, int division) {
    auto cluster = std::make_unique<PointCluster>();
    cluster->InitCluster(nullptr, nullptr, frame.bits.width, frame.bits.height);
    cluster->division = division;
    return cluster;
}

// Glyphs of bank 0 with a given status.
inline std::vector<GLinkInfo*> GlyphsWith(PointCluster& c, int status) {
    std::vector<GLinkInfo*> out;
    for (int i = 0; i < c.banks[0].count; ++i)
        if (c.banks[0].ptGroups[i]->status == status) out.push_back(c.banks[0].ptGroups[i]);
    return out;
}

inline std::vector<GLinkInfo*> ValidGlyphs(PointCluster& c, int plane = -1) {
    std::vector<GLinkInfo*> out;
    for (int i = 0; i < c.banks[0].count; ++i) {
        GLinkInfo* g = c.banks[0].ptGroups[i];
        if (g->status > 0 && (plane < 0 || g->pixelPlane == plane)) out.push_back(g);
    }
    return out;
}

// What a glyph is, independent of its numbering: plane, status, box, pixels.
using GlyphKey = std::tuple<int, int, float, float, float, float, int>;
inline std::multiset<GlyphKey> GlyphKeys(PointCluster& c) {
    std::multiset<GlyphKey> keys;
    for (int i = 0; i < c.banks[0].count; ++i) {
        GLinkInfo* g = c.banks[0].ptGroups[i];
        if (g == nullptr || g->status == 0) continue;
        keys.insert(GlyphKey{g->pixelPlane, g->StatusCode(), g->rect.x, g->rect.y, g->rect.width,
                             g->rect.height, g->ptCounts});
    }
    return keys;
}
