#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "foundation/worker_threads.h"
#include "level_fixture.h"

namespace {

using levelfx::HandLevel;
using levelfx::Link;
using levelfx::NodeArray;

constexpr double kPi = 3.14159265358979323846;

std::set<std::vector<int>> CandidateSet(HandLevel& lv) {
    auto all = levelfx::CandidateMembers(lv, lv.Finder().candidates.next);
    return std::set<std::vector<int>>(all.begin(), all.end());
}

// A row of `n` glyphs 10 x 20, 20 apart, starting at x.
void Row(HandLevel& lv, int n, float x = 20, float y = 20) {
    for (int i = 0; i < n; ++i) lv.Add(x + 20 * i, y, 10, 20);
}

// Every glyph counts as linked but not crowded, for hand-made graphs.
void MarkLinked(HandLevel& lv) {
    for (GLinkInfo* g : lv.glyphs) {
        g->linked1WayCounts = 1;
        g->linkedCount = 2;
    }
}

TEST(GroupSearch, ThreeEquallySpacedGlyphsMakeOneCandidate) {
    HandLevel lv(200, 60);
    Row(lv, 3);
    lv.Finder().FindCharsByRadius(nullptr, "three");
    ASSERT_NE(lv.Finder().candidates.next, nullptr);
    EXPECT_EQ(lv.Finder().candidates.next->next, nullptr);
    EXPECT_EQ(lv.Members(lv.Finder().candidates.next->memberResult), (std::vector<int>{0, 1, 2}));

    HandLevel two(200, 60);
    Row(two, 2);
    two.Finder().FindCharsByRadius(nullptr, "two");
    EXPECT_EQ(two.Finder().candidates.next, nullptr);
}

TEST(GroupSearch, LongRowsGiveCandidatesOfAtMostEightGlyphs) {
    HandLevel lv(260, 60);
    Row(lv, 10);
    lv.Finder().FindCharsByRadius(nullptr, "ten");
    const std::set<std::vector<int>> found = CandidateSet(lv);
    ASSERT_FALSE(found.empty());
    size_t longest = 0;
    for (const std::vector<int>& c : found) {
        longest = std::max(longest, c.size());
        EXPECT_GE(c.size(), 3u);
        // Left to right and without holes.
        for (size_t i = 1; i < c.size(); ++i) EXPECT_EQ(c[i], c[i - 1] + 1);
    }
    EXPECT_EQ(longest, 8u);
}

struct WalkCase {
    const char* name;
    float uw, uh;            // the next glyph's size; the seed is 20 x 20
    float seedDistance, seedAngle;
    float distance, angle;   // the relation T -> U
    bool added;
};

TEST(GroupSearch, WalkAddsOnlyNeighboursLikeTheSeedStep) {
    const WalkCase cases[] = {
        {"same size and step", 20, 20, 20, 180, 20, 180, true},
        {"a fifth of the height", 20, 4, 20, 180, 20, 180, false},
        {"0.35 of the height", 20, 7, 20, 180, 20, 180, true},
        {"a twentieth of the width", 1, 20, 20, 180, 20, 180, false},
        {"a fifth of the width", 4, 20, 20, 180, 20, 180, true},
        {"three times the seed step", 20, 20, 20, 180, 60, 180, false},
        {"2.95 times the seed step", 20, 20, 20, 180, 59, 180, true},
        {"a third of the seed step", 20, 20, 20, 180, 20 / 3.1f, 180, false},
        {"turning by 25 degrees", 20, 20, 20, 180, 20, 205, false},
        {"turning by 24 degrees", 20, 20, 20, 180, 20, 156, true},
        {"a step of length 0", 20, 20, 20, 180, 0, 180, false},
        {"seed and step of length 0", 20, 20, 0, 180, 0, 180, false},
    };
    for (const WalkCase& wc : cases) {
        SCOPED_TRACE(wc.name);
        HandLevel lv(200, 80);
        lv.Add(100, 30, 20, 20);                                // S, the seed
        lv.Add(70, 30, 20, 20);                                 // T
        lv.Add(50 - wc.uw / 2, 40 - wc.uh / 2, wc.uw, wc.uh);   // U, on the same line
        MarkLinked(lv);
        NodeArray nodes(lv.Cluster());
        ASSERT_EQ(nodes.filled, 3);
        std::vector<int32_t> marks(3, 0);
        for (int i = 0; i < 3; ++i) nodes[i].visitMarks = &marks[i];
        Link(nodes[1], nodes[2], wc.distance, wc.angle);
        std::vector<GroupSorting*> path(30, nullptr);
        path[0] = &nodes[0];
        path[1] = &nodes[1];
        const unsigned seed = 7;
        marks[0] = static_cast<int32_t>(seed);
        unsigned pairIndex = 500;
        lv.Finder().DoFindPlateGroup(nullptr, wc.seedDistance, wc.seedAngle, &nodes[1], path.data(),
                                     2, 9, seed, &pairIndex, 0, 1, 0, 20, 20);
        // An added glyph makes a path of three, which is tested once.
        EXPECT_EQ(path[2] == &nodes[2], wc.added);
        EXPECT_EQ(pairIndex, wc.added ? 501u : 500u);
        EXPECT_EQ(marks[1], 0);  // a step clears its own mark when done
    }
}

TEST(GroupSearch, WalkSkipsCrowdedAndVisitedNeighbours) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "crowded" : "on the path");
        HandLevel lv(200, 80);
        lv.Add(100, 30, 20, 20);
        lv.Add(70, 30, 20, 20);
        lv.Add(40, 30, 20, 20);
        MarkLinked(lv);
        NodeArray nodes(lv.Cluster());
        std::vector<int32_t> marks(3, 0);
        for (int i = 0; i < 3; ++i) nodes[i].visitMarks = &marks[i];
        Link(nodes[1], nodes[2], 20, 180);
        if (variant == 0) lv.glyphs[2]->linkedCount = 21;
        if (variant == 1) marks[2] = 7;
        std::vector<GroupSorting*> path(30, nullptr);
        path[0] = &nodes[0];
        path[1] = &nodes[1];
        unsigned pairIndex = 1;
        lv.Finder().DoFindPlateGroup(nullptr, 20, 180, &nodes[1], path.data(), 2, 9, 7, &pairIndex,
                                     0, 1, 0, 20, 20);
        EXPECT_EQ(path[2], nullptr);
        EXPECT_EQ(pairIndex, 1u);
    }
}

