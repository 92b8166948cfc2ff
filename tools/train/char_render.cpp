#include "train/char_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <vector>

struct CharRenderer::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

namespace {

// Deterministic noise on every platform.
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Uniform() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    double Gaussian() {
        const double u = std::max(Uniform(), 1e-12), v = Uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    uint64_t state_;
};

void BoxBlur(std::vector<float>& grey, int w, int h, int radius) {
    if (radius <= 0) return;
    std::vector<float> tmp(grey.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            int n = 0;
            for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k, ++n)
                sum += grey[static_cast<size_t>(y) * w + k];
            tmp[static_cast<size_t>(y) * w + x] = sum / n;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            int n = 0;
            for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k, ++n)
                sum += tmp[static_cast<size_t>(k) * w + x];
            grey[static_cast<size_t>(y) * w + x] = sum / n;
        }
}

}  // namespace

CharRenderer::CharRenderer(const std::string& fontPath) : impl_(new Impl) {
    if (FT_Init_FreeType(&impl_->library) != 0) {
        error_ = "cannot start FreeType";
        return;
    }
    if (FT_New_Face(impl_->library, fontPath.c_str(), 0, &impl_->face) != 0) {
        error_ = fontPath + ": cannot open font";
        return;
    }
    ok_ = true;
}

CharRenderer::~CharRenderer() = default;

bool CharRenderer::Render(char ch, const CharStyle& style, Image& out) {
    if (!ok_) return false;
    FT_Face face = impl_->face;
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(ch));
    if (index == 0) return false;

    // Size the em so that a capital's ink is `height` pixels: measure "H".
    const FT_UInt capIndex = FT_Get_Char_Index(face, 'H');
    double capRatio = 0.72;
    if (capIndex != 0 && FT_Set_Pixel_Sizes(face, 0, 100) == 0 &&
        FT_Load_Glyph(face, capIndex, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        if (box.yMax > box.yMin) capRatio = (box.yMax - box.yMin) / 64.0 / 100.0;
    }
    const double em = std::max(4.0, style.height / capRatio);
    if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(em * style.condense * 64),
                         static_cast<FT_F26Dot6>(em * 64), 72, 72) != 0)
        return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_Outline* outline = &face->glyph->outline;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (style.weight != 0) FT_Outline_Embolden(outline, static_cast<FT_Pos>(style.weight * 64));

    // Shear, then rotate about the origin (y of FreeType points up).
    const double rad = -style.rotation * 3.141592653589793 / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    FT_Matrix m;
    m.xx = static_cast<FT_Fixed>(c * 65536);
    m.xy = static_cast<FT_Fixed>((c * style.slant - s) * 65536);
    m.yx = static_cast<FT_Fixed>(s * 65536);
    m.yy = static_cast<FT_Fixed>((s * style.slant + c) * 65536);
    FT_Outline_Transform(outline, &m);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.width == 0 || bm.rows == 0) return false;

    const int margin = std::max(1, style.margin);
    const int w = static_cast<int>(bm.width) + 2 * margin;
    const int h = static_cast<int>(bm.rows) + 2 * margin;
    std::vector<float> grey(static_cast<size_t>(w) * h, style.paper);
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) {
            const float cover = bm.buffer[y * bm.pitch + x] / 255.0f;
            float& g = grey[static_cast<size_t>(y + margin) * w + x + margin];
            g = g * (1 - cover) + style.ink * cover;
        }
    BoxBlur(grey, w, h, static_cast<int>(std::lround(style.blur)));
    Noise noise(style.seed);
    out.width = w;
    out.height = h;
    out.bgra.assign(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < grey.size(); ++i) {
        double g = grey[i];
        if (style.noise > 0) g += noise.Gaussian() * style.noise;
        const uint8_t v = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
        out.bgra[i * 4 + 0] = v;
        out.bgra[i * 4 + 1] = v;
        out.bgra[i * 4 + 2] = v;
    }
    return true;
}
