#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "segmentation/color_delta.h"
#include "segmentation/scan_peaks.h"

namespace {

// One scan line of gray pixels with its cells.
struct GrayLine {
    MyBitMapClass bitmap;
    MyDeltaBitsClass cells;
    MarkPtPool pool;
    int count;

    explicit GrayLine(const std::vector<int>& grays) : count(static_cast<int>(grays.size())) {
        EXPECT_TRUE(bitmap.AllocateOwned(count, 1));
        for (int i = 0; i < count; ++i) {
            const uint8_t g = static_cast<uint8_t>(grays[i]);
            bitmap.Pixel(i, 0) = MyRGB{g, g, g, 255};
        }
        EXPECT_TRUE(cells.Reset(IntRect{0, 0, count, 1}, bitmap));
    }
    const MyRGB* pixels() const { return bitmap.Row(0); }
    MarkPt_y* Peaks(float threshold, int* nodeCount) {
        return FindPeaks_good(pool, pixels(), 1, cells.cells, 1, count, threshold, nodeCount);
    }
};

struct Node {
    int pos;
    float value;
    int peakType;
};

std::vector<Node> Nodes(const MarkPt_y* head) {
    std::vector<Node> out;
    for (const MarkPt_y* p = head; p != nullptr; p = p->next)
        out.push_back(Node{p->pos, p->value, p->peakType});
    return out;
}

std::vector<int> Repeat(int value, int n) { return std::vector<int>(n, value); }
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(FindPeaks, FlatAndSinglePixelLinesGiveTwoNodes) {
    for (int length : {1, 2, 40}) {
        GrayLine line(Repeat(90, length));
        int n = 0;
        const std::vector<Node> nodes = Nodes(line.Peaks(8, &n));
        EXPECT_EQ(n, 2) << length;
        ASSERT_EQ(nodes.size(), 2u) << length;
        EXPECT_EQ(nodes[0].pos, 0);
        EXPECT_EQ(nodes[1].pos, length - 1);
        EXPECT_FLOAT_EQ(nodes[1].value, 90);
    }
}

TEST(FindPeaks, SlowRampEndsAtItsTop) {
    // Every step is below the threshold, the whole ramp is far above it.
    std::vector<int> ramp;
    for (int v = 50; v <= 150; v += 5) ramp.push_back(v);
    GrayLine line(ramp);
    int n = 0;
    const std::vector<Node> nodes = Nodes(line.Peaks(8, &n));
    EXPECT_EQ(n, 2);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_FLOAT_EQ(nodes[0].value, 50);
    EXPECT_EQ(nodes[1].pos, line.count - 1);
    EXPECT_FLOAT_EQ(nodes[1].value, 150);
}

TEST(FindPeaks, ReversalsAlternatePeakTypes) {
    // Small noise (3 levels) inside the plateaus must not make peaks.
    GrayLine line(Join({{50, 53, 50}, Repeat(150, 3), {147, 150}, Repeat(60, 3), Repeat(200, 2),
                        {100}}));
    int n = 0;
    const std::vector<Node> nodes = Nodes(line.Peaks(8, &n));
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(n, 5);
    const Node expected[] = {{0, 50, 0}, {3, 150, 1}, {8, 60, 2}, {11, 200, 1}, {13, 100, 2}};
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].pos, expected[i].pos) << i;
        EXPECT_FLOAT_EQ(nodes[i].value, expected[i].value) << i;
        EXPECT_EQ(nodes[i].peakType, expected[i].peakType) << i;
    }
}

TEST(FindPeaks, LastPixelWithinThresholdMovesTheExtreme) {
    // The line turns down by less than the threshold at its very end.
    GrayLine close(Join({Repeat(40, 3), Repeat(120, 3), {114}}));
    int n = 0;
    std::vector<Node> nodes = Nodes(close.Peaks(8, &n));
    EXPECT_EQ(n, 2);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].pos, 6);
    EXPECT_FLOAT_EQ(nodes[1].value, 114);

    // Beyond the threshold it becomes a node of its own.
    GrayLine far(Join({Repeat(40, 3), Repeat(120, 3), {100}}));
    nodes = Nodes(far.Peaks(8, &n));
    EXPECT_EQ(n, 3);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[1].pos, 3);
    EXPECT_EQ(nodes[1].peakType, 1);
    EXPECT_EQ(nodes[2].pos, 6);
    EXPECT_EQ(nodes[2].peakType, 2);
}

