// A level cut from a photo painted in code, with glyphs made by hand: exact
// boxes, planes and colours, and pixel lists that match what is painted, so
// colour sampling, levelling and the plate cut all see a consistent level.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/globals.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace levelfx {

inline MyRGB Grey(int v) {
    const uint8_t c = static_cast<uint8_t>(v);
    return MyRGB{c, c, c, 0xff};
}

inline MyRGBFloat AsFloat(MyRGB c) {
    return MyRGBFloat{static_cast<float>(c.b), static_cast<float>(c.g), static_cast<float>(c.r),
                      0, 0};
}

// Paint outside the level: a sample read without the level offset lands on
// this colour instead of the plate.
constexpr MyRGB kMarginColour{255, 0, 255, 0xff};

class HandLevel {
public:
    // The level is width x height at (margin, margin) of a larger photo.
    HandLevel(int width, int height, MyRGB ground = Grey(230), int margin = 0) {
        MyBitMapClass photo;
        photo.AllocateOwned(width + 2 * margin, height + 2 * margin);
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x) photo.Pixel(x, y) = kMarginColour;
        IntRect rect{margin, margin, width, height};
        level = std::make_unique<Contours>(nullptr, "hand level", &photo, rect, nullptr, 1);
        level->cluster = new PointCluster();
        level->cluster->InitCluster(nullptr, level.get(), width, height);
        // The limits the plate stage sets for a level of under 200 glyphs.
        level->cluster->maxLinked1Way = 15;
        level->cluster->maxLinkedCount = 20;
        Paint(0, 0, static_cast<float>(width), static_cast<float>(height), ground);
    }

    PointCluster& Cluster() { return *level->cluster; }
    FindVORL& Finder() {
        if (level->cluster->finder == nullptr) level->cluster->finder = new FindVORL(level->cluster);
        return *level->cluster->finder;
    }

    // Paints a box given in level coordinates; the level rectangle clips it.
    void Paint(float x, float y, float w, float h, MyRGB c) {
        const IntRect& r = level->rect;
        for (int j = static_cast<int>(y); j < static_cast<int>(y + h); ++j)
            for (int i = static_cast<int>(x); i < static_cast<int>(x + w); ++i)
                if (i >= 0 && j >= 0 && i < r.width && j < r.height)
                    level->photo->Pixel(i + r.x, j + r.y) = c;
    }

    // A valid glyph filling the box: every pixel is in its list (and painted
    // when `paint`); centre and radius from the box as segmentation makes them.
    GLinkInfo* Add(float x, float y, float w, float h, int plane = 2, MyRGB colour = Grey(30),
                   bool paint = true) {
        GLinkInfo* g = NewGlyph(x, y, w, h, plane, colour);
        const int cols = std::max(0, static_cast<int>(w));
        const int rows = std::max(0, static_cast<int>(h));
        if (cols * rows > 0) {
            g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * cols * rows));
            for (int j = 0; j < rows; ++j)
                for (int i = 0; i < cols; ++i)
                    g->points[j * cols + i] = FloatPoint{x + i, y + j};
            g->ptCounts = g->pointsCapacity = cols * rows;
        }
        if (paint) Paint(x, y, w, h, colour);
        return g;
    }

    // A glyph given by its centre and radius only (a square box, no pixels):
    // enough for the neighbour graph.
    GLinkInfo* AddAt(float cx, float cy, float radius, int plane = 2, MyRGB colour = Grey(30)) {
        const float side = radius * static_cast<float>(std::sqrt(2.0));
        GLinkInfo* g = NewGlyph(cx - side / 2, cy - side / 2, side, side, plane, colour);
        g->center = FloatPoint{cx, cy};
        g->radius = radius;
        return g;
    }

    // Position of a glyph in the order it was added (-1 for none).
    int IndexOf(const GLinkInfo* g) const {
        for (size_t i = 0; i < glyphs.size(); ++i)
            if (glyphs[i] == g) return static_cast<int>(i);
        return -1;
    }

    // A group of the given glyphs in the given order, as the search hands
    // them over: newInfo and oldInfo are the glyph, lastGroup is set.
    GroupSorting* Group(const std::vector<int>& members) {
        GroupSorting* head = nullptr;
        GroupSorting* tail = nullptr;
        for (int i : members) {
            GLinkInfo* g = glyphs[static_cast<size_t>(i)];
            GroupSorting* m = new GroupSorting();
            m->newInfo = g->RetainGInfo(m);
            m->oldInfo = g->RetainGInfo(m);
            m->center = g->center;
            m->plane = static_cast<uint8_t>(g->pixelPlane);
            m->groupColor = g->averageColor;
            (head == nullptr ? head : tail->next) = m;
            tail = m;
        }
        if (head != nullptr) head->lastGroup = tail;
        return head;
    }

    // Positions (in add order) of the segmented glyphs of a group.
    std::vector<int> Members(const GroupSorting* group) const {
        std::vector<int> out;
        for (const GroupSorting* m = group; m != nullptr; m = m->next) out.push_back(IndexOf(m->oldInfo));
        return out;
    }

    std::unique_ptr<Contours> level;
    std::vector<GLinkInfo*> glyphs;

