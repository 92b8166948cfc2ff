// EXIF blocks for test JPEGs: the Orientation tag in either byte order.
#pragma once

#include <cstdint>
#include <vector>

namespace exif_test {

inline void Put16(std::vector<uint8_t>& b, bool little, uint32_t v) {
    if (little) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    } else {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
}

inline void Put32(std::vector<uint8_t>& b, bool little, uint32_t v) {
    Put16(b, little, little ? v & 0xffff : v >> 16);
    Put16(b, little, little ? v >> 16 : v & 0xffff);
}

// "Exif\0\0", a TIFF header and IFD0 holding a Make tag and then the
// Orientation, as cameras write it.
inline std::vector<uint8_t> ExifBlock(bool little, uint32_t orientation, uint16_t type = 3) {
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    Put16(b, little, 42);
    Put32(b, little, 8);
    Put16(b, little, 2);
    Put16(b, little, 0x010f);  // Make, ASCII, 4 bytes in place
    Put16(b, little, 2);
    Put32(b, little, 4);
    for (uint8_t c : {'q', 'o', 'r', '\0'}) b.push_back(c);
    Put16(b, little, 0x0112);
    Put16(b, little, type);
    Put32(b, little, 1);
    if (type == 3) {
        Put16(b, little, orientation);
        Put16(b, little, 0);
    } else {
        Put32(b, little, orientation);
    }
    Put32(b, little, 0);  // no next IFD
    return b;
}

// An APP1 segment with `block` inside, its length as given or the true one.
inline std::vector<uint8_t> App1(const std::vector<uint8_t>& block, int length = -1) {
    const uint32_t n = length >= 0 ? uint32_t(length) : uint32_t(block.size() + 2);
    std::vector<uint8_t> seg = {0xff, 0xe1, uint8_t(n >> 8), uint8_t(n)};
    seg.insert(seg.end(), block.begin(), block.end());
    return seg;
}

// A JPEG file's bytes with `segments` put in after its JFIF header.
inline std::vector<uint8_t> WithSegments(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& segments) {
    size_t at = 2;
    if (jpeg.size() > 6 && jpeg[2] == 0xff && jpeg[3] == 0xe0) at += 2 + ((jpeg[4] << 8) | jpeg[5]);
    jpeg.insert(jpeg.begin() + long(at), segments.begin(), segments.end());
    return jpeg;
}

}  // namespace exif_test
