/*
 * Applies camera faults to a finished scene in two stages. Blur, sharpening, vignette and contrast
 * change a FloatImage in place; ToBytes then turns it into an 8-bit Image with noise, and only
 * that form can go through JpegArtefacts. Most float steps leave values outside 0..1 alone, while
 * Sharpen and ToBytes clamp them. No step moves the picture, so positions recorded for the scene
 * stay valid.
 */
#include "synth/synth_effects.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "common/jpeg_error.h"

// A two-dimensional Gaussian is the product of two one-dimensional ones, so a row pass followed by
// a column pass gives the full blur at far less cost.
void GaussianBlur(FloatImage& image, float sigma) {
    if (sigma < 0.2f || image.width == 0 || image.height == 0) return;
    // Three sigmas hold nearly all the weight: a sigma of 1.5 gives radius 5 and 11 weights.
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[size_t(i + radius)] = std::exp(-0.5f * i * i / (sigma * sigma));
    // Weights that sum to 1 keep flat areas at their brightness although the tails are cut off.
    for (float& k : kernel) k /= sum;
    const int w = image.width, h = image.height;
    std::vector<Rgb> line;
    // Horizontal, then vertical; edges repeat the border pixel.
    line.resize(size_t(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Rgb acc;
            for (int i = -radius; i <= radius; ++i)
                acc = acc + image.At(std::min(w - 1, std::max(0, x + i)), y) * kernel[size_t(i + radius)];
            // Results wait in the line buffer because later pixels of the same row still need the
            // unblurred values.
            line[size_t(x)] = acc;
        }
        for (int x = 0; x < w; ++x) image.At(x, y) = line[size_t(x)];
    }
    line.resize(size_t(h));
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            Rgb acc;
            for (int i = -radius; i <= radius; ++i)
                acc = acc + image.At(x, std::min(h - 1, std::max(0, y + i))) * kernel[size_t(i + radius)];
            line[size_t(y)] = acc;
        }
        for (int y = 0; y < h; ++y) image.At(x, y) = line[size_t(y)];
    }
}

void MotionBlur(FloatImage& image, float length, float angleDegrees) {
    if (length < 1.5f) return;
    // Samples lie at most a pixel apart, so the streak has no gaps. A length of 4 gives 5 taps at
    // -2, -1, 0, 1 and 2, centred so that the blur does not shift the picture.
    const int taps = std::max(2, int(std::ceil(length)) + 1);
    const float a = angleDegrees * 3.14159265f / 180;
    const float dx = std::cos(a), dy = std::sin(a);
    // Reading from a copy is necessary, since each output pixel mixes source pixels that may
    // already have been overwritten.
    const FloatImage source = image;
    const int w = image.width, h = image.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb acc;
            for (int i = 0; i < taps; ++i) {
                const float t = (float(i) / (taps - 1) - 0.5f) * length;
                const int sx = std::min(w - 1, std::max(0, int(std::lround(x + t * dx))));
                const int sy = std::min(h - 1, std::max(0, int(std::lround(y + t * dy))));
                acc = acc + source.At(sx, sy);
            }
            image.At(x, y) = acc * (1.0f / taps);
        }
}

void Sharpen(FloatImage& image, float sigma, float amount) {
    FloatImage blurred = image;
    GaussianBlur(blurred, sigma);
    for (size_t i = 0; i < image.px.size(); ++i) {
        Rgb& p = image.px[i];
        const Rgb& b = blurred.px[i];
        // With an amount of 0.5, a value of 0.6 beside a blurred 0.5 rises to 0.65; in flat areas
        // the difference is zero and nothing changes.
        p = Rgb(Clamp01(p.r + amount * (p.r - b.r)), Clamp01(p.g + amount * (p.g - b.g)),
                Clamp01(p.b + amount * (p.b - b.b)));
    }
}

void Vignette(FloatImage& image, float strength, const Rgb& gains) {
    const float cx = image.width / 2.0f, cy = image.height / 2.0f;
    // Scales the squared distance to 1 at the corners. With strength 0.3, a corner keeps 0.7 of
    // its light, and the middle of the right edge of a 1280 x 720 frame about 0.77.
    const float norm = 1.0f / (cx * cx + cy * cy);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            image.At(x, y) = image.At(x, y) * gains * (1 - strength * (dx * dx + dy * dy) * norm);
        }
}

