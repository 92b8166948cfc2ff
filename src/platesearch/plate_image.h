// The upright plate image of a candidate: cut out of the level's photo by
// its cut record, with the glyph class of every plate pixel, and the colour
// stretch applied to plate images handed out.
#pragma once

#include <cstdint>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "foundation/pixel.h"

class TimerThread;
class LPCandidates;

// Cuts the plate into `dst` (owned pixels, rows of 4 * outW bytes); returns
// dst.bits, or null with `dst` empty, *outW = *outH = 0 and plateRect zero
// when the record gives no plate. The class buffer (outW x outH glyph
// numbers of the candidate's plane, std::calloc'ed, freed by the caller
// with std::free) is made only when `classBuffer` is not null and
// `interpolate` is clear; otherwise *classBuffer is null. `levelRect` is
// not read: classes are looked up in the candidate's own cluster.
uint8_t* RotateAndCutImage(TimerThread* job, MyBitMapClass& src, MyBitMapClass& dst,
                           MyRect plateBox, MyRect spanBox, float angle, float slantRatio,
                           float heightRatio, float leftPush, float scale, float spanWidth,
                           float firstHeight, float spanX, int* outW, int* outH,
                           FloatPoint pivot, int debugIndex, LPCandidates* candidate,
                           float arcFactor, char interpolate, char longPlate, float targetHeight,
                           IntRect* plateRect, float firstTop, float firstHeight2, float lastTop,
                           float lastHeight, float sizeScale, IntRect* levelRect,
                           unsigned** classBuffer);

// Bounding box of `rect` turned by `angle` degrees about `pivot`.
MyRect RotateRect(MyRect rect, FloatPoint pivot, double angle);

// Turns a plate image by 180 degrees in place, and its class buffer (when
// not null) the same way.
void TurnPlateUpsideDown(MyBitMapClass& plate, unsigned* classBuffer);

// Stretches every pixel so the candidate's letter and base colours land at
// 64 and 192 (either way round) per channel; `rect` is not read.
void FixBitsByColorBase(MyBitMapClass* image, IntRect& rect, LPCandidates* candidate);
// Per channel: middle = (letter + base) / 2 in integers; half = |letter - middle|.
MyRGBFloat GetMiddleColor(MyRGB letter, MyRGB base, MyRGBFloat* half);
uint8_t Fix1ByteColor(float value, float middle, float half);
void FixPixelColor(MyRGB* pixel, MyRGBFloat middle, MyRGBFloat half);
