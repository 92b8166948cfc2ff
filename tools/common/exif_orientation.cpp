// The JPEG's own markers are walked here instead of asking libjpeg to keep
// them: only the one tag is needed, and every offset in the block comes
// from the file, so each is checked against the block before it is read.
#include "common/exif_orientation.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A bounded view of the TIFF structure inside the EXIF block.
struct Tiff {
    const uint8_t* data;
    size_t size;
    bool little;

    bool U16(uint64_t at, uint32_t& v) const {
        if (at > size || size - at < 2) return false;
        v = little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
        return true;
    }
    bool U32(uint64_t at, uint32_t& v) const {
        uint32_t a, b;
        if (!U16(at, a) || !U16(at + 2, b)) return false;
        v = little ? a | (b << 16) : (a << 16) | b;
        return true;
    }
};

int OrientationInExif(const uint8_t* block, size_t size) {
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (size < 6 + 8 || std::memcmp(block, kExif, 6) != 0) return 0;
    Tiff tiff{block + 6, size - 6, false};
    if (tiff.data[0] == 'I' && tiff.data[1] == 'I')
        tiff.little = true;
    else if (!(tiff.data[0] == 'M' && tiff.data[1] == 'M'))
        return 1;
    uint32_t magic, ifd, count;
    if (!tiff.U16(2, magic) || magic != 42 || !tiff.U32(4, ifd) || !tiff.U16(ifd, count)) return 1;
    // A directory that claims more entries than the block holds is garbage.
    if (uint64_t(ifd) + 2 + uint64_t(count) * 12 > tiff.size) return 1;
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t entry = uint64_t(ifd) + 2 + uint64_t(k) * 12;
        uint32_t tag, type, n, value;
        if (!tiff.U16(entry, tag) || !tiff.U16(entry + 2, type) || !tiff.U32(entry + 4, n)) return 1;
        if (tag != 0x0112) continue;
        // SHORT as the standard says; a LONG from a careless writer too.
        if (n != 1 || (type != 3 && type != 4)) return 1;
        if (!(type == 3 ? tiff.U16(entry + 8, value) : tiff.U32(entry + 8, value))) return 1;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

}  // namespace

int JpegOrientation(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 4 || data[0] != 0xff || data[1] != 0xd8) return 1;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xff) return 1;
        const uint8_t marker = data[at + 1];
        if (marker == 0xff) {  // fill byte before a marker
            ++at;
            continue;
        }
        // Markers without a length; the pixels start after SOS, EOI ends it.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) return 1;
        const size_t length = (size_t(data[at + 2]) << 8) | data[at + 3];
        if (length < 2 || length > size - at - 2) return 1;
        if (marker == 0xe1) {
            // The first APP1 that is EXIF decides; an XMP one is passed by.
            const int found = OrientationInExif(data + at + 4, length - 2);
            if (found != 0) return found;
        }
        at += 2 + length;
    }
    return 1;
}

void ApplyOrientation(Image& image, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const int64_t w = image.width, h = image.height;
    if (w <= 0 || h <= 0 || image.bgra.size() != size_t(w * h * 4)) return;
    // Where displayed pixel (x, y) is stored: first + x * stepX + y * stepY,
    // counted in pixels.
    struct Walk {
        int64_t first, stepX, stepY;
    };
    const Walk walks[9] = {
        {0, 1, w},  // unused: 0 and 1 leave the image as it is
        {0, 1, w},
        {w - 1, -1, w},
        {(h - 1) * w + w - 1, -1, -w},
        {(h - 1) * w, 1, -w},
        {0, w, 1},
        {(h - 1) * w, -w, 1},
        {(h - 1) * w + w - 1, -w, -1},
        {w - 1, w, -1},
    };
    const Walk& walk = walks[orientation];
    const bool swap = orientation >= 5;
    const int64_t outW = swap ? h : w, outH = swap ? w : h;
    std::vector<uint8_t> out(image.bgra.size());
    const uint8_t* src = image.bgra.data();
    uint8_t* dst = out.data();
    for (int64_t y = 0; y < outH; ++y) {
        int64_t at = walk.first + y * walk.stepY;
        for (int64_t x = 0; x < outW; ++x, at += walk.stepX, dst += 4) std::memcpy(dst, src + at * 4, 4);
    }
    image.bgra = std::move(out);
    image.width = int(outW);
    image.height = int(outH);
    image.orientation = orientation;
}
