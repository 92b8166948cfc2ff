/*
 * Draws small pictures of black boxes on white and checks what the typeface code makes of them:
 * the distance field of each loaded glyph, the renderings made from it, the variation of a real
 * crop and the final camera effects. The fixture gives each test a fresh temporary folder, and its
 * Make method fills a subfolder with an L and a 0 for PlateFace::Load. Expected sizes and probe
 * points are worked out from the box coordinates, so moving a box means reworking the numbers
 * asserted against it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/image_io.h"
#include "face/plate_face.h"
#include "train/face_render.h"

namespace {

// Both ends belong to the box, so {10, 5, 22, 85} is 13 wide and 81 high.
struct Box {
    int x0, y0, x1, y1;  // inclusive
};

// A 60 x 90 white picture with black boxes, or only their one-pixel
// outlines, as the reference images come (solid and outlined).
Image Picture(std::initializer_list<Box> boxes, bool outline) {
    Image image;
    image.width = 60;
    image.height = 90;
    // All four bytes start at 255, white and opaque; paint clears the three colour bytes and
    // leaves alpha alone.
    image.bgra.assign(size_t(60) * 90 * 4, 255);
    auto paint = [&](int x, int y) {
        for (int c = 0; c < 3; ++c) image.bgra[(size_t(y) * 60 + x) * 4 + c] = 0;
    };
    // Solid boxes that overlap merge into one shape. Outlined ones keep their full outlines, so
    // the L's two boxes leave lines crossing inside the character, which the loader has to cope
    // with.
    for (const Box& b : boxes)
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x)
                if (!outline || x == b.x0 || x == b.x1 || y == b.y0 || y == b.y1) paint(x, y);
    return image;
}

class FaceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/qorim-face-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }
    std::string Make(const std::string& name, bool outline) {
        const std::string dir = root + "/" + name;
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a string.
        EXPECT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        std::string error;
        // An L, and a ring whose hole must stay ground.
        EXPECT_TRUE(SavePNG(dir + "/L.png", Picture({{10, 5, 22, 85}, {10, 73, 50, 85}}, outline), error));
        // The ring is 45 x 83 with a hole 17 wide and 51 high. In the solid form the hole is
        // painted back to white.
        Image ring = Picture({{8, 4, 52, 86}}, outline);
        if (!outline) {
            for (int y = 20; y <= 70; ++y)
                for (int x = 22; x <= 38; ++x)
                    for (int c = 0; c < 3; ++c) ring.bgra[(size_t(y) * 60 + x) * 4 + c] = 255;
        } else {
            const Image hole = Picture({{22, 20, 38, 70}}, true);
            // Taking the darker byte of the two pictures lays the hole's outline over the outer
            // one; alpha is 255 in both and stays so.
            for (size_t i = 0; i < ring.bgra.size(); ++i) ring.bgra[i] = std::min(ring.bgra[i], hole.bgra[i]);
        }
        EXPECT_TRUE(SavePNG(dir + "/0.png", ring, error));
        return dir;
    }
    std::string root;
};

TEST_F(FaceFolder, SolidAndOutlinedCharactersGiveTheSameShape) {
    for (bool outline : {false, true}) {
        PlateFace face;
        std::string error;
        ASSERT_TRUE(face.Load(Make(outline ? "outline" : "solid", outline), error)) << error;
        // In character order, though Make saves the L first.
        EXPECT_EQ(face.Characters(), "0L");
        const PlateFace::Glyph* l = face.Find('L');
        ASSERT_NE(l, nullptr);
        // The L's ink runs over x 10 to 50 and y 5 to 85, hence 41 by 81.
        EXPECT_NEAR(l->InkWidth(), 41, 1) << outline;
        EXPECT_NEAR(l->InkHeight(), 81, 1) << outline;
        // Points relative to the ink box's top left corner (source x 10, y 5).
        auto at = [&](const PlateFace::Glyph* g, float x, float y) {
            return g->DistanceAt(g->x0 + x, g->y0 + y);
        };
        // Distances are positive in ink and negative on ground. This point is source (16, 45),
        // about 6 pixels from either side of an upright that covers x 10 to 22.
        EXPECT_GT(at(l, 6, 40), 3) << "inside the upright, outline " << outline;
        EXPECT_GT(at(l, 30, 75), 3) << "inside the foot";
        EXPECT_LT(at(l, 30, 30), -5) << "beside the upright";
        EXPECT_NEAR(at(l, 13, 40), 0, 1.5) << "on the upright's right edge";
        // 40 pixels left of the ink, so a field clamped at its border would give too small a
        // distance and fail.
        EXPECT_LT(at(l, -40, 40), -35) << "far outside the field the distance keeps falling";

        const PlateFace::Glyph* o = face.Find('0');
        ASSERT_NE(o, nullptr);
        // Source (30, 45), the middle of the hole and about 8 pixels from the nearest ink. Filling
        // the outer outline without regard to the inner one would turn this point into ink.
        EXPECT_LT(at(o, 22, 41), -5) << "the ring's hole stays ground, outline " << outline;
        EXPECT_GT(at(o, 6, 41), 3) << "the ring itself is ink";
        EXPECT_EQ(face.Find('A'), nullptr);
    }
}

TEST_F(FaceFolder, UnusableFoldersAreRefusedWithTheirName) {
    PlateFace face;
    std::string error;
    EXPECT_FALSE(face.Load(root + "/missing", error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    // The folder exists and holds a file, so this tests that a file which is no image does not
    // count as a character.
    ASSERT_EQ(system(("mkdir -p " + root + "/empty && touch " + root + "/empty/notes.txt").c_str()), 0);
    EXPECT_FALSE(face.Load(root + "/empty", error));
    EXPECT_NE(error.find("no character images"), std::string::npos);
    // A blank picture named like a character has no ink to take.
    ASSERT_EQ(system(("mkdir -p " + root + "/blank").c_str()), 0);
    Image blank = Picture({}, false);
    ASSERT_TRUE(SavePNG(root + "/blank/A.png", blank, error));
    EXPECT_FALSE(face.Load(root + "/blank", error));
    EXPECT_NE(error.find("A.png"), std::string::npos);
    // A file that is no image.
    ASSERT_EQ(system(("mkdir -p " + root + "/broken && echo x > " + root + "/broken/B.jpg").c_str()), 0);
    EXPECT_FALSE(face.Load(root + "/broken", error));
    EXPECT_NE(error.find("B.jpg"), std::string::npos);
}

// Ink box of a rendering: pixels nearer the ink's grey than the paper's.
void InkBox(const Image& image, uint8_t ink, uint8_t paper, int& left, int& top, int& right, int& bottom) {
    // Starts inverted, so a picture without ink comes back with right < left; callers check that
    // before they use the box.
    left = image.width, top = image.height, right = -1, bottom = -1;
    const int mid = (ink + paper) / 2;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int g = image.bgra[(size_t(y) * image.width + x) * 4];
            // Ink darker than paper looks for pixels below the middle grey, lighter ink for pixels
            // above it. One channel is enough, as the pictures compared here are grey.
            if (ink < paper ? g < mid : g > mid) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
}

TEST_F(FaceFolder, RenderingsHaveTheAskedSizeTurnAndPolarity) {
    PlateFace face;
    std::string error;
    ASSERT_TRUE(face.Load(Make("solid", false), error)) << error;
    const FaceRenderer renderer(face);
    // About 41 / 81 = 0.506, so a height of 40 gives a width near 20.
    const float ownRatio = face.Find('L')->InkWidth() / face.Find('L')->InkHeight();
    struct Case {
        float height, condense, aside;
        bool lightOnDark;
    } cases[] = {{16, 1, 0, false}, {40, 1, 0, false}, {40, 0.8f, 0, false}, {40, 1, 30, true}};
    for (const Case& c : cases) {
        CharStyle style;
        style.height = c.height;
        style.condense = c.condense;
        style.aside = c.aside;
        style.lightOnDark = c.lightOnDark;
        Image image;
        ASSERT_TRUE(renderer.Render('L', style, image));
        int left, top, right, bottom;
        InkBox(image, style.ink, style.paper, left, top, right, bottom);
        // With lightOnDark the two greys change places, so the box is measured again with ink and
        // paper swapped, replacing the first result.
        if (c.lightOnDark) InkBox(image, style.paper, style.ink, left, top, right, bottom);
        ASSERT_GE(right, left) << "no ink at height " << c.height;
        EXPECT_NEAR(bottom - top + 1, c.height, 1.5) << c.height;
        // A turn aside narrows the width by its cosine and leaves the height: 40 high at 30
        // degrees gives 40 * 0.506 * 0.866, about 17.5.
        const float expectedWidth = c.height * ownRatio * c.condense * std::cos(c.aside * 3.14159265f / 180);
        EXPECT_NEAR(right - left + 1, expectedWidth, 1.5) << c.height << " " << c.condense << " " << c.aside;
        EXPECT_GE(left, style.margin - 1);
        // The ground keeps its grey in the corner.
        const int corner = image.bgra[0];
        EXPECT_EQ(corner, c.lightOnDark ? style.ink : style.paper);
    }
    Image none;
    EXPECT_FALSE(renderer.Render('Q', CharStyle(), none)) << "a character the face lacks";
}

// A real crop seen again: its ink shrinks to the asked height (never
// enlarged), narrows with condense, takes the style's greys and polarity;
// nothing to draw from is refused.
TEST(VarySample, ScalesNarrowsAndRecoloursTheCrop) {
    // The L of a 90-row crop: 13 x 81 of ink, as the cutter frames it.
    const Image crop = Picture({{10, 5, 22, 85}}, false);
    // The asked height is measured against the crop's 90 rows divided by 1.3, about 69.2, and not
    // against the 81 rows of ink. Asking for half of that halves the ink to about 40.5 rows.
    const float ink = 81, own = 90 / 1.3f;
    struct Case {
        float height, condense;
        bool lightOnDark;
        float scale;  // expected ink against the crop's
    } cases[] = {{own / 2, 1, false, 0.5f}, {own / 2, 0.8f, true, 0.5f}, {own * 3, 1, false, 1.05f}};
    for (const Case& c : cases) {
        CharStyle style;
        style.height = c.height;
        style.condense = c.condense;
        style.lightOnDark = c.lightOnDark;
        Image image;
        ASSERT_TRUE(VarySample(crop, style, image));
        int left, top, right, bottom;
        if (c.lightOnDark)
            InkBox(image, style.paper, style.ink, left, top, right, bottom);
        else
            InkBox(image, style.ink, style.paper, left, top, right, bottom);
        ASSERT_GE(right, left) << c.height;
        // For the request at three times the own height the expected scale stays at 1.05, so 84 to
        // 87 rows pass and a real enlargement fails.
        EXPECT_NEAR(bottom - top + 1, ink * c.scale, 2) << c.height;
        EXPECT_NEAR(right - left + 1, 13 * c.scale * c.condense, 2) << c.height << " " << c.condense;
        EXPECT_EQ(int(image.bgra[0]), c.lightOnDark ? style.ink : style.paper) << "ground";
    }
    Image out;
    EXPECT_FALSE(VarySample(Image(), CharStyle(), out));
    Image plain;
    plain.width = 4;
    plain.height = 4;
    // With a single grey there is no ink to tell from paper, so the result keeps 200 instead of
    // taking the style's greys.
    plain.bgra.assign(4 * 4 * 4, 200);
    ASSERT_TRUE(VarySample(plain, CharStyle(), out)) << "a crop of one grey stays as it is";
    EXPECT_EQ(int(out.bgra[0]), 200);
}

TEST(CharEffects, EachEffectChangesThePictureAsACameraWould) {
    const int w = 32, h = 32;
    std::vector<float> flat(size_t(w) * h, 200);
    Image neutral, lit, blocky;
    // FinishCharImage gets its own copy of the buffer in each call, so nothing done to it can leak
    // into the next check.
    std::vector<float> g = flat;
    FinishCharImage(g, w, h, CharStyle(), neutral);
    // A default style must be an exact identity, hence ASSERT_EQ without tolerance.
    for (size_t i = 0; i < flat.size(); ++i) ASSERT_EQ(neutral.bgra[i * 4], 200) << i;

    CharStyle light;
    light.lightX = 0.4f;
    g = flat;
    FinishCharImage(g, w, h, light, lit);
    // Row 16, column 1, near the left edge; the next check reads column 30. A positive lightX
    // brightens towards the right.
    EXPECT_LT(lit.bgra[(16 * w + 1) * 4], 175) << "darker on the left";
    EXPECT_GT(lit.bgra[(16 * w + w - 2) * 4], 225) << "brighter on the right";

    // Block quantisation keeps a flat picture flat and coarsens a fine
    // pattern, the more the lower the quality.
    std::vector<float> stripes(size_t(w) * h);
    // Stripes one pixel wide, 30 and 230, are the finest pattern the grid can hold and the first
    // to suffer from coarse quantisation. The full contrast is 200, of which quality 100 must keep
    // 190.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) stripes[size_t(y) * w + x] = (x % 2) ? 230 : 30;
    auto contrast = [&](int quality) {
        CharStyle s;
        s.jpegQuality = quality;
        std::vector<float> copy = stripes;
        FinishCharImage(copy, w, h, s, blocky);
        // Columns 4 and 5 of row 5 are neighbouring stripes within one 8 x 8 block, so no block
        // border lies between them.
        return std::abs(int(blocky.bgra[(5 * w + 5) * 4]) - int(blocky.bgra[(5 * w + 4) * 4]));
    };
    EXPECT_GE(contrast(100), 190);
    EXPECT_LT(contrast(30), contrast(100));
    CharStyle s;
    s.jpegQuality = 30;
    g = flat;
    FinishCharImage(g, w, h, s, blocky);
    // Up to a sixteenth of the coarsest step.
    for (size_t i = 0; i < flat.size(); ++i) ASSERT_NEAR(blocky.bgra[i * 4], 200, 2) << i;
}

}  // namespace
