// Colour-delta scan-line analysis: every pixel of a level is marked dark or
// bright relative to the strongest gray transitions of its row and column.
#pragma once

#include <cstdint>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"

class TimerThread;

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
