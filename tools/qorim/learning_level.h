// The level qorim glyphs and qorim teach look at: an image segmented under
// one division and searched for plates through the learning exports, so
// that both number the glyphs alike (after the search a glyph's id is its
// index).
#pragma once

#include <cstdlib>
#include <string>

#include "char_glyph.h"
#include "common/image_io.h"
#include "qorim/qorim.h"

class InspectedLevel {
public:
    Image image;
    int division = -1;
    Contours* level = nullptr;
    ImageSelClass* selector = nullptr;
    int glyphs = 0;
    bool failed = false;  // Open failed in the engine, not on the file

    InspectedLevel() = default;
    InspectedLevel(const InspectedLevel&) = delete;
    InspectedLevel& operator=(const InspectedLevel&) = delete;
    ~InspectedLevel() {
        DeleteLearningSelector(selector);
        DeleteLearningLevel(level);
    }

    // Needs a loaded package. A negative division takes the one `qorim char`
    // reads the image under. False with a message naming the file; with
    // `lenient` a damaged image is read as far as it goes, said in `warning`.
    bool Open(const std::string& path, int wanted, std::string& error, bool lenient, std::string& warning) {
        if (!LoadImage(path, image, error, lenient, warning)) return false;
        division = wanted >= 0 ? wanted : DivisionFor(image);
        QorimBitmap view{image.data(), image.rowBytes(), image.width, image.height, 0};
        level = NewLearningLevel(&view, 0, 0, image.width, image.height, division);
        selector = NewLearningSelector(division, 0);
        if (level == nullptr || selector == nullptr) {
            error = path + ": could not be segmented";
            failed = true;
            return false;
        }
        glyphs = GetRectLists(nullptr, level, selector);
        return true;
    }
};

// "--division" values: 0 ... 255; false for anything else.
inline bool ParseDivision(const char* text, int& division) {
    char* end = nullptr;
    const long d = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || d < 0 || d > 255) return false;
    division = static_cast<int>(d);
    return true;
}
