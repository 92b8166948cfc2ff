// Single plate characters drawn with FreeType for teaching and testing the
// character reader: dark ink on a light background, with the variations a
// camera adds (weight, slant, small rotation, blur, noise).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/image_io.h"

struct CharStyle {
    float height = 32;       // ink height of a capital in pixels
    float condense = 0.8f;   // horizontal scale against the font's own width
    float weight = 0;        // extra stroke width in pixels (negative thins)
    float slant = 0;         // horizontal shear, x += slant * (height above baseline)
    float rotation = 0;      // degrees, clockwise on screen
    float blur = 0;          // box blur radius in pixels (0: none)
    float noise = 0;         // standard deviation of grey noise, 0..255
    uint8_t ink = 20;        // grey of the strokes
    uint8_t paper = 235;     // grey of the background
    int margin = 6;          // background around the ink box
    uint64_t seed = 1;       // noise sequence

    // What a camera adds to a plate seen at an angle; the neutral values
    // leave a rendering as it was.
    float aside = 0;         // degrees the plate is turned left or right
    float tilt = 0;          // degrees it is seen from above or below
    float keystone = 0;      // relative height change across the ink width
    float softness = 0;      // Gaussian blur sigma in pixels, after `blur`
    float lightX = 0;        // relative change of light from left to right
    float lightY = 0;        // ... from top to bottom
    int jpegQuality = 0;     // 8x8 block quantisation like JPEG at this quality (0: none)
    bool lightOnDark = false;  // ink brighter than the ground
};

// Turns a grey drawing into the final image with the style's camera effects:
// box blur, softness, uneven light, noise and block quantisation, in that
// order.
void FinishCharImage(std::vector<float>& grey, int w, int h, const CharStyle& style, Image& out);

class CharRenderer {
public:
    // Opens a font file; Ok() tells whether it loaded.
    explicit CharRenderer(const std::string& fontPath);
    ~CharRenderer();
    CharRenderer(const CharRenderer&) = delete;
    CharRenderer& operator=(const CharRenderer&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    // Draws one character; false when the font has no glyph for it.
    bool Render(char ch, const CharStyle& style, Image& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    std::string error_;
};
