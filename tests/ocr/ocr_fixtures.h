// Shared helpers for the character recognition tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/bitmap.h"
#include "interface/paths.h"
#include "ocr/block3377.h"

namespace ocrtest {

// A private directory per test program, removed by the OS's tmp cleaning.
inline std::string TempDir() {
    // The static is initialised once, so every call in the program returns the same directory.
    // Tests therefore share it and must use different file names or remove what they find.
    static std::string dir = [] {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qorim_ocr_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file; check Exists
    // first where the difference matters.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is closed on return, so the bytes are there for a loader called next. An empty
    // vector leaves a file of length 0.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutLE32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    // The cast to unsigned gives negative counts a defined byte pattern: -1 becomes four bytes of
    // 255. The caller must supply four bytes from at onwards.
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// One binary section: header with N and the 91 counts, then the records.
inline std::vector<uint8_t> Section(int32_t n, const std::vector<std::pair<int, int32_t>>& counts,
                                    const std::vector<std::vector<uint8_t>>& records) {
    // 24 bytes, then 91 counts of 4 bytes: 24 + 364 = 388. The count for 'A' (65) is at 24 + 260 =
    // 284, and codes above 90 have no slot. Nothing here compares N, counts and records, so that
    // tests can build files that disagree with themselves.
    std::vector<uint8_t> b(388, 0);
    PutLE32(b, 20, n);
    for (auto& c : counts) PutLE32(b, 24 + 4 * c.first, c.second);
    for (auto& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// 36 cell bytes with a recognisable pattern.
inline std::vector<uint8_t> Record(uint8_t seed) {
    std::vector<uint8_t> r(36);
    // Seed 1 gives 37, 48, 59 and so on. As 37 is odd, no two seeds share a first byte, so records
    // of different seeds always differ.
    for (int i = 0; i < 36; i++) r[i] = static_cast<uint8_t>((seed * 37 + i * 11) & 0xff);
    return r;
}

inline void SetPatternPath(const std::string& path) { StorePath(pattern_path_bin, path.c_str(), "test"); }

// An owned white bitmap.
inline void White(MyBitMapClass& b, int w, int h) {
    b.AllocateOwned(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) b.Pixel(x, y) = MyRGB{255, 255, 255, 255};
}

inline void Paint(MyBitMapClass& b, int x, int y, uint8_t grey = 0) {
    b.Pixel(x, y) = MyRGB{grey, grey, grey, 255};
}

// A random but reproducible black-on-white 24 x 24 glyph made of blocks.
inline void RandomGlyph(MyBitMapClass& b, uint32_t seed, int w = 24, int h = 24) {
    White(b, w, h);
    // Raw generator output is taken modulo a size instead of going through a distribution, because
    // the standard fixes the former but not the latter. Adding or dropping a draw changes every
    // glyph of every seed.
    std::mt19937 rng(seed);
    for (int k = 0; k < 6; k++) {
        const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
        // Block sides run from 3 to 10 pixels and are clipped at the right and bottom edges.
        const int x1 = std::min(w, x0 + 3 + static_cast<int>(rng() % 8));
        const int y1 = std::min(h, y0 + 3 + static_cast<int>(rng() % 8));
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) Paint(b, x, y);
    }
}

}  // namespace ocrtest
