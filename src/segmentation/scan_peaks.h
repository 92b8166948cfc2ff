// Peak lists of one scan line: alternating gray extremes found with
// hysteresis, and the smoothing that flattens glints, drops small wiggles
// and annotates ranges of dense oscillation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/pixel.h"

struct MyPixelDeltaBuffer;

// One peak node of a singly linked list along a line.
struct MarkPt_y {
    float value;          // gray level of the line here
    int32_t pos;          // index along the line (32-bit: lines may exceed 32767)
    MarkPt_y* rangeEnd;   // on a range opener: the last node inside the range
    int16_t rangeBig;     // on a range opener: 1 when the range holds a large swing
    MarkPt_y* next;
    float inMargin;       // margin toward the preceding segment
    float outMargin;      // margin toward the following segment
    float delta;          // |value - previous node's value|; 0 on the head
    int32_t horizontal;   // 1 row, 0 column, -1 unset
    int16_t vote;         // fill vote of a led range
    uint8_t brightLed;    // on a range opener: 1 led by bright nodes
    int32_t nature;       // 1 bright end of its segment, 2 dark end, 0 unset
    int32_t peakType;     // 1 local maximum, 2 local minimum, 0 undecided

    // Re-initialises the node as freshly made at (v, i).
    void Init(float v, int32_t i) {
        value = v;
        pos = i;
        rangeEnd = nullptr;
        rangeBig = 0;
        next = nullptr;
        inMargin = outMargin = delta = 0;
        horizontal = -1;
        vote = 0;
        brightLed = 0;
        nature = 0;
        peakType = 0;
    }
};

// Node storage for the lines one thread processes. Nodes live until Clear();
// a removed node is only unlinked, so stale pointers to it stay readable.
// Blocks are kept across lines so that steady work allocates nothing.
class MarkPtPool {
public:
    MarkPt_y* New(float value, int32_t pos) {
        if (block < blocks.size() && used < kBlockNodes) {
            MarkPt_y* node = &blocks[block][used++];
            node->Init(value, pos);
            return node;
        }
        return NewSlow(value, pos);
    }
    // Makes every node handed out so far free again.
    void Clear() {
        block = 0;
        used = 0;
    }

private:
    // Moves to the next block, making one when none is left.
    MarkPt_y* NewSlow(float value, int32_t pos);

    static constexpr size_t kBlockNodes = 1024;
    std::vector<std::unique_ptr<MarkPt_y[]>> blocks;
    size_t block = 0;  // block nodes are taken from
    size_t used = 0;   // nodes taken from that block
};

// Gray of a pixel as the peak finder computes it (double precision).
inline double PixelGrayDouble(const MyRGB& p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; }

// Peak list of a line of `count` >= 1 pixels; the head is at position 0.
MarkPt_y* FindPeaks_good(MarkPtPool& pool, const MyRGB* pixels, int pixelStep,
                         const MyPixelDeltaBuffer* cells, int cellStep, int count,
                         float threshold, int* nodeCount);

// Flattens at most one bright glint and one dark speck, in place.
void RemoveSharpPeaks(const MyRGB* pixels, int pixelStep, int count, MarkPt_y* head,
                      int nodeCount);

// Outputs of FindRange.
struct PeakRange {
    int steps = 0;
    MarkPt_y* end = nullptr;  // last node before the breaking node
    int highCount = 0;
    int lowCount = 0;
    int big = 0;
    int smallCount = 0;
};

// Span in pixels of the range that starts at `start` (0: no range).
int FindRange(MarkPt_y* anchor, MarkPt_y* start, float startDelta, PeakRange& range);

// Removes small swings inside the range; returns `end`, or null when the
// range end itself was consumed.
MarkPt_y* DeleteSmallInRange(MarkPt_y* anchor, MarkPt_y* start, MarkPt_y* end, float maxDelta);

// One smoothing pass in list order.
void SmoothNextPeak(MarkPt_y* head, int nodeCount, int* newCount);

// Smoothed and annotated list; the head node stays the head.
MarkPt_y* DoSmoothsOld(const MyRGB* pixels, int pixelStep, int count, MarkPt_y* head,
                       int nodeCount);

// Number of nodes from head to the end of the list.
int CountPeaks(const MarkPt_y* head);
