/*
 * Manages who owns a bitmap's pixel block. Assignment gives a view that borrows the source's
 * pixels, while CloneBuff and AllocateOwned put a freshly allocated block in place, and ownsBits
 * decides whether FreeBits releases it. A view is usable only while the block it borrows stays
 * alive.
 */
#include "foundation/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

MyBitMapClass& MyBitMapClass::operator=(const MyBitMapClass& other) {
    if (this == &other) return *this;
    if (ownsBits && bits != nullptr) std::free(bits);
    bits = other.bits;
    rowBytes = other.rowBytes;
    width = other.width;
    height = other.height;
    ownsBits = 0;
    return *this;
}

void MyBitMapClass::FreeBits() {
    if (ownsBits && bits != nullptr) std::free(bits);
    bits = nullptr;
    ownsBits = 0;
}

bool MyBitMapClass::CloneBuff() {
    if (bits == nullptr || rowBytes <= 0 || height <= 0) return false;
    const size_t size = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy == nullptr) return false;
    // Copies whole rows, including bytes beyond width, so rowBytes stays valid for the new block.
    std::memcpy(copy, bits, size);
    if (ownsBits) std::free(bits);
    bits = copy;
    ownsBits = 1;
    return true;
}

bool MyBitMapClass::AllocateOwned(int32_t w, int32_t h) {
    // Keeps w * 4 within int32_t for rowBytes.
    if (w <= 0 || h <= 0 || w > (INT32_MAX / 4)) return false;
    const size_t size = static_cast<size_t>(w) * 4 * static_cast<size_t>(h);
    uint8_t* block = static_cast<uint8_t*>(std::calloc(size, 1));
    if (block == nullptr) return false;
    // Runs only once the new block exists, so a failed allocation leaves the old pixels in place.
    FreeBits();
    bits = block;
    rowBytes = w * 4;
    width = w;
    height = h;
    ownsBits = 1;
    return true;
}

void MyBitMapClass::DumpBitMap(const char* label, FILE* stream) const {
    static std::mutex dumpMutex;
    std::lock_guard<std::mutex> guard(dumpMutex);
    FILE* out = stream != nullptr ? stream : stdout;
    if (label != nullptr) std::fprintf(out, "%s ", label);
    std::fprintf(out, "DumpBitMap1 %d x %d\n", width, height);
    if (bits == nullptr) return;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) std::fprintf(out, "%3d\t", RGBGray(Pixel(x, y)));
        std::fputc('\n', out);
    }
}
