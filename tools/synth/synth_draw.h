// Float RGB canvases and the few shapes the scenes are drawn from.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/synth_fonts.h"
#include "synth/synth_rng.h"

struct Rgb {
    float r = 0, g = 0, b = 0;
    Rgb() = default;
    Rgb(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
    Rgb operator*(float k) const { return {r * k, g * k, b * k}; }
    Rgb operator+(const Rgb& o) const { return {r + o.r, g + o.g, b + o.b}; }
    Rgb operator*(const Rgb& o) const { return {r * o.r, g * o.g, b * o.b}; }
    float Grey() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
};

inline Rgb Mix(const Rgb& a, const Rgb& b, float t) { return a * (1 - t) + b * t; }
inline float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
inline float SmoothStep(float e0, float e1, float x) {
    const float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
// Colour values are 0..1.
Rgb RandomGrey(SynthRng& rng, float lo, float hi);
Rgb Tint(SynthRng& rng, const Rgb& base, float amount);

struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> px;
    FloatImage() = default;
    FloatImage(int w, int h, Rgb fill = Rgb()) : width(w), height(h), px(size_t(w) * h, fill) {}
    Rgb& At(int x, int y) { return px[size_t(y) * width + x]; }
    const Rgb& At(int x, int y) const { return px[size_t(y) * width + x]; }
    void Blend(int x, int y, const Rgb& c, float a) {
        if (x < 0 || y < 0 || x >= width || y >= height || a <= 0) return;
        Rgb& p = At(x, y);
        p = Mix(p, c, std::min(a, 1.0f));
    }
};

// Signed distance to a rounded rectangle, negative inside.
float RoundedRectDistance(float x, float y, float x0, float y0, float x1, float y1, float radius);

// Fills a rounded rectangle, antialiased; shade(x, y) scales the colour.
void FillRoundedRect(FloatImage& image, float x0, float y0, float x1, float y1, float radius,
                     const Rgb& colour, float alpha);
void FillRect(FloatImage& image, float x0, float y0, float x1, float y1, const Rgb& colour, float alpha);
void DrawLine(FloatImage& image, float x0, float y0, float x1, float y1, float thickness,
              const Rgb& colour, float alpha);
void FillEllipse(FloatImage& image, float cx, float cy, float rx, float ry, const Rgb& colour, float alpha);
// Glyph coverage placed with its pen at (penX, baseline), rounded to pixels.
void DrawGlyph(FloatImage& image, const GlyphImage& glyph, float penX, float baseline,
               const Rgb& colour, float alpha);

// Smooth random field in 0..1 over the unit square: cells x cells random
// values, interpolated.
class ValueNoise {
public:
    ValueNoise(SynthRng& rng, int cells);
    float At(float u, float v) const;

private:
    int cells;
    std::vector<float> values;
};
