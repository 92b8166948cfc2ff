// Image files for the qorim command: decoded to the engine's pixel layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // rows of 4 * width bytes, b, g, r, a
    // The EXIF orientation (1 to 8) the loader turned the photo by, so it
    // is as displayed; 1 when it is as stored.
    int orientation = 1;

    int rowBytes() const { return width * 4; }
    uint8_t* data() { return bgra.data(); }
    const uint8_t* data() const { return bgra.data(); }
};

// Decodes a PNG, JPEG or BMP file, chosen by its content. On failure returns
// false with a message naming the file in `error`. A PNG or JPEG that ends
// early or holds corrupt data is refused. A JPEG is turned as its EXIF
// Orientation says (out.orientation tells how).
bool LoadImage(const std::string& path, Image& out, std::string& error);
// The same; with `lenient` a damaged PNG or JPEG is decoded as far as it
// goes (the rest grey) and `warning` names the file and the damage (empty
// for an intact file). Without it, as above.
bool LoadImage(const std::string& path, Image& out, std::string& error, bool lenient, std::string& warning);

// Images are written to a new hidden file beside `path` and then renamed,
// so no half-written file ever has the name. SavePNG and SaveJPEG replace
// an existing `path`; the SaveNew variants never do (kExists).
bool SavePNG(const std::string& path, const Image& image, std::string& error);
bool SaveJPEG(const std::string& path, const Image& image, int quality, std::string& error);
enum class NewFile { kWritten, kExists, kFailed };
NewFile SaveNewPNG(const std::string& path, const Image& image, std::string& error);
NewFile SaveNewJPEG(const std::string& path, const Image& image, int quality, std::string& error);
// One of the four: a PNG for quality 0, else a JPEG; `replace` as --force.
NewFile SaveImage(const std::string& path, const Image& image, int quality, bool replace, std::string& error);
