// Reading plates from decoded images the way the qorim command does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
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
    double cpu = 0;          // CPU seconds of the threads that read the divisions and their workers

    // Everything outside the plate search and the capture: segmentation of
    // the level and the driver around it.
    double Segmentation() const;
    // The capture less its reading and completion: the plate cut and checks.
    double Cut() const;
};

class ReconitionConfidence;

// The readings of a still photo's divisions, merged the way the engine
// merges the collections of a host's frames: equal texts sum their scores
// and the merge pass lets a whole reading absorb a division's partial one
// ("ZD-885" into "ZD-1885").
class DivisionMerge {
public:
    DivisionMerge();
    ~DivisionMerge();
    DivisionMerge(const DivisionMerge&) = delete;
    DivisionMerge& operator=(const DivisionMerge&) = delete;

    // Copies the readings of one division's collection; the collection is
    // left as it was apart from its readings' launch times, which are
    // cleared: a still has no next frame, so no division of it goes stale
    // while a large photo's later divisions are read.
    void Add(int division, ReconitionConfidence& collection);
    // The merged results, best first; `boxOf` gives a text's plate box.
    std::vector<PlateResult> Ranked(const std::function<FrameBox(const char*)>& boxOf);

private:
    std::unique_ptr<ReconitionConfidence> still_;
    std::vector<std::pair<int, std::string>> readBy_;  // division, text
};

// The package `qorim read` uses when --patterns is not given.
std::string DefaultPatternPath();

// Loads a pattern package for the reads that follow; false with a message.
bool LoadPatterns(const std::string& path, std::string& error);
void UnloadPatterns();

// A still photo has no next frame: by default the image is read under every
// division of the rotation and the divisions' readings are merged
// (DivisionMerge). With asFrame it is passed once through the camera-frame export,
// exactly as the phone app does (no plate box, no stage times). Results are
// ordered by score sum, best first.
std::vector<PlateResult> ReadImage(const Image& image, bool asFrame, StageSeconds* stages = nullptr);

struct ReadOptions {
    bool asFrame = false;
    // Worker threads for a still's divisions (1: the calling thread only).
    // The merge runs in the rotation's order, so the result is the same for
    // any number.
    int jobs = 1;
};
std::vector<PlateResult> ReadImage(const Image& image, const ReadOptions& options, StageSeconds* stages = nullptr);

// The core count (at most kMaxJobs): the default for --jobs.
constexpr int kMaxJobs = 64;
int DefaultJobs();


// A level's working memory per pixel of its rectangle, at most (measured
// with the bench's level peak), and what a still read may hold at once:
// 100 bytes per pixel, or 1 GiB for photos small enough to read several
// divisions side by side within it.
constexpr double kLevelBytesPerPixel = 200;
constexpr double kStillBytesPerPixel = 100;
constexpr double kStillParallelBytes = 1024.0 * 1024 * 1024;
// Whether the driver reads a still of that size in its overlapping tiles
// (about 1750 pixels square, overlapping by 500: a plate up to 500 pixels
// wide lies whole in some tile), as it does any frame of more than 16
// megapixels, so a level never holds the whole photo.
bool StillIsTiled(int width, int height);

// How many divisions of a width x height still are read at once with `jobs`
// workers: fewer for large photos, so that their levels fit.
int DivisionWorkers(int jobs, int width, int height);