void ReduceContrast(FloatImage& image, float k) {
    // A double keeps the sum accurate over the many pixels of a frame, where a float would lose
    // small additions.
    double sum = 0;
    for (const Rgb& p : image.px) sum += p.Grey();
    const float mean = image.px.empty() ? 0.5f : float(sum / image.px.size());
    const Rgb m(mean, mean, mean);
    for (Rgb& p : image.px) p = Mix(m, p, k);
}

namespace {

// Normal deviates for sensor noise: drawing them one by one with logs and
// cosines took most of a frame's time.
const std::vector<float>& NormalTable() {
    // Built once, on first use, and then only read, so threads can share it. Its own fixed seed
    // keeps the table the same in every run and leaves the frame's generator untouched.
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        SynthRng rng(12345);
        for (float& v : t) v = float(rng.Normal());
        return t;
    }();
    return table;
}

}  // namespace

Image ToBytes(const FloatImage& image, float sigma, SynthRng& rng) {
    const std::vector<float>& normal = NormalTable();
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.bgra.resize(size_t(image.width) * image.height * 4);
    const float chroma = sigma * 0.35f;
    // Rounds to the nearest level and clamps before the cast, because converting an out-of-range
    // float to uint8_t is undefined. A value of 1 gives 255.5, which is held at 255.
    auto byte = [](float v) {
        v = v * 255 + 0.5f;
        return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    for (size_t i = 0; i < image.px.size(); ++i) {
        const Rgb& p = image.px[i];
        float n = 0, nr = 0, ng = 0, nb = 0;
        if (sigma > 0) {
            // One 64-bit draw supplies four 16-bit indexes, each covering the table of 65536
            // exactly: one deviate shared by all channels and one for each channel. With sigma 0
            // the generator does not advance.
            const uint64_t bits = rng.Next();
            n = normal[bits & 0xffff] * sigma / 255;
            nr = normal[(bits >> 16) & 0xffff] * chroma / 255;
            ng = normal[(bits >> 32) & 0xffff] * chroma / 255;
            nb = normal[bits >> 48] * chroma / 255;
        }
        uint8_t* q = &out.bgra[i * 4];
        q[0] = byte(p.b + n + nb);
        q[1] = byte(p.g + n + ng);
        q[2] = byte(p.r + n + nr);
        q[3] = 255;
    }
    return out;
}

namespace {

// Plain C state only between setjmp and longjmp.
bool Encode(const Image& image, int quality, unsigned char** buffer, unsigned long* size, char* message) {
    jpeg_compress_struct info;
    JpegError failure;
    info.err = UseJpegError(failure);
    // A libjpeg error jumps back here with a nonzero result. The jump runs no C++ destructors, so
    // no object that owns memory may be created below this point.
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", failure.message);
        return false;
    }
    jpeg_create_compress(&info);
    // libjpeg allocates the output with malloc and hands over the pointer; JpegArtefacts releases
    // it.
    jpeg_mem_dest(&info, buffer, size);
    CompressJpegRows(info, image.data(), image.width, image.height, quality);
    jpeg_destroy_compress(&info);
    return true;
}

bool Decode(const unsigned char* buffer, unsigned long size, Image& image, char* message) {
    jpeg_decompress_struct info;
    JpegError failure;
    info.err = UseJpegError(failure);
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", failure.message);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, buffer, size);
    jpeg_read_header(&info, TRUE);
    // Must come after jpeg_read_header, which sets the default, and before jpeg_start_decompress,
    // which fixes the row layout.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    // The rows are decoded into the storage the image already has, so any other size would write
    // out of bounds or leave stale pixels.
    if (int(info.output_width) != image.width || int(info.output_height) != image.height) {
        jpeg_destroy_decompress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "size changed in the round trip");
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.data() + size_t(info.output_scanline) * image.rowBytes();
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool JpegArtefacts(Image& image, int quality, std::string& error) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {0};
    quality = std::min(100, std::max(1, quality));
    // Decoding overwrites the input image, so a failure part of the way through can leave it with
    // a mixture of old and new rows.
    bool ok = Encode(image, quality, &buffer, &size, message) && Decode(buffer, size, image, message);
    // Reached on success and failure alike; freeing null does nothing if encoding stopped before
    // the buffer existed.
    std::free(buffer);
    if (!ok) error = std::string("synth: JPEG round trip failed: ") + message;
    return ok;
}
