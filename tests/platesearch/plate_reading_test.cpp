// Reading one candidate both ways up: when it is turned over, which of the
// two readings is checked and which is delivered, and the cut it is read on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "completion/completion_fixture.h"
#include "foundation/globals.h"
#include "interface/image_sel.h"
#include "group_fixture.h"
#include "level_fixture.h"
#include "log_capture.h"

namespace {

using levelfx::Grey;
using levelfx::HandLevel;

// A reading of `text` with the given mean score and sum of fussy kinds.
AlphaBetaLPR Reading(const char* text, float mean, int fussy = 30) {
    AlphaBetaLPR r;
    r = text;
    r.score.value = mean;
    r.score.valid = mean > 0 ? 1 : 0;
    r.score.fussy = static_cast<uint8_t>(fussy);
    return r;
}

TEST(PlateTurning, OnlyPlatesOfTurnableCharactersAreTurnable) {
    struct Case {
        const char* chars;
        bool turnable;
    } cases[] = {
        {"01689", true}, {"HINSXZ", true}, {"8S90", true}, {"", true},
        {"A", false},    {"08H3", false},  {"SX7", false}, {"B6", false},
    };
    for (const Case& c : cases) {
        std::vector<groupfix::Box> boxes;
        for (size_t i = 0; c.chars[i] != 0; ++i) boxes.push_back({float(i) * 30, 0, 20, 40});
        groupfix::Group g = groupfix::MakeGroup(boxes);
        int i = 0;
        for (GroupSorting* m : groupfix::Members(g.get())) m->newInfo->ocrChar = c.chars[i++];
        EXPECT_EQ(CheckIfNeedRevert(g.get()), c.turnable) << c.chars;
    }
    // A member without a character is not turnable.
    groupfix::Group g = groupfix::MakeGroup({{0, 0, 20, 40}, {30, 0, 20, 40}});
    g->newInfo->ocrChar = '8';
    EXPECT_FALSE(CheckIfNeedRevert(g.get()));
}

TEST(PlateTurning, AnUpReadingIsTurnedUnlessItIsSure) {
    struct Case {
        float mean, recognised;
        bool turnable, turned;
    } cases[] = {
        {0.7f, 1.0f, false, false},   // complete and sure
        {0.95f, 1.0f, false, false},
        {0.69f, 1.0f, false, true},   // mean below 0.7
        {0.9f, 0.8f, false, true},    // a character not read
        {0.9f, 1.0f, true, true},     // every character reads turned over too
        {0.0f, 0.0f, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorthTurning(Reading("AB2345", c.mean), c.recognised, c.turnable), c.turned)
            << c.mean << " " << c.recognised << " " << c.turnable;
}

TEST(PlateTurning, TheDownReadingIsCheckedOnlyWhenItCanBeAPlate) {
    struct Case {
        const char* upText;
        float upMean;
        int upFussy;
        const char* downText;
        float downMean;
        int downFussy;
        bool usable;
    } cases[] = {
        // The up reading is bad: the down reading only has to pass the first test.
        {"", 0, 0, "BA2345", 0.5f, 30, true},
        {"AB2345", 0.25f, 30, "BA2345", 0.31f, 30, true},
        {"AB2345", 0.25f, 30, "BA2345", 0.29f, 30, false},  // down mean below 0.3
        {"AB2345", 0.25f, 30, "BA", 0.9f, 30, false},       // fewer than 3 characters
        {"AB2345", 0.25f, 30, "ABCD12", 0.9f, 30, false},   // letters over half
        {"AB2345", 0.25f, 30, "AB%%%5", 0.9f, 30, false},   // more than 2 placeholders
        // Every down character read exactly (no fussy kind).
        {"AB2345", 0.8f, 30, "BA2345", 0.3f, 0, true},
        // The up reading read exactly while the down one was not.
        {"AB2345", 0.5f, 0, "BA2345", 0.9f, 30, false},
        // Else it must read as much as the up reading: its character scores
        // summed at least as high.
        {"AB2345", 0.5f, 30, "BA2345", 0.4f, 30, false},
        {"AB2345", 0.5f, 30, "B%2345", 0.5f, 30, false},  // a character fewer
        {"AB2345", 0.5f, 30, "BA2345", 0.5f, 30, true},
        {"AB2345", 0.5f, 30, "BA2345", 0.6f, 30, true},
        {"A%%345", 0.5f, 30, "B%2345", 0.45f, 30, true},  // more characters read
    };
    for (const Case& c : cases) {
        AlphaBetaLPR up = Reading(c.upText, c.upMean, c.upFussy);
        AlphaBetaLPR down = Reading(c.downText, c.downMean, c.downFussy);
        EXPECT_EQ(DownUsable(up, down, 3), c.usable) << c.upText << " / " << c.downText;
    }
}

// A level with a plate painted in taught shapes, 24 x 48 each, and the
// candidate the capture would hand to reading. Each shape is taught upright
// and turned over under codes of the test's choosing, so both readings of
// the candidate are known.
class PaintedPlate : public completionfix::TaughtPatterns {
protected:
    struct Delivered {
        std::string text;
        bool upsideDown;
    };

    std::unique_ptr<HandLevel> level;
    std::unique_ptr<LPCandidates> candidate;
    std::vector<Delivered> delivered;
    uint8_t savedTryDown = 1;

    void SetUp() override {
        TaughtPatterns::SetUp();
        savedTryDown = globals.tryDownPlate;
    }
    void TearDown() override {
        globals.tryDownPlate = savedTryDown;
        up.reset();
        plate.FreeBits();
        candidate.reset();
        level.reset();
        TaughtPatterns::TearDown();
    }

    static std::vector<FloatPoint> Turned(const std::vector<FloatPoint>& pts) {
        std::vector<FloatPoint> out;
        for (const FloatPoint& p : pts) out.push_back(FloatPoint{23 - p.x, 47 - p.y});
        return out;
    }

    // Teaches the shape of every seed upright as the code at its place in
    // `upright`, and turned over as the code at its place in `turned`; '.'
    // (or no code) leaves the shape unknown that way up.
    void Teach(const std::string& seeds, const std::string& upright, const std::string& turned) {
        for (size_t i = 0; i < seeds.size(); ++i) {
            if (i < upright.size() && upright[i] != '.')
                TaughtPatterns::Teach(completionfix::Shape(seeds[i]), upright[i]);
            if (i < turned.size() && turned[i] != '.')
                TaughtPatterns::Teach(Turned(completionfix::Shape(seeds[i])), turned[i]);
        }
    }

    static std::vector<std::vector<FloatPoint>> Upright(const std::string& seeds) {
        std::vector<std::vector<FloatPoint>> out;
        for (char c : seeds) out.push_back(completionfix::Shape(c));
        return out;
    }
    // The plate of `seeds` as a camera turned over sees it.
    static std::vector<std::vector<FloatPoint>> UpsideDown(const std::string& seeds) {
        std::vector<std::vector<FloatPoint>> out;
        for (auto c = seeds.rbegin(); c != seeds.rend(); ++c)
            out.push_back(Turned(completionfix::Shape(*c)));
        return out;
    }

    // Paints the shapes 8 pixels apart, 24 pixels before shape `gapBefore`
    // (where the dash goes), and makes the candidate of their glyphs.
    void Paint(const std::vector<std::vector<FloatPoint>>& shapes, size_t gapBefore) {
        const int width = 56 + 32 * static_cast<int>(shapes.size());
        up.reset();  // what holds glyphs of the last level goes first
        candidate.reset();
        level = std::make_unique<HandLevel>(width, 100, Grey(230));
        level->Cluster().minChars = 3;
        level->Cluster().maxChars = 7;
        std::vector<int> members;
        for (size_t i = 0; i < shapes.size(); ++i) {
            const float x = 20 + 32 * static_cast<float>(i) + (i >= gapBefore ? 16 : 0), y = 26;
            GLinkInfo* g = level->Add(x, y, 24, 48, 2, Grey(30), false);
            const std::vector<FloatPoint> pts = completionfix::Moved(shapes[i], x, y);
            std::free(g->points);
            g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * pts.size()));
            for (size_t k = 0; k < pts.size(); ++k) {
                g->points[k] = pts[k];
                level->Paint(pts[k].x, pts[k].y, 1, 1, Grey(30));
            }
            g->ptCounts = g->pointsCapacity = static_cast<int32_t>(pts.size());
            members.push_back(static_cast<int>(i));
        }
        candidate = std::make_unique<LPCandidates>("painted", &level->Cluster(), nullptr,
                                                   level->Group(members));
        candidate->letterColorMean = Grey(30);
        candidate->baseColorMean = Grey(230);
    }