TEST(FindPeaks, StepEqualToTheThresholdIsSmall) {
    // Inside the line a step must exceed the threshold to move or reverse
    // the extreme; the last pixel becomes a node unless it lies strictly
    // within the threshold's integer part.
    const struct {
        const char* name;
        std::vector<int> grays;
        float threshold;
        int nodes;
    } cases[] = {
        {"bump at threshold", {50, 50, 58, 58, 50, 50}, 8, 2},
        {"bump above threshold", {50, 50, 59, 59, 50, 50}, 8, 3},
        {"bump at fractional threshold", {50, 50, 58, 58, 50, 50}, 7.5f, 3},
        {"last pixel at threshold", {40, 40, 40, 120, 120, 120, 112}, 8, 3},
        {"last pixel within threshold", {40, 40, 40, 120, 120, 120, 113}, 8, 2},
        {"last pixel at integer part", {40, 40, 40, 120, 120, 120, 112}, 8.9f, 3},
    };
    for (const auto& c : cases) {
        GrayLine line(c.grays);
        int n = 0;
        const std::vector<Node> nodes = Nodes(line.Peaks(c.threshold, &n));
        EXPECT_EQ(n, c.nodes) << c.name;
        EXPECT_EQ(static_cast<int>(nodes.size()), c.nodes) << c.name;
        ASSERT_FALSE(nodes.empty()) << c.name;
        EXPECT_EQ(nodes.back().pos, line.count - 1) << c.name;
    }
}

namespace {

// Bumps of 90 on a floor of 50 with one more extreme `dot` at `at`,
// `width` pixels wide.
std::vector<int> GlintLine(int dot, int at, int width) {
    std::vector<int> g = Repeat(50, 30);
    for (int p : {6, 12, 24}) g[p] = 90;
    for (int i = 0; i < width; ++i) g[at - width / 2 + i] = dot;
    return g;
}

float MaxValue(const MarkPt_y* head) {
    float m = -1;
    for (const MarkPt_y* p = head; p != nullptr; p = p->next) m = p->value > m ? p->value : m;
    return m;
}

float MinValue(const MarkPt_y* head) {
    float m = 999;
    for (const MarkPt_y* p = head; p != nullptr; p = p->next) m = p->value < m ? p->value : m;
    return m;
}

}  // namespace

TEST(FindPeaks, NegativeThresholdAgreesWithZeroWhenNoStepIsFlat) {
    // A threshold of at least 0 takes the loop that branches only on
    // reversals; a negative one the general loop. With no two pixels of
    // the same gray they must give the same list.
    uint32_t state = 7;
    for (int trial = 0; trial < 200; ++trial) {
        const int count = 2 + trial % 97;
        std::vector<float> grays(count);
        for (int i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            // Distinct values: a random whole part and the index as fraction.
            grays[i] = static_cast<float>((state >> 8) % 200) + 0.001f * i;
        }
        std::vector<MyPixelDeltaBuffer> cells(count);
        for (int i = 0; i < count; ++i) cells[i].gray = grays[i];
        std::vector<MyRGB> pixels(count, MyRGB{90, 90, 90, 255});
        MarkPtPool poolA;
        MarkPtPool poolB;
        int nA = 0;
        int nB = 0;
        const std::vector<Node> a = Nodes(FindPeaks_good(poolA, pixels.data(), 1, cells.data(), 1,
                                                         count, 0.0f, &nA));
        const std::vector<Node> b = Nodes(FindPeaks_good(poolB, pixels.data(), 1, cells.data(), 1,
                                                         count, -1e-30f, &nB));
        EXPECT_EQ(nA, nB) << trial;
        ASSERT_EQ(a.size(), b.size()) << trial;
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].pos, b[k].pos) << trial << " node " << k;
            EXPECT_EQ(a[k].value, b[k].value) << trial << " node " << k;
            EXPECT_EQ(a[k].peakType, b[k].peakType) << trial << " node " << k;
        }
        // The last node comes from the pixel (gray 90), never within 0 of
        // the extreme: the list is never the two-node flat one.
        EXPECT_GT(nA, 2) << trial;
    }
}

TEST(RemoveSharpPeaks, GlintFlattenedOnlyWhenNarrow) {
    struct Case {
        int at, width;
        float expectedMax;
    } cases[] = {
        {18, 1, 90},   // one pixel: flattened to the runner-up
        {18, 3, 220},  // three pixels: its neighbours at +-2 are close, kept
    };
    for (const Case& c : cases) {
        GrayLine line(GlintLine(220, c.at, c.width));
        int n = 0;
        MarkPt_y* head = line.Peaks(8, &n);
        ASSERT_GE(n, 5);
        RemoveSharpPeaks(line.pixels(), 1, line.count, head, n);
        EXPECT_FLOAT_EQ(MaxValue(head), c.expectedMax) << c.width;
    }
}

