// One flat plate drawn upright at a chosen character height.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "synth/synth.h"
#include "synth/synth_draw.h"

struct PlateCanvas {
    FloatImage image;          // the plate face; pixels outside its outline have alpha 0
    std::vector<float> alpha;  // per pixel
    float scale = 0;           // canvas pixels per character height
    struct Box {
        char ch;
        float x0, y0, x1, y1;  // ink box in canvas pixels, x1/y1 exclusive
        // Points on the outline of the ink (pixel edges of the outermost
        // inked pixels of each row and column), for an exact box after
        // perspective.
        std::vector<std::pair<float, float>> outline;
    };
    std::vector<Box> chars;    // letters and digits, left to right
    bool header = false;
    float Alpha(int x, int y) const { return alpha[size_t(y) * image.width + x]; }
};

// Draws text on a fresh plate. Strength 0..1 grows wear and dirt.
// New-format texts are drawn in `face` when there is one, all others in
// the fonts. `embossed` lights the plate as pressed metal seen up close:
// raised characters and rim, slotted screws.
bool DrawPlate(SynthFonts& fonts, const PlateFace* face, const std::string& text, float scale, float wear,
               SynthRng& rng, PlateCanvas& plate, std::string& error, bool embossed = false);

std::string MakePlateText(SynthRng& rng);

// A-Z, 0-9 and at most one dash, at most 12 characters, at least one character.
bool PlateTextDrawable(const std::string& text);
