/*
 * Picks the sizes a still is read at, makes the pixels for a chosen size and maps readings back.
 * StillCloseUpSize compares character heights in the photo's pixels, so readings from a shrunk
 * look must pass through ScaleStillReading before they reach it.
 */
#include "interface/still_size.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "foundation/resample.h"
#include "segmentation/contours.h"

IntSize StillWorkingSize(int32_t width, int32_t height) {
    const double pixels = double(width) * double(height);
    if (pixels <= double(kStillWorkingPixels)) return IntSize{width, height};
    // 12,000,000 pixels leave (85e6 - 48e6) / 60, about 616,000; above 13.75 million the floor
    // decides, even once room turns negative.
    const double room = (kStillReadBytes - 4 * pixels) / kStillLevelBytesPerPixel;
    const double budget = std::fmin(std::fmax(room, double(kStillLeastPixels)), double(kStillWorkingPixels));
    return FitPixelCount(width, height, static_cast<int64_t>(budget));
}

IntSize StillCloseUpSize(int32_t width, int32_t height, const std::vector<StillReading>& readings) {
    if (width <= 0 || height <= 0) return IntSize{0, 0};
    double tallest = 0;
    for (const StillReading& r : readings) {
        if (r.reading.charHeight < kCloseUpCharHeight) return IntSize{0, 0};
        tallest = std::fmax(tallest, double(r.reading.charHeight));
    }
    // Reached only with no readings, since any reading kept above is at least kCloseUpCharHeight
    // tall.
    if (tallest <= 0) tallest = kCloseUpCharShare * width;
    const double least = double(kCloseUpLeastSide) / double(std::min(width, height));
    // A tallest height of 120 in a 4000 x 3000 photo gives 0.4, hence 1600 x 1200.
    const double scale = std::fmax(kCloseUpTargetHeight / tallest, least);
    if (!(scale <= kCloseUpMostScale)) return IntSize{0, 0};
    return IntSize{std::max<int32_t>(1, static_cast<int32_t>(std::lround(width * scale))),
                   std::max<int32_t>(1, static_cast<int32_t>(std::lround(height * scale)))};
}

PhotoBits* StillPhoto(const MyBitMapClass& view, IntSize size) {
    if (size.width == view.width && size.height == view.height) return Contours::CopyFrame(view);
    MyBitMapClass shrunk;
    if (!ShrinkByArea(view, size.width, size.height, shrunk)) return nullptr;
    auto* photo = new (std::nothrow) PhotoBits(shrunk.bits, shrunk.rowBytes, shrunk.width, shrunk.height, 1);
    // Cleared only once the photo exists; if its allocation fails, shrunk still owns the pixels.
    if (photo != nullptr) shrunk.ownsBits = 0;  // the photo frees them now
    return photo;
}

void ScaleStillReading(StillReading& r, float scaleX, float scaleY) {
    for (FloatPoint& c : r.corners) c = FloatPoint{c.x * scaleX, c.y * scaleY};
    const float height = std::round(float(r.reading.charHeight) * scaleY);
    // Capped before the cast, because converting an out-of-range float to int16_t is undefined.
    r.reading.charHeight = static_cast<int16_t>(std::fmin(height, float(std::numeric_limits<int16_t>::max())));
}
