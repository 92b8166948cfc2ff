// The readings of a still photo's divisions grouped into plates: one answer
// per plate, its other texts as ranked candidates, each with a confidence.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry.h"
#include "results/alpha_beta_lpr.h"

// One accepted reading of one division, as it reached the selector.
struct StillReading {
    AlphaBetaLPR reading;  // holds its own references on the images
    FloatPoint corners[4] = {};  // plate band in the photo, clockwise from the text's top left
    bool located = false;
    int division = 0;
};

struct StillCandidate {
    char text[16] = {0};
    float scoreSum = 0;
    int32_t scoreCount = 0;
    float averageScore = 0;
    int divisions = 0;         // distinct divisions that read it
    bool plateShape = false;   // a Taiwanese plate shape, every character read
    float commonness = 0;      // ShapeCommonness of its text
    float share = 0;           // its score sum over its plate's
    int confidence = 0;        // 0 to 100
    int reading = -1;          // index of its best exact reading, or -1
};

struct StillPlate {
    std::vector<StillCandidate> candidates;  // best first, at least one
    int reading = -1;  // the reading that gives corners, height and image
};

// Groups the readings by plate (boxes overlapping by at least half of the
// smaller one), merges each plate's texts as a frame's collection does and
// ranks them; plates come best first, candidates cut to `maxCandidates`.
std::vector<StillPlate> GroupStillReadings(const std::vector<StillReading>& readings, int maxCandidates);

// The ranking of two texts of one plate: true when a goes before b.
bool RanksBefore(const StillCandidate& a, const StillCandidate& b);

// How established the text's letter/digit pattern is on real plates:
// log10(1 + how many of 1819 real plates have it), at most 1; 0 for a
// pattern no plate had, 1 for "ABC-1234", 0.3 for "AB-12".
double ShapeCommonness(const char* text);

// 0 to 100, from the candidate's own measures and its rank on its plate.
int StillConfidence(const StillCandidate& candidate, bool top);

// Axis-aligned box of a reading's corners; zero size when not located.
MyRect StillReadingBox(const StillReading& reading);

// Whether two plate boxes overlap by at least half of the smaller one.
bool SamePlateBox(const MyRect& a, const MyRect& b);
