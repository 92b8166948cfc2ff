// The walks over a glyph's points (turning, the reduced frame, the shape
// ratio) against the plain one-point-at-a-time rules they must match bit
// for bit, on glyphs that reach their fallbacks: rows straddling bands,
// shuffled points with ties, NaN and infinite coordinates, zeros, and
// boxes that do not hold the points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Owned {
    GLinkInfo* g;
    explicit Owned(GLinkInfo* glyph) : g(glyph) {}
    Owned(Owned&& o) noexcept : g(o.g) { o.g = nullptr; }
    Owned(const Owned&) = delete;
    ~Owned() {
        if (g) g->ReleaseGInfo(nullptr, 0);
    }
};

// A glyph of these points with its box from them, or `box` when given.
Owned GlyphOf(const std::vector<FloatPoint>& pts, const MyRect* box = nullptr) {
    GLinkInfo* g = new GLinkInfo();
    g->ptCounts = static_cast<int>(pts.size());
    g->pointsCapacity = g->ptCounts;
    g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * (pts.size() + 1)));
    for (size_t i = 0; i < pts.size(); ++i) g->points[i] = pts[i];
    MyRect r;
    g->Reset1ClipRect(nullptr, r);
    if (box != nullptr) g->rect = *box;
    g->ior1Class = 255;  // never read as a character
    return Owned(g);
}

std::vector<FloatPoint> Bar(float x0, float y0, int w, int h) {
    std::vector<FloatPoint> pts;
    for (int y = h - 1; y >= 0; --y)  // rows upward, right to left, as clips list them
        for (int x = w - 1; x >= 0; --x) pts.push_back(FloatPoint{x0 + x, y0 + y});
    return pts;
}

