#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "interface/division.h"
#include "interface/image_sel.h"
#include "log_capture.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/photo_bits.h"

namespace {

TEST(DivisionRotation, GivesColourDeltaOnceThenGreyLevelsInTurn) {
    DivisionRotation rotation;
    rotation.Init();
    const int expected[] = {208, 48, 255, 168, 128, 88, 0,    // first pass includes 0
                            208, 48, 255, 168, 128, 88,       // then without it
                            208, 48, 255, 168, 128, 88, 208};
    for (int want : expected) {
        DivisionQueue* entry = rotation.Next();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->value, want);
    }
}

TEST(DivisionRotation, InitTwiceDoesNotDuplicateEntries) {
    DivisionRotation rotation;
    rotation.Init();
    rotation.Init();
    std::vector<int> seen;
    for (int i = 0; i < 13; ++i) seen.push_back(rotation.Next()->value);
    EXPECT_EQ(seen, (std::vector<int>{208, 48, 255, 168, 128, 88, 0, 208, 48, 255, 168, 128, 88}));
}

TEST(DivisionRotation, EmptyRotationGivesNothing) {
    DivisionRotation rotation;
    EXPECT_EQ(rotation.Next(), nullptr);
}

struct TileCase {
    IntRect rect;
    std::vector<IntRect> tiles;
};

TEST(TileRects, StepsAndOverlaps) {
    const TileCase cases[] = {
        // 3200 wide: three columns of step 900, width 1400.
        {{10, 20, 3200, 100},
         {{10, 20, 900 + 500, 100}, {910, 20, 1400, 100}, {1810, 20, 1400, 100}}},
        // 1599 wide: one column.
        {{0, 0, 1599, 50}, {{0, 0, 1599, 50}}},
        // 1600 wide: two columns of step 550, width 1050.
        {{0, 0, 1600, 50}, {{0, 0, 1050, 50}, {550, 0, 1050, 50}}},
        // Rows first, then columns within a row.
        {{0, 0, 1600, 1600},
         {{0, 0, 1050, 1050}, {550, 0, 1050, 1050}, {0, 550, 1050, 1050}, {550, 550, 1050, 1050}}},
        // A height of -1600 or less gives no work.
        {{0, 0, 100, -1600}, {}},
    };
    for (const TileCase& c : cases) {
        const std::vector<IntRect> got = TileRects(c.rect, true);
        ASSERT_EQ(got.size(), c.tiles.size()) << "width " << c.rect.width;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.tiles[i].x) << i;
            EXPECT_EQ(got[i].y, c.tiles[i].y) << i;
            EXPECT_EQ(got[i].width, c.tiles[i].width) << i;
            EXPECT_EQ(got[i].height, c.tiles[i].height) << i;
        }
    }
    const std::vector<IntRect> whole = TileRects(IntRect{5, 6, 3200, 3200}, false);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].width, 3200);
}

TEST(ImageSelClass, ResetSetsEveryField) {
    ImageSelClass selector;
    ReconitionConfidence* collection = reinterpret_cast<ReconitionConfidence*>(0x10);
    int owner = 0;
    selector.ResetClass(&owner, nullptr, collection, 128);
    EXPECT_EQ(selector.adaptiveSize, 2u);
    EXPECT_EQ(selector.timeValue, 0);
    EXPECT_EQ(selector.owner, &owner);
    EXPECT_EQ(selector.collection, collection);
    EXPECT_EQ(selector.keptLevels, nullptr);
    EXPECT_EQ(selector.passMark, 0);
    EXPECT_EQ(selector.twoPass, 0);
    EXPECT_EQ(selector.minDiagonal, 9);
    EXPECT_EQ(selector.minChars, 3);
    EXPECT_EQ(selector.maxChars, 7);
    EXPECT_EQ(selector.division, 128);
    EXPECT_EQ(selector.grayDeltaThreshold, 0.0f);
    EXPECT_EQ(selector.layerFlag, 0);
    EXPECT_EQ(selector.learnFlag, 0);
}

// A frame in a buffer of exactly its size, so a read past it is caught by
// the sanitizer build.
struct TightFrame {
    int width, height;
    uint8_t* bits;
    TightFrame(int w, int h) : width(w), height(h) {
        bits = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h * 4));
        for (int i = 0; i < w * h * 4; ++i) bits[i] = static_cast<uint8_t>(i * 7);
    }
    ~TightFrame() { std::free(bits); }
};

TEST(Driver, WithoutPatternLogsAndProcessesNothing) {
    TightFrame frame(64, 48);
    MyBitMapClass view(frame.bits, 64 * 4, 64, 48, 0);
    ImageSelClass selector(nullptr, nullptr, nullptr, 128);
    selector.pattern = nullptr;
    LogCapture log;
    selector.MobileRealTimeRecognition0(nullptr, "test", &view, IntRect{0, 0, 64, 48}, 7, 0, 0);
    EXPECT_EQ(selector.timeValue, 7);
    EXPECT_EQ(log.Count("(font_learnedPattern == 0) error"), 1);
    EXPECT_TRUE(log.AllDebugUnderTag());
}

