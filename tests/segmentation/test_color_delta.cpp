#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/globals.h"
#include "segmentation/color_delta.h"
#include "segmentation/scan_peaks.h"

namespace {

// Owning test frame of w x h pixels, filled with one gray.
struct Frame {
    MyBitMapClass bitmap;
    Frame(int w, int h, uint8_t gray = 0) {
        EXPECT_TRUE(bitmap.AllocateOwned(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Set(x, y, gray);
    }
    void Set(int x, int y, uint8_t gray) { bitmap.Pixel(x, y) = MyRGB{gray, gray, gray, 255}; }
};

}  // namespace

TEST(DeltaBits, ResetFillsGrayOfRectOnly) {
    Frame frame(6, 4);
    frame.bitmap.Pixel(2, 1) = MyRGB{10, 20, 30, 255};
    MyDeltaBitsClass cells;
    ASSERT_TRUE(cells.Reset(IntRect{2, 1, 3, 2}, frame.bitmap));
    EXPECT_EQ(cells.width, 3);
    EXPECT_EQ(cells.height, 2);
    EXPECT_EQ(cells.rowBytes, 3 * static_cast<int>(sizeof(MyPixelDeltaBuffer)));
    EXPECT_FLOAT_EQ(cells.Cell(0, 0).gray, static_cast<float>(0.114 * 10 + 0.587 * 20 + 0.299 * 30));
    EXPECT_EQ(cells.Cell(1, 0).gray, 0.0f);
    EXPECT_EQ(cells.Cell(0, 0).darkH + cells.Cell(0, 0).brightV, 0);
}

TEST(DeltaBits, ResetRefusesRectOutsideBitmap) {
    Frame frame(6, 4);
    MyDeltaBitsClass cells;
    const IntRect bad[] = {{0, 0, 0, 4}, {-1, 0, 3, 3}, {4, 0, 3, 3}, {0, 2, 6, 3}, {0, 0, 6, -1}};
    for (const IntRect& r : bad) {
        EXPECT_FALSE(cells.Reset(r, frame.bitmap)) << r.x << "," << r.y << " " << r.width;
        EXPECT_EQ(cells.cells, nullptr);
        EXPECT_EQ(cells.width, 0);
    }
    ProcessByColorDelta(nullptr, frame.bitmap, IntRect{5, 3, 4, 4}, cells, nullptr, 0, 0);
    EXPECT_EQ(cells.cells, nullptr);
}

namespace {

// One row of grays, marked on its own (no column pass).
struct MarkedRow {
    MyBitMapClass bitmap;
    MyDeltaBitsClass cells;
    MarkPtPool pool;
    int count;
    MarkedRow(const std::vector<int>& grays, int mode, float threshold = 8)
        : count(static_cast<int>(grays.size())) {
        EXPECT_TRUE(bitmap.AllocateOwned(count, 1));
        for (int i = 0; i < count; ++i) {
            const uint8_t g = static_cast<uint8_t>(grays[i]);
            bitmap.Pixel(i, 0) = MyRGB{g, g, g, 255};
        }
        EXPECT_TRUE(cells.Reset(IntRect{0, 0, count, 1}, bitmap));
        Parse1LineVH2_good(nullptr, pool, bitmap.Row(0), 1, cells.cells, 1, count, threshold,
                           true, 0, mode);
    }
    const MyPixelDeltaBuffer& operator[](int i) const { return cells.cells[i]; }
};

std::vector<int> Plateaus(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> out;
    for (const auto& r : runs) out.insert(out.end(), r.second, r.first);
    return out;
}

// 50, a soft rise to a 150 bar, a soft fall, 50.
std::vector<int> BrightBarRow() {
    std::vector<int> g = Plateaus({{50, 6}});
    for (int v : {75, 100, 110, 125}) g.push_back(v);
    g.insert(g.end(), 6, 150);
    for (int v : {125, 110, 100, 75}) g.push_back(v);
    g.insert(g.end(), 6, 50);
    return g;
}

}  // namespace

TEST(CalcThreshold, MarginOfSwing) {
    const struct {
        float swing, margin;
    } cases[] = {{0, 0}, {40, 20}, {54, 27}, {55, 24.75f}, {100, 35}, {128, 35}, {129, 35},
                 {110, 35}, {77, 34.65f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(CalcThreshold(c.swing), c.margin) << c.swing;
}

TEST(Arbitrator, FartherFromDarkMeansBright) {
    MyPixelDeltaBuffer c{};
    c.toDarkH = 40;
    c.toBrightV = 10;
    EXPECT_EQ(c.Arbitrator(), 1);
    c.toBrightH = 40;
    EXPECT_EQ(c.Arbitrator(), 2);  // a tie is dark
    c.toDarkV = 41;
    EXPECT_EQ(c.Arbitrator(), 1);
}

TEST(UniformLine, FlatAndMonotoneLinesMarkBothDirections) {
    struct Case {
        std::vector<int> row;
        int darkBelow;  // cells below this gray are dark, the rest bright
    } cases[] = {
        {Plateaus({{220, 12}}), 0},   // bright
        {Plateaus({{30, 12}}), 256},  // dark
        {Plateaus({{120, 12}}), 0},   // in between: bright
        {Plateaus({{50, 4}, {70, 1}, {90, 1}, {110, 1}, {130, 1}, {150, 4}}), 100},
        {Plateaus({{100, 6}, {150, 6}}), 0},  // a rise of 64 or less: bright
    };
    for (const Case& c : cases) {
        MarkedRow row(c.row, 0);
        for (int i = 0; i < row.count; ++i) {
            const bool dark = c.row[i] < c.darkBelow;
            EXPECT_EQ(row[i].darkH, dark ? 1 : 0) << c.row[0] << " cell " << i;
            EXPECT_EQ(row[i].darkV, dark ? 1 : 0) << c.row[0] << " cell " << i;
            EXPECT_EQ(row[i].brightH, dark ? 0 : 1) << c.row[0] << " cell " << i;
            EXPECT_EQ(row[i].brightV, dark ? 0 : 1) << c.row[0] << " cell " << i;
        }
    }
}

TEST(MarginMarking, BrightBarRowSplitsByMargins) {
    const std::vector<int> g = BrightBarRow();
    MarkedRow row(g, 0);
    for (int i = 0; i < row.count - 1; ++i) {
        EXPECT_EQ(row[i].darkH, g[i] < 100 ? 1 : 0) << "cell " << i << " gray " << g[i];
        EXPECT_EQ(row[i].brightH, g[i] >= 115 ? 1 : 0) << "cell " << i << " gray " << g[i];
        EXPECT_EQ(row[i].darkV + row[i].brightV, 0) << i;
    }
    // The line's own fill never reaches its last pixel.
    EXPECT_EQ(row[row.count - 1].darkH + row[row.count - 1].brightH, 0);
}

TEST(NearestEndMarking, BrightBarRowStoresDistances) {
    const std::vector<int> g = BrightBarRow();
    MarkedRow row(g, 1);
    for (int i = 0; i < row.count - 1; ++i) {
        EXPECT_FLOAT_EQ(row[i].toDarkH, std::fabs(g[i] - 50.f)) << i;
        EXPECT_FLOAT_EQ(row[i].toBrightH, std::fabs(g[i] - 150.f)) << i;
        EXPECT_EQ(row[i].darkH, g[i] < 80 ? 1 : 0) << "cell " << i << " gray " << g[i];
        EXPECT_EQ(row[i].brightH, g[i] > 120 ? 1 : 0) << "cell " << i << " gray " << g[i];
    }
    const MyPixelDeltaBuffer& last = row[row.count - 1];
    EXPECT_EQ(last.toDarkH + last.toBrightH, 0.f);
    EXPECT_EQ(last.darkH + last.brightH, 0);
}

TEST(NearestEndMarking, LineStartingBrightKeepsItsFirstSegmentBright) {
    // The first node is a maximum here although the peak finder never types it.
    const std::vector<int> g = Plateaus({{200, 5}, {40, 5}, {200, 5}});
    MarkedRow row(g, 1);
    for (int i = 0; i < row.count - 1; ++i) {
        const bool bright = g[i] == 200;
        EXPECT_EQ(row[i].brightH, bright ? 1 : 0) << i;
        EXPECT_EQ(row[i].darkH, bright ? 0 : 1) << i;
        EXPECT_FLOAT_EQ(row[i].toBrightH, bright ? 0.f : 160.f) << i;
    }
}

TEST(LineModes, OtherModesMarkNothing) {
    MarkedRow row(BrightBarRow(), 2);
    for (int i = 0; i < row.count; ++i) {
        const MyPixelDeltaBuffer& c = row[i];
        EXPECT_EQ(c.darkH + c.brightH + c.darkV + c.brightV, 0) << i;
        EXPECT_EQ(c.toDarkH + c.toBrightH, 0.f) << i;
    }
}
