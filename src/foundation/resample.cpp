#include "foundation/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace {

bool Usable(const MyBitMapClass& b) {
    return b.bits != nullptr && b.width > 0 && b.height > 0 && b.width <= INT32_MAX / 4 &&
           b.rowBytes >= 4 * b.width;
}

// One axis of an area reduction from `from` pixels to `to`, in units of
// 1 / gcd: a source pixel is `sourceUnit` long, an output one `outUnit`, so
// every overlap is a whole number and nothing is rounded until the end.
struct AreaAxis {
    uint64_t sourceUnit, outUnit;
    AreaAxis(int32_t from, int32_t to) {
        const uint64_t g = std::gcd(uint64_t(from), uint64_t(to));
        sourceUnit = uint64_t(to) / g;
        outUnit = uint64_t(from) / g;
    }
};

// Walks the source pixels of one axis in order: each lies in output pixel
// `out`, with `first` of its length there and the rest in out + 1 (a
// reduction never spreads one source pixel over more than two).
struct AreaWalk {
    const AreaAxis& axis;
    uint64_t start = 0, boundary;
    int32_t out = 0;
    uint64_t first = 0, rest = 0;
    explicit AreaWalk(const AreaAxis& a) : axis(a), boundary(a.outUnit) {}
    // Splits the next source pixel; true when it ends output pixel `out`.
    bool Next() {
        const uint64_t end = start + axis.sourceUnit;
        if (end < boundary) {
            first = axis.sourceUnit;
            rest = 0;
            start = end;
            return false;
        }
        first = boundary - start;
        rest = end - boundary;
        start = end;
        return true;
    }
    // After an output pixel is finished: the following one begins.
    void Advance() {
        ++out;
        boundary += axis.outUnit;
    }
};

// round(sum / total) exactly, through a reciprocal and one correction
// (the quotient is at most 255, so the estimate is off by one at most).
inline uint8_t RoundedMean(uint64_t sum, uint64_t total, double reciprocal) {
    const uint64_t n = sum + total / 2;
    uint64_t q = static_cast<uint64_t>(double(n) * reciprocal);
    if (q * total > n)
        --q;
    else if ((q + 1) * total <= n)
        ++q;
    return static_cast<uint8_t>(std::min<uint64_t>(q, 255));
}

// `out` takes over the pixels `made` owns (and frees any of its own).
void HandOver(MyBitMapClass& made, MyBitMapClass& out) {
    out = made;
    out.ownsBits = 1;
    made.ownsBits = 0;
}

}  // namespace

bool ShrinkByArea(const MyBitMapClass& source, int32_t outWidth, int32_t outHeight, MyBitMapClass& out) {
    if (!Usable(source) || outWidth < 1 || outHeight < 1 || outWidth > source.width || outHeight > source.height)
        return false;
    const AreaAxis ax(source.width, outWidth), ay(source.height, outHeight);
    // Each sum stays below 256 * total, which must fit 64 bits.
    if (ax.outUnit > std::numeric_limits<uint64_t>::max() / 256 / ay.outUnit) return false;
    const uint64_t total = ax.outUnit * ay.outUnit;
    const double reciprocal = 1.0 / double(total);
    MyBitMapClass result;
    std::vector<uint64_t> rowSums, sums;
    try {
        rowSums.resize(4 * size_t(outWidth));
        sums.resize(4 * size_t(outWidth));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!result.AllocateOwned(outWidth, outHeight)) return false;

    AreaWalk rows(ay);
    for (int32_t y = 0; y < source.height; ++y) {
        // The source row summed across, into output columns.
        std::fill(rowSums.begin(), rowSums.end(), 0);
        const uint8_t* p = source.bits + size_t(y) * size_t(source.rowBytes);
        AreaWalk cols(ax);
        for (int32_t x = 0; x < source.width; ++x, p += 4) {
            const bool ends = cols.Next();
            uint64_t* s = &rowSums[4 * size_t(cols.out)];
            for (int c = 0; c < 4; ++c) s[c] += p[c] * cols.first;
            if (ends) {
                cols.Advance();
                if (cols.rest != 0)
                    for (int c = 0; c < 4; ++c) s[4 + c] += p[c] * cols.rest;
            }
        }
        // Then down, into the output row it belongs to (and the next).
        const bool ends = rows.Next();
        for (size_t i = 0; i < sums.size(); ++i) sums[i] += rowSums[i] * rows.first;
        if (!ends) continue;
        uint8_t* o = result.bits + size_t(rows.out) * size_t(result.rowBytes);
        for (size_t i = 0; i < sums.size(); ++i) o[i] = RoundedMean(sums[i], total, reciprocal);
        rows.Advance();
        for (size_t i = 0; i < sums.size(); ++i) sums[i] = rowSums[i] * rows.rest;
    }
    HandOver(result, out);
    return true;
}

