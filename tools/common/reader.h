// Reading plates from decoded images the way the qorim command does.
#pragma once

#include <string>
#include <vector>

#include "common/image_io.h"

// A plate's box in the frame, in pixels (from the candidate's cut record).
struct FrameBox {
    bool known = false;  // false when the reading came with no cut record
    float x = 0, y = 0, width = 0, height = 0;
};

struct PlateResult {
    std::string text;
    float scoreSum = 0;     // summed over every division (or frame) that read it
    int readings = 0;       // how many results were merged into this one
    float averageScore = 0; // mean of the callback's average scores
    // The rest comes from the best-scored reading of the text.
    float charHeight = 0;
    int division = 0;
    FrameBox box;
    Image plate;  // the cut plate image; empty when the engine gave none
    std::vector<int> divisions;  // every division that read the text, in reading order
};

// Seconds one image spent in each stage, summed over its divisions, from the
// named timers the engine's stages open on the job context.
struct StageSeconds {
    double total = 0;        // the whole recognition call
    double plateSearch = 0;  // "plate search" (relations and group search)
    double capture = 0;      // "capture": cutting and reading the candidates
    double reading = 0;      // "reading", inside the capture
    double completion = 0;   // "completion", inside the capture
    bool timed = false;      // false: the export was used, which keeps its timers

    // Everything outside the plate search and the capture: segmentation of
    // the level and the driver around it.
    double Segmentation() const;
    // The capture less its reading and completion: the plate cut and checks.
    double Cut() const;
};

// The package `qorim read` uses when --patterns is not given.
std::string DefaultPatternPath();

// Loads a pattern package for the reads that follow; false with a message.
bool LoadPatterns(const std::string& path, std::string& error);
void UnloadPatterns();

// A still photo has no next frame: by default the image is read under every
// division of the rotation and the readings are merged by text, summing
// scores. With asFrame it is passed once through the camera-frame export,
// exactly as the phone app does (no plate box, no stage times). Results are
// ordered by score sum, best first.
std::vector<PlateResult> ReadImage(const Image& image, bool asFrame, StageSeconds* stages = nullptr);
