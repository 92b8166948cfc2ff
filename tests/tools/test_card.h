// A test card for the image and video codecs.
#pragma once

#include <cstddef>

#include "common/image_io.h"

// Smooth areas and hard edges: gradients in blue and green over squares of
// red, so lossy codecs stay close.
inline Image TestCard(int w, int h) {
    Image image;
    image.width = w;
    image.height = h;
    image.bgra.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &image.bgra[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = (x / 8 + y / 8) % 2 ? 200 : 40;
            p[3] = 255;
        }
    return image;
}