bool EnlargeBilinear(const MyBitMapClass& source, IntRect region, int32_t factor, MyBitMapClass& out) {
    if (!Usable(source) || factor < 2 || factor > 4) return false;
    const int64_t x0 = std::max<int64_t>(region.x, 0), y0 = std::max<int64_t>(region.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(region.x) + region.width, source.width);
    const int64_t y1 = std::min<int64_t>(int64_t(region.y) + region.height, source.height);
    if (x1 <= x0 || y1 <= y0) return false;
    const int64_t w = x1 - x0, h = y1 - y0;
    if (w * factor > INT32_MAX / 4 || h * factor > INT32_MAX) return false;
    const int32_t outWidth = static_cast<int32_t>(w * factor), outHeight = static_cast<int32_t>(h * factor);

    // Output pixel i sits at source position (2i + 1 - f) / 2f: a tap at
    // floor of it and the next, weighted in 2f-ths, clamped to the region.
    const int32_t span = 2 * factor;
    struct Tap {
        int32_t a, b, weightB;
    };
    auto tapsOf = [&](int32_t count, int64_t size) {
        std::vector<Tap> taps(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const int64_t n = 2 * int64_t(i) + 1 - factor;
            const int64_t lower = n >= 0 ? n / span : -((-n + span - 1) / span);
            const int32_t weightB = static_cast<int32_t>(n - lower * span);
            const int64_t a = std::clamp<int64_t>(lower, 0, size - 1), b = std::clamp<int64_t>(lower + 1, 0, size - 1);
            taps[size_t(i)] = Tap{static_cast<int32_t>(a), static_cast<int32_t>(b), weightB};
        }
        return taps;
    };
    MyBitMapClass result;
    std::vector<Tap> across, down;
    try {
        across = tapsOf(outWidth, w);
        down = tapsOf(outHeight, h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!result.AllocateOwned(outWidth, outHeight)) return false;
    const int32_t total = span * span;
    for (int32_t oy = 0; oy < outHeight; ++oy) {
        const Tap& ty = down[size_t(oy)];
        const uint8_t* rowA = source.bits + size_t(y0 + ty.a) * size_t(source.rowBytes) + 4 * size_t(x0);
        const uint8_t* rowB = source.bits + size_t(y0 + ty.b) * size_t(source.rowBytes) + 4 * size_t(x0);
        const int32_t wyB = ty.weightB, wyA = span - wyB;
        uint8_t* o = result.bits + size_t(oy) * size_t(result.rowBytes);
        for (int32_t ox = 0; ox < outWidth; ++ox, o += 4) {
            const Tap& tx = across[size_t(ox)];
            const int32_t wxB = tx.weightB, wxA = span - wxB;
            const uint8_t *aa = rowA + 4 * tx.a, *ab = rowA + 4 * tx.b;
            const uint8_t *ba = rowB + 4 * tx.a, *bb = rowB + 4 * tx.b;
            for (int c = 0; c < 4; ++c) {
                const int32_t v = wyA * (wxA * aa[c] + wxB * ab[c]) + wyB * (wxA * ba[c] + wxB * bb[c]);
                o[c] = static_cast<uint8_t>((v + total / 2) / total);
            }
        }
    }
    HandOver(result, out);
    return true;
}

IntSize FitLongSide(int32_t width, int32_t height, int32_t longSide) {
    const int32_t longer = std::max(width, height);
    if (longSide <= 0 || longer <= longSide) return IntSize{width, height};
    auto scaled = [&](int32_t side) {
        return static_cast<int32_t>(std::max<int64_t>(1, (int64_t(side) * longSide + longer / 2) / longer));
    };
    return width >= height ? IntSize{longSide, scaled(height)} : IntSize{scaled(width), longSide};
}

IntSize FitPixelCount(int32_t width, int32_t height, int64_t pixels) {
    if (pixels <= 0 || width <= 0 || height <= 0 || int64_t(width) * height <= pixels) return IntSize{width, height};
    const double scale = std::sqrt(double(pixels) / (double(width) * double(height)));
    auto side = [&](int32_t s) { return static_cast<int32_t>(std::clamp(std::floor(s * scale), 1.0, double(s))); };
    IntSize out{side(width), side(height)};
    // A side held at 1 can leave the other too long: fit it to what is left.
    if (int64_t(out.width) * out.height > pixels) {
        if (out.width == 1) out.height = static_cast<int32_t>(std::min<int64_t>(height, pixels));
        if (out.height == 1) out.width = static_cast<int32_t>(std::min<int64_t>(width, pixels));
    }
    return out;
}
