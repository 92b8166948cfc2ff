/*
 * Does the per-pixel arithmetic: contrast and brightness scaling, colour classification,
 * small-neighbourhood sums and several measures of difference. Results headed for a byte are
 * mostly computed in int or double and limited before the narrowing cast. The grey value comes
 * from the shared formula in the header, so the light/other split and the grey conversion agree.
 */
#include "foundation/pixel.h"

#include <cmath>
#include <cstdlib>

namespace {

int Clamp255(double v) {
    // NaN must be caught first: it fails both comparisons below, and converting it to int is
    // undefined.
    if (std::isnan(v)) return 128;  // zero spread: the value is the mean
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<int>(v);
}

}  // namespace

bool MyRGB::iBlack() const {
    static int limit = 20;
    // 432 is an average of 144 per channel, so a mid grey such as 130, 140, 145 (sum 415) still
    // passes.
    return std::abs(b - g) < limit && std::abs(g - r) < limit && std::abs(r - b) < limit &&
           b + g + r < 432;
}

MyRGB& MyRGB::operator=(const MyRGBFloat& f) {
    // Going through int keeps values above 255 defined: 300.7 becomes 300, then 44.
    b = static_cast<uint8_t>(static_cast<int>(f.b));
    g = static_cast<uint8_t>(static_cast<int>(f.g));
    r = static_cast<uint8_t>(static_cast<int>(f.r));
    a = static_cast<uint8_t>(static_cast<int>(f.a));
    return *this;
}

int Scale1ByFactor(int v, float f) {
    double s = static_cast<double>(v) * f;
    // Capped while still a double, so a huge product cannot overflow the int conversion.
    if (s > 255) s = 255;
    return static_cast<int>(s);
}

void MyRGB::ScaleByFactor(float f) {
    b = static_cast<uint8_t>(Scale1ByFactor(b, f));
    g = static_cast<uint8_t>(Scale1ByFactor(g, f));
    r = static_cast<uint8_t>(Scale1ByFactor(r, f));
    a = 255;
}

short MyRGB::value_sigma2(short v, float mean, float sigma) {
    // With mean 100 and sigma 20, 110 gives 10 * 128 / 20 + 128 = 192. With sigma 0, values off
    // the mean divide to an infinity and clamp to 0 or 255.
    return static_cast<short>(Clamp255((v - mean) * 128.0 / sigma + 128.0));
}

void MyRGB::value_sigma2(float mean, float sigma) {
    b = static_cast<uint8_t>(value_sigma2(static_cast<short>(b), mean, sigma));
    g = static_cast<uint8_t>(value_sigma2(static_cast<short>(g), mean, sigma));
    r = static_cast<uint8_t>(value_sigma2(static_cast<short>(r), mean, sigma));
    a = 255;
}

// Converts to hue 0-359 and saturation and lightness 0-99, then tests hue bands that do not
// overlap. Greys keep saturation 0, fail every colour test and are split by grey value alone.
int MyRGB::GetColor() const {
    const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
    double mx = rf, mn = rf;
    if (gf > mx) mx = gf;
    if (bf > mx) mx = bf;
    if (gf < mn) mn = gf;
    if (bf < mn) mn = bf;
    const double l = (mn + mx) / 2;
    const double lp = 99 * l;
    double s = 0, h = 0;
    if (l > 0 && mx != mn) {
        const double span = mx - mn;
        s = (l <= 0.5) ? span / (mn + mx) : span / (2 - mx - mn);
        double h6;
        if (rf == mx) {
            // Pure red has green and blue both at the minimum, so it gets 5 + 1 = 6, hue 359, and
            // is caught by the first red test rather than the one near 0.
            h6 = (gf == mn) ? 5 + (mx - bf) / span : 1 - (mx - gf) / span;
        } else if (gf == mx) {
            h6 = (bf == mn) ? 1 + (mx - rf) / span : 3 - (mx - bf) / span;
        } else {
            h6 = (rf == mn) ? 3 + (mx - gf) / span : 5 - (mx - rf) / span;
        }
        h = h6 / 6 * 359;
    }
    const double sp = 99 * s;
    if (h >= 320 && sp > 20 && std::fabs(lp - 50) < 40) return 1;
    if (h < 12 && sp > 19 && std::fabs(lp - 40) < 15) return 1;
    if (sp > 20 && std::fabs(h - 135) < 45 && std::fabs(lp - 50) < 40) return 2;
    if (std::fabs(h - 60) < 30 && sp > 30 && std::fabs(lp - 55) <= 15) return 3;
    return RGBGray(*this) > 192 ? 5 : 4;
}

MyRGB Pixel2Gray(const MyRGB* p) {
    const uint8_t v = static_cast<uint8_t>(RGBGray(*p));
    return MyRGB{v, v, v, 255};
}

// Reads all eight neighbours without a bounds check, so p must not lie on the image border.
MyRGB Get1Pixel(const MyRGB* p, int stride) {
    int sb = 0, sg = 0, sr = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const MyRGB* row = p + static_cast<long>(dy) * stride;
        for (int dx = -1; dx <= 1; ++dx) {
            sb += row[dx].b;
            sg += row[dx].g;
            sr += row[dx].r;
        }
    }
    return MyRGB{static_cast<uint8_t>(sb / 9), static_cast<uint8_t>(sg / 9),
                 static_cast<uint8_t>(sr / 9), 255};
}

void SumsRGB(const MyRGB* p, MyRGBFloat& acc) {
    for (int i = 0; i < 3; ++i) {
        acc.b += p[i].b;
        acc.g += p[i].g;
        acc.r += p[i].r;
    }
}

int ColorDelta3(const MyRGB& p, const MyRGB& q) {
    return std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
}

float ColorDistance(const MyRGB& p, const MyRGB& q) {
    // The mean red level shifts weight between red and blue, while green stays at 4. Black against
    // white gives about 765.
    const double m = (p.r + q.r) / 2.0;
    const double dr = p.r - q.r, dg = p.g - q.g, db = p.b - q.b;
    return static_cast<float>(
        std::sqrt((512 + m) * dr * dr / 256 + 4 * dg * dg + (767 - m) * db * db / 256));
}

int DifferRGB(int a, int b) {
    const int d = std::abs(a - b);
    if (d < 16) return 255;
    return d < 255 ? d : 255;
}

int delta2(uint8_t a, uint8_t b) {
    int d = std::abs(static_cast<int>(a) - static_cast<int>(b));
    if (d < 20) d = 0;
    const int sq = d * d;
    // The smallest difference that survives is 20, whose square 400 is already capped, so the
    // result is either 0 or 255.
    return sq < 255 ? sq : 255;
}

float DifferByte3(float a, float b, float) {
    if (a + b == 0) return 0;
    const float d = std::fabs(a - b) / 255.0f;
    return d < 1 ? d : 1;
}

float DeltaRatioFloat(float a, float b, bool& zero) {
    zero = (a + b == 0);
    return std::fabs(a - b);
}

// Equal inputs give 1; inputs more than 1 apart give a negative result.
float MatchRatio(float a, float b) { return 1 - std::fabs(a - b); }
