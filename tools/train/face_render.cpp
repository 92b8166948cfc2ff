#include "train/face_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Upright character space (ink centre at the origin, y down, output pixels)
// to the picture: slant, then the plate's turn (a projective keystone), then
// rotation. Backward maps a picture point into character space.
struct View {
    float slant, keyX, keyY, cosR, sinR;

    void Forward(float x, float y, float& px, float& py) const {
        x -= slant * y;
        const float w = 1 + keyX * x + keyY * y;
        x /= w;
        y /= w;
        px = cosR * x - sinR * y;
        py = sinR * x + cosR * y;
    }
    // Also gives how much larger character space is than the picture there.
    void Backward(float px, float py, float& x, float& y, float& stretch) const {
        const float rx = cosR * px + sinR * py;
        const float ry = -sinR * px + cosR * py;
        const float w = 1 / std::max(0.05f, 1 - keyX * rx - keyY * ry);
        x = rx * w;
        y = ry * w;
        x += slant * y;
        stretch = w;
    }
};

}  // namespace

bool FaceRenderer::Render(char ch, const CharStyle& style, Image& out) const {
    const PlateFace::Glyph* glyph = face_.Find(ch);
    if (glyph == nullptr || !(style.height >= 2 && style.height <= 1024)) return false;
    const float deg = 3.14159265f / 180;
    // Turning the plate foreshortens across the turn; the keystone grows
    // with it (one side nearer the camera than the other).
    const float sy = style.height / glyph->InkHeight() * std::cos(style.tilt * deg);
    const float sx = style.height / glyph->InkHeight() * std::max(0.1f, style.condense) *
                     std::cos(style.aside * deg);
    const float inkW = glyph->InkWidth() * sx, inkH = glyph->InkHeight() * sy;
    const float rad = style.rotation * deg;
    View view{style.slant, style.keystone / std::max(1.0f, inkW),
              style.keystone * std::sin(style.tilt * deg) / std::max(1.0f, inkH), std::cos(rad),
              std::sin(rad)};
    if (style.aside < 0) view.keyX = -view.keyX;

    // Picture bounds: the ink box corners mapped, plus the stroke growth.
    const float grow = std::max(0.0f, style.weight) * 0.5f + 1;
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (float cx : {-inkW / 2 - grow, inkW / 2 + grow})
        for (float cy : {-inkH / 2 - grow, inkH / 2 + grow}) {
            float px, py;
            view.Forward(cx, cy, px, py);
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
    const int margin = std::max(1, style.margin);
    const int w = static_cast<int>(std::ceil(maxX - minX)) + 2 * margin;
    const int h = static_cast<int>(std::ceil(maxY - minY)) + 2 * margin;
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;

    uint8_t ink = style.ink, paper = style.paper;
    if (style.lightOnDark) std::swap(ink, paper);
    const float centreX = (glyph->x0 + glyph->x1) / 2, centreY = (glyph->y0 + glyph->y1) / 2;
    const float toPixels = std::min(sx, sy);
    std::vector<float> grey(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float cx, cy, stretch;
            view.Backward(x + 0.5f - margin + minX, y + 0.5f - margin + minY, cx, cy, stretch);
            const float d = glyph->DistanceAt(centreX + cx / sx, centreY + cy / sy) * toPixels / stretch +
                            style.weight * 0.5f;
            const float cover = CoverageOfDistance(d);
            grey[static_cast<size_t>(y) * w + x] = paper * (1 - cover) + ink * cover;
        }
    FinishCharImage(grey, w, h, style, out);
    return true;
}

namespace {

// Bilinear grey of `grey` at (x, y), the border repeated beyond the edges.
float SampleAt(const std::vector<float>& grey, int w, int h, float x, float y) {
    x = std::clamp(x - 0.5f, 0.0f, float(w - 1));
    y = std::clamp(y - 0.5f, 0.0f, float(h - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = x - x0, fy = y - y0;
    const auto at = [&](int u, int v) { return grey[static_cast<size_t>(v) * w + u]; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

}  // namespace

bool VarySample(const Image& crop, const CharStyle& style, Image& out) {
    const int cw = crop.width, ch = crop.height;
    if (cw <= 0 || ch <= 0 || crop.bgra.size() < static_cast<size_t>(cw) * ch * 4) return false;
    std::vector<float> source(static_cast<size_t>(cw) * ch);
    float low = 255, high = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        const uint8_t* p = &crop.bgra[i * 4];
        source[i] = 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
        low = std::min(low, source[i]);
        high = std::max(high, source[i]);
    }
    // The cutter's margin is 0.15 of the glyph height on either side.
    const float inkHeight = ch / 1.3f;
    const float scale = std::min(1.05f, std::max(2.0f, style.height) / inkHeight);
    const float sy = scale, sx = scale * std::max(0.1f, style.condense);
    const float deg = 3.14159265f / 180;
    const float rad = style.rotation * deg;
    const float outW0 = cw * sx, outH0 = ch * sy;
    View view{style.slant, style.keystone / std::max(1.0f, outW0),
              style.keystone * std::sin(style.tilt * deg) / std::max(1.0f, outH0), std::cos(rad), std::sin(rad)};
    if (style.aside < 0) view.keyX = -view.keyX;
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (float cx : {-outW0 / 2, outW0 / 2})
        for (float cy : {-outH0 / 2, outH0 / 2}) {
            float px, py;
            view.Forward(cx, cy, px, py);
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
    const int w = static_cast<int>(std::ceil(maxX - minX)), h = static_cast<int>(std::ceil(maxY - minY));
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    // The crop's own darkest and brightest grey become the style's ink and
    // paper; a crop of one grey stays as it is.
    const float range = high - low;
    uint8_t ink = style.ink, paper = style.paper;
    if (style.lightOnDark) std::swap(ink, paper);
    std::vector<float> grey(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float cx, cy, stretch;
            view.Backward(x + 0.5f + minX, y + 0.5f + minY, cx, cy, stretch);
            const float g = SampleAt(source, cw, ch, cx / sx + cw / 2.0f, cy / sy + ch / 2.0f);
            const float paperShare = range > 1 ? (g - low) / range : 1;
            grey[static_cast<size_t>(y) * w + x] = range > 1 ? ink + (paper - ink) * paperShare : g;
        }
    FinishCharImage(grey, w, h, style, out);
    return true;
}
