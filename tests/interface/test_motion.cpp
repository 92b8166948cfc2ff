// Motion areas: changed pixels linked into blobs, the size rule, merging,
// the stored frame, the outline drawn into the frame, and the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/globals.h"
#include "interface/image_sel.h"
#include "interface/motion.h"
#include "log_capture.h"
#include "qorim/qorim.h"

#if defined(QORIM_HAVE_SYNTH)
#include "synth/synth.h"
#endif

namespace {

struct Color {
    uint8_t r, g, b;
};

// A frame in a buffer of exactly rowBytes x height bytes, so the sanitizer
// build catches any access past it; row padding holds a marker byte.
struct Frame {
    static constexpr uint8_t kPadding = 0xA5;
    int width, height, rowBytes;
    std::vector<uint8_t> bits;

    Frame(int w, int h, Color c, int padding = 0)
        : width(w),
          height(h),
          rowBytes(w * 4 + padding),
          bits(static_cast<size_t>(w * 4 + padding) * h, kPadding) {
        Paint(0, 0, w, h, c);
    }
    void Paint(int x, int y, int w, int h, Color c) {
        for (int j = std::max(y, 0); j < std::min(y + h, height); ++j)
            for (int i = std::max(x, 0); i < std::min(x + w, width); ++i) {
                uint8_t* p = &bits[static_cast<size_t>(j) * rowBytes + i * 4];
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
            }
    }
    const uint8_t* At(int x, int y) const {
        return &bits[static_cast<size_t>(y) * rowBytes + x * 4];
    }
    bool IsBorder(int x, int y) const {
        const uint8_t* p = At(x, y);
        return p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 255;
    }
    MyBitMapClass View() { return MyBitMapClass(bits.data(), rowBytes, width, height, 0); }
};

const Color kGrey{100, 100, 100};
const Color kLight{200, 200, 200};

// Areas of `second` compared with `first` on a fresh detector.
std::vector<MyRect> AreasBetween(Frame& first, Frame& second, IntRect rect) {
    StreamPictureCapture detector;
    MyBitMapClass a = first.View(), b = second.View();
    EXPECT_EQ(detector.FindMotionArea(nullptr, &a, rect), 0) << "the first frame only primes";
    const int n = detector.FindMotionArea(nullptr, &b, rect);
    EXPECT_EQ(n, detector.areaCount);
    EXPECT_EQ(static_cast<size_t>(n), detector.areas.size());
    return detector.areas;
}

void ExpectRect(const MyRect& got, float x, float y, float w, float h) {
    EXPECT_EQ(got.x, x);
    EXPECT_EQ(got.y, y);
    EXPECT_EQ(got.width, w);
    EXPECT_EQ(got.height, h);
}

bool Touch(const MyRect& a, const MyRect& b) {
    MyRect common;
    return MySectRect(a, b, common);
}

TEST(MotionBlobs, OnlyBlobsOfAtLeast50By50BecomeAreas) {
    struct Case {
        int w, h;
        bool area;
    };
    const Case cases[] = {{49, 200, false},
                          {200, 49, false},
                          {50, 50, true},
                          {120, 60, true},
                          {49, 49, false},
                          // Over a tenth of a rectangle up to 500 rows tall: the clip
                          // rule for oversized glyphs drops it (380 x 270 / 10 pixels).
                          {130, 80, false}};
    for (const Case& c : cases) {
        Frame a(400, 300, kGrey), b(400, 300, kGrey);
        b.Paint(100, 80, c.w, c.h, kLight);
        // Areas are given relative to the rectangle of interest.
        const std::vector<MyRect> areas = AreasBetween(a, b, IntRect{10, 20, 380, 270});
        ASSERT_EQ(areas.size(), c.area ? 1u : 0u) << c.w << " x " << c.h;
        if (c.area) ExpectRect(areas[0], 90, 60, static_cast<float>(c.w), static_cast<float>(c.h));
    }
}

TEST(MotionBlobs, GreyDifferenceMustExceed30AfterCapping) {
    struct Case {
        Color before, after;
        bool area;
        const char* why;
    };
    const Case cases[] = {
        {kGrey, kGrey, false, "identical frames"},
        {{100, 100, 100}, {132, 132, 132}, true, "difference 32"},
        {{100, 100, 100}, {129, 129, 129}, false, "difference 29"},
        {{132, 132, 132}, {100, 100, 100}, true, "darker counts too"},
        // White is capped at 254: 254 - 224.299 stays under 30.
        {{255, 255, 255}, {225, 224, 224}, false, "cap at 254"},
        // Black counts as 1: 30.299 - 1 stays under 30.
        {{0, 0, 0}, {31, 30, 30}, false, "0 counts as 1"},
    };
    for (const Case& c : cases) {
        Frame a(400, 300, c.before), b(400, 300, c.before);
        b.Paint(40, 40, 60, 60, c.after);
        EXPECT_EQ(AreasBetween(a, b, IntRect{0, 0, 400, 300}).size(), c.area ? 1u : 0u) << c.why;
    }
}

TEST(MotionMerge, MergesUntilNoTwoAreasIntersectOrTouch) {
    struct Case {
        const char* name;
        std::vector<MyRect> in;
        std::vector<MyRect> out;
    };
    const std::vector<Case> cases = {
        {"apart", {{0, 0, 10, 10}, {20, 0, 10, 10}}, {{0, 0, 10, 10}, {20, 0, 10, 10}}},
        {"overlapping", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        {"touching edges", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 20, 10}}},
        {"touching corners", {{0, 0, 10, 10}, {10, 10, 10, 10}}, {{0, 0, 20, 20}}},
        // The grown first area reaches the second only after it took the
        // third: one pass leaves two overlapping areas.
        {"chain back to an area already compared",
         {{0, 0, 10, 10}, {30, 0, 10, 10}, {5, 0, 30, 5}},
         {{0, 0, 40, 10}}},
        // Every union reaches one more area, in an order that needs
        // several passes.
        {"long chain",
         {{0, 0, 10, 10},
          {100, 0, 10, 10},
          {50, 0, 10, 10},
          {8, 0, 45, 5},
          {58, 0, 45, 5},
          {200, 200, 5, 5}},
         {{0, 0, 110, 10}, {200, 200, 5, 5}}},
        {"one area", {{3, 4, 5, 6}}, {{3, 4, 5, 6}}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<MyRect> got = c.in;
        MergeTouchingAreas(nullptr, got);
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (const MyRect& want : c.out) {
            const bool found = std::any_of(got.begin(), got.end(), [&](const MyRect& r) {
                return r.x == want.x && r.y == want.y && r.width == want.width &&
                       r.height == want.height;
            });
            EXPECT_TRUE(found) << c.name << ": missing " << want.x << "," << want.y << " "
                               << want.width << "x" << want.height;
        }
    }
}

TEST(MotionMerge, RandomListsEndWithNoTwoAreasTouchingAndEveryInputCovered) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> pos(0, 400), size(1, 60), count(0, 40);
    for (int round = 0; round < 300; ++round) {
        std::vector<MyRect> in(static_cast<size_t>(count(rng)));
        for (MyRect& r : in)
            r = MyRect{float(pos(rng)), float(pos(rng)), float(size(rng)), float(size(rng))};
        std::vector<MyRect> got = in;
        MergeTouchingAreas(nullptr, got);
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t j = i + 1; j < got.size(); ++j)
                ASSERT_FALSE(Touch(got[i], got[j])) << "round " << round;
        for (const MyRect& r : in) {
            const bool covered = std::any_of(got.begin(), got.end(), [&](const MyRect& m) {
                return m.x <= r.x && m.y <= r.y && m.x + m.width >= r.x + r.width &&
                       m.y + m.height >= r.y + r.height;
            });
            ASSERT_TRUE(covered) << "round " << round;
        }
    }
}

