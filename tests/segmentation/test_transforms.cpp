/*
 * Builds small glyphs from hand-made point sets and checks what the geometric transforms of
 * GLinkInfo return. A test makes its source with GlyphOfPoints, usually from a Bar, wraps it in
 * Released and calls a transform that hands back a new glyph. It then compares points, box, status
 * and reference counts, often also confirming that the source kept its own state. Expected values
 * are worked out by hand from the bar's size, so changing a bar means recalculating the numbers
 * below it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "segmentation/glink_info.h"
#include "segmentation/group_sums.h"
#include "segmentation/point_cluster.h"

namespace {

// An unlisted glyph holding the given points, with box and centre.
GLinkInfo* GlyphOfPoints(const std::vector<FloatPoint>& pts) {
    // The caller owns the returned glyph and must release it, which the tests do by wrapping it in
    // Released.
    GLinkInfo* g = new GLinkInfo();
    g->ptCounts = static_cast<int>(pts.size());
    g->pointsCapacity = g->ptCounts;
    g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) g->points[i] = pts[i];
    MyRect box;
    // The box is derived from the points and counts pixels inclusively: columns 5 to 14 give a
    // width of 10, not 9.
    g->Reset1ClipRect(nullptr, box);
    return g;
}

// Points are stored row by row, so column c of row r has index r * w + c; several tests index by
// this rule. With a lean of 0.5, rows 0 and 1 stay put, rows 2 and 3 move right by 1, and row 39
// by 19.
std::vector<FloatPoint> Bar(int x0, int y0, int w, int h, double leanPerRow = 0) {
    std::vector<FloatPoint> pts;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pts.push_back(FloatPoint{static_cast<float>(x0 + x + std::floor(y * leanPerRow)),
                                     static_cast<float>(y0 + y)});
    return pts;
}

// Releases the glyph on scope exit, even when a failed ASSERT leaves the test early. A null glyph
// is accepted. It must not be copied, since both copies would release the same glyph.
struct Released {
    GLinkInfo* g;
    ~Released() {
        if (g) g->ReleaseGInfo(nullptr, 0);
    }
};

// GoogleTest builds a fresh fixture for each test, so a minDiagonal set in one test does not reach
// another.
class Transforms : public ::testing::Test {
protected:
    PointCluster cluster;  // only its minDiagonal is read
};

TEST_F(Transforms, RotateByZeroIsACopy) {
    Released src{GlyphOfPoints(Bar(5, 7, 10, 30))};
    src.g->ocrChar = 'A';
    src.g->ior1Class = 1;
    Released r{src.g->Rotate1CharByAngle(nullptr, cluster, 0, nullptr)};
    ASSERT_NE(r.g, nullptr);
    EXPECT_EQ(r.g->fixedCopy, 1);
    EXPECT_EQ(r.g->ocrChar, 0);
    EXPECT_EQ(r.g->ior1Class, 0);
    EXPECT_EQ(r.g->retainCount, 1);
    EXPECT_EQ(r.g->holdInLists, 0);
    // This must stop the test on failure: with a shared array the loop below would compare the
    // points with themselves.
    ASSERT_NE(r.g->points, src.g->points);
    for (int i = 0; i < r.g->ptCounts; ++i) {
        EXPECT_FLOAT_EQ(r.g->points[i].x, src.g->points[i].x);
        EXPECT_FLOAT_EQ(r.g->points[i].y, src.g->points[i].y);
    }
    EXPECT_FLOAT_EQ(r.g->rect.width, 10);
    EXPECT_FLOAT_EQ(r.g->rect.height, 30);
    EXPECT_EQ(src.g->fixedCopy, 0) << "the source never changes";
}

TEST_F(Transforms, RotateBarByNinetyDegrees) {
    Released src{GlyphOfPoints(Bar(0, 0, 10, 30))};
    Released r{src.g->Rotate1CharByAngle(nullptr, cluster, 90, nullptr)};
    EXPECT_NEAR(r.g->rect.width, 30, 1e-3);
    EXPECT_NEAR(r.g->rect.height, 10, 1e-3);
    // theta = -90 degrees about the first point (0, 0): (x, y) -> (y, -x).
    EXPECT_NEAR(r.g->points[1].x, 0, 1e-4);
    EXPECT_NEAR(r.g->points[1].y, -1, 1e-4);
    // The radius is half the diagonal of the turned 30 by 10 box, about 15.8.
    EXPECT_NEAR(r.g->radius, std::sqrt(30.0 * 30 + 10 * 10) / 2, 1e-3);
    // A small glyph fails the cluster's minimum diagonal after turning.
    cluster.minDiagonal = 40;
    // At 45 degrees the 10 by 30 bar spans (9 + 29) / sqrt(2) + 1, about 27.9 pixels both ways.
    // Its diagonal of about 39.4 falls just short of 40.
    Released small{src.g->Rotate1CharByAngle(nullptr, cluster, 45, nullptr)};
    EXPECT_EQ(small.g->StatusCode(), kStatusSmallDiagonal);
}

TEST_F(Transforms, PushMovesToOwnLeftEdgeAndShears) {
    Released src{GlyphOfPoints(Bar(20, 10, 4, 10))};
    // A zero shift still subtracts the glyph's left edge, so x goes from 20 to 0 while y keeps its
    // 10.
    Released p0{src.g->PushXByPixels(nullptr, 0)};
    EXPECT_FLOAT_EQ(p0.g->rect.x, 0);
    EXPECT_FLOAT_EQ(p0.g->rect.y, 10);
    EXPECT_FLOAT_EQ(p0.g->rect.width, 4);
    EXPECT_EQ(p0.g->fixedCopy, 0);
    Released p{src.g->PushXByPixels(nullptr, 5)};
    // Top row moves by the shift, the row below the bottom by twice it.
    EXPECT_FLOAT_EQ(p.g->points[0].x, 5);        // (20, 10)
    // Index 36 is row 9, column 0 of the 4-wide bar. Its shift is 5 * (1 + 9 / 10) = 9.5, added to
    // a left edge of 0.
    EXPECT_FLOAT_EQ(p.g->points[36].x, 0 + 5 * 1.9f);  // (20, 19)
}

TEST_F(Transforms, SlashFixing) {
    Released src{GlyphOfPoints(Bar(0, 0, 3, 20))};
    // With slope 0 the points keep their place, and unlike a push the glyph is not moved to x = 0
    // first.
    Released same{src.g->DoFix1Slash(nullptr, cluster, 0, FloatPoint{0, 10}, 0)};
    for (int i = 0; i < same.g->ptCounts; ++i)
        EXPECT_FLOAT_EQ(same.g->points[i].x, src.g->points[i].x);
    EXPECT_EQ(same.g->fixedCopy, 1);
    EXPECT_FLOAT_EQ(same.g->rect.width, 3);
    // Pivot on the bottom row: that row stays, rows above move right.
    Released fixed{src.g->DoFix1Slash(nullptr, cluster, 4, FloatPoint{0, 19}, 0)};
    for (int i = 0; i < fixed.g->ptCounts; ++i) {
        const FloatPoint s = src.g->points[i];
        // The shift shrinks linearly with the distance to the pivot row, divided by the height of
        // 20: the top row moves 4 * 19 / 20 = 3.8, row 9 moves 2, and row 19 not at all.
        EXPECT_FLOAT_EQ(fixed.g->points[i].x, s.x + 4 * (19 - s.y) / 20);
    }
    EXPECT_FLOAT_EQ(fixed.g->points[19 * 3].x, 0);
    // A copy that ends up thin is rejected by the shape check.
    Released thin{GlyphOfPoints(Bar(0, 0, 1, 30))};
    thin.g->rect.width = 2;  // stale box: the copy's own box decides
    Released t{thin.g->DoFix1Slash(nullptr, cluster, 0, FloatPoint{0, 0}, 0)};
    EXPECT_EQ(t.g->StatusCode(), kStatusThin);
}

TEST_F(Transforms, ShearSearchOnUprightBarNeedsNoPush) {
    Released src{GlyphOfPoints(Bar(3, 4, 6, 30))};
    double angle = -1;
    MySize size{0, 0};
    // A marker value that the search could hardly produce, so an unwanted write shows up below.
    float slope = 123;
    src.g->CalcAngle1CharByPush(nullptr, cluster, &angle, &size, 0, &slope, 0, FloatPoint{0, 0},
                                nullptr);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(slope, 123) << "slope is not written without an accepted push";
    EXPECT_FLOAT_EQ(size.width, 6);
    EXPECT_FLOAT_EQ(size.height, 30);
    EXPECT_EQ(src.g->retainCount, 1);
}

TEST_F(Transforms, ShearSearchStraightensALeaningBar) {
    // The bottom lies one pixel further right every two rows.
    Released src{GlyphOfPoints(Bar(0, 0, 4, 40, 0.5))};
    // Row 39 is shifted by 19 and the bar is 4 wide, hence 23. The narrowness checks below mean
    // something only if the bar starts this wide.
    ASSERT_FLOAT_EQ(src.g->rect.width, 4 + 19);
    double angle = 0;
    MySize size{0, 0};
    float slope = 0;
    src.g->CalcAngle1CharByPush(nullptr, cluster, &angle, &size, 0, &slope, 0, FloatPoint{0, 0},
                                nullptr);
    EXPECT_GT(slope, 0);
    EXPECT_GT(angle, 90);
    EXPECT_LT(angle, 180);
    EXPECT_LT(size.width, 8);
    EXPECT_FLOAT_EQ(size.height, 40);
    // Straightening by the found slope leaves a narrow bar.
    Released straight{src.g->PushXByPixels(nullptr, -slope)};
    EXPECT_LT(straight.g->rect.width, 8);
    EXPECT_EQ(src.g->retainCount, 1);
}

TEST_F(Transforms, ReducedFrameKeepsExtremePoints) {
    Released src{GlyphOfPoints(Bar(0, 0, 5, 12))};
    Released r{src.g->ReduceFrameGPointLink(nullptr, cluster)};
    // Six bands give a leftmost and a rightmost point each, followed by the top and bottom points:
    // 2 * 6 + 2 = 14. The fixed indices below rely on this order and count.
    ASSERT_EQ(r.g->ptCounts, 14);
    // Band 0 (rows 0 and 1): leftmost is the first point found, (0, 0).
    EXPECT_FLOAT_EQ(r.g->points[0].x, 0);
    EXPECT_FLOAT_EQ(r.g->points[0].y, 0);
    EXPECT_FLOAT_EQ(r.g->points[1].x, 4);
    EXPECT_FLOAT_EQ(r.g->points[1].y, 0);
    EXPECT_FLOAT_EQ(r.g->points[12].y, 0);   // top
    EXPECT_FLOAT_EQ(r.g->points[13].y, 11);  // bottom
    EXPECT_FLOAT_EQ(r.g->rect.width, 5);
    EXPECT_FLOAT_EQ(r.g->rect.height, 12);
    EXPECT_EQ(r.g->retainCount, 1);

    // Points in two bands only: at most 6 points.
    std::vector<FloatPoint> two = {{0, 0}, {3, 0}, {1, 1}, {0, 11}, {2, 11}};
    Released g2{GlyphOfPoints(two)};
    Released r2{g2.g->ReduceFrameGPointLink(nullptr, cluster)};
    EXPECT_LE(r2.g->ptCounts, 6);

    // A glyph under 5 rows has bands shorter than one row; every point
    // still falls in one of the six bands.
    Released flat{GlyphOfPoints(Bar(0, 0, 9, 3))};
    Released rf{flat.g->ReduceFrameGPointLink(nullptr, cluster)};
    // Three rows fill three of the six bands; empty bands add no points, which leaves 8.
    EXPECT_EQ(rf.g->ptCounts, 2 * 3 + 2);
    EXPECT_FLOAT_EQ(rf.g->rect.width, 9);
    EXPECT_FLOAT_EQ(rf.g->rect.height, 3);

    // The slant of a leaning glyph from its reduced frame, scaled back.
    Released lean{GlyphOfPoints(Bar(0, 0, 4, 40, 0.5))};
    double angle = 0;
    MySize size{0, 0};
    float slope = 0;
    lean.g->CalcAngle1CharByReduce(nullptr, cluster, &angle, &size, 0, &slope, 0, FloatPoint{0, 0});
    EXPECT_GT(angle, 90);
    EXPECT_GT(slope, 0);
    // The size is expected in the full glyph's pixels, although the search ran on the reduced
    // points.
    EXPECT_FLOAT_EQ(size.height, 40);
    EXPECT_LT(size.width, 10);
}

TEST_F(Transforms, MergePointsBySums) {
    GroupSums sums;
    sums.capacity = 1200;
    sums.count = 3;
    sums.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * 1200));
    sums.points[0] = {1, 1};
    sums.points[1] = {2, 2};
    sums.points[2] = {3, 3};
    // Kept aside because the merge clears sums.points; the pointer shows that an empty glyph takes
    // over the array itself rather than a copy.
    FloatPoint* array = sums.points;
    Released empty{new GLinkInfo()};
    empty.g->MergePoints_bySums(sums);
    EXPECT_EQ(empty.g->points, array);
    EXPECT_EQ(empty.g->ptCounts, 3);
    EXPECT_EQ(empty.g->pointsCapacity, 1200);
    EXPECT_EQ(sums.points, nullptr);

    GroupSums more;
    more.capacity = more.count = 2;
    more.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * 2));
    more.points[0] = {7, 7};
    more.points[1] = {8, 8};
    Released full{GlyphOfPoints({{0, 0}, {1, 0}})};
    full.g->MergePoints_bySums(more);
    EXPECT_EQ(full.g->ptCounts, 4);
    // A glyph that already has points gets room for both sets plus 100 spare. The new points go
    // after the old ones, so index 3 is the second added point.
    EXPECT_EQ(full.g->pointsCapacity, 4 + 100);
    EXPECT_FLOAT_EQ(full.g->points[3].x, 8);
}

TEST_F(Transforms, AspectHelpers) {
    Released g{GlyphOfPoints(Bar(2, 4, 10, 20))};
    EXPECT_FLOAT_EQ(g.g->GetCharWHRatio(), 0.5f);
    g.g->fixedCopy = 1;
    g.g->plateAspect = 0.5f;
    EXPECT_FLOAT_EQ(g.g->GetCharWHRatio(), 0.5f / 0.5f * 0.5f);
    g.g->expectedAspect = 0.25f;
    g.g->positionFactor = 2;
    // The ratio comes to 0.5 / 0.25 * 0.5 * 2 = 2, four times the value just before.
    EXPECT_FLOAT_EQ(g.g->GetCharWHRatio(), 0.5f / 0.25f * 0.5f * 2);
    EXPECT_FLOAT_EQ(g.g->GetBestWidth(), 20 * 0.5f * 1.2f / 2);
    // The lower centre is the middle of the box's width, 2 + 10 / 2, at its bottom edge, 4 + 20.
    EXPECT_FLOAT_EQ(g.g->CenterLow().x, 7);
    EXPECT_FLOAT_EQ(g.g->CenterLow().y, 24);
    EXPECT_TRUE(g.g->HasXY(2, 4));
    EXPECT_FALSE(g.g->HasXY(2, 5));
    EXPECT_TRUE(g.g->GLinkHasWH(10, 20));
    EXPECT_FALSE(g.g->HasWH(10, 21));
    g.g->status = 1;
    // The 10 by 20 box has a diagonal of about 22.4, under the 30 asked for, so the status set
    // beforehand is replaced.
    g.g->CalcGroupCenter(30);
    EXPECT_EQ(g.g->StatusCode(), kStatusSmallDiagonal);
}

}  // namespace
