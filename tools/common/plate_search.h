// The plate search of one image under one division, observed candidate by
// candidate, for the qorim command (candidates, eval --candidates).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_io.h"

class ImageSelClass;
class PointCluster;
class ReconitionConfidence;
class TimerThread;
struct CaptureProbe;

// Runs a segmented level's plate search and reading with `probe` watching
// each candidate; the cluster keeps its finder, the probe is detached again.
void SearchWatched(TimerThread* job, PointCluster& cluster, ImageSelClass* sel,
                   ReconitionConfidence* collection, CaptureProbe& probe, char* name);

// Pixel box, right and bottom exclusive.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
};

struct Swatch {
    uint8_t r = 0, g = 0, b = 0;
};

// What became of a raw candidate of the search, in the order the capture
// decides it.
enum class CandidateFate : uint8_t {
    kRepeat,    // skipped: its glyphs belong to a larger accepted plate
    kColour,    // dropped by the colour filter
    kShape,     // dropped by the plate-shape check
    kDropped,   // captured, then lost to re-levelling or as overflowing
    kCutFailed, // handed to reading, but the plate cut failed
    kRead,      // handed to reading with a usable cut
};

const char* FateName(CandidateFate fate);

struct SearchCandidate {
    int ordinal = 0;                // position in the raw list, from 1
    std::vector<PixelBox> glyphs;   // the raw group's segmented glyphs
    bool repeat = false;
    bool colorOK = false;
    bool reasonable = false;
    bool captured = false;
    bool overflow = false;
    bool handed = false;            // reached reading with its geometry measured
    bool readable = false;
    bool sampled = false;           // the colours below were measured
    Swatch letter, base;
    int readOrdinal = 0;            // ordinal of the reading, from 1; 0 when not handed
    std::vector<PixelBox> readGlyphs;  // the group as read (wide glyphs split)
    bool hasPlate = false;
    float plateX = 0, plateY = 0, plateWidth = 0, plateHeight = 0;  // photo coordinates

    CandidateFate Fate() const;
};

struct DivisionSearch {
    int division = 0;
    bool segmented = false;  // false: the level could not be segmented
    int glyphs = 0;          // valid glyphs of the level
    int searched = 0;        // of them, those left to the search by its size rule
    std::vector<SearchCandidate> candidates;  // raw order
};

// The divisions a still image is searched under: the engine's rotation
// (the colour-delta entry first), in a fixed order.
std::vector<int> RotationDivisions();

// Segments the whole image as one level under `division` and runs the plate
// search over it, recording every raw candidate and what became of it. With
// `fixedSize` the selector's minimum glyph size stays fixed instead of
// growing in levels with many glyphs, as recognition has it.
DivisionSearch SearchPlates(const Image& image, int division, bool fixedSize = false);

// A found plate: the glyphs of a candidate handed to reading all lie inside
// the plate box grown by the tolerance below, and together span at least
// half of its width.
constexpr int kCoverSlackPixels = 2;
constexpr double kCoverSlackShare = 0.05;  // of the box's width (x) or height (y)
bool CoversPlate(const std::vector<PixelBox>& glyphs, const PixelBox& plate);

// How near a division came to the plate, for showing a miss: the widest
// share of the box spanned by glyphs of one candidate that lie within it
// (grown by a quarter of its size), with a small bonus for candidates that
// got further through the capture.
double Closeness(const DivisionSearch& search, const PixelBox& plate);

// True when some candidate of the search handed to reading covers the plate
// (with `readable`: and its cut succeeded).
bool PlateFound(const DivisionSearch& search, const PixelBox& plate, bool readable);

// The frame with every candidate drawn over it; `marks` are drawn as white
// boxes (e.g. the plate a miss is about).
Image DrawSearch(const Image& image, const DivisionSearch& search,
                 const std::vector<PixelBox>& marks);

// One JSON object: {"division":D,"segmented":..,"glyphs":..,"candidates":[..]}.
std::string SearchJson(const DivisionSearch& search);
