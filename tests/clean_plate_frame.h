// A frame every working plate search reads: one plate, ABC-1234, in large
// characters on a plain background (or a close-up, characters taller still).
#pragma once

#include <string>

#include "synth/synth.h"

inline bool RenderCleanPlateFrame(SynthFrame& frame, std::string& error, int width = 640, int height = 360,
                                  float charHeight = 30) {
    SynthOptions options;
    options.preset = SynthPreset::Clean;
    options.width = width;
    options.height = height;
    options.fixedTexts = true;
    options.texts = {"ABC-1234"};
    options.charHeight = charHeight;
    options.plainBackground = true;
    return RenderSynthFrame(options, frame, error);
}