struct Case {
    std::string name;
    std::vector<FloatPoint> pts;
    bool ownBox = false;
    MyRect box{0, 0, 0, 0};
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"bar", Bar(3, 5, 23, 61)});
    cases.push_back({"at zero", Bar(0, 0, 9, 31)});
    cases.push_back({"negative", Bar(-40.5f, -17.25f, 14, 40)});
    cases.push_back({"few", Bar(2, 2, 1, 3)});
    // Every band met again later, with ties in x at other heights.
    std::vector<FloatPoint> twice = Bar(3, 5, 23, 61);
    for (const FloatPoint& p : Bar(3, 5.5f, 23, 60)) twice.push_back(p);
    cases.push_back({"bar twice", twice});
    std::mt19937 rng(7);
    std::vector<FloatPoint> shuffled = Bar(10, 20, 17, 45);
    for (int i = 0; i < 200; ++i)  // repeated coordinates: ties everywhere
        shuffled.push_back(shuffled[rng() % shuffled.size()]);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    cases.push_back({"shuffled with ties", shuffled});
    for (int at : {0, 1, 37, 300}) {
        std::vector<FloatPoint> nanX = Bar(1, 1, 12, 30);
        nanX[at].x = kNaN;
        cases.push_back({"NaN x at " + std::to_string(at), nanX});
        std::vector<FloatPoint> nanY = Bar(1, 1, 12, 30);
        nanY[at].y = kNaN;
        cases.push_back({"NaN y at " + std::to_string(at), nanY});
    }
    std::vector<FloatPoint> infinite = Bar(1, 1, 12, 30);
    infinite[5].x = -kInf;
    infinite[90].x = kInf;
    infinite[200].y = kInf;
    cases.push_back({"infinite", infinite});
    std::vector<FloatPoint> zeros = Bar(-3, -3, 7, 20);
    for (FloatPoint& p : zeros) {
        if (p.x == 0) p.x = -0.0f;
        if (p.y == 0 && p.x > 0) p.y = -0.0f;
    }
    cases.push_back({"signed zeros", zeros});
    // Boxes that do not hold the points: bands below the first, beyond the
    // last, beyond int, and heights too small for band limits.
    cases.push_back({"box below points", Bar(0, 10, 8, 40), true, MyRect{0, 30, 8, 12}});
    std::vector<FloatPoint> edge = Bar(0, 0, 5, 12);
    edge.insert(edge.begin(), FloatPoint{20, 12});  // on the box's bottom edge: in no third
    cases.push_back({"bottom edge", edge, true, MyRect{0, 0, 5, 12}});
    std::vector<FloatPoint> far = Bar(0, 0, 8, 40);
    far[20] = FloatPoint{-1, 1e12f};  // among the last band's points
    far[21] = FloatPoint{9, 3e9f};
    cases.push_back({"far below box", far, true, MyRect{0, 0, 8, 40}});
    // Points on and next to each band limit of a box 6 high, where bands
    // are 7/6 rows: each point is the leftmost yet, so a point put in the
    // wrong band changes that band's pick.
    std::vector<FloatPoint> limits;
    for (int k = 1; k < 6; ++k) {
        const float at = static_cast<float>(k * 7.0 / 6);
        for (float y : {std::nextafter(at, -kInf), at, std::nextafter(at, kInf)})
            limits.push_back(FloatPoint{-static_cast<float>(limits.size()), y});
    }
    cases.push_back({"band limits", limits, true, MyRect{-20, 0, 21, 6}});
    cases.push_back({"flat box", Bar(0, 0, 8, 40), true, MyRect{0, 0, 8, 0}});
    cases.push_back({"negative height", Bar(0, 0, 8, 40), true, MyRect{0, 0, 8, -0.5f}});
    cases.push_back({"NaN height", Bar(0, 0, 8, 40), true, MyRect{0, 0, 8, kNaN}});
    return cases;
}

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// The reduced frame one point at a time: per band of six the first leftmost
// and rightmost point, then the first topmost and bottommost.
std::vector<FloatPoint> PlainFrame(const GLinkInfo& g) {
    const double bandRows = (static_cast<double>(g.rect.height) + 1) / 6;
    int left[6], right[6];
    for (int b = 0; b < 6; ++b) left[b] = right[b] = -1;
    int top = -1, bottom = -1;
    const FloatPoint* pts = g.points;
    for (int i = 0; i < g.ptCounts; ++i) {
        const FloatPoint& p = pts[i];
        const double q = (p.y - g.rect.y) / bandRows;
        // Far above the top (or NaN) the first band, far below the last.
        const int b = !(q >= 0) ? 0 : q >= 6 ? 5 : static_cast<int>(q);
        if (left[b] < 0 || p.x < pts[left[b]].x) left[b] = i;
        if (right[b] < 0 || p.x > pts[right[b]].x) right[b] = i;
        if (top < 0 || p.y < pts[top].y) top = i;
        if (bottom < 0 || p.y > pts[bottom].y) bottom = i;
    }
    std::vector<FloatPoint> picked;
    for (int b = 0; b < 6; ++b) {
        if (left[b] >= 0) picked.push_back(pts[left[b]]);
        if (right[b] >= 0) picked.push_back(pts[right[b]]);
    }
    if (top >= 0) picked.push_back(pts[top]);
    if (bottom >= 0) picked.push_back(pts[bottom]);
    return picked;
}

// Suspicious1's ratio one point at a time.
float PlainShapeRatio(const GLinkInfo& g) {
    const float band = g.rect.height / 3;
    float lo[3], hi[3];
    bool seen[3] = {false, false, false};
    for (int i = 0; i < g.ptCounts; i++) {
        const float b = (g.points[i].y - g.rect.y) / band;
        if (!(b >= 0) || b >= 3) continue;
        const int k = static_cast<int>(b);
        const float x = g.points[i].x - g.rect.x;
        if (!seen[k]) lo[k] = hi[k] = x, seen[k] = true;
        lo[k] = std::min(lo[k], x);
        hi[k] = std::max(hi[k], x);
    }
    const float top = seen[0] ? hi[0] - lo[0] : 0;
    float bottom = seen[2] ? hi[2] - lo[2] : 0;
    if (bottom == 0) bottom = 0.0001f;
    return top / bottom;
}

class GlyphWalks : public ::testing::Test {
protected:
    PointCluster cluster;
};

