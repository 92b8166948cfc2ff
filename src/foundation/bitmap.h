// 32-bit bitmap: either a view on somebody else's pixels or their owner.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/pixel.h"

class MyBitMapClass {
public:
    uint8_t* bits;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    uint8_t ownsBits;  // 1: bits came from std::malloc and are freed here

    MyBitMapClass() : bits(nullptr), rowBytes(0), width(0), height(0), ownsBits(0) {}
    MyBitMapClass(uint8_t* bits_, int32_t rowBytes_, int32_t width_, int32_t height_,
                  uint8_t ownsBits_)
        : bits(bits_), rowBytes(rowBytes_), width(width_), height(height_), ownsBits(ownsBits_) {}
    // A copy is always a view, even of an owning bitmap.
    MyBitMapClass(const MyBitMapClass& other)
        : bits(other.bits), rowBytes(other.rowBytes), width(other.width),
          height(other.height), ownsBits(0) {}
    MyBitMapClass& operator=(const MyBitMapClass& other);
    ~MyBitMapClass() { FreeBits(); }

    // Gives this bitmap a private copy of the pixels it views; false (and
    // unchanged) when the copy cannot be allocated.
    bool CloneBuff();
    // Allocates zeroed owned pixels of w x h with rows of 4 * w bytes.
    bool AllocateOwned(int32_t w, int32_t h);
    // Frees owned pixels; bits becomes null and ownsBits 0.
    void FreeBits();

    void DumpBitMap(const char* label, FILE* stream) const;

    MyRGB* Row(int32_t y) const {
        return reinterpret_cast<MyRGB*>(bits + static_cast<intptr_t>(y) * rowBytes);
    }
    // No bounds check: callers keep x in [0, width) and y in [0, height).
    MyRGB& Pixel(int32_t x, int32_t y) const { return Row(y)[x]; }
};

inline MyRGB GetRGB(const MyBitMapClass& bitmap, int x, int y) { return bitmap.Pixel(x, y); }
