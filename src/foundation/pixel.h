// One pixel format for the whole engine: 32-bit, bytes b, g, r, a in memory.
#pragma once

#include <cstdint>

// The same pixel read as one little-endian word: b bits 0-7, g 8-15,
// r 16-23, a 24-31.
typedef uint32_t MyRGBa;

// Colour accumulator: channel sums plus the number of samples in `count`.
struct MyRGBFloat {
    float b;
    float g;
    float r;
    float a;
    float count;
};

struct MyRGB {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;

    // Dark and nearly grey: all pairwise channel differences below the
    // process-wide limit (20) and b + g + r < 432.
    bool iBlack() const;
    // Truncates each float channel, keeping its low 8 bits.
    MyRGB& operator=(const MyRGBFloat& f);
    // Scales b, g, r by f, capped at 255; alpha becomes 255.
    void ScaleByFactor(float f);
    // Contrast normalisation: the mean maps to 128, one sigma to +-128.
    void value_sigma2(float mean, float sigma);
    static short value_sigma2(short v, float mean, float sigma);
    // Coarse colour class: 1 red, 2 green, 3 yellow, 5 light, 4 other.
    int GetColor() const;
};

static_assert(sizeof(MyRGB) == 4, "pixels are 32-bit");

inline MyRGBa PackRGBa(const MyRGB& p) {
    return static_cast<MyRGBa>(p.b) | (static_cast<MyRGBa>(p.g) << 8) |
           (static_cast<MyRGBa>(p.r) << 16) | (static_cast<MyRGBa>(p.a) << 24);
}

inline MyRGB UnpackRGBa(MyRGBa v) {
    return MyRGB{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

// The engine's one grey value: trunc(0.299 r + 0.587 g + 0.114 b).
inline int GrayOf(int r, int g, int b) {
    return static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b);
}
inline int RGBGray(MyRGBa p) {
    return GrayOf((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
}
inline int RGBGray(const MyRGB& p) { return GrayOf(p.r, p.g, p.b); }

MyRGB Pixel2Gray(const MyRGB* p);
inline bool IsWhite(const MyRGB& p) { return RGBGray(p) >= 128; }
inline bool IsBlack(const MyRGB& p) { return RGBGray(p) < 128; }

// Mean of the 3 x 3 block centred on p; `stride` is the row length in pixels.
MyRGB Get1Pixel(const MyRGB* p, int stride);
// Adds b, g, r of p[0], p[1], p[2] to the accumulator.
void SumsRGB(const MyRGB* p, MyRGBFloat& acc);
int Scale1ByFactor(int v, float f);

int ColorDelta3(const MyRGB& p, const MyRGB& q);
float ColorDistance(const MyRGB& p, const MyRGB& q);
int DifferRGB(int a, int b);
int delta2(uint8_t a, uint8_t b);
float DifferByte3(float a, float b, float unused);
float DeltaRatioFloat(float a, float b, bool& zero);
float MatchRatio(float a, float b);
