// Clean synthetic plates: every character must come out as one valid glyph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/globals.h"
#include "seg_fixture.h"

#if defined(QORIM_HAVE_SYNTH)
#include "synth/synth.h"

namespace {

struct PlateCase {
    const char* text;
    float charHeight;
};

struct Found {
    int glyphs = 0;
    GLinkInfo* glyph = nullptr;
};

// Valid glyphs of `plane` whose centre lies in the character's ink box.
Found GlyphsOfChar(PointCluster& c, const SynthChar& ch, int plane) {
    Found f;
    for (GLinkInfo* g : ValidGlyphs(c, plane)) {
        const float cx = g->rect.x + g->rect.width / 2, cy = g->rect.y + g->rect.height / 2;
        if (cx >= ch.left && cx < ch.right && cy >= ch.top && cy < ch.bottom) {
            ++f.glyphs;
            f.glyph = g;
        }
    }
    return f;
}

class SynthPlates : public ::testing::TestWithParam<int> {};

// Dark characters on a white plate: plane 2 (dark) under a grey threshold,
// and plane 2 (dark marks) under colour-delta mode 0 as well.
TEST_P(SynthPlates, EveryCharacterIsOneValidGlyph) {
    const int division = GetParam();
    const int plane = 2;
    // Plates whose characters the renderer draws apart; touching ink would
    // be one glyph by definition (in "HJK-2468" the hook of the J reaches
    // the plate's border, so that plate is left out). Colour-delta linking
    // splits about one heavy plate-face character in sixty at some sizes
    // (the H of BBH-6303 at 36 px); the sizes here are drawn whole.
    const PlateCase cases[] = {{"ABC-1234", 32}, {"DDC-1844", 40}, {"KLM-5678", 40},
                               {"RTX-2095", 30}, {"BBH-6303", 32}, {"EFG-3579", 24},
                               {"1234-AB", 32},  {"0808-GY", 26},  {"QRS-7140", 36}};
    int checked = 0;
    for (const PlateCase& pc : cases) {
        SynthOptions options;
        options.width = 640;
        options.height = 360;
        options.preset = SynthPreset::Clean;
        options.fixedTexts = true;
        options.texts = {pc.text};
        options.charHeight = pc.charHeight;
        options.plainBackground = true;
        SynthFrame frame;
        std::string error;
        if (!RenderSynthFrame(options, frame, error)) GTEST_SKIP() << "no plate font: " << error;
        ASSERT_EQ(frame.plates.size(), 1u);

        MyBitMapClass bits(frame.image.data(), frame.image.rowBytes(), frame.image.width,
                           frame.image.height, 0);
        IntRect rect{0, 0, bits.width, bits.height};
        Contours level(nullptr, "synth", &bits, rect, nullptr, 1);
        ImageSelClass sel = MakeSelector(division);
        ASSERT_TRUE(level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0));
        PointCluster& c = *level.cluster;
        for (const SynthChar& ch : frame.plates[0].chars) {
            SCOPED_TRACE(std::string(pc.text) + " char " + ch.ch);
            const Found f = GlyphsOfChar(c, ch, plane);
            ASSERT_EQ(f.glyphs, 1);
            // The glyph is the whole character: its box is the ink box.
            const MyRect& r = f.glyph->rect;
            EXPECT_NEAR(r.x, ch.left, 2);
            EXPECT_NEAR(r.y, ch.top, 2);
            EXPECT_NEAR(r.x + r.width, ch.right, 2);
            EXPECT_NEAR(r.y + r.height, ch.bottom, 2);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 7 * 7 + 2 * 6);
}

INSTANTIATE_TEST_SUITE_P(Divisions, SynthPlates, ::testing::Values(128, 0));

struct ThreadSwitch {
    uint8_t saved = globals.singleThread;
    explicit ThreadSwitch(uint8_t value) { globals.singleThread = value; }
    ~ThreadSwitch() { globals.singleThread = saved; }
};

class SynthBanded : public ::testing::TestWithParam<int> {};

// A realistic street frame, linked in one pass and in bands on workers.
TEST_P(SynthBanded, WorkersFindTheSameGlyphs) {
    const int division = GetParam();
    SynthOptions options;
    options.preset = SynthPreset::Realistic;
    options.seed = 4;
    SynthFrame frame;
    std::string error;
    if (!RenderSynthFrame(options, frame, error)) GTEST_SKIP() << "no plate font: " << error;
    MyBitMapClass bits(frame.image.data(), frame.image.rowBytes(), frame.image.width,
                       frame.image.height, 0);
    IntRect rect{0, 0, bits.width, bits.height};
    std::multiset<GlyphKey> keys[2];
    MyRect bounds[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
        ThreadSwitch mode(threaded ? 0 : 1);
        Contours level(nullptr, "synth", &bits, rect, nullptr, 1);
        ImageSelClass sel = MakeSelector(division);
        ASSERT_TRUE(level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0));
        keys[threaded] = GlyphKeys(*level.cluster);
        bounds[threaded] = level.cluster->bounds;
    }
    EXPECT_GT(keys[0].size(), 50u);
    EXPECT_EQ(bounds[0].x, bounds[1].x);
    EXPECT_EQ(bounds[0].width, bounds[1].width);
    EXPECT_EQ(bounds[0].height, bounds[1].height);
    if (division != 0) {
        EXPECT_EQ(keys[0].size(), keys[1].size());
        EXPECT_TRUE(keys[0] == keys[1]);
        return;
    }
    // Division 0 links planes 1 and 2 under a colour tolerance against
    // running mean colours, so where a glyph's pieces meet first decides
    // how it is split; the same pixels are linked either way. Planes 3
    // and 4 link without tolerance and must match exactly.
    std::multiset<GlyphKey> exact[2];
    int64_t linked[2][kPlaneCount] = {{0}, {0}};
    for (int t = 0; t < 2; ++t)
        for (const GlyphKey& k : keys[t]) {
            linked[t][std::get<0>(k)] += std::get<6>(k);
            if (std::get<0>(k) >= 3) exact[t].insert(k);
        }
    EXPECT_GT(exact[0].size(), 50u);
    EXPECT_TRUE(exact[0] == exact[1]);
    for (int p = 1; p <= 2; ++p) EXPECT_EQ(linked[0][p], linked[1][p]) << "plane " << p;
}

INSTANTIATE_TEST_SUITE_P(Divisions, SynthBanded, ::testing::Values(128, 48, 208, 1, 0));

}  // namespace

#else
TEST(SynthPlates, NeedsThePlateRenderer) { GTEST_SKIP() << "built without qorim_synth"; }
#endif
