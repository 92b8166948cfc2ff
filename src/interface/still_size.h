// The working size of a still: a photo with more pixels than a level needs
// to find its plates is read shrunk, so its readings do not change with the
// camera's resolution and one level's memory stays bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "results/still_plates.h"
#include "segmentation/photo_bits.h"

// Most pixels a still is read at: a phone photo of up to this many is read
// as it is.
constexpr int64_t kStillWorkingPixels = 1700000;
// What a larger still's read may hold beside the process: the host's photo
// (4 bytes a pixel) and, one division at a time, the working copy and its
// level, about 60 bytes a working pixel at their peak (the colour-delta
// division's marks and planes). So the larger the photo, the smaller it is
// read, down to kStillLeastPixels, below which plates would be lost.
constexpr double kStillReadBytes = 85e6;
constexpr double kStillLevelBytesPerPixel = 60;
constexpr int64_t kStillLeastPixels = 500000;

// The size a width x height still is read at (its own when it fits), the
// aspect kept.
IntSize StillWorkingSize(int32_t width, int32_t height);

// The photo every division of a still reads, holding one reference: a copy
// of `view` at `size`, area-averaged down when smaller. Null when there is
// no memory for it or the size is not a reduction of the view.
PhotoBits* StillPhoto(const MyBitMapClass& view, IntSize size);

// Embossing and highlights split strokes of characters much taller than
// the glyphs a level is built for into pieces; shrunk, they join again.
// A first look that read a plate with characters below kCloseUpCharHeight
// saw its plates at a size that reads them; otherwise the photo is also
// read at the size that brings its tallest plate's characters (or, with
// nothing read, those of a plate as wide as the photo, about
// kCloseUpCharShare of its width) to kCloseUpTargetHeight.
constexpr int kCloseUpCharHeight = 90;
constexpr int kCloseUpTargetHeight = 48;
constexpr double kCloseUpCharShare = 0.2;
// A smaller reduction changes too little to be worth a second look; the
// shorter side is not shrunk below a plate's worth of pixels.
constexpr double kCloseUpMostScale = 0.75;
constexpr int32_t kCloseUpLeastSide = 96;

// The size a width x height still is read at a second time after a first
// look gave `readings` (in the photo's pixels), or {0, 0} when no second
// look is due.
IntSize StillCloseUpSize(int32_t width, int32_t height, const std::vector<StillReading>& readings);

// A reading of the shrunk photo put back into the photo's pixels: corners
// and character height scaled by the photo's width and height over the
// working ones.
void ScaleStillReading(StillReading& reading, float scaleX, float scaleY);
