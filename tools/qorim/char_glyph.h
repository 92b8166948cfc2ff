// One character image to the bitmap the reader matches: segmented by the
// engine under one grey division, the largest dark glyph painted exactly
// as reading paints it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "foundation/bitmap.h"

class OCRMatchPattern;

// False when the image holds no usable glyph of its ink (dark, or bright
// with `lightInk`). A negative division takes the division of the rotation
// nearest to midway between ink and paper.
bool GlyphBitmapOf(const Image& image, MyBitMapClass& out, int division = -1, bool lightInk = false);
class GLinkInfo;
// Segments the image as GlyphBitmapOf does and hands `use` its valid glyphs
// (both planes) while they live; false when segmentation fails.
bool WithGlyphs(const Image& image, int division,
                const std::function<void(const std::vector<GLinkInfo*>&)>& use);
int DivisionFor(const Image& image);

// True when the glyph, normalised as reading normalises it, is dark in every
// cell: a blob with no shape left, which after normalisation is also what a
// plain-bar 1 looks like.
bool IsSolidGlyph(const MyBitMapClass& glyph);

struct CharScore {
    char code;
    float value;
};
// Reads one painted glyph with the package: at most six characters, best
// first. Empty when nothing is recognised.
std::vector<CharScore> RankGlyph(OCRMatchPattern* pattern, MyBitMapClass& glyph);

// The characters of Taiwanese plates: 0-9 and A-Z without I and O, which
// plates leave out and which normalise to the same shapes as 1 and 0.
extern const char kPlateCharacters[];

#include <random>

#include "train/char_render.h"

// A plausible rendering of a plate character at `height` pixels as it
// reaches the reader after deskewing: stroke weight, condensing, a little
// slant and rotation, blur, noise and contrast.
CharStyle RandomStyle(std::mt19937_64& rng, float height);
// The same for the plate typeface drawn from its reference images: width
// 0.8 to 1.15 of its own, a plate turned up to 30 degrees aside, softening,
// block quantisation, uneven light and both polarities.
CharStyle RandomFaceStyle(std::mt19937_64& rng, float height);
