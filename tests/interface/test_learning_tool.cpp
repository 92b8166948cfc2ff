// The learning tool's look inside a segmentation: levels, glyph lines, bit
// blocks, the plate search on a level, and the bitmap helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "interface/image_sel.h"
#include "interface/learning_tool.h"
#include "interface/paths.h"
#include "log_capture.h"
#include "platesearch/find_vorl.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"

#if defined(QORIM_HAVE_SYNTH)
#include "clean_plate_frame.h"
#include "synth/synth.h"
#endif

namespace {

// The tests build a level from a host bitmap, let GetRectLists search it, and then check what the
// glyph, bit block and result functions report about it. The fixture loads the pattern package
// once per suite and again for a test that finds it gone. Levels and selectors are plain pointers
// which each test deletes itself. The bitmap helper tests need neither package nor level, while
// the plate searches at the end run on a rendered frame and skip when no division reads it.
const std::string kPackage = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";

// A light page with dark rectangles on it.
struct Page {
    int width, height;
    std::vector<uint8_t> bits;
    // The cast comes first so that the product is computed in size_t. The alpha byte starts at 230
    // like the colours, and only Dark sets it to 255.
    Page(int w, int h) : width(w), height(h), bits(static_cast<size_t>(w) * h * 4, 230) {}
    void Dark(int x, int y, int w, int h) {
        // Nothing is clipped here, so the rectangle must lie wholly inside the page or the writes
        // leave the buffer.
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) {
                uint8_t* p = &bits[(static_cast<size_t>(j) * width + i) * 4];
                p[0] = p[1] = p[2] = 20;
                p[3] = 255;
            }
    }
    // The host bitmap borrows the page's bytes (ownsBits is 0), so the page must outlive every use
    // of it.
    QorimBitmap Host() { return QorimBitmap{bits.data(), width * 4, width, height, 0}; }
};

class LearningTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(apii_init_ocr_pattern(kPackage.c_str()), nullptr); }
    static void TearDownTestSuite() { apii_dispose_ocr_pattern(); }
    void SetUp() override {
        // One test disposes the package to see what happens without it. Loading it again here
        // keeps the other tests independent of the order they run in.
        if (font_learnedPattern == nullptr) apii_init_ocr_pattern(kPackage.c_str());
    }

    // A segmented and searched level of a page with one dark 10 x 20 bar
    // at (5, 6) and a 6 x 30 bar at (30, 4).
    Contours* BarsLevel() {
        // The page is gone when this function returns, so the level handed out must not depend on
        // its pixels. The caller deletes the level.
        Page page(60, 40);
        page.Dark(5, 6, 10, 20);
        page.Dark(30, 4, 6, 30);
        QorimBitmap host = page.Host();
        Contours* level = NewLearningLevel(&host, 0, 0, page.width, page.height, 128);
        ImageSelClass* selector = NewLearningSelector(128, 0);
        // EXPECT is used because the ASSERT macros return void and cannot stand in a function that
        // returns a pointer.
        EXPECT_GT(GetRectLists(nullptr, level, selector), 0);
        DeleteLearningSelector(selector);
        return level;
    }

    // Index of the dark glyph whose box starts at (x, y), or -1.
    static int DarkGlyphAt(Contours* level, float x, float y) {
        for (int i = 0; i < LevelGlyphCount(level); ++i) {
            const GLinkInfo* g = LevelGlyph(level, i);
            // The corners are whole pixel numbers, which a float holds exactly, so plain equality
            // is enough. The plane test keeps a glyph of another plane with the same corner from
            // being taken for the bar.
            if (g != nullptr && g->pixelPlane == 2 && g->rect.x == x && g->rect.y == y) return i;
        }
        return -1;
    }
};