    static void Record(TimerThread*, ImageSelClass* sel, IntRect, int, char*, char*, int,
                       LPCandidates* reading) {
        static_cast<PaintedPlate*>(sel->owner)
            ->delivered.push_back({reading->reading.text, reading->upsideDown != 0});
    }

    // The candidate measured and its up reading made, as the reading of a
    // candidate starts; false when the cut refuses it.
    MyBitMapClass plate;
    IntRect rect{0, 0, 0, 0};
    ImageSelClass sel{this, &PaintedPlate::Record, nullptr, 128};
    std::unique_ptr<LPCandidates> up;
    bool CutAndReadUp() {
        char code = 7;
        const int members = candidate->memberResult->CountSorting();
        if (!level->Finder().DoCutLP(nullptr, &code, members, candidate.get(), 0, &plate, rect))
            return false;
        sel.pattern = pattern;
        up = std::make_unique<LPCandidates>("up", &level->Cluster(), nullptr,
                                            candidate->memberResult->CloneGroups(0));
        up->cutInfo = candidate->cutInfo;
        up->letterColorMean = candidate->letterColorMean;
        up->baseColorMean = candidate->baseColorMean;
        level->Finder().ReadGroup(nullptr, &sel, up.get(), 0, nullptr);
        return true;
    }

