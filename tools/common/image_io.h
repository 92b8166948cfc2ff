// Image files for the qorim command: decoded to the engine's pixel layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // rows of 4 * width bytes, b, g, r, a

    int rowBytes() const { return width * 4; }
    uint8_t* data() { return bgra.data(); }
    const uint8_t* data() const { return bgra.data(); }
};

// Decodes a PNG, JPEG or BMP file, chosen by its content. On failure returns
// false with a message naming the file in `error`.
bool LoadImage(const std::string& path, Image& out, std::string& error);
bool SavePNG(const std::string& path, const Image& image, std::string& error);
// Like SavePNG, but only into a new file: an existing `path` is never
// replaced, and no half-written file ever has its name.
enum class NewFile { kWritten, kExists, kFailed };
NewFile SaveNewPNG(const std::string& path, const Image& image, std::string& error);
bool SaveJPEG(const std::string& path, const Image& image, int quality, std::string& error);