TEST_F(LearningTool, GlyphLinesDescribeEachGlyphAndNothingOutOfRange) {
    Contours* level = BarsLevel();
    ASSERT_NE(level, nullptr);
    const int count = LevelGlyphCount(level);
    const int bar = DarkGlyphAt(level, 5, 6);
    ASSERT_GE(bar, 0);
    // After the search a glyph's id is its index.
    // The two bars are neighbours: one holds the relation, both take part.
    const GLinkInfo* g = LevelGlyph(level, bar);
    // If both numbers were equal, a line that printed them in swapped places would still match the
    // expected text.
    ASSERT_NE(g->linked1WayCounts, g->linkedCount);
    // For the 10 x 20 bar the count is 10 * 20 = 200 pixels, and the radius is half the diagonal:
    // sqrt(100 + 400) / 2 = 11.18.
    const std::string expected = "id" + std::to_string(bar) +
                                 ",flag1,x0(5.0,6.0: 10.0,20.0)members0,count200,radius11.18,"
                                 "plane 2,neighbor" + std::to_string(g->linked1WayCounts) +
                                 ",linked" + std::to_string(g->linkedCount) + "\n";
    EXPECT_EQ(GetRectListItemsByIndex(level, bar), expected);
    EXPECT_EQ(GetRectListItemsByGInfoID(level, bar), expected);
    for (int i = 0; i < count; ++i) {
        const std::string line = GetRectListItemsByIndex(level, i);
        int id, flag, tag, members, pixels, plane, held, taken;
        float x, y, w, h, radius;
        // A result of 13 means every field was converted, so the values compared below were all
        // really read from the line.
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "id%d,flag%d,x%d(%f,%f: %f,%f)members%d,count%d,radius%f,plane "
                              "%d,neighbor%d,linked%d",
                              &id, &flag, &tag, &x, &y, &w, &h, &members, &pixels, &radius, &plane,
                              &held, &taken),
                  13)
            << line;
        const GLinkInfo* listed = LevelGlyph(level, i);
        EXPECT_EQ(id, i);
        EXPECT_EQ(id, listed->gInfoID);
        EXPECT_EQ(flag, listed->status);
        EXPECT_EQ(pixels, listed->ptCounts);
        EXPECT_EQ(plane, listed->pixelPlane);
        EXPECT_EQ(taken, listed->linkedCount);
        EXPECT_EQ(line.back(), '\n');
    }
    // A returned line stays while the other text function is called.
    const char* kept = GetRectListItemsByIndex(level, bar);
    GetRectListItemsByGInfoID(level, 12345);
    EXPECT_EQ(std::string(kept), expected);

    for (int bad : {-1, count, count + 1, INT_MAX, INT_MIN})
        EXPECT_STREQ(GetRectListItemsByIndex(level, bad), "") << bad;
    EXPECT_STREQ(GetRectListItemsByGInfoID(level, 12345), "");
    EXPECT_STREQ(GetRectListItemsByIndex(nullptr, 0), "");
    EXPECT_STREQ(GetRectListItemsByGInfoID(nullptr, 0), "");
    DeleteLearningLevel(level);
}

TEST_F(LearningTool, WithoutPackageNothingIsListedOrSearched) {
    Contours* level = BarsLevel();
    ASSERT_NE(level, nullptr);
    // The level and the selector are made while the package is still loaded, so the package is the
    // one thing the three calls below lack. Each of them has to log the message once.
    ImageSelClass* selector = NewLearningSelector(128, 0);
    apii_dispose_ocr_pattern();
    LogCapture log;
    EXPECT_STREQ(GetRectListItemsByIndex(level, 0), "");
    EXPECT_STREQ(GetRectListItemsByGInfoID(level, 0), "");
    EXPECT_EQ(GetRectLists(nullptr, level, selector), 0);
    EXPECT_EQ(log.Count("ocr pattern is empty\n"), 3);
    DeleteLearningSelector(selector);
    DeleteLearningLevel(level);
}

