// The EXIF Orientation of a JPEG, and turning an image to match it: a phone
// stores its photos as the sensor saw them and says in this tag how they
// are displayed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/image_io.h"

// The Orientation tag (IFD0, 0x0112) of the first EXIF block of a JPEG
// file's bytes, 1 to 8; 1 when there is none or the block is broken. Reads
// nothing outside `data`.
int JpegOrientation(const uint8_t* data, size_t size);

// Turns `image` from how it is stored to how orientation `orientation`
// displays it (2 to 8; anything else leaves it as it is), and records it
// in image.orientation. 5 to 8 swap width and height.
void ApplyOrientation(Image& image, int orientation);