TEST(Driver, RectanglePastTheEdgesIsLoggedAndStillProcessed) {
    TightFrame frame(64, 48);
    MyBitMapClass view(frame.bits, 64 * 4, 64, 48, 0);
    ImageSelClass selector(nullptr, nullptr, nullptr, 128);
    selector.pattern = nullptr;  // reaching the pattern check shows the rectangle went on
    struct Case {
        IntRect rect;
        int widthLines, heightLines;
    };
    const Case cases[] = {
        {{1, 0, 64, 48}, 1, 0},   // one pixel past the right edge
        {{0, 1, 64, 48}, 0, 1},   // one row past the bottom
        {{40, 30, 64, 48}, 1, 1}, // both
        {{0, 0, 64, 48}, 0, 0},   // exactly the frame
    };
    for (const Case& c : cases) {
        LogCapture log;
        selector.MobileRealTimeRecognition0(nullptr, "test", &view, c.rect, 0, 0, 0);
        EXPECT_EQ(log.Count("error: overflow width clip\n"), c.widthLines);
        EXPECT_EQ(log.Count("error: overflow height clip\n"), c.heightLines);
        EXPECT_EQ(log.Count("(font_learnedPattern == 0) error"), 1);
    }
}

TEST(Driver, LevelRectangleIsClippedBeforePixelsAreRead) {
    TightFrame frame(32, 24);
    MyBitMapClass view(frame.bits, 32 * 4, 32, 24, 0);
    ReconitionConfidence collection;
    ImageSelClass& selector = collection.selector;
    selector.ResetClass(nullptr, nullptr, &collection, 128);
    selector.pattern = nullptr;  // the plate stage then reads nothing
    const IntRect rects[] = {{-10, -10, 100, 100}, {20, 10, 50, 50}, {31, 23, 5, 5}};
    for (const IntRect& r : rects) {
        // The level is segmented and destroyed inside; the sanitizer build
        // stops on any read past the tight buffer.
        EXPECT_EQ(selector.SeparateLevel(nullptr, "clip", &view, r, &collection, nullptr, 0, 1, 0, 0),
                  nullptr);
    }
    LogCapture log;
    EXPECT_EQ(selector.SeparateLevel(nullptr, "out", &view, IntRect{40, 0, 10, 10}, &collection,
                                     nullptr, 0, 1, 0, 0),
              nullptr);
    EXPECT_TRUE(log.Contains("outside the frame"));
}

// Levels of one call share one copy of the frame, and only a copy of that
// very frame: a level over another frame copies its own.
TEST(Driver, LevelsShareOneCopyOfTheirOwnFrameOnly) {
    TightFrame frame(40, 30), other(40, 30);
    MyBitMapClass view(frame.bits, 40 * 4, 40, 30, 0), otherView(other.bits, 40 * 4, 40, 30, 0);
    ImageSelClass selector(nullptr, nullptr, nullptr, 128);
    selector.pattern = nullptr;
    auto photoOf = [&](MyBitMapClass& v) {
        Contours* level = selector.SeparateLevel(nullptr, "share", &v, IntRect{0, 0, 40, 30}, nullptr, nullptr, 0,
                                                 1, 0, 0);
        EXPECT_NE(level, nullptr);
        PhotoBits* photo = level != nullptr ? level->GetPhotoBitsHandle() : nullptr;
        delete level;
        return photo;
    };
    PhotoBits *first = nullptr, *second = nullptr, *foreign = nullptr;
    {
        SharedFramePhoto shared(selector, view, 2);
        ASSERT_NE(selector.framePhoto, nullptr);
        first = photoOf(view);
        second = photoOf(view);
        foreign = photoOf(otherView);
    }
    EXPECT_EQ(selector.framePhoto, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    ASSERT_NE(foreign, nullptr);
    EXPECT_NE(foreign, first);
    // Copies, not views: the frames may change once the call returns.
    EXPECT_NE(first->bits, frame.bits);
    EXPECT_EQ(std::memcmp(first->bits, frame.bits, 40 * 30 * 4), 0);
    EXPECT_EQ(std::memcmp(foreign->bits, other.bits, 40 * 30 * 4), 0);
    // The last holder frees the copy; here that is this test.
    EXPECT_EQ(first->retainCount.load(), 2);
    ReleasePhotoBits(first);
    ReleasePhotoBits(second);
    ReleasePhotoBits(foreign);
    {
        // One level alone copies for itself, as before.
        SharedFramePhoto single(selector, view, 1);
        EXPECT_EQ(selector.framePhoto, nullptr);
    }
}

TEST(Driver, OnlyHugeRectanglesAreTiledUnasked) {
    const struct {
        int frameW, frameH;
        IntRect rect;
        bool tiled;
    } cases[] = {
        {4096, 4096, {0, 0, 4096, 4096}, false},    // the limit itself
        {5000, 5000, {0, 0, 4097, 4096}, true},
        {8000, 8000, {0, 0, 8000, 8000}, true},
        {4096, 4096, {-500, -500, 9000, 9000}, false},  // only the part inside counts
        {1920, 1080, {0, 0, 1920, 1080}, false},
        {8000, 8000, {9000, 0, 100, 100}, false},   // nothing inside
    };
    for (const auto& c : cases) {
        const MyBitMapClass frame(nullptr, c.frameW * 4, c.frameW, c.frameH, 0);
        EXPECT_EQ(TooLargeForOneLevel(c.rect, frame), c.tiled) << c.rect.width << "x" << c.rect.height;
    }
}

}  // namespace