TEST_F(LearningTool, BitsBlockOnlyForGlyphsOfTheBank) {
    Contours* level = BarsLevel();
    ASSERT_NE(level, nullptr);
    const int count = LevelGlyphCount(level);
    const int bar = DarkGlyphAt(level, 30, 4);
    ASSERT_GE(bar, 0);

    struct Case {
        const char* what;
        Contours* level;
        int index;
        bool withAspect;
    };
    const Case refused[] = {
        {"index equal to the count", level, count, true},
        {"index beyond the count", level, count + 7, true},
        {"negative index", level, -1, true},
        {"most negative index", level, INT_MIN, true},
        {"no aspect output", level, bar, false},
        {"no level", nullptr, 0, true},
    };
    for (const Case& c : refused) {
        // An out bitmap that owns pixels from before: freed, then left empty.
        QorimBitmap out{static_cast<uint8_t*>(std::malloc(64)), 16, 4, 4, 1};
        float aspect = -1;
        // The 77 stands for a value left from before. A refused call must overwrite it with 0, not
        // leave the caller with an old tag.
        int32_t tag = 77;
        EXPECT_FALSE(GetBitsBlock(nullptr, &out, c.level, c.index, 0,
                                  c.withAspect ? &aspect : nullptr, &tag))
            << c.what;
        EXPECT_EQ(out.bits, nullptr) << c.what;
        EXPECT_EQ(out.width, 0) << c.what;
        EXPECT_EQ(out.height, 0) << c.what;
        EXPECT_EQ(tag, 0) << c.what;
    }
    int32_t tag = 0;
    float anyAspect = 0;  // no out bitmap
    EXPECT_FALSE(GetBitsBlock(nullptr, static_cast<QorimBitmap*>(nullptr), level, bar, 0,
                              &anyAspect, &tag));

    // The 6 x 30 bar: limited to 24 in height, its own width kept.
    QorimBitmap out{nullptr, 0, 0, 0, 0};
    float aspect = 0;
    tag = 77;
    ASSERT_TRUE(GetBitsBlock(nullptr, &out, level, bar, 0, &aspect, &tag));
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 24);
    EXPECT_EQ(out.ownsBits, 1);
    // The aspect describes the glyph's own box, 6 / 30 = 0.2, and not the shortened block, which
    // would give 6 / 24 = 0.25.
    EXPECT_FLOAT_EQ(aspect, 6.0f / 30.0f);
    EXPECT_EQ(tag, LevelGlyph(level, bar)->memberSetID);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            ASSERT_EQ(out.bits[y * out.rowBytes + 4 * x], 0) << x << "," << y;  // all ink
    // Red ink in colour mode -2; a NULL tag is fine.
    ASSERT_TRUE(GetBitsBlock(nullptr, &out, level, bar, -2, &aspect, nullptr));
    // Pixels are stored blue first, so index 2 is the red byte and index 0 the blue one.
    EXPECT_EQ(out.bits[2], 255);
    EXPECT_EQ(out.bits[0], 0);
    FreeBitmapBits(&out);
    EXPECT_EQ(out.bits, nullptr);
    DeleteLearningLevel(level);
}

TEST_F(LearningTool, SelectByToggleMarksOneGlyph) {
    Contours* level = BarsLevel();
    ASSERT_NE(level, nullptr);
    const int count = LevelGlyphCount(level);
    ASSERT_GE(count, 2);
    // It returns the indexes of all marked glyphs, so a mark left behind on another glyph shows up
    // as well as a missing one.
    auto selected = [&] {
        std::vector<int> on;
        for (int i = 0; i < count; ++i)
            if (LevelGlyph(level, i)->selected) on.push_back(i);
        return on;
    };
    // Selecting glyph 1 must also clear glyph 0. The bad indexes and the null level that follow
    // must neither add a mark nor remove the one that is set.
    SelectByToggle(level, 0);
    SelectByToggle(level, 1);
    EXPECT_EQ(selected(), std::vector<int>{1});
    for (int bad : {-1, count, INT_MAX}) SelectByToggle(level, bad);
    SelectByToggle(nullptr, 0);
    EXPECT_EQ(selected(), std::vector<int>{1});
    DeleteLearningLevel(level);
}

