// Scaling 32-bit bitmaps without an image library: an exact area average
// to shrink a photo to its working size, and a bilinear enlargement of a
// small region.
#pragma once

#include <cstdint>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"

// `source` scaled down to outWidth x outHeight (each at most the source's
// side, at least 1) into `out`, which owns its pixels: every output pixel
// is the mean of the source area it covers, weighted by exact overlap and
// rounded to nearest, all four channels alike. One pass over the source
// rows; besides `out` it holds two rows of sums. False, `out` unchanged,
// for an empty or malformed source, a size that is not a reduction, or
// memory that cannot be had.
bool ShrinkByArea(const MyBitMapClass& source, int32_t outWidth, int32_t outHeight, MyBitMapClass& out);

// `region` of `source` (clipped to it) enlarged `factor` times (2 to 4) by
// bilinear interpolation between pixel centres into `out`, which owns its
// pixels; pixels past the region's edge repeat its border. False, `out`
// unchanged, for an empty region, another factor, or no memory.
bool EnlargeBilinear(const MyBitMapClass& source, IntRect region, int32_t factor, MyBitMapClass& out);

// The size of a width x height picture whose long side is at most
// `longSide`, the aspect kept (sides rounded, at least 1); the picture's own
// size when it already fits or longSide is not positive.
IntSize FitLongSide(int32_t width, int32_t height, int32_t longSide);

// The same with at most `pixels` pixels in all (at most 1 / 4 of them lost to
// rounding down); the picture's own size when it fits or pixels is not
// positive.
IntSize FitPixelCount(int32_t width, int32_t height, int64_t pixels);
