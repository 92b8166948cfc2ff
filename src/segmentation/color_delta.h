// Colour-delta scan-line analysis: every pixel of a level is marked dark or
// bright relative to the strongest gray transitions of its row and column.
#pragma once

#include <cstdint>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"

class TimerThread;
struct MarkPt_y;
class MarkPtPool;

// One cell per pixel of the level: the four marks, the gray value and, for
// nearest-end marking, the distances to the line segment's ends.
struct MyPixelDeltaBuffer {
    uint8_t darkV;    // column pass marked the pixel dark
    uint8_t darkH;    // row pass marked the pixel dark
    uint8_t brightV;  // column pass marked the pixel bright
    uint8_t brightH;  // row pass marked the pixel bright
    float gray;       // 0.114 b + 0.587 g + 0.299 r
    float toDarkV;
    float toBrightV;
    float toDarkH;
    float toBrightH;

    // 1 (bright) when the pixel lies farther from the dark ends than from
    // the bright ends, else 2 (dark). Only meaningful for mode 1 cells.
    int Arbitrator() const {
        const float toDark = toDarkV > toDarkH ? toDarkV : toDarkH;
        const float toBright = toBrightV > toBrightH ? toBrightV : toBrightH;
        return toDark > toBright ? 1 : 2;
    }
};

static_assert(sizeof(MyPixelDeltaBuffer) == 24, "cells are packed as four marks and five floats");

// The cell array of one level, row-major, width x height.
class MyDeltaBitsClass {
public:
    MyPixelDeltaBuffer* cells = nullptr;
    int width = 0;
    int height = 0;
    int rowBytes = 0;  // bytes from one cell row to the next
    // What linking reads of a cell, one byte each, once Compact() has run
    // (then cells is null): 0 unmarked, 1 bright only, 2 dark only, 3 both
    // with Arbitrator() 1, 4 both with Arbitrator() 2.
    uint8_t* kinds = nullptr;

    MyDeltaBitsClass() = default;
    ~MyDeltaBitsClass() { Free(); }
    MyDeltaBitsClass(const MyDeltaBitsClass&) = delete;
    MyDeltaBitsClass& operator=(const MyDeltaBitsClass&) = delete;

    // Frees the old cells, allocates zeroed cells for rect and fills their
    // gray from the bitmap. False (and no cells) when rect is empty, leaves
    // the bitmap or cannot be allocated.
    bool Reset(IntRect rect, MyBitMapClass& bitmap);
    // The same, leaving gray 0 unless fillGray.
    bool Reset(IntRect rect, MyBitMapClass& bitmap, bool fillGray);
    // Replaces the cells by their kinds and frees them: linking needs one
    // byte of the 24. False (cells kept) when there are none or no memory.
    bool Compact();
    // Frees the cells only (kinds, width and height stay).
    void DropCells();
    void Free();

    MyPixelDeltaBuffer& Cell(int x, int y) const {
        return cells[static_cast<intptr_t>(y) * width + x];
    }

private:
    size_t mappedBytes = 0;  // non-zero: cells are a private mapping of this size
};

// Linking kind of one cell (see MyDeltaBitsClass::kinds).
inline uint8_t CellKind(const MyPixelDeltaBuffer& cell) {
    // Looked up, not branched on: neighbouring cells differ at random.
    static constexpr uint8_t kKinds[8] = {0, 1, 2, 3, 0, 1, 2, 4};
    const unsigned bright = (cell.brightV | cell.brightH) != 0;
    const unsigned dark = (cell.darkV | cell.darkH) != 0;
    const unsigned darkWins = cell.Arbitrator() == 2;
    return kKinds[bright | dark << 1 | darkWins << 2];
}

// Fills `cells` for `rect` of `bitmap`. Mode 0: margin marking over smoothed
// peak lists; mode 1: nearest-end marking; other modes mark nothing. A
// threshold of 0 takes the process-wide default. When `view` is given it is
// made an owning bitmap of the cells' size showing the marks.
void ProcessByColorDelta(TimerThread* job, MyBitMapClass& bitmap, IntRect rect,
                         MyDeltaBitsClass& cells, MyBitMapClass* view, float threshold, int mode);
// The same for linking: with `compact` (and no view) the cells end as their
// kinds (MyDeltaBitsClass::Compact) without a pass of their own.
void ProcessByColorDelta(TimerThread* job, MyBitMapClass& bitmap, IntRect rect,
                         MyDeltaBitsClass& cells, MyBitMapClass* view, float threshold, int mode,
                         bool compact);

// Line-level steps, exposed for the tests and for diagnostics.

enum BlackOrWhite { kNatureBright = 1, kNatureDark = 2 };
enum MarkVorHColorValue { kLineIsColumn = 0, kLineIsRow = 1 };
enum LeadingStyle { kNoRange = 0, kBrightLedRange = 1, kDarkLedRange = 2 };

// Marks one line: `pixels`/`cells` step by pixelStep/cellStep over `count`
// entries; `horizontal` says whether the line is a row (H marks) or a column
// (V marks). Returns the peak list when keepList is set (its nodes live in
// `pool` until the caller clears it), else null.
MarkPt_y* Parse1LineVH2_good(TimerThread* job, MarkPtPool& pool, const MyRGB* pixels,
                             int pixelStep, MyPixelDeltaBuffer* cells, int cellStep, int count,
                             float threshold, bool horizontal, char keepList, int mode);

// Margin of a gray swing.
float CalcThreshold(float swing);

// Mode 0: margins and range votes of a smoothed list; a two-node list marks
// the whole line at once in both directions.
void MarkVHForFillColor_with_delete(TimerThread* job, MarkPt_y* head, MyPixelDeltaBuffer* cells,
                                    int cellStep, int count, float threshold, bool horizontal);
void MarkVHColor(LeadingStyle style, float rangeRef, MarkPt_y* prev, MarkPt_y* cur,
                 float inMargin, float outMargin, BlackOrWhite nature,
                 MarkVorHColorValue horizontal, MarkPt_y* rangeOwner);
// Mode 0: sets the marks of every segment from its margins or votes.
void FillPixelBuffColor(TimerThread* job, MarkPt_y* head, MyPixelDeltaBuffer* cells,
                        int cellStep, bool horizontal);
// Mode 1: distances to both ends and marks of the segment [a, b).
void NewFillColor(const MarkPt_y* a, const MarkPt_y* b, MyPixelDeltaBuffer* cells, int cellStep,
                  bool horizontal);
