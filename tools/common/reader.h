// Reading plates from decoded images the way the qorim command does.
#pragma once

#include <string>
#include <vector>

#include "common/image_io.h"

struct PlateResult {
    std::string text;
    float scoreSum = 0;     // summed over every division (or frame) that read it
    int readings = 0;       // how many results were merged into this one
    float averageScore = 0; // mean of the callback's average scores
    float charHeight = 0;   // character height of the best-scored reading
};

// The package `qorim read` uses when --patterns is not given.
std::string DefaultPatternPath();

// Loads a pattern package for the reads that follow; false with a message.
bool LoadPatterns(const std::string& path, std::string& error);
void UnloadPatterns();

// A still photo has no next frame: by default the image is read under every
// division of the rotation and the readings are merged by text, summing
// scores. With asFrame it is passed once through the camera-frame export,
// exactly as the phone app does. Results are ordered by score sum, best first.
std::vector<PlateResult> ReadImage(const Image& image, bool asFrame);
