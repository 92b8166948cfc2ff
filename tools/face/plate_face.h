// The plate typeface taken from reference images, one image per character
// named by the character (A.jpg, 0.png, ...), dark ink on a light ground.
// Each character is kept as a signed distance field, so it can be drawn at
// any size, width and stroke weight with smooth edges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class PlateFace {
public:
    struct Glyph {
        int width = 0, height = 0;      // of the field, in source pixels
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // ink box, x1/y1 exclusive
        std::vector<float> distance;    // to the ink edge; positive inside

        bool Empty() const { return distance.empty(); }
        float InkWidth() const { return x1 - x0; }
        float InkHeight() const { return y1 - y0; }
        // Bilinear distance at a source position; far outside the field it
        // keeps falling off, so the ink stays closed.
        float DistanceAt(float x, float y) const;
    };

    // Reads every image of DIR named by one letter or digit; false with a
    // message when the folder cannot be read or holds no character.
    bool Load(const std::string& dir, std::string& error);

    const std::string& Folder() const { return folder_; }
    const Glyph* Find(char ch) const;
    // The characters found, in ASCII order.
    std::string Characters() const;

private:
    std::string folder_;
    std::array<Glyph, 128> glyphs_{};
};

// One character drawn upright: coverage 0..255 (255 ink) over an image whose
// ink box is `height` pixels tall and `widthScale` times the face's own
// proportion wide, strokes `weight` pixels heavier (negative: lighter).
struct FaceBitmap {
    int width = 0, rows = 0;
    float inkX0 = 0, inkY0 = 0, inkX1 = 0, inkY1 = 0;  // ink box in bitmap pixels
    std::vector<uint8_t> coverage;
};
bool DrawFaceGlyph(const PlateFace::Glyph& glyph, float height, float widthScale, float weight,
                   FaceBitmap& out);

// Coverage of a distance (in output pixels, positive inside): a one-pixel ramp.
inline float CoverageOfDistance(float d) {
    const float c = d + 0.5f;
    return c <= 0 ? 0.0f : (c >= 1 ? 1.0f : c);
}