private:
    GLinkInfo* NewGlyph(float x, float y, float w, float h, int plane, MyRGB colour) {
        ClusterBanner& bank = Cluster().banks[0];
        GLinkInfo* g = bank.GetGLinkInfo();
        g->rect = MyRect{x, y, w, h};
        g->center = FloatPoint{x + w / 2, y + h / 2};
        g->radius = static_cast<float>(std::sqrt(double(w) * w + double(h) * h) / 2);
        g->pixelPlane = static_cast<int8_t>(plane);
        g->averageColor = AsFloat(colour);
        g->status = 1;
        bank.AddGroup0(g);
        glyphs.push_back(g);
        return g;
    }
};

// The node array of the neighbour drivers, freed as they free it.
class NodeArray {
public:
    explicit NodeArray(int n) : nodes(new GroupSorting[n > 0 ? n : 1]), size(n) {}
    // Nodes of every usable glyph of the level, in bank order.
    explicit NodeArray(PointCluster& cluster) : NodeArray(cluster.banks[0].count) {
        ConvertGinfoToGroupSorting_CollectByWHRatioFilter(nullptr, cluster, nodes, &filled);
    }
    NodeArray(const NodeArray&) = delete;
    NodeArray& operator=(const NodeArray&) = delete;
    ~NodeArray() {
        for (int i = 0; i < size; ++i) {
            nodes[i].next = nullptr;  // cell chains own nothing
            nodes[i].ReleaseOwned();
        }
        delete[] nodes;
    }
    GroupSorting& operator[](int i) { return nodes[i]; }

    GroupSorting* nodes;
    int size;
    int filled = 0;
};

// One relation by the positions of its two glyphs in add order.
struct Edge {
    int owner, neighbour;
    float distance, angle;
};

inline std::vector<Edge> EdgesOf(const HandLevel& level, GroupSorting* nodes, int count) {
    std::vector<Edge> out;
    for (int i = 0; i < count; ++i)
        for (const PointRelation* r = nodes[i].peers; r != nullptr; r = r->next)
            out.push_back(Edge{level.IndexOf(nodes[i].oldInfo),
                               level.IndexOf(r->relationGroup->oldInfo), r->distance, r->angle});
    return out;
}

inline std::set<std::pair<int, int>> PairsOf(const std::vector<Edge>& edges) {
    std::set<std::pair<int, int>> out;
    for (const Edge& e : edges) out.insert({e.owner, e.neighbour});
    return out;
}

// Appends a hand-made relation to a node's list (callers add them nearest first).
inline void Link(GroupSorting& from, GroupSorting& to, float distance, float angle) {
    PointRelation* r = new PointRelation();
    r->distance = distance;
    r->angle = angle;
    r->relationGroup = &to;
    PointRelation** at = &from.peers;
    while (*at != nullptr) at = &(*at)->next;
    *at = r;
}

// Sets globals.singleThread for a scope.
class ThreadSwitch {
public:
    explicit ThreadSwitch(bool threads) : saved(globals.singleThread) {
        globals.singleThread = threads ? 0 : 1;
    }
    ~ThreadSwitch() { globals.singleThread = saved; }
    ThreadSwitch(const ThreadSwitch&) = delete;
    ThreadSwitch& operator=(const ThreadSwitch&) = delete;

private:
    uint8_t saved;
};

// Everything the capture reports, copied out when it happens (the groups
// it names may be freed right after).
struct ProbeEvent {
    CaptureEvent what;
    int ordinal;
    std::vector<int> members;
    const LPCandidates* captured;
    MyRGB letter, base;
    uint8_t repeat, colorOK, reasonable, readable;
    std::thread::id thread;
};

class ProbeLog {
public:
    explicit ProbeLog(const HandLevel& level_) : level(level_) {
        probe.data = this;
        probe.event = &ProbeLog::Event;
    }
    std::vector<ProbeEvent> Of(CaptureEvent what) {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<ProbeEvent> out;
        for (const ProbeEvent& e : events)
            if (e.what == what) out.push_back(e);
        return out;
    }

    CaptureProbe probe;

private:
    static void Event(void* data, CaptureEvent what, const CaptureTrace& t) {
        ProbeLog* self = static_cast<ProbeLog*>(data);
        ProbeEvent e{what,          t.ordinal,  self->level.Members(t.group), t.captured,
                     t.letter,      t.base,     t.repeat,
                     t.colorOK,     t.reasonable, t.readable, std::this_thread::get_id()};
        std::lock_guard<std::mutex> hold(self->mutex);
        self->events.push_back(e);
    }
    const HandLevel& level;
    std::mutex mutex;
    std::vector<ProbeEvent> events;
};

// The member positions of every candidate of a list.
inline std::vector<std::vector<int>> CandidateMembers(const HandLevel& level,
                                                      const LPCandidates* list) {
    std::vector<std::vector<int>> out;
    for (const LPCandidates* c = list; c != nullptr; c = c->next)
        out.push_back(level.Members(c->memberResult));
    return out;
}

}  // namespace levelfx
