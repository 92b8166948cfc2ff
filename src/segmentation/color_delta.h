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

    MyDeltaBitsClass() = default;
    ~MyDeltaBitsClass() { Free(); }
    MyDeltaBitsClass(const MyDeltaBitsClass&) = delete;
    MyDeltaBitsClass& operator=(const MyDeltaBitsClass&) = delete;

    // Frees the old cells, allocates zeroed cells for rect and fills their
    // gray from the bitmap. False (and no cells) when rect is empty, leaves
    // the bitmap or cannot be allocated.
    bool Reset(IntRect rect, MyBitMapClass& bitmap);
    void Free();

    MyPixelDeltaBuffer& Cell(int x, int y) const {
        return cells[static_cast<intptr_t>(y) * width + x];
    }
};

// Fills `cells` for `rect` of `bitmap`. Mode 0: margin marking over smoothed
// peak lists; mode 1: nearest-end marking; other modes mark nothing. A
// threshold of 0 takes the process-wide default. When `view` is given it is
// made an owning bitmap of the cells' size showing the marks.
void ProcessByColorDelta(TimerThread* job, MyBitMapClass& bitmap, IntRect rect,
                         MyDeltaBitsClass& cells, MyBitMapClass* view, float threshold, int mode);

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