TEST_F(LearningTool, LevelsAndSelectorsRefuseBadArguments) {
    Page page(20, 10);
    QorimBitmap host = page.Host();
    // Twenty pixels of four bytes need 80 bytes a row, so 79 is the largest row length that has to
    // be refused.
    QorimBitmap shortRows{page.bits.data(), 79, 20, 10, 0};
    EXPECT_EQ(NewLearningLevel(nullptr, 0, 0, 20, 10, 128), nullptr);
    EXPECT_EQ(NewLearningLevel(&shortRows, 0, 0, 20, 10, 128), nullptr);
    EXPECT_EQ(NewLearningLevel(&host, 0, 0, 20, 10, 256), nullptr);
    EXPECT_EQ(NewLearningLevel(&host, 0, 0, 20, 10, -1), nullptr);
    EXPECT_EQ(NewLearningLevel(&host, 30, 0, 10, 10, 128), nullptr);  // outside
    EXPECT_EQ(NewLearningSelector(300, 0), nullptr);
    ImageSelClass* selector = NewLearningSelector(128, 0);
    EXPECT_EQ(GetRectLists(nullptr, nullptr, selector), 0);
    // The rectangle runs from -5 to 95 both ways. Its overlap with the 20 x 10 page is the whole
    // page, hence the width of 20.
    Contours* level = NewLearningLevel(&host, -5, -5, 100, 100, 128);  // clipped
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->rect.width, 20);
    EXPECT_EQ(GetRectLists(nullptr, level, nullptr), 0);
    // Only a learning selector is deleted as one.
    ImageSelClass stranger(nullptr, nullptr, nullptr, 128);
    // This selector lives on the stack, so deleting it would be undefined behaviour. The call has
    // to leave alone a selector it did not get from NewLearningSelector.
    DeleteLearningSelector(&stranger);
    DeleteLearningSelector(nullptr);
    DeleteLearningSelector(selector);
    DeleteLearningLevel(level);
    DeleteLearningLevel(nullptr);
}

// ---- Bitmap helpers ---------------------------------------------------

TEST(CutByClip, CopiesOnlyRegionsInsideTheSource) {
    // 8 x 6 pixels with 8 bytes of row padding; pixel (x, y) holds x, y.
    const int w = 8, h = 6, rowBytes = 40;
    // The padding makes wrong row arithmetic visible. Pixel (2, 1) starts at 40 + 8 = 48; with
    // rows taken as packed it would be sought at 32 + 8 = 40, where pixel (0, 1) holds 0 instead
    // of 2.
    std::vector<uint8_t> bits(static_cast<size_t>(rowBytes) * h, 0xee);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bits[y * rowBytes + 4 * x] = static_cast<uint8_t>(x);
            bits[y * rowBytes + 4 * x + 1] = static_cast<uint8_t>(y);
        }
    const QorimBitmap source{bits.data(), rowBytes, w, h, 0};

    QorimBitmap out{nullptr, 0, 0, 0, 0};
    ASSERT_TRUE(CutByClip(&source, 2, 1, 3, 4, &out));
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.height, 4);
    // The copy has packed rows, 3 * 4 = 12 bytes, whatever padding the source has.
    EXPECT_EQ(out.rowBytes, 12);
    EXPECT_EQ(out.ownsBits, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(out.bits[y * 12 + 4 * x], 2 + x);
            EXPECT_EQ(out.bits[y * 12 + 4 * x + 1], 1 + y);
        }
    ASSERT_TRUE(CutByClip(&source, 0, 0, w, h, &out));  // the whole source; old copy freed
    EXPECT_EQ(out.bits[(h - 1) * out.rowBytes + 4 * (w - 1)], w - 1);

    struct Case {
        const char* what;
        int x, y, w, h;
    };
    // The edges are exceeded by one pixel where possible: 6 + 3 = 9 against a width of 8, and 4 +
    // 3 = 7 against a height of 6. With x at INT_MAX the sum x + w does not fit an int, so a check
    // must not rely on that sum.
    const Case outside[] = {
        {"left of the source", -1, 0, 3, 3},
        {"above the source", 0, -1, 3, 3},
        {"past the right edge", 6, 0, 3, 3},
        {"past the bottom edge", 0, 4, 3, 3},
        {"wholly outside", 20, 20, 2, 2},
        {"empty", 1, 1, 0, 3},
        {"negative height", 1, 1, 3, -2},
        {"edge overflowing int", INT_MAX, 0, 2, 2},
    };
    for (const Case& c : outside) {
        // The out bitmap is filled again before each case. Finding it empty afterwards then proves
        // that the refused call cleared it.
        ASSERT_TRUE(CutByClip(&source, 0, 0, 2, 2, &out));
        EXPECT_FALSE(CutByClip(&source, c.x, c.y, c.w, c.h, &out)) << c.what;
        EXPECT_EQ(out.bits, nullptr) << c.what;
        EXPECT_EQ(out.width, 0) << c.what;
    }
    EXPECT_FALSE(CutByClip(nullptr, 0, 0, 2, 2, &out));
    EXPECT_FALSE(CutByClip(&source, 0, 0, 2, 2, nullptr));

    // A region inside a (never read) huge source whose w * h * 4 bytes do
    // not fit an int.
    MyBitMapClass huge(bits.data(), 70000 * 4, 70000, 70000, 0);
    MyBitMapClass copy;
    // The region fits the source exactly, so only its size can be the reason to refuse: 70000 *
    // 70000 * 4 is 19.6 billion bytes, while an int ends near 2.1 billion.
    EXPECT_FALSE(CutByClip(&huge, 0, 0, 70000, 70000, &copy));
    EXPECT_EQ(copy.bits, nullptr);

    // The source may be the out bitmap itself.
    MyBitMapClass self(bits.data(), rowBytes, w, h, 0);
    ASSERT_TRUE(self.CloneBuff());
    // Source and destination are the same object, so its old pixels are needed until the cut has
    // been copied. The first pixel of the result must be the old (5, 2).
    ASSERT_TRUE(CutByClip(&self, 5, 2, 2, 2, &self));
    EXPECT_EQ(self.width, 2);
    EXPECT_EQ(self.bits[0], 5);
    EXPECT_EQ(self.bits[1], 2);
}