TEST_F(GlyphWalks, TurnedPointsAndBoxAreThoseOfOnePointAtATime) {
    for (const Case& c : Cases()) {
        if (c.ownBox) continue;
        Owned src = GlyphOf(c.pts);
        for (float degrees : {0.0f, 3.5f, -12.0f, 90.0f, 180.0f, kNaN}) {
            for (FloatPoint pivot : {FloatPoint{0, 0}, FloatPoint{7.5f, 30.25f}}) {
                SCOPED_TRACE(c.name + " turned " + std::to_string(degrees));
                Owned turned(src.g->Rotate1CharByAngle(nullptr, cluster, degrees, &pivot));
                ASSERT_NE(turned.g, nullptr);
                ASSERT_EQ(turned.g->ptCounts, src.g->ptCounts);
                const double theta = -static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
                const double cs = std::cos(theta), sn = std::sin(theta);
                for (int i = 0; i < src.g->ptCounts; ++i) {
                    const double dx = src.g->points[i].x - pivot.x;
                    const double dy = src.g->points[i].y - pivot.y;
                    const FloatPoint want{static_cast<float>(pivot.x + cs * dx - sn * dy),
                                          static_cast<float>(pivot.y + cs * dy + sn * dx)};
                    // Which NaN a sum of two NaN keeps is the compiler's choice.
                    const FloatPoint got = turned.g->points[i];
                    if (std::isnan(want.x) && std::isnan(want.y) && std::isnan(got.x) &&
                        std::isnan(got.y))
                        continue;
                    ASSERT_TRUE(SameBits(&got, &want, sizeof(want))) << i;
                }
                std::vector<FloatPoint> made(turned.g->points,
                                             turned.g->points + turned.g->ptCounts);
                Owned plain = GlyphOf(made);
                EXPECT_TRUE(SameBits(&turned.g->rect, &plain.g->rect, sizeof(MyRect)));
                EXPECT_TRUE(SameBits(&turned.g->center, &plain.g->center, sizeof(FloatPoint)));
            }
        }
    }
}

TEST_F(GlyphWalks, TurnedBoxKeepsTheFirstZerosSign) {
    // Nearly a quarter turn: x of a point one denormal off the pivot
    // underflows to a zero of that side's sign. The first zero met (+0)
    // must make the box edge, though a -0 comes later among the lanes.
    const float tiny = std::numeric_limits<float>::denorm_min();
    Owned src = GlyphOf({{0, 5}, {tiny, 0}, {-tiny, 0}, {0, 6}});
    FloatPoint pivot{0, 0};
    Owned turned(src.g->Rotate1CharByAngle(nullptr, cluster, 89.99f, &pivot));
    ASSERT_FALSE(std::signbit(turned.g->points[1].x));
    ASSERT_TRUE(std::signbit(turned.g->points[2].x));
    EXPECT_EQ(turned.g->rect.x, 0);
    EXPECT_FALSE(std::signbit(turned.g->rect.x));
}

TEST_F(GlyphWalks, ReducedFrameIsThePlainFrame) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Owned g = GlyphOf(c.pts, c.ownBox ? &c.box : nullptr);
        const std::vector<FloatPoint> want = PlainFrame(*g.g);
        Owned reduced(g.g->ReduceFrameGPointLink(nullptr, cluster));
        ASSERT_NE(reduced.g, nullptr);
        ASSERT_EQ(reduced.g->ptCounts, static_cast<int>(want.size()));
        EXPECT_TRUE(SameBits(reduced.g->points, want.data(), sizeof(FloatPoint) * want.size()));
    }
    // Turned glyphs: rows cross band limits at every angle.
    Owned bar = GlyphOf(Bar(4, 9, 21, 66));
    for (float degrees = -20; degrees <= 20; degrees += 0.75f) {
        SCOPED_TRACE(degrees);
        FloatPoint pivot{13.3f, 41.7f};
        Owned turned(bar.g->Rotate1CharByAngle(nullptr, cluster, degrees, &pivot));
        const std::vector<FloatPoint> want = PlainFrame(*turned.g);
        Owned reduced(turned.g->ReduceFrameGPointLink(nullptr, cluster));
        ASSERT_EQ(reduced.g->ptCounts, static_cast<int>(want.size()));
        EXPECT_TRUE(SameBits(reduced.g->points, want.data(), sizeof(FloatPoint) * want.size()));
    }
}

TEST_F(GlyphWalks, ShapeRatioIsThePlainRatio) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Owned g = GlyphOf(c.pts, c.ownBox ? &c.box : nullptr);
        const float want = PlainShapeRatio(*g.g);
        g.g->Suspicious1();
        const float got = g.g->shapeRatio;
        // Lanes may meet a zero of the other sign: == cannot tell them apart
        // and neither can any width.
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, want);
    }
}

}  // namespace
