// The pieces a frame is assembled from.
#pragma once

#include "synth/synth_draw.h"
#include "synth/synth_fonts.h"

struct SceneLook {
    bool plain = false;  // flat background only
};

void DrawBackground(SynthFonts& fonts, FloatImage& image, const SceneLook& look, SynthRng& rng);