TEST(ParseTraceStroke, TracesTheCentreLineOfAStroke) {
    // A horizontal stroke 40 pixels long and 9 thick, rows 10 to 18.
    Page page(60, 30);
    page.Dark(10, 10, 40, 9);
    QorimBitmap host = page.Host();
    QorimBitmap out{nullptr, 0, 0, 0, 0};
    ASSERT_TRUE(ParseTraceStroke(&host, &out));
    ASSERT_EQ(out.width, 60);
    ASSERT_EQ(out.height, 30);
    int centred = 0;
    for (int x = 0; x < 60; ++x) {
        std::vector<int> ink;
        for (int y = 0; y < 30; ++y)
            if (out.bits[y * out.rowBytes + 4 * x] == 0) ink.push_back(y);
        for (int y : ink) {
            EXPECT_GE(y, 10);
            EXPECT_LE(y, 18);
        }
        if (x < 10 || x >= 50) {
            EXPECT_TRUE(ink.empty()) << x;
        }
        // The ten columns at either end of the stroke only have to keep their ink inside it. In
        // the middle twenty, each column must hold one ink pixel on row 13, 14 or 15, as the
        // centre of rows 10 to 18 is 14.
        if (x >= 20 && x < 40) {
            EXPECT_EQ(ink.size(), 1u) << x;
            if (ink.size() == 1 && std::abs(ink[0] - 14) <= 1) ++centred;
        }
    }
    EXPECT_EQ(centred, 20);

    // A flat page has no stroke; a bad bitmap gives nothing.
    Page flat(20, 20);
    QorimBitmap flatHost = flat.Host();
    ASSERT_TRUE(ParseTraceStroke(&flatHost, &out));
    for (int i = 0; i < 20 * 20 * 4; i += 4) ASSERT_EQ(out.bits[i], 255);
    QorimBitmap bad{flat.bits.data(), 10, 20, 20, 0};
    EXPECT_FALSE(ParseTraceStroke(&bad, &out));
    EXPECT_EQ(out.bits, nullptr);
}

TEST(LearningHooks, PlatformAndClock) {
    EXPECT_EQ(GetPlatform(), 2);
    LogCapture log;
    SendBitmap2Save();
    SaveBitmapDotMatrix();
    MyTerminal("text");
    CheckBitmap(nullptr);
    CheckBitmapCatched(nullptr);
    // The comparison is with the full list of captured lines, so it also shows that the other four
    // calls log nothing.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"iOS SendBitmap2NSImage \n"});
    const int64_t id = GetImageID();
    const double stamp = GetImageTimeStamp();
    // The id counts microseconds and the stamp seconds, so an id of 5000000 goes with a stamp of
    // 5.0. The two are read one after the other, hence the tolerance of a second.
    EXPECT_NEAR(stamp, static_cast<double>(id) / 1e6, 1.0);
    EXPECT_LE(id, GetImageID());
}