TEST(MotionMerge, BlobsWhoseBoxesOverlapOrTouchGiveOneArea) {
    struct Case {
        const char* name;
        void (*paint)(Frame&);
        std::vector<MyRect> areas;
    };
    const Case cases[] = {
        // A ring and a square inside it: two blobs, one box within the other.
        {"square inside a ring",
         [](Frame& f) {
             f.Paint(20, 20, 120, 120, kLight);
             f.Paint(32, 32, 96, 96, kGrey);
             f.Paint(55, 55, 50, 50, kLight);
         },
         {{20, 20, 120, 120}}},
        // Diagonal neighbours do not link, but their boxes touch at a corner.
        {"corner to corner",
         [](Frame& f) {
             f.Paint(20, 20, 60, 60, kLight);
             f.Paint(80, 80, 60, 60, kLight);
         },
         {{20, 20, 120, 120}}},
        {"apart",
         [](Frame& f) {
             f.Paint(20, 20, 60, 60, kLight);
             f.Paint(200, 20, 60, 60, kLight);
         },
         {{20, 20, 60, 60}, {200, 20, 60, 60}}},
    };
    for (const Case& c : cases) {
        Frame a(400, 300, kGrey), b(400, 300, kGrey);
        c.paint(b);
        const std::vector<MyRect> got = AreasBetween(a, b, IntRect{0, 0, 400, 300});
        ASSERT_EQ(got.size(), c.areas.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            ExpectRect(got[i], c.areas[i].x, c.areas[i].y, c.areas[i].width, c.areas[i].height);
    }
}

TEST(MotionFrames, FirstFramePrimesAndEachCallComparesWithTheOneBefore) {
    StreamPictureCapture detector;
    Frame a(300, 200, kGrey), b(300, 200, kGrey);
    b.Paint(50, 50, 80, 60, kLight);
    MyBitMapClass va = a.View(), vb = b.View();
    const IntRect all{0, 0, 300, 200};
    EXPECT_EQ(detector.FindMotionArea(nullptr, &vb, all), 0);
    EXPECT_NE(detector.previous.bits, nullptr);
    EXPECT_EQ(detector.previous.ownsBits, 1);
    EXPECT_EQ(detector.FindMotionArea(nullptr, &va, all), 1);  // the block went away
    Frame clean = b;
    EXPECT_EQ(detector.FindMotionArea(nullptr, &vb, all), 1);
    // The frame stored is the one before the outline was drawn into it.
    ASSERT_NE(b.bits, clean.bits);
    EXPECT_EQ(std::memcmp(detector.previous.bits, clean.bits.data(), clean.bits.size()), 0);
    MyBitMapClass vclean = clean.View();
    EXPECT_EQ(detector.FindMotionArea(nullptr, &vclean, all), 0);
    // Areas of a call that finds none are gone, not left from the call before.
    EXPECT_EQ(detector.areaCount, 0);
    EXPECT_TRUE(detector.areas.empty());
}

TEST(MotionFrames, ChangeOfHeightOrRowLengthDiscardsTheStoredFrame) {
    struct Case {
        int height, padding;
        const char* name;
    };
    const Case cases[] = {{210, 0, "taller"}, {200, 16, "longer rows"}};
    for (const Case& c : cases) {
        StreamPictureCapture detector;
        Frame a(300, 200, kGrey);
        Frame b(300, c.height, kGrey, c.padding), b2(300, c.height, kGrey, c.padding);
        b.Paint(50, 50, 80, 60, kLight);
        MyBitMapClass va = a.View(), vb = b.View(), vb2 = b2.View();
        EXPECT_EQ(detector.FindMotionArea(nullptr, &va, IntRect{0, 0, 300, 200}), 0);
        EXPECT_EQ(detector.FindMotionArea(nullptr, &vb, IntRect{0, 0, 300, c.height}), 0) << c.name;
        EXPECT_EQ(detector.previous.height, c.height);
        EXPECT_EQ(detector.previous.rowBytes, b.rowBytes);
        // The new frame is the one the next call compares with.
        EXPECT_EQ(detector.FindMotionArea(nullptr, &vb2, IntRect{0, 0, 300, c.height}), 1)
            << c.name;
    }
}

TEST(MotionFrames, WiderFrameWithTheSameRowsIsComparedWhereBothHavePixels) {
    StreamPictureCapture detector;
    // Rows of 400 pixels; the first frame uses 300 of them.
    Frame a(300, 200, kGrey, 400), b(400, 200, kGrey);
    b.Paint(320, 50, 60, 60, kLight);  // only in the wider frame
    b.Paint(50, 50, 60, 60, kLight);
    ASSERT_EQ(a.rowBytes, b.rowBytes);
    MyBitMapClass va = a.View(), vb = b.View();
    EXPECT_EQ(detector.FindMotionArea(nullptr, &va, IntRect{0, 0, 400, 200}), 0);
    ASSERT_EQ(detector.FindMotionArea(nullptr, &vb, IntRect{0, 0, 400, 200}), 1);
    ExpectRect(detector.areas[0], 50, 50, 60, 60);
}

TEST(MotionFrames, RectangleBeyondTheFrameIsComparedInsideIt) {
    struct Case {
        IntRect rect;
        float x, y;  // the block's area relative to the rectangle
    };
    const Case cases[] = {
        {{-30, -20, 400, 300}, 130, 100},  // starts before the frame, ends past it
        {{60, 40, 1000, 1000}, 40, 40},    // ends far past it
        {{0, 0, 320, 240}, 100, 80},       // exactly the frame
    };
    for (const Case& c : cases) {
        Frame a(320, 240, kGrey), b(320, 240, kGrey);
        b.Paint(100, 80, 60, 60, kLight);
        const std::vector<MyRect> got = AreasBetween(a, b, c.rect);
        ASSERT_EQ(got.size(), 1u) << c.rect.x << "," << c.rect.y;
        ExpectRect(got[0], c.x, c.y, 60, 60);
    }
    // Nothing of the rectangle inside the frame: nothing compared.
    Frame a(320, 240, kGrey), b(320, 240, kGrey);
    b.Paint(100, 80, 60, 60, kLight);
    EXPECT_TRUE(AreasBetween(a, b, IntRect{400, 0, 100, 100}).empty());
}

TEST(MotionFrames, FrameWithShortRowsIsRefusedAndTheStoredOneKept) {
    StreamPictureCapture detector;
    Frame a(400, 300, kGrey), b(400, 300, kGrey);
    b.Paint(40, 40, 60, 60, kLight);
    MyBitMapClass va = a.View(), vb = b.View();
    const IntRect all{0, 0, 400, 300};
    EXPECT_EQ(detector.FindMotionArea(nullptr, &va, all), 0);
    LogCapture log;
    MyBitMapClass shortRows(b.bits.data(), 400 * 4 - 4, 400, 300, 0);
    MyBitMapClass noPixels(nullptr, 400 * 4, 400, 300, 0);
    EXPECT_EQ(detector.FindMotionArea(nullptr, &shortRows, all), 0);
    EXPECT_EQ(detector.FindMotionArea(nullptr, &noPixels, all), 0);
    EXPECT_TRUE(log.Contains("motion frame refused"));
    EXPECT_EQ(detector.previous.rowBytes, 400 * 4);
    EXPECT_EQ(detector.FindMotionArea(nullptr, &vb, all), 1);
}

TEST(MotionBorder, IsDrawnOnTheAreasOwnEdgePixelsAndNeverPastTheFrame) {
    // The block reaches the frame's right and bottom edges; the rows have
    // padding that must stay untouched.
    Frame a(300, 200, kGrey, 12), b(300, 200, kGrey, 12);
    b.Paint(230, 140, 70, 60, kLight);
    b.Paint(20, 30, 60, 60, kLight);
    const std::vector<uint8_t> before = b.bits;
    const IntRect rect{10, 10, 290, 190};
    const std::vector<MyRect> got = AreasBetween(a, b, rect);
    ASSERT_EQ(got.size(), 2u);
    for (int y = 0; y < b.height; ++y)
        for (int i = b.width * 4; i < b.rowBytes; ++i)
            ASSERT_EQ(b.bits[static_cast<size_t>(y) * b.rowBytes + i], Frame::kPadding);
    struct Box {
        int x0, y0, x1, y1;  // frame pixels, right and bottom exclusive
    };
    const Box boxes[] = {{230, 140, 300, 200}, {20, 30, 80, 90}};
    for (const Box& box : boxes) {
        for (int x = box.x0; x < box.x1; ++x) {
            EXPECT_TRUE(b.IsBorder(x, box.y0)) << x;
            EXPECT_TRUE(b.IsBorder(x, box.y1 - 1)) << x;
        }
        for (int y = box.y0; y < box.y1; ++y) {
            EXPECT_TRUE(b.IsBorder(box.x0, y)) << y;
            EXPECT_TRUE(b.IsBorder(box.x1 - 1, y)) << y;
        }
        EXPECT_FALSE(b.IsBorder(box.x0 + 1, box.y0 + 1));  // inside stays
        EXPECT_FALSE(b.IsBorder(box.x0 - 1, box.y0));      // outside stays
    }
    int changed = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            changed += std::memcmp(b.At(x, y), &before[static_cast<size_t>(y) * b.rowBytes + x * 4],
                                   4) != 0;
    EXPECT_EQ(changed, 2 * (70 + 60) - 4 + 2 * (60 + 60) - 4);
}

// The process-wide detector, with the switch restored afterwards.
class MotionDriver : public ::testing::Test {
protected:
    void SetUp() override {
        saved = globals.motionAreas;
        ForgetStoredFrame();
    }
    void TearDown() override {
        globals.motionAreas = saved;
        ForgetStoredFrame();
    }
    static void ForgetStoredFrame() {
        std::lock_guard<std::mutex> guard(motions.lock);
        motions.Reset();
    }
    uint8_t saved = 0;
};

TEST_F(MotionDriver, OnlyTheAreasThatMovedAreRecognisedAfterTheEdgeChecks) {
    globals.motionAreas = 1;
    Frame a(320, 240, kGrey), b(320, 240, kGrey), c(320, 240, kGrey);
    b.Paint(20, 20, 60, 60, kLight);
    b.Paint(200, 100, 80, 60, kLight);
    ImageSelClass selector(nullptr, nullptr, nullptr, 128);
    selector.pattern = nullptr;          // each area searched logs the missing pattern once
    const IntRect rect{0, 0, 321, 240};  // one column past the right edge
    const char* const kSearched = "(font_learnedPattern == 0) error";
    struct Step {
        Frame* frame;
        int searched;
    };
    const Step steps[] = {{&a, 0}, {&a, 0}, {&b, 2}, {&c, 2}, {&c, 0}};
    for (const Step& s : steps) {
        LogCapture log;
        Frame f = *s.frame;  // a fresh frame each call: outlines are drawn into it
        MyBitMapClass view = f.View();
        selector.MobileRealTimeRecognition0(nullptr, "test", &view, rect, 0, 0, 0);
        EXPECT_EQ(log.Count("error: overflow width clip\n"), 1);
        EXPECT_EQ(log.Count(kSearched), s.searched);
    }
}

TEST_F(MotionDriver, AreasComeOutInFrameCoordinates) {
    const IntRect rects[] = {
        {30, 40, 250, 190},
        {-1000000000, -7, 1000000000 + 400, 300},  // far too large to hold in a float exactly
    };
    for (const IntRect& rect : rects) {
        ForgetStoredFrame();
        Frame a(320, 240, kGrey), b(320, 240, kGrey);
        b.Paint(101, 93, 60, 50, kLight);
        MyBitMapClass va = a.View(), vb = b.View();
        EXPECT_TRUE(MotionAreasOfFrame(nullptr, &va, rect).empty());
        const std::vector<IntRect> got = MotionAreasOfFrame(nullptr, &vb, rect);
        ASSERT_EQ(got.size(), 1u) << rect.x;
        EXPECT_EQ(got[0].x, 101) << rect.x;
        EXPECT_EQ(got[0].y, 93) << rect.x;
        EXPECT_EQ(got[0].width, 60);
        EXPECT_EQ(got[0].height, 50);
    }
}

TEST_F(MotionDriver, SeveralCallersAtOnceEachGetWholeAreas) {
    // Callers take turns on the one detector; each copy of the areas is a
    // whole result of one comparison (the sanitizer build checks the rest).
    Frame a(240, 180, kGrey), b(240, 180, kGrey);
    b.Paint(40, 30, 70, 60, kLight);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0), found(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Frame f = ((i + t) % 2) ? b : a;  // a fresh frame: outlines are drawn into it
                MyBitMapClass view = f.View();
                const std::vector<IntRect> got =
                    MotionAreasOfFrame(nullptr, &view, IntRect{0, 0, 240, 180});
                if (got.empty()) continue;
                ++found[t];
                if (got.size() != 1 || got[0].x != 40 || got[0].y != 30 || got[0].width != 70 ||
                    got[0].height != 60)
                    ++bad[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
    EXPECT_GT(found[0] + found[1] + found[2] + found[3], 0);
}

TEST_F(MotionDriver, ExportSetsTheSwitchAndAChangeForgetsTheStoredFrame) {
    qorim_set_motion_areas(0);
    EXPECT_EQ(globals.motionAreas, 0);
    qorim_set_motion_areas(7);
    EXPECT_EQ(globals.motionAreas, 1);
    Frame a(400, 300, kGrey), b(400, 300, kGrey);
    b.Paint(40, 40, 60, 60, kLight);
    MyBitMapClass va = a.View(), vb = b.View();
    const IntRect all{0, 0, 400, 300};
    EXPECT_TRUE(MotionAreasOfFrame(nullptr, &va, all).empty());
    qorim_set_motion_areas(1);  // unchanged: the stored frame stays
    EXPECT_EQ(MotionAreasOfFrame(nullptr, &vb, all).size(), 1u);
    qorim_set_motion_areas(0);
    qorim_set_motion_areas(1);
    Frame a2(400, 300, kGrey);
    MyBitMapClass va2 = a2.View();
    EXPECT_TRUE(MotionAreasOfFrame(nullptr, &va2, all).empty()) << "switching on primes afresh";
    EXPECT_EQ(motions.previous.height, 300);
}

}  // namespace

#if defined(QORIM_HAVE_SYNTH)
namespace {

struct Reads {
    std::vector<std::set<std::string>> perCall;
};

void CollectRead(intptr_t userData, const QorimResult* result, float, float, intptr_t) {
    reinterpret_cast<Reads*>(userData)->perCall.back().insert(result->text);
}

struct PixelBox {
    int x0, y0, x1, y1;
};

PixelBox BoxOf(const SynthPlate& plate, int margin, int width, int height) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const SynthPoint& p : plate.quad) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return PixelBox{std::max(0, int(x0) - margin), std::max(0, int(y0) - margin),
                    std::min(width, int(x1) + 1 + margin), std::min(height, int(y1) + 1 + margin)};
}

