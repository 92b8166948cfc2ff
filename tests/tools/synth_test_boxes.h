// Pixel boxes of the synthetic renderer's quadrilaterals, for tool tests.
#pragma once

#include <algorithm>

#include "common/plate_search.h"
#include "synth/synth.h"

inline PixelBox Bounds(const SynthPoint q[4]) {
    float x0 = q[0].x, y0 = q[0].y, x1 = q[0].x, y1 = q[0].y;
    for (int i = 1; i < 4; ++i) {
        x0 = std::min(x0, q[i].x);
        y0 = std::min(y0, q[i].y);
        x1 = std::max(x1, q[i].x);
        y1 = std::max(y1, q[i].y);
    }
    return PixelBox{int(x0), int(y0), int(x1 + 1), int(y1 + 1)};
}