// ---- The plate search on a level --------------------------------------

#if defined(QORIM_HAVE_SYNTH)

struct Shown {
    // These pointers lead into the finder's own candidate list and are not owned here. They may be
    // followed only while the level that was searched exists.
    std::vector<LPCandidates*> candidates;
    std::vector<int> ordinals;
};

void Record(TimerThread*, ImageSelClass* selector, IntRect, int ordinal, char*, char* text2, int,
            LPCandidates* candidate) {
    // Error calls are left out, so a search that reports nothing else leaves the list empty and
    // PlateLevel goes on to the next division.
    if (text2 != nullptr && std::strcmp(text2, "error") == 0) return;
    // The selector's owner must point to a Shown whenever this callback can run.
    Shown* shown = static_cast<Shown*>(selector->owner);
    shown->candidates.push_back(candidate);
    shown->ordinals.push_back(ordinal);
}

struct Events {
    int count = 0;
};

void CountEvent(void* data, CaptureEvent, const CaptureTrace&) { ++static_cast<Events*>(data)->count; }

class LevelSearch : public LearningTool {
protected:
    // A level of a clean frame with one plate, segmented under the first
    // division that reads it; the frame's pixels are gone by then.
    Contours* PlateLevel() {
        SynthFrame frame;
        std::string error;
        if (!RenderCleanPlateFrame(frame, error)) return nullptr;
        for (int division : {128, 88, 168, 48, 208}) {
            Contours* level = nullptr;
            Contours* trial = nullptr;
            {
                std::vector<uint8_t> pixels = frame.image.bgra;
                QorimBitmap host{pixels.data(), frame.image.rowBytes(), frame.image.width,
                                 frame.image.height, 0};
                level = NewLearningLevel(&host, 0, 0, host.width, host.height, division);
                // Two levels are made from the same pixels because a search changes a level. The
                // trial is searched and thrown away, and the one returned is still untouched, with
                // no finder and no centres computed, which the tests below depend on.
                trial = NewLearningLevel(&host, 0, 0, host.width, host.height, division);
            }  // the levels keep their own copies
            // Searching the trial level tells whether this division reads the plate.
            Shown shown;
            ImageSelClass selector(&shown, Record, nullptr, static_cast<uint16_t>(division));
            GetRectLists(nullptr, trial, &selector);
            DeleteLearningLevel(trial);
            // The trial level is already deleted, so the collected pointers are stale. Only
            // whether there were any is asked.
            if (level != nullptr && !shown.candidates.empty()) return level;
            DeleteLearningLevel(level);
        }
        return nullptr;
    }
};

TEST_F(LevelSearch, SecondSearchShowsTheEarlierReadingsAgain) {
    Contours* level = PlateLevel();
    if (level == nullptr) GTEST_SKIP() << "no division read the synthetic plate";
    Shown shown;
    ImageSelClass selector(&shown, Record, nullptr, 128);
    const int glyphs = GetRectLists(nullptr, level, &selector);
    EXPECT_GT(glyphs, 0);
    EXPECT_EQ(selector.passMark, 1);
    ASSERT_FALSE(shown.candidates.empty());
    FindVORL* finder = level->cluster->finder;
    ASSERT_NE(finder, nullptr);

    // The second call must not search: a probe on the finder sees nothing.
    Events events;
    CaptureProbe probe{&events, CountEvent};
    finder->probe = &probe;
    Shown again;
    // The same selector now reports into a fresh list, so what the second call shows is not mixed
    // with the first.
    selector.owner = &again;
    EXPECT_EQ(GetRectLists(nullptr, level, &selector), glyphs);
    EXPECT_EQ(LevelGlyphCount(level), glyphs);
    EXPECT_EQ(events.count, 0);
    EXPECT_EQ(level->cluster->finder, finder);
    std::vector<LPCandidates*> kept;
    // The walk starts at next because candidates itself is just the head of the list. Entries
    // without reading bits are not expected to be shown, and the order of the rest must match too.
    for (LPCandidates* c = finder->candidates.next; c != nullptr; c = c->next)
        if (c->reading.bits != nullptr) kept.push_back(c);
    ASSERT_EQ(again.candidates, kept);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(again.ordinals[i], kept[i]->memberResult->newInfo->memberSetID);
    // The probe is a local variable, so it is detached before the level and its finder are
    // deleted.
    finder->probe = nullptr;
    DeleteLearningLevel(level);
}