TEST(RemoveSharpPeaks, SpeckRaisedToRunnerUpMinimum) {
    std::vector<int> g = Repeat(200, 30);
    for (int p : {6, 12, 24}) g[p] = 160;
    g[18] = 10;
    GrayLine line(g);
    int n = 0;
    MarkPt_y* head = line.Peaks(8, &n);
    RemoveSharpPeaks(line.pixels(), 1, line.count, head, n);
    EXPECT_FLOAT_EQ(MinValue(head), 160);
}

TEST(RemoveSharpPeaks, FourNodesOrFewerUntouched) {
    std::vector<int> g = Repeat(50, 20);
    g[5] = 90;
    g[12] = 230;
    GrayLine line(g);
    int n = 0;
    MarkPt_y* head = line.Peaks(8, &n);
    ASSERT_LE(n, 5);
    RemoveSharpPeaks(line.pixels(), 1, line.count, head, 4);
    EXPECT_FLOAT_EQ(MaxValue(head), 230);
}

namespace {

// A hand-made list with the given values at positions 0, step, 2 step, ...
struct HandList {
    MarkPtPool pool;
    MarkPt_y* head = nullptr;
    std::vector<MarkPt_y*> nodes;
    HandList(const std::vector<float>& values, int step = 4) {
        MarkPt_y* prev = nullptr;
        for (size_t i = 0; i < values.size(); ++i) {
            MarkPt_y* n = pool.New(values[i], static_cast<int>(i) * step);
            if (prev != nullptr) {
                prev->next = n;
                n->delta = std::fabs(n->value - prev->value);
            } else {
                head = n;
            }
            nodes.push_back(n);
            prev = n;
        }
    }
};

}  // namespace

TEST(FindRange, StartWithoutSuccessorIsNoRange) {
    HandList list({40, 160});
    PeakRange range;
    EXPECT_EQ(FindRange(list.nodes[0], list.nodes[1], 120, range), 0);
    EXPECT_EQ(range.end, nullptr);
    EXPECT_EQ(range.steps, 0);
}

TEST(FindRange, OscillationAfterJumpEndsAtTheBreak) {
    // Jump 60 -> 160, then a 30-level wiggle, then a drop back to 60.
    HandList list({60, 160, 130, 160, 130, 160, 60, 60});
    PeakRange range;
    const int span = FindRange(list.nodes[0], list.nodes[1], 100, range);
    // The drop is 100 from the run's top: t = 1 at the fifth step.
    EXPECT_EQ(range.steps, 5);
    EXPECT_EQ(range.end, list.nodes[5]);
    EXPECT_EQ(span, list.nodes[6]->pos - list.nodes[1]->pos);
    EXPECT_EQ(range.highCount, 4);  // every node but none below mid (110)
    EXPECT_EQ(range.lowCount, 0);
    EXPECT_EQ(range.smallCount, 0);
}

TEST(DoSmoothsOld, RangeAnnotatedOnlyForThreeToFifteenSteps) {
    // 60, jump to 160, `wiggles` alternating nodes 160/130, drop to 60.
    auto build = [](int wiggles) {
        std::vector<float> v{60, 160};
        for (int i = 0; i < wiggles; ++i) v.push_back(i % 2 == 0 ? 130 : 160);
        v.push_back(60);
        v.push_back(60);
        return v;
    };
    struct Case {
        int wiggles;
        bool annotated;
    } cases[] = {
        {0, false},   // one step: the drop follows the jump at once
        {2, false},   // three steps, but no node came back near the start
        {4, true},    // five steps
        {14, true},   // fifteen steps
        {16, false},  // seventeen steps: too long
    };
    for (const Case& c : cases) {
        std::vector<float> values = build(c.wiggles);
        HandList list(values, 25);  // wide spacing: the range survives smoothing
        std::vector<MyRGB> pixels(static_cast<size_t>(values.size()) * 25,
                                  MyRGB{100, 100, 100, 255});
        PeakRange range;
        const int span = FindRange(list.nodes[0], list.nodes[1], 100, range);
        MarkPt_y* head = DoSmoothsOld(pixels.data(), 1, static_cast<int>(pixels.size()),
                                      list.head, static_cast<int>(values.size()));
        ASSERT_EQ(head, list.nodes[0]);
        const MarkPt_y* opener = head->next;
        EXPECT_EQ(opener->rangeEnd != nullptr, c.annotated)
            << c.wiggles << " steps " << range.steps << " span " << span;
        if (c.annotated) {
            EXPECT_EQ(opener->brightLed, 1);
            EXPECT_EQ(opener->rangeEnd, range.end);
            EXPECT_EQ(opener->rangeBig, 0);
        }
    }
}

