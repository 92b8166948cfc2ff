/*
 * Draws synthetic frames from fixed seeds and checks their labels against the pixels and against
 * each other. The drawing tests fill a SynthOptions, get a frame and compare the plates' texts,
 * quadrilaterals and character boxes, with Grey reading the brightness and InQuad the position.
 * Because equal options repeat a frame, the thresholds on counts and shares see the same pictures
 * on every run. Plate texts and refused options are tested without looking at pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "synth/synth.h"

namespace {

// Brightness from 0 to 255 with the usual luma weights, which sum to 1000. The bytes lie in the
// order blue, green, red, so p[2] is red: pure red gives 299 * 255 / 1000 = 76. The caller keeps x
// and y inside the image.
int Grey(const Image& image, int x, int y) {
    const uint8_t* p = &image.bgra[(size_t(y) * image.width + x) * 4];
    return (299 * p[2] + 587 * p[1] + 114 * p[0]) / 1000;
}

// Inside a convex quadrilateral (either winding), grown by `margin` pixels.
bool InQuad(const SynthPoint q[4], float x, float y, float margin) {
    float sign = 0;
    for (int i = 0; i < 4; ++i) {
        const SynthPoint& a = q[i];
        const SynthPoint& b = q[(i + 1) % 4];
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float len = std::sqrt(ex * ex + ey * ey);
        // Dividing by the edge length turns the cross product into a distance in pixels, signed by
        // side: for the edge (0,0) to (10,0) and the point (4,3) it is 10 * 3 / 10 = 3.
        // Neighbouring corners must therefore not coincide.
        const float cross = (ex * (y - a.y) - ey * (x - a.x)) / len;
        if (sign == 0) sign = cross >= 0 ? 1 : -1;
        if (cross * sign < -margin) return false;
    }
    return true;
}

// A failed drawing is recorded but does not stop the test, as ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with the frame as the failed call left
// it.
SynthFrame Render(const SynthOptions& options) {
    SynthFrame frame;
    std::string error;
    EXPECT_TRUE(RenderSynthFrame(options, frame, error)) << error;
    return frame;
}

// Dashes have no character box, so labels are compared with the text without them: ABC-1234 gives
// ABC1234, and position i belongs to chars[i].
std::string Letters(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '-') out += c;
    return out;
}

}  // namespace

TEST(Synth, SameOptionsGiveTheSameFrame) {
    SynthOptions options;
    options.width = 480;
    options.height = 320;
    options.seed = 42;
    options.index = 3;
    const SynthFrame a = Render(options), b = Render(options);
    EXPECT_EQ(a.image.bgra, b.image.bgra);
    ASSERT_EQ(a.plates.size(), b.plates.size());
    for (size_t i = 0; i < a.plates.size(); ++i) EXPECT_EQ(a.plates[i].text, b.plates[i].text);
    // Under the same seed the next index must give other pixels, or a series of frames would
    // repeat one picture.
    options.index = 4;
    EXPECT_NE(Render(options).image.bgra, a.image.bgra);
}

// On a flat grey scene every dark pixel belongs to a plate, each character
// box holds ink, and the boxes have the asked height.
TEST(Synth, CleanPlateBoxesHoldTheInk) {
    const std::vector<std::string> texts[] = {{"ABC-1234"}, {"1234-AB"}, {"AB-1234", "123-ABC"}, {"M8-5768"}};
    uint64_t seed = 1;
    for (const auto& plates : texts) {
        SynthOptions options;
        options.preset = SynthPreset::Clean;
        options.plainBackground = true;
        options.fixedTexts = true;
        options.texts = plates;
        options.charHeight = 28;
        options.width = 640;
        options.height = 480;
        options.seed = seed++;
        const SynthFrame frame = Render(options);
        ASSERT_EQ(frame.plates.size(), plates.size());
        for (int y = 0; y < frame.image.height; ++y)
            for (int x = 0; x < frame.image.width; ++x) {
                // Values below 60 count as ink, here and in the boxes below. This works while the
                // plain scene itself holds nothing that dark.
                if (Grey(frame.image, x, y) >= 60) continue;
                bool inside = false;
                for (const SynthPlate& p : frame.plates) {
                    // The added half tests the centre of the pixel, not its corner.
                    inside = inside || InQuad(p.quad, x + 0.5f, y + 0.5f, 1.5f);
                }
                ASSERT_TRUE(inside) << "dark pixel outside every plate at " << x << "," << y;
            }
        for (const SynthPlate& p : frame.plates) {
            // Stops here on a wrong count, because the loop pairs box i with letter i.
            ASSERT_EQ(p.chars.size(), Letters(p.text).size()) << p.text;
            for (size_t i = 0; i < p.chars.size(); ++i) {
                const SynthChar& c = p.chars[i];
                EXPECT_EQ(c.ch, Letters(p.text)[i]);
                EXPECT_NEAR(c.bottom - c.top, 28, 4) << p.text << " " << c.ch;
                int dark = 0;
                for (int y = c.top; y < c.bottom; ++y)
                    for (int x = c.left; x < c.right; ++x) dark += Grey(frame.image, x, y) < 60;
                // Right and bottom are exclusive, so the area is the plain product. A box of 14 by
                // 28 has 392 pixels, and 392 / 7 = 56 means that at least 57 must be dark.
                const int area = (c.right - c.left) * (c.bottom - c.top);
                EXPECT_GT(dark, area / 7) << p.text << " " << c.ch;
                for (const SynthPoint& q : c.quad) EXPECT_TRUE(InQuad(p.quad, q.x, q.y, 0.5f));
                if (i > 0) {
                    EXPECT_GT(c.left, p.chars[i - 1].left);
                }
            }
        }
    }
}

// In full scenes the labels still sit on the drawing: characters inside
// their plate, darker than the plate around them.
TEST(Synth, SceneLabelsSitOnThePlates) {
    int plates = 0;
    for (SynthPreset preset : {SynthPreset::Realistic, SynthPreset::Hard, SynthPreset::Closeup}) {
        for (uint64_t index = 0; index < 12; ++index) {
            SynthOptions options;
            options.preset = preset;
            options.width = 640;
            options.height = 480;
            options.seed = 9;
            options.index = index;
            const SynthFrame frame = Render(options);
            for (const SynthPlate& p : frame.plates) {
                ++plates;
                EXPECT_EQ(p.chars.size(), Letters(p.text).size());
                // Ink: the darker quarter inside the character boxes; paper:
                // the brighter quarter of the plate away from them (the
                // border and shadows are dark too).
                std::vector<int> ink, paper;
                float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
                for (const SynthPoint& q : p.quad) {
                    EXPECT_GE(q.x, 0);
                    EXPECT_GE(q.y, 0);
                    EXPECT_LE(q.x, options.width);
                    EXPECT_LE(q.y, options.height);
                    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
                    minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
                }
                for (const SynthChar& c : p.chars) {
                    for (const SynthPoint& q : c.quad) EXPECT_TRUE(InQuad(p.quad, q.x, q.y, 0.5f));
                    for (int y = c.top; y < c.bottom; ++y)
                        for (int x = c.left; x < c.right; ++x) ink.push_back(Grey(frame.image, x, y));
                }
                // The upper ends are exclusive, so with corners inside the frame Grey stays within
                // the image even for a plate touching the right or bottom edge.
                for (int y = int(minY); y < int(maxY); ++y)
                    for (int x = int(minX); x < int(maxX); ++x) {
                        // The negative margin keeps pixels whose centre lies at least one pixel
                        // inside the plate's edges, so blended edge pixels do not count as paper.
                        if (!InQuad(p.quad, x + 0.5f, y + 0.5f, -1)) continue;
                        bool nearChar = false;
                        // The ring of two pixels around a box goes into neither set, so strokes
                        // that spread slightly past their box do not darken the paper.
                        for (const SynthChar& c : p.chars)
                            nearChar = nearChar || (x >= c.left - 2 && x < c.right + 2 && y >= c.top - 2 && y < c.bottom + 2);
                        if (!nearChar) paper.push_back(Grey(frame.image, x, y));
                    }
                // Both sets must hold something, as the quartiles below are read by index.
                ASSERT_FALSE(paper.empty());
                ASSERT_FALSE(ink.empty());
                // Afterwards just the element at the given position is sure to be in its sorted
                // place, so the comparison has to read the same index. Of 400 paper pixels it is
                // number 300, of 400 ink pixels number 100; taking quartiles keeps a few stray
                // pixels from deciding.
                std::nth_element(paper.begin(), paper.begin() + paper.size() * 3 / 4, paper.end());
                std::nth_element(ink.begin(), ink.begin() + ink.size() / 4, ink.end());
                // The gap must exceed 20 grey steps: ink at 90 needs paper of at least 111.
                EXPECT_LT(ink[ink.size() / 4] + 20, paper[paper.size() * 3 / 4])
                    << p.text << " in frame " << index << " of " << SynthPresetName(preset);
            }
        }
    }
    // A frame without plates passes the loop unchecked, so the 36 frames together must show enough
    // of them.
    EXPECT_GT(plates, 15);
}

// The near and far presets size plates by their height in the frame; the
// characters, their boxes and the labelled character height follow it.
TEST(Synth, CloseupAndFarPlatesHaveTheirHeights) {
    const struct {
        SynthPreset preset;
        float lo, hi;
    } cases[] = {{SynthPreset::Closeup, 100, 300}, {SynthPreset::Far, 12, 24}};
    for (const auto& c : cases) {
        int plates = 0;
        float lowest = 1e9f, highest = 0;
        for (uint64_t index = 0; index < 8; ++index) {
            SynthOptions options;
            options.preset = c.preset;
            options.seed = 5;
            options.index = index;
            const SynthFrame frame = Render(options);
            if (c.preset == SynthPreset::Closeup) {
                EXPECT_EQ(frame.plates.size(), 1u) << index;
            }
            for (const SynthPlate& p : frame.plates) {
                ++plates;
                const std::string name = p.text + " in frame " + std::to_string(index) + " of " + SynthPresetName(c.preset);
                EXPECT_GE(p.plateHeight, c.lo - 0.5f) << name;
                EXPECT_LE(p.plateHeight, c.hi + 0.5f) << name;
                lowest = std::min(lowest, p.plateHeight);
                highest = std::max(highest, p.plateHeight);
                // The corners run around the plate, so 0 to 3 is the left side and 1 to 2 the
                // right. Perspective can make them differ, and the label is held to their mean:
                // sides of 98 and 102 allow 99.5 to 100.5.
                const float left = std::hypot(p.quad[3].x - p.quad[0].x, p.quad[3].y - p.quad[0].y);
                const float right = std::hypot(p.quad[2].x - p.quad[1].x, p.quad[2].y - p.quad[1].y);
                EXPECT_NEAR(p.plateHeight, (left + right) / 2, 0.5f) << name;
                EXPECT_LE(std::fabs(p.yaw), 40.0f) << name;
                ASSERT_EQ(p.chars.size(), Letters(p.text).size()) << name;
                float boxHeights = 0;
                for (const SynthChar& ch : p.chars) {
                    for (const SynthPoint& q : ch.quad) EXPECT_TRUE(InQuad(p.quad, q.x, q.y, 0.5f)) << name;
                    boxHeights += float(ch.bottom - ch.top);
                }
                // Characters fill about 0.45 to 0.7 of a plate, and the boxes
                // show the labelled height (within the turn and rounding).
                EXPECT_GT(p.charHeight, 0.4f * p.plateHeight) << name;
                EXPECT_LT(p.charHeight, 0.7f * p.plateHeight) << name;
                // The tolerance has a relative and a fixed part. A label of 60 allows 0.2 * 60 +
                // 1.5 = 13.5 pixels either way; for a label of 8 the fixed part nearly doubles 1.6
                // to 3.1, as rounding to whole pixels weighs more there.
                EXPECT_NEAR(boxHeights / float(p.chars.size()), p.charHeight, 0.2f * p.charHeight + 1.5f) << name;
            }
        }
        // The spread below needs several plates to mean anything. It must exceed a fifth of the
        // range, 40 pixels for Closeup and 2.4 for Far.
        EXPECT_GE(plates, 6) << SynthPresetName(c.preset);
        // The range is used, not one size.
        EXPECT_GT(highest - lowest, 0.2f * (c.hi - c.lo)) << SynthPresetName(c.preset);
    }
    // The earlier repeat test keeps the default preset; this one covers Closeup and compares the
    // labelled height too.
    SynthOptions options;
    options.preset = SynthPreset::Closeup;
    options.seed = 5;
    const SynthFrame a = Render(options), b = Render(options);
    EXPECT_EQ(a.image.bgra, b.image.bgra);
    ASSERT_EQ(a.plates.size(), 1u);
    ASSERT_EQ(b.plates.size(), 1u);
    EXPECT_EQ(a.plates[0].text, b.plates[0].text);
    EXPECT_EQ(a.plates[0].plateHeight, b.plates[0].plateHeight);
}

// Sorts one text per seed into the five formats, to show that all of them occur and nothing else
// does.
TEST(Synth, PlateTextsFollowTheFormats) {
    const std::regex formats("[A-Z]{3}-[0-9]{4}|[A-Z]{2}-[0-9]{4}|[0-9]{4}-[A-Z]{2}|[A-Z]{3}-[0-9]{3}|[0-9]{3}-[A-Z]{3}");
    int seen[5] = {0};
    for (uint64_t seed = 0; seed < 2000; ++seed) {
        const std::string text = RandomPlateText(seed);
        ASSERT_TRUE(std::regex_match(text, formats)) << text;
        EXPECT_EQ(text.find_first_of("IO"), std::string::npos) << text;
        const size_t dash = text.find('-');
        // In ASCII the digits come before the letters, so this one comparison tells them apart.
        const bool lettersFirst = text[0] >= 'A';
        // ABC-1234 counts as 0, AB-1234 as 1, 1234-AB as 2, ABC-123 as 3 and 123-ABC as 4. The
        // dash at 3 is shared by three formats, so length and first character decide there. This
        // relies on the match asserted above.
        seen[dash == 3 && lettersFirst && text.size() == 8 ? 0 : dash == 2 ? 1 : dash == 4 ? 2 : lettersFirst ? 3 : 4]++;
    }
    // An even split would give 400 each; the bound asks for regular use, not for equal shares.
    for (int count : seen) EXPECT_GT(count, 100);
}

// A refusal has to come as a false return together with a message. RenderSynthFrame is called
// directly, since Render would record the refusal as a failure.
TEST(Synth, RefusesWhatItCannotDraw) {
    const struct {
        int w, h;
        std::vector<std::string> texts;
        float charHeight;
    } cases[] = {
        {10, 10, {"ABC-1234"}, 0},
        {640, 480, {"abc-1234"}, 0},
        {640, 480, {"AB--1234"}, 0},
        {640, 480, {"ABCDEFG-123456"}, 0},
        {640, 480, {""}, 0},
        {640, 480, {"ABC-1234"}, -3},
        {320, 240, {"ABC-1234"}, 200},  // no room in the frame
    };
    for (const auto& c : cases) {
        SynthOptions options;
        options.width = c.w;
        options.height = c.h;
        options.fixedTexts = true;
        options.texts = c.texts;
        options.charHeight = c.charHeight;
        SynthFrame frame;
        // Fresh for each case, so that an earlier message cannot satisfy the check below.
        std::string error;
        EXPECT_FALSE(RenderSynthFrame(options, frame, error)) << c.texts[0];
        EXPECT_FALSE(error.empty());
    }
}

// Only the index changes, so this measures the share of empty frames within the series of one
// seed.
TEST(Synth, SomeFramesShowNoPlate) {
    int empty = 0;
    const int frames = 200;
    for (int i = 0; i < frames; ++i) {
        SynthOptions options;
        options.width = 160;
        options.height = 120;
        options.seed = 5;
        options.index = uint64_t(i);
        empty += Render(options).plates.empty();
    }
    // Of 200 frames, 8 to 40 may be empty. The product comes first because 4 / 100 alone is 0 in
    // integers.
    EXPECT_GE(empty, frames * 4 / 100);
    EXPECT_LE(empty, frames * 20 / 100);
}
