// Reading a still photo under every division (the still export's road),
// shared with the tools that measure it.
#pragma once

#include <vector>

#include "foundation/bitmap.h"
#include "qorim/qorim.h"
#include "results/still_plates.h"

// The divisions a still is read under, in the rotation's order.
std::vector<int> StillDivisions();

// A level's working memory per pixel of its rectangle, at most (measured
// with the bench's level peak), and what a still read may hold at once:
// 100 bytes per pixel, or 1 GiB for photos small enough to read several
// divisions side by side within it.
constexpr double kLevelBytesPerPixel = 200;
constexpr double kStillBytesPerPixel = 100;
constexpr double kStillParallelBytes = 1024.0 * 1024 * 1024;

// Whether the driver reads a still of that size in its overlapping tiles
// (about 1750 pixels square, overlapping by 500: a plate up to 500 pixels
// wide lies whole in some tile), as it does any frame of more than 16
// megapixels, so a level never holds the whole photo.
bool StillIsTiled(int width, int height);

// How many divisions of a width x height still are read at once with
// `threads`: fewer for large photos, so that their levels fit.
int StillDivisionWorkers(int threads, int width, int height);

void DefaultStillOptions(QorimStillOptions& options);
// Why options are refused, or null.
const char* CheckStillOptions(const QorimStillOptions& options);

// One look at the still: every division's accepted readings of `view`
// read at `work` (its own size or less), in the rotation's order and in
// the view's pixels, appended with the time they took; a QORIM_ status.
int32_t ReadStillLook(const MyBitMapClass& view, IntSize work, const QorimStillOptions& options,
                      std::vector<StillReading>& readings, QorimStillTimes& times);

// The readings of the look at the working size and, when its readings ask
// for one (StillCloseUpSize), of a second look at a reduced size; a
// QORIM_ status.
int32_t ReadStillReadings(const MyBitMapClass& view, const QorimStillOptions& options,
                          std::vector<StillReading>& readings, QorimStillTimes& times);