TEST(RemoveSharpPeaks, NeighbourTestNeedsRoomOnEachSide) {
    // Glint node at `at` in a list with one node per pixel; only the pixel
    // at at-2 is close to it, so it survives only when that side is tested.
    struct Case {
        int at;
        float expectedMax;
    } cases[] = {{2, 90}, {3, 220}};
    for (const Case& c : cases) {
        std::vector<float> values{50, 90, 50, 90, 50, 90, 50};
        values[c.at] = 220;
        HandList list(values, 1);
        std::vector<MyRGB> pixels(values.size(), MyRGB{50, 50, 50, 255});
        pixels[c.at - 2] = MyRGB{200, 200, 200, 255};
        RemoveSharpPeaks(pixels.data(), 1, static_cast<int>(pixels.size()), list.head,
                         static_cast<int>(values.size()));
        EXPECT_FLOAT_EQ(MaxValue(list.head), c.expectedMax) << c.at;
    }
}

namespace {

// Random lines mixing plateaus, ramps, noise, glints and dense wiggles.
std::vector<int> RandomLine(uint32_t& state, int length) {
    auto next = [&state](int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    };
    std::vector<int> g;
    int v = next(256);
    while (static_cast<int>(g.size()) < length) {
        const int kind = next(5);
        const int run = 1 + next(12);
        for (int i = 0; i < run; ++i) {
            if (kind == 0) v += next(9) - 4;                   // noise
            if (kind == 1) v += next(2) ? 6 : -6;              // ramp steps
            if (kind == 2 && i == 0) v = next(256);            // jump
            if (kind == 3) v += (i % 2 ? 1 : -1) * next(60);   // wiggle
            if (kind == 4 && i == 0) v = next(2) ? 255 : 0;    // glint or speck
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            g.push_back(v);
        }
    }
    g.resize(length);
    return g;
}

void ExpectOrderedList(const MarkPt_y* head, int count, const char* stage) {
    ASSERT_NE(head, nullptr) << stage;
    EXPECT_EQ(head->pos, 0) << stage;
    const MarkPt_y* last = head;
    for (const MarkPt_y* p = head->next; p != nullptr; p = p->next) {
        // The first extreme stays at 0 when no pixel ever left the first
        // value by more than the threshold (a one-pixel line, or a last
        // pixel exactly at the threshold).
        if (p == head->next && p->pos == 0) {
            EXPECT_FLOAT_EQ(p->value, head->value) << stage;
        } else {
            EXPECT_GT(p->pos, last->pos) << stage;
        }
        last = p;
    }
    EXPECT_EQ(last->pos, count - 1) << stage;
}

}  // namespace

TEST(PeakLists, RandomLinesKeepTheirShape) {
    uint32_t state = 99;
    for (int trial = 0; trial < 3000; ++trial) {
        const int length = 1 + trial % 257;
        GrayLine line(RandomLine(state, length));
        int n = 0;
        MarkPt_y* head = line.Peaks(8, &n);
        EXPECT_EQ(n, CountPeaks(head));
        ExpectOrderedList(head, length, "peaks");
        // Peak types alternate between the first and the last node.
        for (const MarkPt_y* p = head->next; p != nullptr && p->next != nullptr; p = p->next) {
            if (p == head->next) continue;
            EXPECT_NE(p->peakType, 0);
        }
        MarkPt_y* smoothed = DoSmoothsOld(line.pixels(), 1, length, head, n);
        EXPECT_EQ(smoothed, head);
        ExpectOrderedList(smoothed, length, "smoothed");
        for (const MarkPt_y* p = smoothed; p != nullptr; p = p->next) {
            if (p->rangeEnd == nullptr) continue;
            // A range end lies in the list after its opener.
            const MarkPt_y* q = p->next;
            while (q != nullptr && q != p->rangeEnd) q = q->next;
            EXPECT_EQ(q, p->rangeEnd);
        }
        if (HasFailure()) {
            ADD_FAILURE() << "trial " << trial;
            return;
        }
    }
}
