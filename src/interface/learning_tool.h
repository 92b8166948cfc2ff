// The learning tool's look inside a segmentation: the glyphs of a level,
// their measurements and bit blocks, the plate search on a level, and
// bitmap helpers. The exports themselves are declared in qorim/qorim.h.
#pragma once

#include <cstdint>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"

class TimerThread;
class Contours;
class GLinkInfo;
class ImageSelClass;

// Glyph `index` of the level's first bank; null for a null level, an index
// outside 0 ... count - 1 or an empty slot.
GLinkInfo* LevelGlyph(Contours* level, int index);
// Glyphs in the level's first bank; 0 for a null or unsegmented level.
int LevelGlyphCount(const Contours* level);

// True when a package is loaded that can read: no search or listing is
// worth doing without one.
bool LearningPackageUsable();

// The owned copy of the w x h region of `source` at (x, y), rows of 4 * w
// bytes. A region not wholly inside the source, an empty one or one of more
// than INT32_MAX bytes gives an empty `out` and false.
bool CutByClip(const MyBitMapClass* source, int32_t x, int32_t y, int32_t w, int32_t h,
               MyBitMapClass* out);

// Paints glyph `index` as reading paints it (maximum side 24) into `out`.
bool GetBitsBlock(TimerThread* job, MyBitMapClass* out, Contours* level, int32_t index,
                  char colourMode, float* aspect, int32_t* tag);

// The stroke centres of the dark glyphs of `bitmap`: a one-pixel-wide
// skeleton, black on white, the size of the bitmap.
bool ParseTraceStroke(const MyBitMapClass* bitmap, MyBitMapClass* out);

// Thins the set pixels of a w x h mask (row-major, non-zero = stroke) to
// their centre lines, eight-connected and one pixel wide.
void TraceStrokeCenter(uint8_t* mask, int w, int h);

// The level the tool inspects: one region of `bitmap` segmented under
// `division` by the driver, no plate search run. The level owns a copy of
// the pixels; the caller deletes it. Null when nothing could be segmented.
Contours* SeparateLearningLevel(const MyBitMapClass& bitmap, IntRect rect, int division);
