// JPEG marker streams of any content through the EXIF Orientation reader:
// a value from 1 to 8, never a read past the data, and the turn it asks
// for keeps every pixel.
#include <cstdint>
#include <cstddef>

#include "common/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int orientation = JpegOrientation(data, size);
    if (orientation < 1 || orientation > 8) __builtin_trap();
    Image image;
    image.width = 3;
    image.height = 2;
    for (int i = 0; i < 6; ++i) image.bgra.insert(image.bgra.end(), {uint8_t(i), 0, 0, 255});
    ApplyOrientation(image, orientation);
    if (image.width * image.height != 6 || image.bgra.size() != 24) __builtin_trap();
    if ((orientation >= 5) != (image.width == 2)) __builtin_trap();
    unsigned seen = 0;
    for (size_t p = 0; p < image.bgra.size(); p += 4) seen |= 1u << image.bgra[p];
    if (seen != 0x3f) __builtin_trap();
    return 0;
}
