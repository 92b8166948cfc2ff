// FreeType faces for plates and scene clutter, loaded once per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GlyphImage {
    int width = 0;  // coverage columns
    int rows = 0;
    int left = 0;   // bitmap column 0 is this far right of the pen
    int top = 0;    // bitmap row 0 is this far above the baseline
    float advance = 0;
    std::vector<uint8_t> coverage;  // 0..255, rows * width
};

class SynthFonts {
public:
    enum Kind { Plate, Clutter, Cjk };

    // The calling thread's fonts; null with a message when no plate font exists.
    static SynthFonts* ForThisThread(std::string& error);

    ~SynthFonts();
    SynthFonts(const SynthFonts&) = delete;
    SynthFonts& operator=(const SynthFonts&) = delete;

    // Indices of the faces of one kind.
    const std::vector<int>& Faces(Kind kind) const { return byKind[kind]; }

    // Renders one code point at a pixel size sizeX x sizeY (em square),
    // strokes thickened by `embolden` pixels; false when the face has no
    // such glyph.
    bool Render(int face, uint32_t codepoint, float sizeX, float sizeY, GlyphImage& out, float embolden = 0);

private:
    SynthFonts() = default;
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::vector<int> byKind[3];
};
