// A bitmap shared by reference count: a level's frame copy or a cut plate.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/bitmap.h"

class PhotoBits : public MyBitMapClass {
public:
    // Readings of one level may be handled on several workers at once.
    std::atomic<int32_t> retainCount{1};

    PhotoBits() = default;
    PhotoBits(uint8_t* bits_, int32_t rowBytes_, int32_t width_, int32_t height_,
              uint8_t ownsBits_)
        : MyBitMapClass(bits_, rowBytes_, width_, height_, ownsBits_) {}
    PhotoBits(const PhotoBits&) = delete;
    PhotoBits& operator=(const PhotoBits&) = delete;
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "host reads the count as int32");

// Takes one more reference; null stays null.
inline PhotoBits* RetainPhotoBits(PhotoBits* p) {
    if (p != nullptr) p->retainCount.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Drops one reference; the last one frees the pixels (if owned) and the object.
inline void ReleasePhotoBits(PhotoBits* p) {
    if (p != nullptr && p->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
}
