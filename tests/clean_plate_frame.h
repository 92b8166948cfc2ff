// A frame every working plate search reads: one plate, ABC-1234, in large
// characters on a plain background.
#pragma once

#include <string>

#include "synth/synth.h"

inline bool RenderCleanPlateFrame(SynthFrame& frame, std::string& error) {
    SynthOptions options;
    options.preset = SynthPreset::Clean;
    options.width = 640;
    options.height = 360;
    options.fixedTexts = true;
    options.texts = {"ABC-1234"};
    options.charHeight = 30;
    options.plainBackground = true;
    return RenderSynthFrame(options, frame, error);
}
