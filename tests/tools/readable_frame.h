// A clean synthetic frame of one plate the default package reads.
#pragma once

#include <string>

#include "common/image_io.h"
#include "synth/synth.h"

// LZT-306 in a 640 x 360 frame, saved as a PNG at `path`.
inline bool SaveReadableFrame(const std::string& path, SynthFrame& frame, std::string& error) {
    SynthOptions o;
    o.width = 640;
    o.height = 360;
    o.preset = SynthPreset::Clean;
    o.fixedTexts = true;
    o.texts = {"LZT-306"};
    o.charHeight = 30;
    o.seed = 9;
    return RenderSynthFrame(o, frame, error) && SavePNG(path, frame.image, error);
}
