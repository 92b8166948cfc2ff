/*
 * Turns one character of a font file into a small grey picture and roughens it as a camera would.
 * The renderer sizes, thickens, shears and rotates the glyph as an outline, lets FreeType
 * rasterise it, and mixes ink and paper by pixel coverage into a float buffer. That buffer goes
 * through FinishCharImage, which also serves drawings from elsewhere: it blurs and lights the
 * buffer in place, then adds noise and quantises a copy in doubles before writing bytes. The order
 * matters, because noise added before the blur would be smoothed away. The same grey input and
 * style, seed included, repeat the same noise.
 */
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
    // The face goes first because it belongs to the library. The null checks cover a constructor
    // that stopped half way.
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

namespace {

// Deterministic noise on every platform.
class Noise {
public:
    // The added 1 keeps seed 0 from giving state 0, where the xorshift below would stay for good.
    explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Uniform() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Keeps the top 53 bits and divides by 2^53, so the result lies in [0, 1) and fits a
        // double exactly.
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    double Gaussian() {
        // Box-Muller transform; the floor on u avoids log(0). Each call uses up two Uniform
        // values, u before v, which fixes the sequence.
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
            // The window shrinks at the borders and n counts what is left, so a flat area keeps
            // its grey up to the edge: with radius 1, column 0 averages two pixels.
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

void GaussianBlur(std::vector<float>& grey, int w, int h, float sigma) {
    // Written as a negation so that a NaN sigma also returns here.
    if (!(sigma > 0.05f)) return;
    // Three sigmas hold nearly all of the bell curve: sigma 1.2 gives radius 4 and a kernel of 9
    // weights.
    const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-0.5f * i * i / (sigma * sigma));
    // Weights that sum to 1 keep the overall brightness.
    for (float& k : kernel) k /= sum;
    std::vector<float> tmp(grey.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            // Positions outside the picture repeat the border pixel, so the full kernel always
            // applies, unlike in BoxBlur.
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[i + radius] * grey[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[static_cast<size_t>(y) * w + x] = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[i + radius] * tmp[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            grey[static_cast<size_t>(y) * w + x] = acc;
        }
}

// Baseline JPEG luminance table, scaled as libjpeg scales it.
void QuantiseBlocks(std::vector<double>& grey, int w, int h, int quality) {
    static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    double q[64];
    // Quality 75 gives scale 50, so the first step is (16 * 50 + 50) / 100 = 8; quality 25 gives
    // scale 200 and step 32. At quality 100 the scale is 0, and the lower clamp makes every step 1
    // instead of a division by zero.
    for (int i = 0; i < 64; ++i) q[i] = std::clamp((kLuma[i] * scale + 50) / 100, 1, 255);
    double basis[8][8];
    // Orthonormal DCT basis: the same table used transposed undoes the transform, so no further
    // scaling is needed.
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * 3.141592653589793 / 16);
    for (int by = 0; by < h; by += 8)
        for (int bx = 0; bx < w; bx += 8) {
            double block[8][8], coef[8][8], tmp[8][8];
            // Edge blocks repeat their last row and column, as encoders do.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    block[y][x] = grey[static_cast<size_t>(std::min(by + y, h - 1)) * w + std::min(bx + x, w - 1)] - 128;
            for (int y = 0; y < 8; ++y)
                for (int u = 0; u < 8; ++u) {
                    double acc = 0;
                    for (int x = 0; x < 8; ++x) acc += basis[u][x] * block[y][x];
                    tmp[y][u] = acc;
                }
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double acc = 0;
                    for (int y = 0; y < 8; ++y) acc += basis[v][y] * tmp[y][u];
                    const double step = q[v * 8 + u];
                    // The only lossy step: each coefficient snaps to a multiple of its step, and
                    // small ones fall to 0. With step 16, 23 becomes 16 and 7 becomes 0.
                    coef[v][u] = std::round(acc / step) * step;
                }
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x) {
                    double acc = 0;
                    for (int u = 0; u < 8; ++u) acc += basis[u][x] * coef[v][u];
                    tmp[v][x] = acc;
                }
            // Only pixels inside the picture are written back. Results can overshoot 0..255, so
            // the caller has to clamp again.
            for (int y = 0; y < 8 && by + y < h; ++y)
                for (int x = 0; x < 8 && bx + x < w; ++x) {
                    double acc = 0;
                    for (int v = 0; v < 8; ++v) acc += basis[v][y] * tmp[v][x];
                    grey[static_cast<size_t>(by + y) * w + bx + x] = acc + 128;
                }
        }
}

}  // namespace

