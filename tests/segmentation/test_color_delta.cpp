/*
 * Checks the stage that turns a rectangle of a bitmap into a grid of cells, each with a gray, dark
 * and bright marks for the row (H) and column (V) direction, and distances to the dark and bright
 * ends. Tests either run one line through Parse1LineVH2_good or a whole rectangle through
 * ProcessByColorDelta, then compare cells with marks worked out from the painted grays. Mode 0
 * marks by margins and mode 1 by the nearer end. The only state shared between tests is
 * globals.singleThread, which the threading test changes and puts back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/globals.h"
#include "segmentation/color_delta.h"
#include "segmentation/scan_peaks.h"

namespace {

// Owning test frame of w x h pixels, filled with one gray.
struct Frame {
    MyBitMapClass bitmap;
    Frame(int w, int h, uint8_t gray = 0) {
        // This has to be EXPECT, because the ASSERT macros return from the function and do not
        // compile in a constructor. A failed allocation is therefore recorded but does not stop
        // the fill below.
        EXPECT_TRUE(bitmap.AllocateOwned(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Set(x, y, gray);
    }
    // With equal channels the weights 0.114, 0.587 and 0.299 add up to 1, so the cell gray equals
    // the painted value and the tests can reason in plain gray levels.
    void Set(int x, int y, uint8_t gray) { bitmap.Pixel(x, y) = MyRGB{gray, gray, gray, 255}; }
};

}  // namespace

// Cell (0, 0) corresponds to bitmap pixel (2, 1), the corner of the rectangle. One pixel with
// three different channels is enough to catch both a wrong offset and swapped channel weights.
TEST(DeltaBits, ResetFillsGrayOfRectOnly) {
    Frame frame(6, 4);
    frame.bitmap.Pixel(2, 1) = MyRGB{10, 20, 30, 255};
    MyDeltaBitsClass cells;
    ASSERT_TRUE(cells.Reset(IntRect{2, 1, 3, 2}, frame.bitmap));
    EXPECT_EQ(cells.width, 3);
    EXPECT_EQ(cells.height, 2);
    EXPECT_EQ(cells.rowBytes, 3 * static_cast<int>(sizeof(MyPixelDeltaBuffer)));
    // The first member of MyRGB gets the blue weight: 1.14 + 11.74 + 8.97 = 21.85.
    EXPECT_FLOAT_EQ(cells.Cell(0, 0).gray, static_cast<float>(0.114 * 10 + 0.587 * 20 + 0.299 * 30));
    EXPECT_EQ(cells.Cell(1, 0).gray, 0.0f);
    EXPECT_EQ(cells.Cell(0, 0).darkH + cells.Cell(0, 0).brightV, 0);
}

TEST(DeltaBits, ResetRefusesRectOutsideBitmap) {
    Frame frame(6, 4);
    MyDeltaBitsClass cells;
    // In order: zero width, negative x, right edge 4 + 3 = 7 past 6, bottom edge 2 + 3 = 5 past 4,
    // and negative height. The rectangle is refused whole, not clipped.
    const IntRect bad[] = {{0, 0, 0, 4}, {-1, 0, 3, 3}, {4, 0, 3, 3}, {0, 2, 6, 3}, {0, 0, 6, -1}};
    for (const IntRect& r : bad) {
        EXPECT_FALSE(cells.Reset(r, frame.bitmap)) << r.x << "," << r.y << " " << r.width;
        EXPECT_EQ(cells.cells, nullptr);
        EXPECT_EQ(cells.width, 0);
    }
    // The whole driver must refuse in the same way: 5 + 4 = 9 is past the width of 6, so the cells
    // stay null.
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

// Each pair is a gray and a repeat count, so {{50, 4}, {70, 1}} gives 50, 50, 50, 50, 70.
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
    // Up to a swing of 54 the margin is half of it, from 55 it is 45 percent, and it stops growing
    // at 35. The margin therefore drops at the change, from 27 at 54 to 24.75 at 55, and 77 gives
    // 34.65, just under the cap.
    const struct {
        float swing, margin;
    } cases[] = {{0, 0}, {40, 20}, {54, 27}, {55, 24.75f}, {100, 35}, {128, 35}, {129, 35},
                 {110, 35}, {77, 34.65f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(CalcThreshold(c.swing), c.margin) << c.swing;
}

// Each side counts with the larger of its two distances. At first 40 from dark beats 10 from
// bright, so the answer is 1. Then 40 meets 40 and the answer is 2, and finally 41 against 40
// turns it back to 1.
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

// A line taken as uniform sets the H and V marks together from a single pass, and unlike a line
// with peaks it also marks its last cell. That is why the loop here runs to row.count, where the
// margin tests stop one cell short.
TEST(UniformLine, FlatAndMonotoneLinesMarkBothDirections) {
    struct Case {
        std::vector<int> row;
        // 0 makes the whole row bright and 256 makes it all dark, since no gray reaches 256. In
        // the stepped row, which rises by 100, the cut at 100 leaves 50, 70 and 90 dark and 110,
        // 130 and 150 bright.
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

// The swing is 150 - 50 = 100, so the margin is 35: dark reaches up to 85 and bright starts at
// 115. Gray 75 is dark and 125 is bright, while 100 and 110 lie between the limits and stay
// unmarked.
TEST(MarginMarking, BrightBarRowSplitsByMargins) {
    const std::vector<int> g = BrightBarRow();
    MarkedRow row(g, 0);
    for (int i = 0; i < row.count - 1; ++i) {
        EXPECT_EQ(row[i].darkH, g[i] < 100 ? 1 : 0) << "cell " << i << " gray " << g[i];
        EXPECT_EQ(row[i].brightH, g[i] >= 115 ? 1 : 0) << "cell " << i << " gray " << g[i];
        // A row with peaks decides its own direction only, so the V marks stay zero until a column
        // pass sets them.
        EXPECT_EQ(row[i].darkV + row[i].brightV, 0) << i;
    }
    // The line's own fill never reaches its last pixel.
    EXPECT_EQ(row[row.count - 1].darkH + row[row.count - 1].brightH, 0);
}

TEST(MarginMarking, GrayAtTheBrightLimitIsBright) {
    // The bar's bright limit is 150 - 35 = 115 on both flanks; the flank
    // pixels do not move the peaks, so only the marks differ.
    std::vector<int> g = Plateaus({{50, 6}});
    // The three grays around the limit differ by one level, so an off-by-one or a strict
    // comparison changes exactly one of the expected marks.
    for (int v : {75, 114, 115, 116}) g.push_back(v);
    g.insert(g.end(), 6, 150);
    for (int v : {116, 115, 114, 75}) g.push_back(v);
    g.insert(g.end(), 6, 50);
    MarkedRow row(g, 0);
    for (int i = 0; i < row.count - 1; ++i) {
        // The rest of the row is covered by the previous test. Gray 114 must get neither mark: it
        // is one below the bright limit and well above the dark limit of 85.
        if (g[i] < 114) continue;
        EXPECT_EQ(row[i].brightH, g[i] >= 115 ? 1 : 0) << "cell " << i << " gray " << g[i];
        EXPECT_EQ(row[i].darkH, 0) << "cell " << i << " gray " << g[i];
    }
}

// Mode 1 stores how far each pixel is from the dark and the bright end of its segment and marks
// from those distances. Gray 75 is 25 from dark and 75 from bright, so it is dark.
TEST(NearestEndMarking, BrightBarRowStoresDistances) {
    const std::vector<int> g = BrightBarRow();
    MarkedRow row(g, 1);
    for (int i = 0; i < row.count - 1; ++i) {
        EXPECT_FLOAT_EQ(row[i].toDarkH, std::fabs(g[i] - 50.f)) << i;
        EXPECT_FLOAT_EQ(row[i].toBrightH, std::fabs(g[i] - 150.f)) << i;
        EXPECT_EQ(row[i].darkH, g[i] < 80 ? 1 : 0) << "cell " << i << " gray " << g[i];
        // Being nearer to one end is not enough. Gray 110 is 60 from dark and 40 from bright and
        // still stays unmarked, as does 100 at 50 from both.
        EXPECT_EQ(row[i].brightH, g[i] > 120 ? 1 : 0) << "cell " << i << " gray " << g[i];
    }
    const MyPixelDeltaBuffer& last = row[row.count - 1];
    EXPECT_EQ(last.toDarkH + last.toBrightH, 0.f);
    EXPECT_EQ(last.darkH + last.brightH, 0);
}

// The first segment runs downwards from 200 to 40, so its ends must be taken as bright first and
// dark second. If the first node were assumed to be a minimum, the leading five cells would come
// out dark. The bright distance is 0 on the plateaus and 200 - 40 = 160 in the dip.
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

// A mode other than 0 and 1 must leave both marks and distances at zero, even on a row with a
// clear bar.
TEST(LineModes, OtherModesMarkNothing) {
    MarkedRow row(BrightBarRow(), 2);
    for (int i = 0; i < row.count; ++i) {
        const MyPixelDeltaBuffer& c = row[i];
        EXPECT_EQ(c.darkH + c.brightH + c.darkV + c.brightV, 0) << i;
        EXPECT_EQ(c.toDarkH + c.toBrightH, 0.f) << i;
    }
}

namespace {

// Grey frame with a filled box.
struct BoxFrame : Frame {
    IntRect box;
    BoxFrame(int w, int h, uint8_t background, uint8_t boxGray, IntRect box_)
        : Frame(w, h, background), box(box_) {
        for (int y = box.y; y < RectBottom(box); ++y)
            for (int x = box.x; x < RectRight(box); ++x) Set(x, y, boxGray);
    }
    bool InBox(int x, int y) const {
        return x >= box.x && x < RectRight(box) && y >= box.y && y < RectBottom(box);
    }
    bool OnBoxRow(int y) const { return y >= box.y && y < RectBottom(box); }
    bool OnBoxColumn(int x) const { return x >= box.x && x < RectRight(box); }
};

struct Marks {
    bool darkH, darkV, brightH, brightV;
};
Marks MarksOf(const MyPixelDeltaBuffer& c) {
    return Marks{c.darkH != 0, c.darkV != 0, c.brightH != 0, c.brightV != 0};
}

}  // namespace

// Crossing rows and columns both mark a cell, and this test wants them to agree over the whole
// rectangle, edges included. Cell (29, 5) ends a row through the box, which leaves it unmarked,
// but column 29 is uniform and supplies both of its marks. The same holds for the bottom row.
TEST(MarginMarking, DarkBoxOnBrightAndTheReverse) {
    for (bool darkBox : {true, false}) {
        const uint8_t bg = darkBox ? 200 : 40;
        const uint8_t fg = darkBox ? 40 : 200;
        BoxFrame frame(30, 20, bg, fg, IntRect{8, 5, 10, 7});
        MyDeltaBitsClass cells;
        ProcessByColorDelta(nullptr, frame.bitmap, IntRect{0, 0, 30, 20}, cells, nullptr, 0, 0);
        ASSERT_NE(cells.cells, nullptr);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 30; ++x) {
                const Marks m = MarksOf(cells.Cell(x, y));
                // Lines that miss the box are uniform and decide both marks;
                // the others mark every pixel but their last on their own.
                const bool dark = frame.InBox(x, y) == darkBox;
                EXPECT_EQ(m.darkH && m.darkV, dark) << darkBox << " at " << x << "," << y;
                EXPECT_EQ(m.brightH && m.brightV, !dark) << darkBox << " at " << x << "," << y;
            }
        }
    }
}

// Rows and columns are checked separately here, because in mode 1 a flat line marks only its own
// direction and counts as bright whatever its gray. With a background of 40, cells off the box
// rows are therefore bright in H.
TEST(NearestEndMarking, DarkBoxOnBrightAndTheReverse) {
    for (bool darkBox : {true, false}) {
        const uint8_t bg = darkBox ? 200 : 40;
        const uint8_t fg = darkBox ? 40 : 200;
        BoxFrame frame(30, 20, bg, fg, IntRect{8, 5, 10, 7});
        MyDeltaBitsClass cells;
        ProcessByColorDelta(nullptr, frame.bitmap, IntRect{0, 0, 30, 20}, cells, nullptr, 0, 1);
        // The last row and column are left out: in this mode no uniform crossing line fills in the
        // cell that a line leaves unmarked at its end.
        for (int y = 0; y < 19; ++y) {
            for (int x = 0; x < 29; ++x) {
                const Marks m = MarksOf(cells.Cell(x, y));
                const bool boxIsDark = frame.InBox(x, y) == darkBox;
                // A flat line has no dark end: all of it is near its bright end.
                if (frame.OnBoxRow(y)) {
                    EXPECT_EQ(m.darkH, boxIsDark) << darkBox << " at " << x << "," << y;
                    EXPECT_EQ(m.brightH, !boxIsDark) << darkBox << " at " << x << "," << y;
                } else {
                    EXPECT_TRUE(m.brightH && !m.darkH) << darkBox << " at " << x << "," << y;
                }
                if (frame.OnBoxColumn(x)) {
                    EXPECT_EQ(m.darkV, boxIsDark) << darkBox << " at " << x << "," << y;
                    EXPECT_EQ(m.brightV, !boxIsDark) << darkBox << " at " << x << "," << y;
                } else {
                    EXPECT_TRUE(m.brightV && !m.darkV) << darkBox << " at " << x << "," << y;
                }
            }
        }
    }
}

// Shows that marking follows the local swing. The stroke starting at column 108 has gray 208 - 70
// = 138, above the background of 100 at the left edge, so no single gray level could separate
// strokes from background.
TEST(MarginMarking, DarkStrokesUnderUnevenLight) {
    // Light falls off from right to left; each stroke is 70 levels below the
    // background next to it, so the strokes on the right are brighter than
    // the background on the left.
    const int w = 120, h = 30;
    Frame frame(w, h);
    auto background = [](int x) { return 100 + x; };
    auto inStroke = [](int x, int y) { return y >= 8 && y < 22 && (x % 20) >= 8 && (x % 20) < 12; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.Set(x, y, static_cast<uint8_t>(background(x) - (inStroke(x, y) ? 70 : 0)));
    // Guards the setup: 219 - 70 = 149 must exceed 100, or the frame would no longer have the
    // overlap of grays that the test is about.
    ASSERT_GT(background(w - 1) - 70, background(0));
    MyDeltaBitsClass cells;
    ProcessByColorDelta(nullptr, frame.bitmap, IntRect{0, 0, w, h}, cells, nullptr, 0, 0);
    for (int y = 8; y < 22; ++y) {
        for (int x = 0; x < w - 1; ++x) {
            const Marks m = MarksOf(cells.Cell(x, y));
            // Strokes fill columns 8 to 11 of each 20, and the other branch looks at the two
            // columns on either side, 6, 7, 12 and 13. Only the row marks are asked for there,
            // since those columns do not cross a stroke.
            if (inStroke(x, y)) {
                EXPECT_TRUE(m.darkH && m.darkV && !m.brightH && !m.brightV) << x << "," << y;
            } else if (x % 20 >= 6 && x % 20 < 14) {
                // Between strokes, away from the level's left edge.
                EXPECT_TRUE(m.brightH && !m.darkH) << x << "," << y;
            }
        }
    }
}

namespace {

// A frame with noise and crossing bands so no row or column is uniform.
void PaintBusyFrame(Frame& frame, int w, int h, uint32_t seed) {
    uint32_t state = seed;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int band = ((x / 7) + (y / 5)) % 3;
            // The bands are 40, 120 or 200, the noise adds -8 to 7 and the slope 0 to 29, so
            // ordinary pixels stay within 32 to 236 and the glints at 250 stand out above them.
            int g = 40 + band * 80 + static_cast<int>(state >> 28) - 8 + (x * 30) / w;
            if ((x * 13 + y * 7) % 97 == 0) g = 250;  // glints
            frame.Set(x, y, static_cast<uint8_t>(std::min(255, std::max(0, g))));
        }
    }
}

}  // namespace

// The busy frame matters: a uniform row or column would mark its last cell too, and could set the
// marks of the other direction. Here the last column has no H marks, the last row no V marks, and
// the corner, which ends both, has none at all.
TEST(ColorDelta, LastCellOfEveryLineUnmarkedByItsOwnFill) {
    Frame frame(40, 30);
    PaintBusyFrame(frame, 40, 30, 7);
    for (int mode : {0, 1}) {
        MyDeltaBitsClass cells;
        ProcessByColorDelta(nullptr, frame.bitmap, IntRect{0, 0, 40, 30}, cells, nullptr, 8, mode);
        const MyPixelDeltaBuffer& corner = cells.Cell(39, 29);
        EXPECT_EQ(corner.darkH + corner.darkV + corner.brightH + corner.brightV, 0) << mode;
        for (int y = 0; y < 30; ++y) EXPECT_EQ(cells.Cell(39, y).darkH + cells.Cell(39, y).brightH, 0);
        for (int x = 0; x < 40; ++x) EXPECT_EQ(cells.Cell(x, 29).darkV + cells.Cell(x, 29).brightV, 0);
    }
}

// Compares the raw bytes of the cells, so distances and grays must match as well as marks. The run
// with 40 shows that the threshold does influence this frame; without it, equality of 0 and 8
// would prove little.
TEST(ColorDelta, ZeroThresholdMeansTheDefault) {
    Frame frame(50, 40);
    PaintBusyFrame(frame, 50, 40, 3);
    for (int mode : {0, 1}) {
        MyDeltaBitsClass zero, eight, coarse;
        const IntRect rect{0, 0, 50, 40};
        ProcessByColorDelta(nullptr, frame.bitmap, rect, zero, nullptr, 0, mode);
        ProcessByColorDelta(nullptr, frame.bitmap, rect, eight, nullptr, 8, mode);
        ProcessByColorDelta(nullptr, frame.bitmap, rect, coarse, nullptr, 40, mode);
        const size_t bytes = sizeof(MyPixelDeltaBuffer) * 50 * 40;
        EXPECT_EQ(std::memcmp(zero.cells, eight.cells, bytes), 0) << mode;
        EXPECT_NE(std::memcmp(zero.cells, coarse.cells, bytes), 0) << mode;
    }
}

// Works out the expected picture from the cells and compares it pixel by pixel. The rectangle
// starts at (2, 3), while cells and view both count from (0, 0), so an offset applied to only one
// of them would show.
TEST(ColorDelta, ViewShowsMarks) {
    Frame frame(50, 40);
    PaintBusyFrame(frame, 50, 40, 11);
    for (int mode : {0, 1}) {
        MyDeltaBitsClass cells;
        MyBitMapClass view;
        ASSERT_TRUE(view.AllocateOwned(3, 3));  // replaced by the picture
        ProcessByColorDelta(nullptr, frame.bitmap, IntRect{2, 3, 45, 33}, cells, &view, 8, mode);
        ASSERT_EQ(view.width, 45);
        ASSERT_EQ(view.height, 33);
        ASSERT_EQ(view.ownsBits, 1);
        int mixed = 0;
        for (int y = 0; y < 33; ++y) {
            for (int x = 0; x < 45; ++x) {
                const MyPixelDeltaBuffer& c = cells.Cell(x, y);
                const bool dark = c.darkH || c.darkV, bright = c.brightH || c.brightV;
                MyRGB want{0, 255, 0, 255};  // unmarked: green
                if (dark && bright) {
                    ++mixed;
                    if (mode == 1) {
                        // Mode 1 has distances, so Arbitrator can settle a cell marked both ways
                        // as white or black. Mode 0 shows the conflict itself.
                        const uint8_t v = c.Arbitrator() == 1 ? 255 : 0;
                        want = MyRGB{v, v, v, 255};
                    } else {
                        want = MyRGB{0, 0, 255, 255};  // red
                    }
                } else if (bright) {
                    want = MyRGB{255, 255, 255, 255};
                } else if (dark) {
                    want = MyRGB{0, 0, 0, 255};
                }
                const MyRGB got = view.Pixel(x, y);
                EXPECT_EQ(PackRGBa(got), PackRGBa(want)) << mode << " at " << x << "," << y;
            }
        }
        // Without at least one such cell the branch for conflicting marks would go untested and
        // the test would still pass.
        EXPECT_GT(mixed, 0) << "frame shows no cell marked both ways in mode " << mode;
    }
}

// Compact replaces the full cells with one code each: 0 unmarked, 1 bright, 2 dark, 3 marked both
// ways and judged bright, 4 marked both ways and judged dark. Width and height stay valid, but the
// cells pointer becomes null.
TEST(DeltaBits, CompactKeepsOneKindPerCell) {
    const int w = 60, h = 40;
    Frame frame(w, h);
    PaintBusyFrame(frame, w, h, 11);
    for (int mode : {0, 1}) {
        MyDeltaBitsClass cells;
        ProcessByColorDelta(nullptr, frame.bitmap, IntRect{0, 0, w, h}, cells, nullptr, 0, mode);
        ASSERT_NE(cells.cells, nullptr);
        // The copy has to be taken before Compact, which gives up the cells that the expected
        // codes are worked out from.
        std::vector<MyPixelDeltaBuffer> before(cells.cells, cells.cells + size_t(w) * h);
        ASSERT_TRUE(cells.Compact());
        EXPECT_EQ(cells.cells, nullptr);
        ASSERT_NE(cells.kinds, nullptr);
        EXPECT_EQ(cells.width, w);
        EXPECT_EQ(cells.height, h);
        int seen[5] = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < before.size(); ++i) {
            const MyPixelDeltaBuffer& c = before[i];
            const bool bright = c.brightH || c.brightV, dark = c.darkH || c.darkV;
            // The value for conflicting marks is set first and then overridden: if exactly one
            // kind is present it becomes 1 or 2, and if none is, 0.
            int want = c.Arbitrator() == 1 ? 3 : 4;  // both marks
            if (bright != dark) want = bright ? 1 : 2;
            if (!bright && !dark) want = 0;
            ASSERT_EQ(cells.kinds[i], want) << "mode " << mode << " cell " << i;
            ++seen[want];
        }
        EXPECT_GT(seen[1], 0);
        EXPECT_GT(seen[2], 0);
    }
    MyDeltaBitsClass empty;
    EXPECT_FALSE(empty.Compact());
}

// 520 x 330 is 171600 pixels. Both drivers must produce identical bytes, so the result may not
// depend on how lines are shared out or on the order in which they finish.
TEST(ColorDelta, ThreadedCellsEqualSingleThreaded) {
    // Large enough (above 160000 pixels) for the threaded driver.
    const int w = 520, h = 330;
    Frame frame(w + 6, h + 4);
    PaintBusyFrame(frame, w + 6, h + 4, 5);
    // Most rows and columns of the plate are flat. In mode 0 such lines write both H and V marks,
    // so row and column work meet in the same cells, which the busy frame hardly exercises.
    BoxFrame plate(w + 6, h + 4, 210, 30, IntRect{100, 60, 40, 90});
    const IntRect rect{3, 2, w, h};
    const uint8_t saved = globals.singleThread;
    for (MyBitMapClass* source : {&frame.bitmap, &plate.bitmap}) {
        for (int mode : {0, 1}) {
            MyDeltaBitsClass single, threaded;
            globals.singleThread = 1;
            ProcessByColorDelta(nullptr, *source, rect, single, nullptr, 0, mode);
            globals.singleThread = 0;
            ProcessByColorDelta(nullptr, *source, rect, threaded, nullptr, 0, mode);
            // The global goes back before the ASSERT below, which would leave the function at once
            // and carry a changed setting into later tests.
            globals.singleThread = saved;
            ASSERT_NE(threaded.cells, nullptr);
            EXPECT_EQ(std::memcmp(single.cells, threaded.cells,
                                  sizeof(MyPixelDeltaBuffer) * static_cast<size_t>(w) * h),
                      0)
                << "mode " << mode;
        }
    }
    globals.singleThread = saved;
}

// Sweeps frames from 1 x 1 up to 40 x 40 with rectangles that may stick out. A rectangle that fits
// must give cells and a view of its width, and one that does not must give no cells.
TEST(ColorDelta, RandomFramesAndRectsAreSafe) {
    uint32_t state = 17;
    // Returns 0 to n - 1, so n must be positive. The shift drops the low bits, which repeat with
    // short periods in a generator of this kind.
    auto next = [&state](int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    };
    for (int trial = 0; trial < 60; ++trial) {
        const int w = 1 + next(40), h = 1 + next(40);
        Frame frame(w, h);
        PaintBusyFrame(frame, w, h, static_cast<uint32_t>(trial));
        // The braces evaluate the four calls from left to right, which keeps the sequence of
        // rectangles reproducible. The corner lies inside the frame, but corner plus size may
        // reach past it.
        const IntRect rect{next(w), next(h), 1 + next(w), 1 + next(h)};
        const bool inside = RectRight(rect) <= w && RectBottom(rect) <= h;
        for (int mode : {0, 1, 2}) {
            MyDeltaBitsClass cells;
            MyBitMapClass view;
            ProcessByColorDelta(nullptr, frame.bitmap, rect, cells, &view, static_cast<float>(next(20)),
                                mode);
            EXPECT_EQ(cells.cells != nullptr, inside) << trial;
            if (inside) {
                EXPECT_EQ(view.width, rect.width);
                for (int y = 0; y < rect.height; ++y)
                    for (int x = 0; x < rect.width; ++x) {
                        const MyPixelDeltaBuffer& c = cells.Cell(x, y);
                        // Each of the four marks counts at most 1, so a larger sum means that a
                        // mark was added up or overwritten with something else.
                        EXPECT_LE(c.darkH + c.brightH + c.darkV + c.brightV, 4);
                    }
            }
        }
    }
}