    // Reads the candidate as the capture hands it over; the result code.
    int Read(int debugIndex = 0) {
        ImageSelClass sel(this, &PaintedPlate::Record, nullptr, 128);
        sel.pattern = pattern;
        char code = 7;
        FindVORL& finder = level->Finder();
        LPCandidates* accepted =
            finder.Keep1ValidGroup(nullptr, 1, candidate.get(),
                                   candidate->memberResult->CountSorting(), 0, &sel, &code,
                                   debugIndex);
        delete accepted;
        return static_cast<uint8_t>(code);
    }
};

TEST_F(PaintedPlate, ReadsTheUprightPlate) {
    Teach("AB2345", "AB2345", "");
    Paint(Upright("AB2345"), 2);
    EXPECT_EQ(Read(), 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text, "AB-2345");
    EXPECT_FALSE(delivered[0].upsideDown);
}

TEST_F(PaintedPlate, APlateTurnedOverIsReadOnlyWhenTurningIsOn) {
    Teach("AB2345", "AB2345", "");
    for (uint8_t tryDown : {0, 1}) {
        globals.tryDownPlate = tryDown;
        delivered.clear();
        Paint(UpsideDown("AB2345"), 4);
        LogCapture log;
        const int code = Read(1);
        // Its up reading fails first (nothing reads), whichever way it goes on.
        EXPECT_EQ(log.Count("keepUp1 score 0.00, AlphaBetaNumericOK 失敗\n"), 1);
        if (!tryDown) {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(delivered.empty());
            continue;
        }
        EXPECT_EQ(code, 1);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].text, "AB-2345");
        EXPECT_TRUE(delivered[0].upsideDown);
    }
}

