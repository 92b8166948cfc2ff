/*
 * Checks how glyphs on a level become a graph of neighbour relations, and which of the two drivers
 * builds it. Tests place glyphs by hand, wrap them in a node array and run a relation pass. They
 * then read the result from two places that must agree: the distance-sorted peers chain on each
 * node and the two link counters on each glyph. A relation belongs to one end, so a pair may give
 * no edge, one or two. Later tests run whole drivers and compare radius with block and one thread
 * with many on identical levels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "foundation/globals.h"
#include "foundation/worker_threads.h"
#include "level_fixture.h"

namespace {

using levelfx::Edge;
using levelfx::EdgesOf;
using levelfx::Grey;
using levelfx::HandLevel;
using levelfx::NodeArray;
using levelfx::PairsOf;

constexpr double kPi = 3.14159265358979323846;

// Relation counters of every glyph, in add order.
std::vector<std::pair<int, int>> Counters(const HandLevel& lv) {
    std::vector<std::pair<int, int>> out;
    for (const GLinkInfo* g : lv.glyphs) out.push_back({g->linked1WayCounts, g->linkedCount});
    return out;
}

// Runs the one-thread pass over the whole node array in the order it has now. Nothing is sorted
// here, so a test that needs the plane and radius order sorts the cluster before it builds the
// array. Chains and counters stay on the nodes and glyphs, so a second call works on top of the
// first.
void RelateAll(PointCluster& c, NodeArray& nodes) {
    AssignDistanceAndAngleSingleThread_fast(nullptr, &c, nodes.nodes, 0, nodes.filled, nodes.filled);
}

// The block driver's loop over every cell, on a grid built as the driver
// builds it, so the windows of single cells can be looked at.
std::vector<Edge> BlockEdges(HandLevel& lv, NodeArray& nodes) {
    PointCluster& c = lv.Cluster();
    MapMatrixBits grid;
    // The extra column takes in the partial last cell and a centre lying exactly on the right
    // edge. With cells of 6, a width of 64 gives 10 + 1 = 11 columns, and x = 62 falls in column
    // 10. Indexes are not clamped in this helper, so centres must lie on the level.
    grid.cols = c.width / iUseMapSize + 1;
    grid.rows = c.height / iUseMapSize + 1;
    std::vector<GroupSorting*> cells(static_cast<size_t>(grid.cols) * grid.rows, nullptr);
    // The grid only borrows the vector's storage, so it must not be used after this function
    // returns.
    grid.cells = cells.data();
    for (int i = 0; i < nodes.filled; ++i) {
        const int x = static_cast<int>(nodes[i].center.x / iUseMapSize);
        const int y = static_cast<int>(nodes[i].center.y / iUseMapSize);
        GroupSorting*& head = cells[static_cast<size_t>(y) * grid.cols + x];
        // Each cell is a list threaded through the nodes' own next pointers. Pushing at the head
        // leaves a cell's nodes in reverse array order.
        nodes[i].next = head;
        head = &nodes[i];
    }
    // All cells are filled before the first one is visited, because a window also looks into cells
    // that this loop reaches later.
    for (int y = 0; y < grid.rows; ++y)
        for (int x = 0; x < grid.cols; ++x) AssignDistanceAndAngleByBlock(nullptr, &c, x, y, grid);
    // The cell lists borrowed next. Clearing it leaves the nodes separate again, so nothing that
    // follows next runs on into another node of the same cell.
    for (int i = 0; i < nodes.filled; ++i) nodes[i].next = nullptr;
    return EdgesOf(lv, nodes.nodes, nodes.filled);
}

TEST(Relations, NodeArrayHoldsOnlyUsableGlyphs) {
    HandLevel lv(200, 100);
    GLinkInfo* a = lv.Add(10, 10, 10, 20);
    GLinkInfo* invalid = lv.Add(30, 10, 10, 20);
    // This glyph gets no node, so its reference count later serves as the baseline for what the
    // bank alone holds.
    invalid->status = StatusByte(kStatusTiny);
    GLinkInfo* wide = lv.Add(50, 10, 50, 2);       // ratio 25
    GLinkInfo* narrow = lv.Add(50, 20, 1, 25);     // ratio 0.04
    lv.Add(60, 60, 5, 0);                          // no height
    lv.Add(70, 60, 0, 0);                          // no size at all: w / h is not a number
    GLinkInfo* limit = lv.Add(110, 10, 40, 2);     // ratio exactly 20 stays
    GLinkInfo* b = lv.Add(160, 10, 10, 20, 3, Grey(30), false);
    b->averageColor = MyRGBFloat{10.7f, 20.2f, 30.9f, 0, 0};

    // Building the array comes before all the checks below, including those on the glyphs it
    // leaves out: afterwards the too wide one carries status 242 and the too narrow one 244, while
    // a glyph that was already invalid keeps its own code.
    NodeArray nodes(lv.Cluster());
    ASSERT_EQ(nodes.filled, 3);
    const GLinkInfo* expected[] = {a, limit, b};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nodes[i].newInfo, expected[i]);
        EXPECT_EQ(nodes[i].oldInfo, expected[i]);
        EXPECT_FLOAT_EQ(nodes[i].center.x, expected[i]->center.x);
        EXPECT_FLOAT_EQ(nodes[i].center.y, expected[i]->center.y);
        EXPECT_EQ(nodes[i].plane, expected[i]->pixelPlane);
        EXPECT_EQ(nodes[i].peers, nullptr);
    }
    // Two references per node on top of the bank's.
    EXPECT_EQ(b->retainCount.load(), invalid->retainCount.load() + 2);
    // The float average is cut to whole numbers, not rounded: 10.7 becomes 10 and 30.9 becomes 30.
    EXPECT_EQ(nodes[2].groupColor.b, 10);
    EXPECT_EQ(nodes[2].groupColor.g, 20);
    EXPECT_EQ(nodes[2].groupColor.r, 30);
    // Every glyph is numbered by its place in the array, used or not.
    for (int i = 0; i < static_cast<int>(lv.glyphs.size()); ++i) EXPECT_EQ(lv.glyphs[i]->gInfoID, i);
    EXPECT_EQ(wide->StatusCode(), 242);
    EXPECT_EQ(narrow->StatusCode(), 244);
    EXPECT_EQ(invalid->StatusCode(), kStatusTiny);
}

// Both ways of having nothing to relate must end quietly: a level whose glyphs are all refused,
// and one with no glyphs at all. The refused glyphs still get their status codes, and no counter
// moves.
TEST(Relations, LevelWithoutUsableGlyphsFindsNothing) {
    HandLevel lv(200, 100);
    lv.Add(10, 10, 60, 2);  // ratio 30
    lv.Add(80, 10, 1, 30);  // ratio 0.033
    lv.Add(90, 10, 10, 20)->status = StatusByte(kStatusSparse);
    lv.Finder().FindCharsByRadius(nullptr, "none");
    EXPECT_EQ(lv.Finder().candidates.next, nullptr);
    EXPECT_EQ(lv.glyphs[0]->StatusCode(), 242);
    EXPECT_EQ(lv.glyphs[1]->StatusCode(), 244);
    for (const GLinkInfo* g : lv.glyphs) EXPECT_EQ(g->linkedCount, 0);

    HandLevel empty(50, 50);
    empty.Finder().FindCharsByRadius(nullptr, "empty");
    empty.Finder().FindCharsByBlock(nullptr, "empty");
    EXPECT_EQ(empty.Finder().candidates.next, nullptr);
}

// S is added first and is glyph 0, T is glyph 1. Angles are in degrees with y growing downwards,
// so 90 is straight below. The two ownership flags are independent, since each end decides for
// itself.
struct PairCase {
    const char* name;
    float angle, distance;  // where T lies seen from S
    float rs, rt;
    int plane;
    MyRGB cs, ct;
    bool sOwns, tOwns;
};

// An end owns the relation when the other lies to its left, or within 15 degrees of vertical on
// either side. A sideways pair is therefore stored once and a near-vertical pair twice. At 60
// degrees S sees T to the right and T sees S at 240, so only T owns; at 80 degrees both angles, 80
// and 260, are 10 from vertical and both own.
TEST(Relations, PairTestDecidesWhoOwnsTheRelation) {
    const MyRGB dark = Grey(30);
    // The distance limit also depends on the candidate: 28 is within three radii of 10 but beyond
    // three radii of 9, so the pair fails. Colour limits depend on the plane: greys 30 and 90 are
    // refused on plane 2 and accepted on plane 3.
    const PairCase cases[] = {
        {"T to the right: only T owns, pointing left", 0, 20, 10, 10, 2, dark, dark, false, true},
        {"T to the left: only S owns", 180, 20, 10, 10, 2, dark, dark, true, false},
        {"T straight below: both own", 90, 20, 10, 10, 2, dark, dark, true, true},
        {"T straight above: both own", 270, 20, 10, 10, 2, dark, dark, true, true},
        {"60 degrees down-right: only T", 60, 20, 10, 10, 2, dark, dark, false, true},
        {"80 degrees: within 15 of vertical, both", 80, 20, 10, 10, 2, dark, dark, true, true},
        {"one step past three radii across", 0, 30.5f, 10, 10, 2, dark, dark, false, false},
        {"just inside three radii", 0, 29.5f, 10, 10, 2, dark, dark, false, true},
        {"beyond three of the candidate's radii", 180, 28, 10, 9, 2, dark, dark, false, false},
        {"colours apart on a dark plane", 180, 20, 10, 10, 2, dark, Grey(90), false, false},
        {"colours apart on plane 3", 180, 20, 10, 10, 3, dark, Grey(90), true, false},
        {"colours apart on plane 4", 180, 20, 10, 10, 4, dark, Grey(200), true, false},
        {"blue 200 apart", 180, 20, 10, 10, 1, MyRGB{0, 50, 50, 255}, MyRGB{200, 50, 50, 255}, false, false},
        {"blue 150 apart", 180, 20, 10, 10, 1, MyRGB{0, 50, 50, 255}, MyRGB{150, 50, 50, 255}, true, false},
        {"same centre: only the reverse relation", 0, 0, 10, 10, 2, dark, dark, false, true},
    };
    for (const PairCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        HandLevel lv(300, 300);
        const float sx = 150, sy = 150;
        const float tx = sx + pc.distance * static_cast<float>(std::cos(pc.angle * kPi / 180));
        const float ty = sy + pc.distance * static_cast<float>(std::sin(pc.angle * kPi / 180));
        lv.AddAt(sx, sy, pc.rs, pc.plane, pc.cs);
        lv.AddAt(tx, ty, pc.rt, pc.plane, pc.ct);
        NodeArray nodes(lv.Cluster());
        RelateAll(lv.Cluster(), nodes);
        const std::vector<Edge> edges = EdgesOf(lv, nodes.nodes, nodes.filled);
        // The edge count alone would accept two edges from the same end. The one-way counters
        // checked after the loop rule that out.
        ASSERT_EQ(edges.size(), static_cast<size_t>(pc.sOwns + pc.tOwns));
        // Turns the direction round and keeps it in 0 to 360: 270 gives 90, and 0 gives 180. For
        // the pair with one common centre this means that T's edge must read 180 although the
        // distance is 0.
        const float back = pc.angle + 180 >= 360 ? pc.angle - 180 : pc.angle + 180;
        for (const Edge& e : edges) {
            EXPECT_NEAR(e.distance, pc.distance, 1e-3);
            EXPECT_GE(e.angle, 0);
            EXPECT_LT(e.angle, 360);
            if (e.owner == 0) {
                EXPECT_TRUE(pc.sOwns);
                // A plain difference is enough because no edge in the table is expected at 0
                // degrees. A case that expects one would need a comparison that treats 359.99 and
                // 0 as close.
                EXPECT_NEAR(e.angle, pc.angle, 0.01);
            } else {
                EXPECT_TRUE(pc.tOwns);
                EXPECT_NEAR(e.angle, back, 0.01);
            }
        }
        // Own list, and either end.
        EXPECT_EQ(lv.glyphs[0]->linked1WayCounts, pc.sOwns ? 1 : 0);
        EXPECT_EQ(lv.glyphs[1]->linked1WayCounts, pc.tOwns ? 1 : 0);
        // linkedCount grows at both ends for each stored edge, whoever owns it, so the two glyphs
        // always agree here: 2 each when both own, 1 each when one does.
        EXPECT_EQ(lv.glyphs[0]->linkedCount, pc.sOwns + pc.tOwns);
        EXPECT_EQ(lv.glyphs[1]->linkedCount, pc.sOwns + pc.tOwns);
    }
}

TEST(Relations, PairMetTwiceIsStoredOnce) {
    HandLevel lv(200, 200);
    lv.AddAt(100, 100, 10);
    lv.AddAt(100, 120, 10);  // below: both own
    lv.AddAt(80, 100, 10);   // left: the first owns
    NodeArray nodes(lv.Cluster());
    RelateAll(lv.Cluster(), nodes);
    const std::vector<Edge> first = EdgesOf(lv, nodes.nodes, nodes.filled);
    const auto counters = Counters(lv);
    // The nodes keep their chains from the first pass, so every pair is now met again. Neither the
    // edges nor the counters may grow, or glyphs would look more crowded than they are.
    RelateAll(lv.Cluster(), nodes);
    DoAssignByRadius(nullptr, &lv.Cluster(), &nodes[0], 30, &nodes[1], 30, 0, nullptr);
    EXPECT_EQ(EdgesOf(lv, nodes.nodes, nodes.filled).size(), first.size());
    EXPECT_EQ(Counters(lv), counters);
    // The fourth edge is the diagonal: glyph 2 lies 20 left of and 20 above glyph 1, which is 28.3
    // away and within three radii of 10.
    EXPECT_EQ(PairsOf(first), (std::set<std::pair<int, int>>{{0, 1}, {1, 0}, {0, 2}, {1, 2}}));
}

TEST(Relations, ChainIsSortedByDistanceEqualOnesInInsertionOrder) {
    HandLevel lv(200, 200);
    lv.AddAt(80, 100, 10);  // 20 away
    // 12 across and 9 up gives exactly 15, and so does 12 across and 9 down for the next glyph.
    // The tie leaves only insertion order to decide between them.
    lv.AddAt(88, 91, 10);   // 15 away, up-left
    lv.AddAt(88, 109, 10);  // 15 away, down-left
    lv.AddAt(75, 100, 10);  // 25 away
    lv.AddAt(100, 100, 10);  // the owner, last: its relations come in the others' order
    NodeArray nodes(lv.Cluster());
    RelateAll(lv.Cluster(), nodes);
    std::vector<int> chain;
    std::vector<float> distances;
    for (const PointRelation* r = nodes[4].peers; r != nullptr; r = r->next) {
        chain.push_back(lv.IndexOf(r->relationGroup->oldInfo));
        distances.push_back(r->distance);
    }
    // The relations arrive at distances 20, 15, 15, 25. Each goes in behind those that are nearer
    // or equal, so glyph 1 stays ahead of glyph 2 and both move ahead of glyph 0.
    EXPECT_EQ(chain, (std::vector<int>{1, 2, 0, 3}));
    EXPECT_NEAR(distances[0], 15, 1e-4);
    EXPECT_NEAR(distances[3], 25, 1e-4);
}

// The scan stops at the first node on another plane or with at least twice the subject's radius,
// instead of stepping over it. That relies on an array sorted by plane and radius. Here the add
// order stands in for that sort, so the middle glyph decides whether the last one is ever reached.
// It is 200 away and cannot be related itself.
TEST(Relations, RadiusScanEndsAtAnotherPlaneOrTwiceTheRadius) {
    struct Case {
        const char* name;
        int plane;
        float radius;
        bool related;
    };
    const Case cases[] = {
        {"another plane in between", 1, 10, false},
        {"twice the radius in between", 2, 20, false},
        {"just under twice the radius", 2, 19.9f, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        HandLevel lv(400, 200);
        lv.AddAt(100, 100, 10);                   // subject
        lv.AddAt(300, 100, cs.radius, cs.plane);  // far away, ends the scan or not
        lv.AddAt(80, 100, 10);                    // would pass the pair test
        NodeArray nodes(lv.Cluster());
        RelateAll(lv.Cluster(), nodes);
        EXPECT_EQ(PairsOf(EdgesOf(lv, nodes.nodes, nodes.filled)).count({0, 2}), cs.related ? 1u : 0u);
    }
}

TEST(Relations, SortByPlaneThenWholeRadiusKeepsEqualKeysInOrder) {
    HandLevel lv(200, 200);
    const std::pair<int, float> glyphs[] = {
        {2, 5.7f}, {1, 9.2f}, {2, 5.1f}, {0, 30}, {1, 9.9f}, {2, 4.9f},
        {0, 5000}, {9, 6}, {-1, 6},  // the last two lie outside the planes
    };
    for (const auto& g : glyphs) lv.AddAt(100, 100, g.second, g.first);
    lv.Cluster().DoSortByRadius_quick();
    const ClusterBanner& bank = lv.Cluster().banks[0];
    ASSERT_EQ(bank.count, 9);
    std::vector<int> order;
    for (int i = 0; i < bank.count; ++i) {
        const int at = lv.IndexOf(bank.ptGroups[i]);
        // Where glyphs from outside the planes end up is left open, so they are dropped from the
        // order check. The second list below only makes sure that sorting neither loses nor
        // repeats a glyph.
        if (at < 7) order.push_back(at);
    }
    // Plane comes first, then the radius cut to a whole number, both rising. In plane 2 the radius
    // 4.9 counts as 4 and leads, while 5.7 and 5.1 both count as 5 and keep their add order. A
    // radius of 5000 still sorts normally.
    EXPECT_EQ(order, (std::vector<int>{3, 6, 1, 4, 5, 0, 2}));
    std::vector<int> all;
    for (int i = 0; i < bank.count; ++i) all.push_back(lv.IndexOf(bank.ptGroups[i]));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Relations, LinkCountersSaturate) {
    HandLevel lv(200, 200);
    GLinkInfo* s = lv.AddAt(100, 100, 10);
    GLinkInfo* t = lv.AddAt(100, 120, 10);  // below: a relation each way
    const int16_t top = std::numeric_limits<int16_t>::max();
    s->linked1WayCounts = top;
    s->linkedCount = top;
    // Two edges are coming and each adds one to this counter. The first brings it to the limit,
    // and the second must leave it there instead of wrapping to a negative number.
    t->linkedCount = top - 1;
    PointCluster& c = lv.Cluster();
    ASSERT_TRUE(c.RelationTooMuch(s));
    NodeArray nodes(c);
    RelateAll(c, nodes);
    // Full counters do not stop relations from being stored; only the counting stands still.
    ASSERT_EQ(EdgesOf(lv, nodes.nodes, nodes.filled).size(), 2u);
    EXPECT_EQ(s->linked1WayCounts, top);
    EXPECT_EQ(s->linkedCount, top);
    EXPECT_EQ(t->linkedCount, top);
    EXPECT_TRUE(c.RelationTooMuch(s));
    EXPECT_TRUE(c.RelationTooMuch(t));
}

// Either limit alone makes a glyph crowded: more than 15 relations of its own, or more than 20
// counting both ends. Only a total of 0 means isolated, so a glyph that owns nothing but is listed
// by one neighbour still passes.
TEST(Relations, TooMuchMeansCrowdedOrIsolated) {
    struct Case {
        int oneWay, count;
        bool tooMuch;
    };
    const Case cases[] = {
        {0, 0, true}, {0, 1, false}, {15, 20, false}, {16, 20, true}, {3, 21, true}, {1, 2, false},
    };
    HandLevel lv(50, 50);
    GLinkInfo* g = lv.AddAt(20, 20, 5);
    for (const Case& cs : cases) {
        g->linked1WayCounts = static_cast<int16_t>(cs.oneWay);
        g->linkedCount = static_cast<int16_t>(cs.count);
        EXPECT_EQ(lv.Cluster().RelationTooMuch(g), cs.tooMuch) << cs.oneWay << " " << cs.count;
    }
}

struct BlockCase {
    const char* name;
    float sx, sy, rs;
    float tx, ty, rt;
    std::set<std::pair<int, int>> pairs;  // 0 = S, 1 = T
};

TEST(Relations, BlockWindowsAndTheLevelEdges) {
    const BlockCase cases[] = {
        // h = 1: window A right of the cell, one row up to the own row...
        {"down-right cell in the interior: neither window", 17, 35, 3, 19, 37, 3, {}},
        // ...shifted down at the top edge, so it reaches the next row.
        {"down-right cell at the top edge: window A shifted down", 17, 5, 3, 19, 7, 3, {{1, 0}}},
        // h = 2: window B below, two columns ending at the own one...
        {"two rows down, one right, in the interior: neither", 29, 35, 4.5f, 30, 42, 4.5f, {}},
        // ...shifted right at the left edge.
        {"two rows down, one right, at the left edge: window B shifted", 5, 35, 4.5f, 6, 42, 4.5f,
         {{0, 1}, {1, 0}}},
        {"centres in one cell are never related", 8, 8, 5, 10, 10, 5, {}},
        {"radius under 2 looks at no cell", 9, 9, 1.9f, 9, 13, 2.2f, {}},
        {"radius 2.1 looks one cell below", 9, 9, 2.1f, 9, 13, 2.2f, {{0, 1}, {1, 0}}},
        {"radii 1.4 apart", 30, 30, 10, 50, 30, 14, {}},
        {"radii under 1.4 apart", 30, 30, 10, 50, 30, 13.9f, {{1, 0}}},
        // Both windows cover cell (1, 6) from (0, 5) with h = 2.
        {"met through both windows, stored once", 5, 35, 4.5f, 7, 37, 4.5f, {{1, 0}}},
    };
    for (const BlockCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        HandLevel lv(120, 120);
        lv.AddAt(bc.sx, bc.sy, bc.rs);
        lv.AddAt(bc.tx, bc.ty, bc.rt);
        NodeArray nodes(lv.Cluster());
        const std::vector<Edge> edges = BlockEdges(lv, nodes);
        EXPECT_EQ(PairsOf(edges), bc.pairs);
        EXPECT_EQ(edges.size(), bc.pairs.size());
        int stored = 0;
        for (const GLinkInfo* g : lv.glyphs) stored += g->linked1WayCounts;
        // A pair stored twice, or counted twice after being met through both windows, would show
        // up here.
        EXPECT_EQ(stored, static_cast<int>(bc.pairs.size()));
    }
}

TEST(Relations, BlockWindowsStopAtTheLastCellAndCentresOutsideAreClamped) {
    // Windows of 10 cells reaching past the right and bottom edges.
    HandLevel lv(64, 64);
    lv.AddAt(62, 62, 20);
    // This glyph sits in column 7 and reaches 10 cells to the right, so its window must be cut at
    // column 10, where it meets glyph 0. The edge belongs to glyph 0, which has this one on its
    // left.
    lv.AddAt(42, 62, 20);
    NodeArray nodes(lv.Cluster());
    EXPECT_EQ(PairsOf(BlockEdges(lv, nodes)), (std::set<std::pair<int, int>>{{0, 1}}));

    // The driver itself, with centres off the level on every side. A centre
    // past the right edge counts in the last column, next to (50, 30).
    HandLevel off(60, 60);
    GLinkInfo* inside = off.AddAt(50, 30, 8);
    GLinkInfo* right = off.AddAt(70, 30, 8);
    off.AddAt(-40, 30, 6);
    off.AddAt(30, -5000, 6);
    off.AddAt(30, 5000, 6);
    off.AddAt(5000, 50, 6);
    off.Finder().FindCharsByBlock(nullptr, "off");
    // Column 70 / 6 = 11 does not exist and becomes 10. The glyph at x = 50 is in column 8 with a
    // reach of 4, so it still finds its neighbour 20 away, and the right one owns the edge.
    EXPECT_EQ(right->linked1WayCounts, 1);
    EXPECT_EQ(inside->linkedCount, 1);
}

TEST(Relations, BlockAndRadiusDriversAgreeOnARow) {
    // Centres in this layout are at least 20 apart, so no two share a cell. That matters because
    // the block driver never relates glyphs of one cell while the radius driver does.
    auto build = [](HandLevel& lv) {
        for (int i = 0; i < 6; ++i) lv.Add(20 + i * 20, 20, 10, 20);
        lv.Add(40, 50, 10, 20);  // under the second: related both ways
    };
    HandLevel byRadius(200, 100), byBlock(200, 100);
    build(byRadius);
    build(byBlock);
    byRadius.Finder().FindCharsByRadius(nullptr, "radius");
    byBlock.Finder().FindCharsByBlock(nullptr, "block");
    EXPECT_EQ(Counters(byRadius), Counters(byBlock));
    EXPECT_EQ(byRadius.glyphs[1]->linkedCount, 4);  // left, right, below (both ways)
    auto sets = [](HandLevel& lv) {
        auto m = levelfx::CandidateMembers(lv, lv.Finder().candidates.next);
        // The drivers may find candidates in a different order, so only the collection of member
        // lists is compared.
        return std::set<std::vector<int>>(m.begin(), m.end());
    };
    EXPECT_FALSE(sets(byRadius).empty());
    EXPECT_EQ(sets(byRadius), sets(byBlock));
}

// The number of listed glyphs picks both the crowding limits and the driver. Limits change at 200
// glyphs and again at 10000, where the block driver takes over, so the cases sit on either side of
// both borders.
TEST(Relations, DriverAndLimitsFollowTheGlyphCount) {
    struct Case {
        int glyphs;
        int oneWay, count;
        bool byRadius;
    };
    const Case cases[] = {
        {199, 15, 20, true}, {200, 7, 9, true}, {9999, 7, 9, true}, {10000, 8, 12, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.glyphs);
        HandLevel lv(60, 60);
        // Two glyphs whose centres share a cell: only the radius driver relates them.
        GLinkInfo* s = lv.AddAt(8, 8, 5);
        GLinkInfo* t = lv.AddAt(10, 10, 5);
        // Invalid glyphs count towards the choice but give no nodes.
        for (int i = 2; i < cs.glyphs; ++i) lv.AddAt(40, 40, 3, 4)->status = StatusByte(kStatusTiny);
        lv.Cluster().centerReady = 1;  // keep the invalid glyphs listed
        lv.Finder().ProcessCandidate(nullptr, nullptr, nullptr, 0, "count");
        EXPECT_EQ(lv.Cluster().maxLinked1Way, cs.oneWay);
        EXPECT_EQ(lv.Cluster().maxLinkedCount, cs.count);
        // T lies down and to the right of S, so the one possible edge is T's own and S only counts
        // it as the other end.
        EXPECT_EQ(t->linked1WayCounts, cs.byRadius ? 1 : 0);
        EXPECT_EQ(s->linkedCount, cs.byRadius ? 1 : 0);
    }
}

// A deterministic scatter of glyphs of a few sizes, planes and colours.
void Scatter(HandLevel& lv, int n) {
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        // Unsigned arithmetic makes the overflow well defined. The upper bits are used because the
        // low bits of such a generator repeat after few steps.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int i = 0; i < n; ++i) {
        const float x = 10 + next(lv.Cluster().width - 20);
        const float y = 10 + next(lv.Cluster().height - 20);
        // Radii run from 4 to 9.25 and greys from 40 to 69, over two planes, so both related and
        // refused pairs occur.
        lv.AddAt(x, y, 4 + next(8) * 0.75f, 1 + next(2), Grey(40 + next(30)));
    }
}

using EdgeKey = std::tuple<int, int, float, float>;

// A multiset keeps duplicates, so an edge stored twice makes the comparison fail. Distances and
// angles are compared exactly, which works because both runs do the same arithmetic on the same
// centres.
std::multiset<EdgeKey> EdgeKeys(const std::vector<Edge>& edges) {
    std::multiset<EdgeKey> out;
    for (const Edge& e : edges) out.insert(EdgeKey{e.owner, e.neighbour, e.distance, e.angle});
    return out;
}

// Order within a chain is lost in the edge multiset, so it is checked here on its own. Equal
// distances may follow each other, and empty chains pass.
bool ChainsSorted(GroupSorting* nodes, int n) {
    for (int i = 0; i < n; ++i)
        for (const PointRelation* r = nodes[i].peers; r != nullptr && r->next != nullptr; r = r->next)
            if (r->next->distance < r->distance) return false;
    return true;
}

TEST(Relations, ThreadedRadiusRelationsGiveTheSameGraph) {
    levelfx::ThreadSwitch threads(true);
    for (int n : {51, 120, 400}) {
        SCOPED_TRACE(n);
        HandLevel one(300, 200), many(300, 200);
        Scatter(one, n);
        Scatter(many, n);
        // Sorting has to happen before the node arrays are built, since they take over the order
        // of the bank and the radius scan depends on it.
        one.Cluster().DoSortByRadius_quick();
        many.Cluster().DoSortByRadius_quick();
        NodeArray a(one.Cluster()), b(many.Cluster());
        ASSERT_EQ(a.filled, b.filled);
        RelateAll(one.Cluster(), a);
        AssignDistanceAndAngleMultiThread(nullptr, &many.Cluster(), b.nodes, b.filled);
        const std::vector<Edge> ea = EdgesOf(one, a.nodes, a.filled);
        // Without this, two empty graphs would count as equal.
        EXPECT_GT(ea.size(), 0u);
        EXPECT_EQ(EdgeKeys(ea), EdgeKeys(EdgesOf(many, b.nodes, b.filled)));
        EXPECT_EQ(Counters(one), Counters(many));
        EXPECT_TRUE(ChainsSorted(b.nodes, b.filled));
    }
}

TEST(Relations, ThreadedDriversGiveTheSameCounters) {
    // 700 glyphs: enough for two block workers of 300.
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "block" : "radius");
        HandLevel one(600, 400), many(600, 400);
        Scatter(one, 700);
        Scatter(many, 700);
        if (block) {
            one.Finder().FindCharsByBlock(nullptr, "one");
        } else {
            one.Finder().FindCharsByRadius(nullptr, "one");
        }
        {
            // The switch lives only in this inner block, so the reference level has already been
            // run before threads are turned on.
            levelfx::ThreadSwitch threads(true);
            if (block)
                many.Finder().FindCharsByBlock(nullptr, "many");
            else
                many.Finder().FindCharsByRadius(nullptr, "many");
        }
        EXPECT_EQ(Counters(one), Counters(many));
        int linked = 0;
        for (const GLinkInfo* g : one.glyphs) linked += g->linkedCount > 0;
        // Guards against a scatter so sparse that matching counters would prove nothing.
        EXPECT_GT(linked, 100);
    }
}

}  // namespace
