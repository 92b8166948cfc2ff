// Pieces the completion stage shares: the per-class pixel collections of a
// plate re-capture, blobs made from plate pixels, the invented dash, and
// the rebuild of a reading from its group.
#pragma once

#include <cstdint>

#include "foundation/geometry.h"
#include "foundation/pixel.h"

class GLinkInfo;
class GroupSorting;
class LPCandidates;
class MyBitMapClass;

// One collected pixel.
struct PointsLink {
    PointsLink* next = nullptr;  // owning
    int32_t x = 0;
    int32_t y = 0;

    PointsLink() = default;
    PointsLink(const PointsLink&) = delete;
    PointsLink& operator=(const PointsLink&) = delete;
    ~PointsLink();  // frees the rest of the list, iteratively
};

// Pixel array adopted as a glyph's points.
using PtPairs = FloatPoint;

// The plate pixels of one glyph class; the first of a list belongs to the
// caller and collects class 0.
class GroupsCollects {
public:
    int32_t classValue = 0;
    GroupsCollects* next = nullptr;  // owning
    PointsLink* pixels = nullptr;    // owning, most recent first
    int32_t count = 0;
    int32_t blueSum = 0;
    int32_t greenSum = 0;
    int32_t redSum = 0;
    int32_t weight = 0;

    GroupsCollects() = default;
    GroupsCollects(const GroupsCollects&) = delete;
    GroupsCollects& operator=(const GroupsCollects&) = delete;
    // Frees the pixels and every later collection, iteratively.
    ~GroupsCollects();

    void AddPixel(int x, int y, MyRGB colour);
    // The pixels become a member's captured glyph (null returned) or a loose
    // blob (returned).
    GroupSorting* Convert1ToGroup(GroupSorting* group, int, MyRGBFloat* letterSums,
                                  MyRGBFloat* baseSums);
    // Cuts the pixels of a glyph split into member->splitCount members into
    // as many vertical strips; frees `pixels`.
    void MadeFatPatch(GroupSorting* member, PtPairs* pixels, int count, float minX, float maxX);
};

// A member holding `glyph` as newInfo, oldInfo and catchedInfo; takes over
// the caller's reference and retains it twice more.
GroupSorting* NewBlobOf(GLinkInfo* glyph);
// A dash member centred at x, with no pixels.
GroupSorting* NewFakeDash(float x);

// The most members a completed group may hold: the longest plate text.
constexpr int kMaxCompletedMembers = 12;

// Text, mean score and weak count of the reading from its group, with
// `placeholder` for members without a character; sets lastGroup. The
// redundant-characters flag is kept.
void RebuildReading(LPCandidates& candidate, char placeholder);

// Character height on the cut plate's scale: the mean height of the
// members' captured glyphs that are not dashes, else the band's height.
// `catchedHeight` holds the first glyph's height in level pixels and is no
// measure on the plate image.
float PlateCharHeight(const LPCandidates& candidate, IntRect rect);

// Colour compatibility with a float tolerance; 0 or less accepts all.
bool ColorFits(const MyRGB& a, const MyRGB& b, double tolerance);
float GreyOf(const MyRGB& c);
