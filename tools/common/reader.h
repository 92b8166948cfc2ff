// Reading plates from decoded images the way the qorim command does.
#pragma once

#include <string>
#include <vector>

#include "common/image_io.h"

// A plate's box in the frame, in pixels: the bounding box of its corners.
struct FrameBox {
    bool known = false;  // false when the reading came with no cut record
    float x = 0, y = 0, width = 0, height = 0;
};

struct FramePoint {
    float x = 0, y = 0;
};

// Another text read for the same plate (the first is the plate's own).
struct PlateCandidate {
    std::string text;
    int confidence = -1;  // 0 to 100; -1 through the camera-frame export
    float averageScore = 0;
    float scoreSum = 0;
    int readings = 0;
    int divisions = 0;  // of the still's seven
    bool plateShape = false;
};

struct PlateResult {
    std::string text;
    int confidence = -1;    // 0 to 100; -1 through the camera-frame export
    float scoreSum = 0;     // summed over every division (or frame) that read it
    int readings = 0;       // how many readings were merged into this one
    float averageScore = 0; // mean score of those readings
    float charHeight = 0;
    int division = 0;       // the division whose reading gave box and image
    int divisionCount = 0;  // how many divisions read the text
    FrameBox box;
    FramePoint corners[4];  // clockwise from the text's top left, when box.known
    Image plate;  // the cut plate image; empty when the engine gave none
    std::vector<PlateCandidate> candidates;  // ranked, the plate's own text first
};

// Seconds one image spent in each stage, summed over its divisions, from the
// named timers the engine's stages open on the job context.
struct StageSeconds {
    double total = 0;        // the whole recognition call
    double segmentation = 0; // everything outside the plate search and the capture
    double plateSearch = 0;  // "plate search" (relations and group search)
    double cut = 0;          // the capture less its reading and completion
    double reading = 0;      // "reading", inside the capture
    double completion = 0;   // "completion", inside the capture
    bool timed = false;      // false: the frame export was used, which keeps its timers
    double cpu = 0;          // CPU seconds of the threads that read the divisions and their workers
};

// The package `qorim read` uses when --patterns is not given.
std::string DefaultPatternPath();

// Loads a pattern package for the reads that follow; false with a message.
bool LoadPatterns(const std::string& path, std::string& error);
void UnloadPatterns();

struct ReadOptions {
    // Pass the image once through the camera-frame export, exactly as the
    // phone app does (one division, no plate box, no stage times).
    bool asFrame = false;
    // Threads for a still's divisions (1: the calling thread only). The
    // result is the same for any number.
    int jobs = 1;
    // The crowded-level size rule; -1: the road's default (0 for stills,
    // 2 for frames).
    int adaptiveSize = -1;
    // Candidates kept per plate of a still.
    int maxCandidates = 5;
    // The rectangle of interest; w 0: the whole image.
    int rectX = 0, rectY = 0, rectW = 0, rectH = 0;
};

// Reads a still through qorim_read_still (one answer per plate, best
// first), or a frame through apii_DoOCRImage (results by score sum).
// `error`, when given, receives why the image could not be looked at;
// the result is then empty and means nothing.
std::vector<PlateResult> ReadImage(const Image& image, const ReadOptions& options, StageSeconds* stages = nullptr,
                                   std::string* error = nullptr);
std::vector<PlateResult> ReadImage(const Image& image, bool asFrame, StageSeconds* stages = nullptr);

// The size rule --adaptive-size gives the verbs that search stills
// themselves (candidates, glyphs, save-chars); 0 unless set.
void SetStillAdaptiveSize(int value);
int StillAdaptiveSize();

// The core count (at most kMaxJobs): the default for --jobs.
constexpr int kMaxJobs = 64;
int DefaultJobs();