TEST(GroupSearch, SeedTriesItsRelationsUntilOneFindsAPlate) {
    struct Case {
        const char* name;
        bool firstWalks;   // T1 leads on to U1
        bool seedUsable;
        std::set<std::vector<int>> found;
    };
    const Case cases[] = {
        {"the nearest relation finds one: the next is not tried", true, true, {{2, 1, 0}}},
        {"the nearest finds none: the next is tried", false, true, {{4, 3, 0}}},
        {"an isolated seed is skipped", true, false, {}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        HandLevel lv(200, 60);
        lv.Add(95, 20, 10, 20);  // 0: S
        lv.Add(75, 20, 10, 20);  // 1: T1
        lv.Add(55, 20, 10, 20);  // 2: U1
        lv.Add(65, 20, 10, 20);  // 3: T2
        lv.Add(45, 20, 10, 20);  // 4: U2
        MarkLinked(lv);
        if (!cs.seedUsable) lv.glyphs[0]->linkedCount = 0;
        NodeArray nodes(lv.Cluster());
        std::vector<int32_t> marks(5, 0);
        for (int i = 0; i < 5; ++i) nodes[i].visitMarks = &marks[i];
        Link(nodes[0], nodes[1], 20, 180);
        Link(nodes[0], nodes[3], 30, 180);
        if (cs.firstWalks) Link(nodes[1], nodes[2], 20, 180);
        Link(nodes[3], nodes[4], 20, 180);
        DoFindPossibilities(nullptr, &lv.Cluster(), &lv.Finder(), nodes.nodes, 0, 5, 7, 1, 0);
        EXPECT_EQ(CandidateSet(lv), cs.found);
        for (int m : marks) EXPECT_EQ(m, 0);
    }
}

// Nodes P0 .. Pn-1 of a path (seed end first) at the given centres.
struct SlopeCase {
    const char* name;
    std::vector<std::pair<float, float>> leftToRight;
    std::vector<int> kept;  // positions in leftToRight
};

TEST(GroupSearch, SlopeFilterKeepsGlyphsAlongTheMeanDirection) {
    auto downRight = [](float degrees) {
        return std::make_pair(100 + 20 * static_cast<float>(std::cos(degrees * kPi / 180)),
                              40 + 20 * static_cast<float>(std::sin(degrees * kPi / 180)));
    };
    std::vector<std::pair<float, float>> outlierFirst{{20, 28}};
    for (int i = 0; i < 7; ++i) outlierFirst.push_back({40.f + 20 * i, 40});
    const SlopeCase cases[] = {
        {"a straight row", {{40, 40}, {60, 40}, {80, 40}, {100, 40}}, {0, 1, 2, 3}},
        {"steps around 0 and 360 are close", {{20, 40}, {40, 39.3f}, {60, 40}, {80, 39.3f}, {100, 40}},
         {0, 1, 2, 3, 4}},
        {"seed step 17.5 degrees off", {{40, 40}, {60, 40}, {80, 40}, {100, 40}, downRight(17.5f)},
         {0, 1, 2, 3, 4}},
        {"seed step 18.5 degrees off", {{40, 40}, {60, 40}, {80, 40}, {100, 40}, downRight(18.5f)},
         {0, 1, 2, 3}},
        {"an outlier first glyph is replaced by the second", outlierFirst, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const SlopeCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        HandLevel lv(220, 80);
        for (const auto& c : sc.leftToRight) lv.AddAt(c.first, c.second, 8);
        NodeArray nodes(lv.Cluster());
        const int n = static_cast<int>(sc.leftToRight.size());
        std::vector<GroupSorting*> path;
        for (int i = n - 1; i >= 0; --i) path.push_back(&nodes[i]);
        Link(nodes[n - 1], nodes[0], 20, 180);  // copies must not take relations along
        GroupSorting* out = nullptr;
        const int k = lv.Finder().FilterBySlope(nullptr, path.data(), n, &out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(k, static_cast<int>(sc.kept.size()));
        EXPECT_EQ(lv.Members(out), sc.kept);
        EXPECT_EQ(out->CountSorting(), k);
        GroupSorting* last = out;
        for (GroupSorting* m = out; m != nullptr; m = m->next) {
            EXPECT_EQ(m->peers, nullptr);
            last = m;
        }
        EXPECT_EQ(out->lastGroup, last);
        delete out;
    }
}

TEST(GroupSearch, SlopeFilterOfFewerThanThreeStaysInsideThePath) {
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        HandLevel lv(100, 60);
        for (int i = 0; i < n; ++i) lv.AddAt(40 + 20.f * i, 30, 8);
        NodeArray nodes(lv.Cluster());
        // Exactly n entries: reading past them is caught by the sanitizer.
        std::vector<GroupSorting*> path;
        for (int i = n - 1; i >= 0; --i) path.push_back(&nodes[i]);
        GroupSorting* out = nullptr;
        const int k = lv.Finder().FilterBySlope(nullptr, path.data(), n, &out);
        EXPECT_LE(k, n);
        EXPECT_EQ(out == nullptr ? 0 : out->CountSorting(), k);
        for (int at : lv.Members(out)) EXPECT_TRUE(at >= 0 && at < n);
        delete out;
    }
}

TEST(GroupSearch, WorkerSeedRangesAreDisjointAndRoomy) {
    EXPECT_EQ(SeedBaseForWorker(0, 1), 1u);
    for (int workers : {2, 3, 4, 10, 32, 60}) {
        SCOPED_TRACE(workers);
        EXPECT_EQ(SeedBaseForWorker(0, workers), 1u);
        const unsigned width = SeedBaseForWorker(1, workers) - SeedBaseForWorker(0, workers);
        // A worker may try far more than 10000 seeds and groups.
        EXPECT_GT(width, 10000u * 100);
        for (int i = 1; i < workers; ++i)
            EXPECT_GE(SeedBaseForWorker(i, workers) - SeedBaseForWorker(i - 1, workers), width);
        // Tags are ints on the glyphs: the last range must fit.
        EXPECT_LE(static_cast<uint64_t>(SeedBaseForWorker(workers - 1, workers)) + width - 1,
                  static_cast<uint64_t>(INT32_MAX));
    }
}

TEST(GroupSearch, WorkerPastTenThousandTestsDoesNotTakeAnotherWorkersTags) {
    // g0 .. g5 left to right on one line; added as g0 g1 g2 g5 g4 g3 so the
    // second worker's seeds run from the right.
    HandLevel lv(200, 60);
    const float xs[] = {20, 40, 60, 120, 100, 80};
    for (float x : xs) lv.Add(x - 5, 20, 10, 20);
    MarkLinked(lv);
    NodeArray nodes(lv.Cluster());
    std::vector<int32_t> marks(12, 0);
    for (int i = 0; i < 6; ++i) nodes[i].visitMarks = &marks[2 * i];
    GroupSorting &g0 = nodes[0], &g1 = nodes[1], &g2 = nodes[2], &g5 = nodes[3], &g4 = nodes[4],
                 &g3 = nodes[5];
    // P = g0 g1 g2 from g2; Q = g3 g4 g5 from g5, whose walk turns away at g3;
    // R = g2 g3 g4 from g4, which shares glyphs with both.
    Link(g2, g1, 20, 150);
    Link(g1, g0, 20, 150);
    Link(g5, g4, 20, 180);
    Link(g4, g3, 20, 200);
    Link(g3, g2, 20, 210);
    // Worker 1 tags P first; worker 0, 10000 tests into its range, then
    // tags Q and tests R.
    DoFindPossibilities(nullptr, &lv.Cluster(), &lv.Finder(), nodes.nodes, 0, 3, 7,
                        SeedBaseForWorker(1, 2), 1);
    DoFindPossibilities(nullptr, &lv.Cluster(), &lv.Finder(), nodes.nodes, 3, 6, 7,
                        SeedBaseForWorker(0, 2) + 10000, 0);
    EXPECT_EQ(CandidateSet(lv), (std::set<std::vector<int>>{{0, 1, 2}, {5, 4, 3}, {2, 5, 4}}));
}

// Rows of glyphs, one level per run; the member sets of what the search
// found and of what the capture handed to reading.
struct SearchRun {
    std::set<std::vector<int>> raw, read;
};

SearchRun RunSearch(int rows, int perRow, bool threads) {
    HandLevel lv(20 + perRow * 20, 20 + rows * 40);
    for (int r = 0; r < rows; ++r) Row(lv, perRow - (r % 3), 20 + 10 * (r % 2), 20 + 40 * r);
    levelfx::ThreadSwitch mode(threads);
    SearchRun run;
    lv.Finder().FindCharsByRadius(nullptr, threads ? "many" : "one");
    run.raw = CandidateSet(lv);
    levelfx::ProbeLog log(lv);
    lv.Finder().probe = &log.probe;
    lv.Finder().OptimizeCandidateAndCutImage(nullptr, nullptr, 0);
    for (const levelfx::ProbeEvent& e : log.Of(kCaptureRead)) run.read.insert(e.members);
    lv.Finder().probe = nullptr;
    return run;
}

TEST(GroupSearch, ThreadedSearchFindsTheSameCandidates) {
    // Rows of 7, 6 and 5 glyphs (8 would overflow the plate); 4 rows use
    // threads for the search only, 9 rows (54 glyphs) for the relations too.
    for (int rows : {4, 9}) {
        SCOPED_TRACE(rows);
        const SearchRun one = RunSearch(rows, 7, false);
        const SearchRun many = RunSearch(rows, 7, true);
        EXPECT_FALSE(one.raw.empty());
        EXPECT_EQ(one.read.size(), static_cast<size_t>(rows));
        EXPECT_EQ(one.raw, many.raw);
        EXPECT_EQ(one.read, many.read);
    }
}

}  // namespace

namespace {

// A rising row of five glyphs, one of them taller, in a fresh level.
void RisingRow(HandLevel& lv) {
    for (int i = 0; i < 5; ++i) lv.Add(20.0f + 22 * i, 20.0f + 4 * i, 10, i == 2 ? 26.0f : 20.0f);
}

}  // namespace

// With copies deferred, as the capture runs it, the search leaves each raw
// candidate its levelled group in waiting, without points; handed over and
// given its points it must be the group the search makes without deferring.
TEST(GroupSearch, DeferredCandidatesBecomeTheSameGroups) {
    // Only the one-thread search defers; threaded builds run it too.
    struct OneThread {
        uint8_t keep = globals.singleThread;
        OneThread() { globals.singleThread = 1; }
        ~OneThread() { globals.singleThread = keep; }
    } oneThread;
    HandLevel plain(200, 80), deferred(200, 80);
    RisingRow(plain);
    RisingRow(deferred);
    plain.Finder().FindCharsByRadius(nullptr, "plain");
    deferred.Finder().deferCopies = true;
    deferred.Finder().FindCharsByRadius(nullptr, "deferred");
    deferred.Finder().deferCopies = false;

    LPCandidates* a = plain.Finder().candidates.next;
    LPCandidates* b = deferred.Finder().candidates.next;
    ASSERT_NE(a, nullptr);
    int compared = 0;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next, ++compared) {
        SCOPED_TRACE(compared);
        EXPECT_EQ(b->memberResult, nullptr);
        ASSERT_NE(b->pending, nullptr);
        ASSERT_TRUE(b->TakePending(false));
        ASSERT_TRUE(b->MakePoints(nullptr, b->memberResult));
        GroupSorting* m = a->memberResult;
        GroupSorting* n = b->memberResult;
        for (; m != nullptr && n != nullptr; m = m->next, n = n->next) {
            const GLinkInfo& g = *n->newInfo;
            const GLinkInfo& w = *m->newInfo;
            EXPECT_EQ(std::memcmp(&g.rect, &w.rect, sizeof(g.rect)), 0);
            EXPECT_EQ(g.memberSetID, w.memberSetID);
            EXPECT_EQ(g.memberCount, w.memberCount);
            ASSERT_EQ(g.ptCounts, w.ptCounts);
            ASSERT_NE(g.points, nullptr);
            EXPECT_EQ(std::memcmp(g.points, w.points, sizeof(FloatPoint) * w.ptCounts), 0);
            EXPECT_EQ(plain.IndexOf(m->oldInfo), deferred.IndexOf(n->oldInfo));
        }
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(n, nullptr);
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_GT(compared, 0);
}