TEST_F(LevelSearch, ALevelsOwnFinderIsSearchedNotReplaced) {
    Contours* level = PlateLevel();
    if (level == nullptr) GTEST_SKIP() << "no division read the synthetic plate";
    // A finder made before the centres were computed.
    ASSERT_EQ(level->cluster->centerReady, 0);
    FindVORL* finder = new FindVORL(level->cluster);
    // From here on the finder is left to the level; the test does not delete it.
    level->cluster->finder = finder;
    Events events;
    CaptureProbe probe{&events, CountEvent};
    finder->probe = &probe;
    Shown shown;
    ImageSelClass selector(&shown, Record, nullptr, 128);
    EXPECT_GT(GetRectLists(nullptr, level, &selector), 0);
    EXPECT_EQ(level->cluster->finder, finder);
    EXPECT_GT(events.count, 0);  // the search ran on it
    EXPECT_FALSE(shown.candidates.empty());
    finder->probe = nullptr;
    DeleteLearningLevel(level);
}

TEST_F(LevelSearch, TwoPassNeedsACollectionAndKeepsNoLevelBehind) {
    Contours* level = PlateLevel();
    if (level == nullptr) GTEST_SKIP() << "no division read the synthetic plate";
    // The owner is null, so Record would write through a null pointer if it were given a reading.
    // The refusal therefore has to come before any candidate is shown.
    ImageSelClass bare(nullptr, Record, nullptr, 128);
    bare.twoPass = 1;
    {
        LogCapture log;
        EXPECT_EQ(GetRectLists(nullptr, level, &bare), 0);
        EXPECT_TRUE(log.Contains("two pass without a collection refused"));
    }
    EXPECT_EQ(level->cluster->finder, nullptr);  // nothing searched
    EXPECT_EQ(bare.keptLevels, nullptr);

    ImageSelClass* selector = NewLearningSelector(128, 1);
    // The refused call left the level unsearched, so this one does the first real search on it.
    const int glyphs = GetRectLists(nullptr, level, selector);
    EXPECT_GT(glyphs, 0);
    EXPECT_EQ(glyphs, LevelGlyphCount(level));
    EXPECT_NE(level->cluster->finder, nullptr);
    // The level was kept only during the call: it may go before the selector.
    EXPECT_EQ(selector->keptLevels, nullptr);
    DeleteLearningLevel(level);
    DeleteLearningSelector(selector);
}

TEST_F(LevelSearch, LearningSelectorCollectsTheReadings) {
    Contours* level = PlateLevel();
    if (level == nullptr) GTEST_SKIP() << "no division read the synthetic plate";
    ImageSelClass* selector = NewLearningSelector(128, 0);
    ASSERT_GT(GetRectLists(nullptr, level, selector), 0);
    std::vector<std::string> texts;
    // The lambda captures nothing, which lets it convert to a plain function pointer. The vector
    // travels through the user value instead, and each text is copied into a string of its own.
    auto collect = [](intptr_t user, const QorimResult* r, float, float, intptr_t) {
        reinterpret_cast<std::vector<std::string>*>(user)->push_back(r->text);
    };
    EXPECT_GT(GetLearningResults(selector, collect, reinterpret_cast<intptr_t>(&texts)), 0);
    EXPECT_FALSE(texts.empty());
    EXPECT_EQ(GetLearningResults(selector, nullptr, 0), 0);
    EXPECT_EQ(GetLearningResults(nullptr, collect, 0), 0);
    DeleteLearningSelector(selector);
    DeleteLearningLevel(level);
}

#endif  // QORIM_HAVE_SYNTH

}  // namespace