TEST_F(MotionDriver, OnlyThePlateThatMovedIsRead) {
    const std::string package = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    ASSERT_NE(apii_init_ocr_pattern(package.c_str()), nullptr);
    SynthOptions options;
    options.preset = SynthPreset::Clean;
    options.seed = 5;
    options.fixedTexts = true;
    options.texts = {"BBH-6303", "ABC-1234"};
    options.charHeight = 40;
    options.plainBackground = true;
    SynthFrame synth;
    std::string error;
    if (!RenderSynthFrame(options, synth, error)) GTEST_SKIP() << "no plate font: " << error;
    ASSERT_EQ(synth.plates.size(), 2u);
    const Image& after = synth.image;
    const int w = after.width, h = after.height, row = after.rowBytes();
    // The frame before: the first plate 60 pixels further left, on the
    // flat ground the scene has where it stands now.
    const PixelBox box = BoxOf(synth.plates[0], 6, w, h);
    const int shift = 60;
    ASSERT_GE(box.x0 - shift - 4, 0);
    std::vector<uint8_t> before = after.bgra;
    const uint8_t* ground =
        after.data() + static_cast<size_t>(box.y0) * row + (box.x0 - shift - 4) * 4;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            std::memcpy(&before[size_t(y) * row + x * 4], ground, 4);
    for (int y = box.y0; y < box.y1; ++y)
        std::memcpy(&before[size_t(y) * row + (box.x0 - shift) * 4],
                    after.data() + size_t(y) * row + box.x0 * 4, size_t(box.x1 - box.x0) * 4);

    auto run = [&](bool motion, int calls) {
        qorim_set_motion_areas(motion ? 1 : 0);
        Reads reads;
        for (int k = 0; k < calls; ++k) {
            // A fresh frame each call: outlines are drawn into it.
            std::vector<uint8_t> frame = (motion && k % 2 == 0) ? before : after.bgra;
            reads.perCall.emplace_back();
            apii_DoOCRImage(frame.data(), row, w, h, 0, 0, w, h, 9, CollectRead,
                            reinterpret_cast<intptr_t>(&reads));
        }
        return reads;
    };
    auto count = [](const Reads& reads, const std::string& text) {
        int n = 0;
        for (const std::set<std::string>& call : reads.perCall)
            n += static_cast<int>(call.count(text));
        return n;
    };
    // Without motion areas the plate standing still is read too.
    const Reads still = run(false, 8);
    ASSERT_GT(count(still, "ABC-1234"), 0)
        << "the plate standing still is not read even without motion areas";
    // With motion areas the first frame only primes; later frames search
    // only where the first plate moved.
    const Reads moving = run(true, 9);
    EXPECT_TRUE(moving.perCall[0].empty());
    EXPECT_GT(count(moving, "BBH-6303"), 0);
    EXPECT_EQ(count(moving, "ABC-1234"), 0);
}

}  // namespace
#endif  // QORIM_HAVE_SYNTH