void FinishCharImage(std::vector<float>& grey, int w, int h, const CharStyle& style, Image& out) {
    BoxBlur(grey, w, h, static_cast<int>(std::lround(style.blur)));
    GaussianBlur(grey, w, h, style.softness);
    if (style.lightX != 0 || style.lightY != 0)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The light is 1 in the middle of the picture: lightX 0.2 runs from about 0.9 at
                // the left to 1.1 at the right. The floor of 0.1 stops strong settings from
                // turning the grey negative.
                const float light = 1 + style.lightX * ((x + 0.5f) / w - 0.5f) +
                                    style.lightY * ((y + 0.5f) / h - 0.5f);
                grey[static_cast<size_t>(y) * w + x] *= std::max(0.1f, light);
            }
    Noise noise(style.seed);
    std::vector<double> value(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
        double g = grey[i];
        if (style.noise > 0) g += noise.Gaussian() * style.noise;
        // Clamped before quantisation, so that the blocks start from greys a real picture could
        // hold.
        value[i] = std::clamp(g, 0.0, 255.0);
    }
    if (style.jpegQuality > 0) QuantiseBlocks(value, w, h, style.jpegQuality);
    out.width = w;
    out.height = h;
    // Filling with 255 also sets alpha to opaque; the loop below overwrites only the three colour
    // bytes.
    out.bgra.assign(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < value.size(); ++i) {
        const uint8_t v = static_cast<uint8_t>(std::clamp(value[i], 0.0, 255.0));
        out.bgra[i * 4 + 0] = v;
        out.bgra[i * 4 + 1] = v;
        out.bgra[i * 4 + 2] = v;
    }
}

// A failure leaves ok_ false with the reason in error_, and Render then refuses every call.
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

// Each call resizes the shared face and overwrites its glyph slot, so one renderer must not draw
// from two threads at once.
bool CharRenderer::Render(char ch, const CharStyle& style, Image& out) {
    if (!ok_) return false;
    FT_Face face = impl_->face;
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(ch));
    if (index == 0) return false;

    // Size the em so that a capital's ink is `height` pixels: measure "H".
    const FT_UInt capIndex = FT_Get_Char_Index(face, 'H');
    // Used when "H" is missing or cannot be measured.
    double capRatio = 0.72;
    if (capIndex != 0 && FT_Set_Pixel_Sizes(face, 0, 100) == 0 &&
        FT_Load_Glyph(face, capIndex, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        // Outline units are 1/64 pixel and the trial size is 100 pixels, hence the two divisions.
        // With a ratio of 0.72, a height of 36 asks for an em of 50.
        if (box.yMax > box.yMin) capRatio = (box.yMax - box.yMin) / 64.0 / 100.0;
    }
    const double em = std::max(4.0, style.height / capRatio);
    // At 72 dpi a point equals a pixel, so em is passed in 1/64 pixels; condense narrows the width
    // only. This replaces the trial size, and the glyph must be loaded after it.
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
    // Rotation times shear in 16.16 fixed point, where 65536 is 1. Without rotation, slant 0.2
    // leaves x + 0.2 * y and an unchanged y.
    m.xx = static_cast<FT_Fixed>(c * 65536);
    m.xy = static_cast<FT_Fixed>((c * style.slant - s) * 65536);
    m.yx = static_cast<FT_Fixed>(s * 65536);
    m.yy = static_cast<FT_Fixed>((s * style.slant + c) * 65536);
    FT_Outline_Transform(outline, &m);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    // A glyph without ink, such as a space, counts as not drawn.
    if (bm.width == 0 || bm.rows == 0) return false;

    const int margin = std::max(1, style.margin);
    const int w = static_cast<int>(bm.width) + 2 * margin;
    const int h = static_cast<int>(bm.rows) + 2 * margin;
    std::vector<float> grey(static_cast<size_t>(w) * h, style.paper);
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) {
            // Rows are pitch bytes apart, which need not equal the width.
            const float cover = bm.buffer[y * bm.pitch + x] / 255.0f;
            float& g = grey[static_cast<size_t>(y + margin) * w + x + margin];
            // Coverage blends the two greys, so edges stay smooth: half-covered paper 235 with ink
            // 20 gives about 127.
            g = g * (1 - cover) + style.ink * cover;
        }
    FinishCharImage(grey, w, h, style, out);
    return true;
}
