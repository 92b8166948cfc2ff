/*
 * Draws single characters with CharRenderer and measures the pixels that come back. Ink must have
 * the height and margin the style asks for, the same style and seed must give the same bytes, and
 * a font that cannot be opened must leave Render failing. The tests that draw skip themselves
 * where the font is not installed.
 */
#include <gtest/gtest.h>

#include <string>

#include "train/char_render.h"

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";

// Rows and columns holding ink darker than the midpoint of ink and paper.
void InkBox(const Image& image, int& top, int& bottom, int& left, int& right) {
    // Starts inside out, so a picture without ink leaves bottom below top, which the caller checks
    // before it measures.
    top = image.height, bottom = -1, left = image.width, right = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.bgra[(static_cast<size_t>(y) * image.width + x) * 4] < 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
}

TEST(CharRender, InkHasTheAskedHeightInsideTheMargin) {
    CharRenderer renderer(kFont);
    if (!renderer.Ok()) GTEST_SKIP() << "font not installed: " << kFont;
    for (float height : {14.0f, 32.0f, 64.0f}) {
        CharStyle style;
        style.height = height;
        Image image;
        ASSERT_TRUE(renderer.Render('H', style, image));
        int top, bottom, left, right;
        InkBox(image, top, bottom, left, right);
        ASSERT_GE(bottom, top);
        // Both ends are inclusive, hence the + 1: rows 10 to 41 are 32 high.
        EXPECT_NEAR(bottom - top + 1, height, 2.0f) << height;
        EXPECT_GE(top, style.margin - 1);
        EXPECT_GE(left, style.margin - 1);
        EXPECT_LE(bottom, image.height - style.margin);
    }
}

TEST(CharRender, SameStyleSameImageAndVariationsChangeIt) {
    CharRenderer renderer(kFont);
    if (!renderer.Ok()) GTEST_SKIP() << "font not installed: " << kFont;
    CharStyle style;
    style.noise = 12;
    style.seed = 7;
    Image a, b, c;
    ASSERT_TRUE(renderer.Render('8', style, a));
    ASSERT_TRUE(renderer.Render('8', style, b));
    EXPECT_EQ(a.bgra, b.bgra);
    // Nothing but the seed changes here, so the difference comes from the noise.
    style.seed = 8;
    ASSERT_TRUE(renderer.Render('8', style, c));
    EXPECT_NE(a.bgra, c.bgra);
}

TEST(CharRender, MissingFontIsReported) {
    CharRenderer renderer("/nonexistent/font.ttf");
    EXPECT_FALSE(renderer.Ok());
    EXPECT_NE(renderer.Error().find("/nonexistent/font.ttf"), std::string::npos);
    Image image;
    EXPECT_FALSE(renderer.Render('A', CharStyle(), image));
}

}  // namespace
