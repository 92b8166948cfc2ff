/*
 * Paints antialiased shapes and glyphs onto a float canvas and supplies the random colours and the
 * smooth noise that shade it. The shapes share one scheme: Clip limits the pixels to visit, a
 * signed distance from the pixel centre to the outline becomes a coverage, and FloatImage::Blend
 * mixes the colour in by that amount. Nothing is kept between calls, so the order of calls alone
 * decides what lies on top.
 */
#include "synth/synth_draw.h"

Rgb RandomGrey(SynthRng& rng, float lo, float hi) {
    const float v = float(rng.Range(lo, hi));
    return {v, v, v};
}

Rgb Tint(SynthRng& rng, const Rgb& base, float amount) {
    // Braces evaluate their items from left to right, which fixes the order of the three draws as
    // red, green, blue.
    return {Clamp01(base.r + float(rng.Range(-amount, amount))),
            Clamp01(base.g + float(rng.Range(-amount, amount))),
            Clamp01(base.b + float(rng.Range(-amount, amount)))};
}

float RoundedRectDistance(float x, float y, float x0, float y0, float x1, float y1, float radius) {
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    // The first term measures outside the shrunken box, the second inside it. For a box 10 x 4
    // with radius 1, the centre has qx = -4 and qy = -1, giving -1 - 1 = -2, its distance to the
    // long sides.
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}

namespace {

struct Span {
    int x0, y0, x1, y1;
};

// Adds a pixel on each side for the soft edge. The ends are exclusive, and a shape wholly outside
// the image yields an empty range, so the callers' loops do not run.
Span Clip(const FloatImage& image, float x0, float y0, float x1, float y1) {
    Span s;
    s.x0 = std::max(0, int(std::floor(x0)) - 1);
    s.y0 = std::max(0, int(std::floor(y0)) - 1);
    s.x1 = std::min(image.width, int(std::ceil(x1)) + 1);
    s.y1 = std::min(image.height, int(std::ceil(y1)) + 1);
    return s;
}

}  // namespace

void FillRoundedRect(FloatImage& image, float x0, float y0, float x1, float y1, float radius,
                     const Rgb& colour, float alpha) {
    // A larger radius would make the inner box of RoundedRectDistance negative in size.
    radius = std::min(radius, std::min(x1 - x0, y1 - y0) / 2);
    const Span s = Clip(image, x0, y0, x1, y1);
    for (int y = s.y0; y < s.y1; ++y)
        for (int x = s.x0; x < s.x1; ++x) {
            const float d = RoundedRectDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1, radius);
            // An edge through the pixel centre gives half coverage; half a pixel further in gives
            // full coverage, half a pixel further out none.
            image.Blend(x, y, colour, alpha * Clamp01(0.5f - d));
        }
}

void FillRect(FloatImage& image, float x0, float y0, float x1, float y1, const Rgb& colour, float alpha) {
    FillRoundedRect(image, x0, y0, x1, y1, 0, colour, alpha);
}

void DrawLine(FloatImage& image, float x0, float y0, float x1, float y1, float thickness,
              const Rgb& colour, float alpha) {
    const float half = thickness / 2;
    const Span s = Clip(image, std::min(x0, x1) - half, std::min(y0, y1) - half,
                        std::max(x0, x1) + half, std::max(y0, y1) + half);
    const float dx = x1 - x0, dy = y1 - y0;
    // The floor avoids dividing by zero when both ends coincide; the line then becomes a round
    // dot.
    const float len2 = std::max(dx * dx + dy * dy, 1e-6f);
    for (int y = s.y0; y < s.y1; ++y)
        for (int x = s.x0; x < s.x1; ++x) {
            const float px = x + 0.5f - x0, py = y + 0.5f - y0;
            const float t = Clamp01((px * dx + py * dy) / len2);
            const float ex = px - t * dx, ey = py - t * dy;
            const float d = std::sqrt(ex * ex + ey * ey) - half;
            image.Blend(x, y, colour, alpha * Clamp01(0.5f - d));
        }
}

void FillEllipse(FloatImage& image, float cx, float cy, float rx, float ry, const Rgb& colour, float alpha) {
    const Span s = Clip(image, cx - rx, cy - ry, cx + rx, cy + ry);
    const float r = std::min(rx, ry);
    for (int y = s.y0; y < s.y1; ++y)
        for (int x = s.x0; x < s.x1; ++x) {
            const float ux = (x + 0.5f - cx) / rx, uy = (y + 0.5f - cy) / ry;
            // Exact for circles only. With rx = 20 and ry = 10, a point one pixel beyond the long
            // end measures 0.5, so the edge is softer there.
            const float d = (std::sqrt(ux * ux + uy * uy) - 1) * r;
            image.Blend(x, y, colour, alpha * Clamp01(0.5f - d));
        }
}

void DrawGlyph(FloatImage& image, const GlyphImage& glyph, float penX, float baseline,
               const Rgb& colour, float alpha) {
    const int ox = int(std::lround(penX)) + glyph.left;
    const int oy = int(std::lround(baseline)) - glyph.top;
    for (int y = 0; y < glyph.rows; ++y)
        for (int x = 0; x < glyph.width; ++x) {
            const uint8_t c = glyph.coverage[size_t(y) * glyph.width + x];
            if (c) image.Blend(ox + x, oy + y, colour, alpha * (c / 255.0f));
        }
}

ValueNoise::ValueNoise(SynthRng& rng, int cells_) : cells(std::max(1, cells_)) {
    values.resize(size_t(cells + 1) * (cells + 1));
    for (float& v : values) v = float(rng.Uniform());
}

float ValueNoise::At(float u, float v) const {
    const float fx = Clamp01(u) * cells, fy = Clamp01(v) * cells;
    // At u = 1 with 6 cells, fx is 6; holding ix at 5 makes tx 1 and reads the last node instead
    // of running past the row.
    const int ix = std::min(int(fx), cells - 1), iy = std::min(int(fy), cells - 1);
    float tx = fx - ix, ty = fy - iy;
    // Easing the fraction flattens the slope at the nodes, so no creases show along cell borders.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const int n = cells + 1;
    const float a = values[size_t(iy) * n + ix], b = values[size_t(iy) * n + ix + 1];
    const float c = values[size_t(iy + 1) * n + ix], d = values[size_t(iy + 1) * n + ix + 1];
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}