TEST_F(PaintedPlate, BothWaysUpTheLongerReadingWinsAndEqualOnesBothStay) {
    // Upright every shape reads as a turnable character, so the candidate is
    // read turned over though it reads perfectly. Turned over, "SX1689": a
    // "1" as wide as the rest is no character for the completion, which
    // leaves that reading one shorter.
    struct Case {
        const char* turned;
        std::vector<std::string> texts;  // delivered, in order
    } cases[] = {
        {"986IXS", {"HN-6890"}},
        {"XS0986", {"HN-6890", "6890-SX"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Teach("ABCDEF", "HN6890", c.turned);
        delivered.clear();
        Paint(Upright("ABCDEF"), 2);
        EXPECT_EQ(Read(), 1) << c.turned;
        std::vector<std::string> texts;
        for (const Delivered& d : delivered) texts.push_back(d.text);
        EXPECT_EQ(texts, c.texts) << c.turned;
        for (size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i].upsideDown, i == 1);
    }
}

// One reading of the candidate cut and checked on its own, as the up reading is.
TEST_F(PaintedPlate, TheFinalTestGivesItsOwnResultCodes) {
    struct Case {
        const char* codes;
        int result;
    } cases[] = {
        {"AB2345", 1},
        {"123456", 253},  // no letter: no plate, though good enough to cut
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Teach("ABCDEF", c.codes, "");
        Paint(Upright("ABCDEF"), 2);
        ASSERT_TRUE(CutAndReadUp());
        ASSERT_TRUE(PromisingReading(up->reading, 3)) << c.codes;
        unsigned* classes = nullptr;
        char code = 7;
        level->Finder().GoodPlateFound(nullptr, &sel, up.get(), plate, &classes, 0, rect, &code);
        std::free(classes);
        EXPECT_EQ(static_cast<uint8_t>(code), c.result) << c.codes;
    }
}

TEST_F(PaintedPlate, ATurnedReadingOfFewerCharactersIsNotChecked) {
    // Turned over four shapes read, "98%%VK". Against an upright reading of
    // five (too many letters for a plate) it is the plate read the wrong way
    // round; against one of three it may be the plate.
    struct Case {
        const char* upright;
        bool usable;
    } cases[] = {
        {"ABCD.5", false},
        {"AB...5", true},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Teach("ABCDEF", c.upright, "KV..89");
        Paint(Upright("ABCDEF"), 2);
        ASSERT_TRUE(CutAndReadUp());
        std::unique_ptr<LPCandidates> down(
            level->Finder().DoDownPlate(nullptr, candidate.get(), up.get(), 0, &sel));
        ASSERT_NE(down, nullptr);
        EXPECT_STREQ(down->reading.text, "98%%VK");
        EXPECT_TRUE(down->upsideDown);
        EXPECT_EQ(down->downUsable != 0, c.usable) << c.upright;
    }
}

TEST_F(PaintedPlate, PlatesOfMoreThanSixGlyphsAreCutWithoutMargin) {
    // Characters come out 48 rows tall either way: a long plate is cut to
    // them alone, a shorter one with a quarter of their height as margin.
    struct Case {
        const char* seeds;
        uint8_t longPlate;
        float targetHeight, sizeScale;
        int height;
    } cases[] = {
        {"ABCDEF", 0, 60, 1.25f, 60},
        {"ABCDEFG", 1, 48, 1.0f, 48},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Paint(Upright(c.seeds), 2);
        ASSERT_TRUE(CutAndReadUp()) << c.seeds;
        const QueueParam& cut = *candidate->cutInfo;
        EXPECT_EQ(cut.longPlate, c.longPlate) << c.seeds;
        EXPECT_EQ(cut.targetHeight, c.targetHeight) << c.seeds;
        EXPECT_EQ(cut.sizeScale, c.sizeScale) << c.seeds;

        unsigned* classes = nullptr;
        char code = 7;
        level->Finder().GoodPlateFound(nullptr, &sel, up.get(), plate, &classes, 0, rect, &code);
        std::free(classes);
        ASSERT_NE(plate.bits, nullptr) << c.seeds;
        EXPECT_EQ(plate.height, c.height) << c.seeds;
        int inked = 0;
        for (int y = 0; y < plate.height; ++y) {
            bool dark = false;
            for (int x = 0; x < plate.width; ++x) dark = dark || plate.Pixel(x, y).g < 128;
            inked += dark;
        }
        EXPECT_NEAR(inked, 48, 1) << c.seeds;
    }
}

}  // namespace
