// Plate characters drawn from the plate typeface's reference images with
// the variations a camera adds, for teaching and testing the reader.
#pragma once

#include "common/image_io.h"
#include "face/plate_face.h"
#include "train/char_render.h"

class FaceRenderer {
public:
    explicit FaceRenderer(const PlateFace& face) : face_(face) {}

    // Draws one character with `style` (its condense is the width against
    // the face's own, its weight the extra stroke width); false when the
    // face has no such character.
    bool Render(char ch, const CharStyle& style, Image& out) const;

private:
    const PlateFace& face_;
};

// A real character crop (dark on light, as the sample cutter saves it) seen
// again through `style`: scaled so that its ink is about `style.height`
// pixels tall (never enlarged beyond its own size), widened by `condense`,
// slanted, turned and keystoned as the face renderer turns its characters,
// its ink and paper moved to the style's, then the camera effects and the
// polarity. False when the crop is empty.
bool VarySample(const Image& crop, const CharStyle& style, Image& out);
