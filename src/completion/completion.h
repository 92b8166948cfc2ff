// Pieces the completion stage shares: the per-class pixel collections of a
// plate re-capture, blobs made from plate pixels, the invented dash, and
// the rebuild of a reading from its group.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/geometry.h"
#include "foundation/pixel.h"

class GLinkInfo;
class GroupSorting;
class LPCandidates;
class MyBitMapClass;

// Pixel array adopted as a glyph's points.
using PtPairs = FloatPoint;

// The plate pixels of one glyph class in a re-capture, with their colour
// sums; collections are kept in the order their classes were met, class 0
// first.
class GroupsCollects {
public:
    struct FreeDeleter {
        void operator()(PtPairs* p) const { std::free(p); }
    };

    int32_t classValue = 0;
    // `count` long, most recent first; std::malloc'ed because a glyph adopts it.
    std::unique_ptr<PtPairs[], FreeDeleter> pixels;
    int32_t count = 0;
    int32_t blueSum = 0;
    int32_t greenSum = 0;
    int32_t redSum = 0;
    int32_t weight = 0;
    // The pixels' bounds, from these starting values.
    float minX = 100000, minY = 100000, maxX = 0, maxY = 0;

    explicit GroupsCollects(int32_t value) : classValue(value) {}

    // Counts the pixels begin <= x < end of row y and sums their colour
    // `blue`, `green`, `red`; the positions are filled into `pixels` once
    // every class is counted.
    void AddRun(int y, int begin, int end, int32_t blue, int32_t green, int32_t red) {
        count += end - begin;
        weight += end - begin;
        blueSum += blue;
        greenSum += green;
        redSum += red;
        const float first = static_cast<float>(begin), last = static_cast<float>(end - 1);
        const float row = static_cast<float>(y);
        if (first < minX) minX = first;
        if (row < minY) minY = row;
        if (last > maxX) maxX = last;
        if (row > maxY) maxY = row;
    }
    // The member whose glyph the class was, or null.
    GroupSorting* OwnerIn(GroupSorting* group) const;
    // The pixels become a member's captured glyph (null returned) or a loose
    // blob (returned); either way `pixels` is given up.
    GroupSorting* Convert1ToGroup(GroupSorting* group, int, MyRGBFloat* letterSums,
                                  MyRGBFloat* baseSums);
    // Cuts the pixels of a glyph split into member->splitCount members into
    // as many vertical strips; frees `pixels`.
    void MadeFatPatch(GroupSorting* member, PtPairs* pixels, int count, float minX, float maxX);
};

// The re-capture behind LPCandidates::GetNewCatchedChars_FindRedundants.
// Without `keepLoose` only the members' glyphs are captured and no loose
// blob is made; null is returned then.
GroupSorting* ReCapture(LPCandidates& candidate, MyBitMapClass& plate, IntRect rect,
                        unsigned int* classBuffer, int mode, char* allCatched,
                        MyRGBFloat* letterSums, MyRGBFloat* baseSums, bool keepLoose);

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

// ColorFits against one colour for many pixels: the per-channel terms are
// looked up, the same values summed and compared in the same order.
class ColorFitter {
public:
    ColorFitter(const MyRGB& reference, double tolerance);
    // Both tests are made on every pixel, so that scans need no branch.
    bool Fits(const MyRGB& c) const {
        const Term& r = red_[c.r];
        const Term& g = green_[c.g];
        const Term& b = blue_[c.b];
        double m = r.reach;
        if (g.reach > m) m = g.reach;
        if (b.reach > m) m = b.reach;
        return acceptsAll_ | ((tolerance_ > r.weighted + g.weighted + b.weighted) & (tolerance_ > m));
    }

private:
    struct Term {
        double weighted;  // the channel's share of the weighted distance
        double reach;     // its part in the largest-channel test
    };
    double tolerance_;
    bool acceptsAll_;
    Term red_[256];
    Term green_[256];
    Term blue_[256];
};
