// A glyph as a character: painting it into a small bitmap, reading it, and
// the shape tests that rely on a reading.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/bitmap.h"
#include "interface/paths.h"
#include "ocr/normalise.h"
#include "ocr/ocr_match_pattern.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"

namespace {

// Consulted only when GetBits1Buff gets no maxSize. With a maxSize the box is shrunk to it
// instead, so a longer side is still accepted.
constexpr int kMaxPaintSide = 1 << 14;  // refuses absurd glyph boxes

// The modes are signed byte values: a plain char is unsigned on ARM, where
// -2 would arrive as 254 and miss its case.
MyRGB InkOf(char colourMode, int32_t memberSetID) {
    switch (static_cast<signed char>(colourMode)) {
        case -2: return MyRGB{0, 0, 255, 255};
        case -1: return MyRGB{255, 255, 255, 255};
        case 0: return MyRGB{0, 0, 0, 255};
        default: break;
    }
    const int v = memberSetID;
    if (v < 1) return MyRGB{0, 0, 0, 255};
    return MyRGB{static_cast<uint8_t>(128 * (v % 2)), static_cast<uint8_t>((128 - 96 * v) & 0xff),
                 static_cast<uint8_t>((255 - 64 * v) & 0xff), 255};
}

}  // namespace

// Paints the glyph's points as opaque pixels. With append 0 the bitmap is made anew to fit the
// box, and points are taken relative to the box corner and scaled. Otherwise the existing pixels
// are kept and the point coordinates are used directly as pixel positions, with maxSize and aspect
// ignored. True means the painting ran, even if single points were dropped.
bool GLinkInfo::GetBits1Buff(TimerThread*, MyBitMapClass* out, char colourMode, short maxSize,
                             float* aspect, char append) {
    // Written as negated comparisons so that a NaN side is refused along with zero and negative
    // ones. It also keeps the divisions by width and height below valid.
    if (out == nullptr || !(rect.width > 0) || !(rect.height > 0)) return false;
    float originX = 0, originY = 0, fx = 1, fy = 1;
    if (append == 0) {
        float width = rect.width, height = rect.height;
        if (static_cast<double>(width) > kMaxPaintSide && maxSize == 0) return false;
        if (static_cast<double>(height) > kMaxPaintSide && maxSize == 0) return false;
        out->FreeBits();
        originX = rect.x;
        originY = rect.y;
        if (aspect != nullptr) {
            // Taken from the box before any shrinking, because the two sides may be scaled by
            // different factors below.
            float a = width / height;
            // For a fixed copy the ratio is expressed against a reference, with a perfect match
            // landing on 0.5. A ratio of 1 with plateAspect 2 and no expectedAspect becomes 0.25.
            if (fixedCopy && plateAspect > 0) {
                if (expectedAspect != 0)
                    a = a / expectedAspect * 0.5f * positionFactor;
                else
                    a = a / plateAspect * 0.5f;
            }
            *aspect = a;
        }
        // Each side is limited on its own, so proportions may change: a 48 x 96 box with maxSize
        // 24 gets fx 0.5 and fy 0.25 and becomes 24 x 24. Smaller sides are not enlarged.
        if (maxSize != 0) {
            if (width > maxSize) {
                fx = maxSize / width;
                width = maxSize;
            }
            if (height > maxSize) {
                fy = maxSize / height;
                height = maxSize;
            }
        }
        // Sides round to the nearest pixel. A side under half a pixel becomes 0, which
        // AllocateFilled refuses.
        const int w = static_cast<int>(width + 0.5f), h = static_cast<int>(height + 0.5f);
        if (!AllocateFilled(*out, w, h, 255)) return false;  // white paper
    }
    if (out->bits == nullptr) return false;
    const MyRGB ink = InkOf(colourMode, memberSetID);
    // Read from the bitmap rather than the box, so that the limits also hold when appending to a
    // bitmap of another size.
    const int w = out->width, h = out->height;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    uint8_t* const base = out->bits;
    const intptr_t rowBytes = out->rowBytes;
    // Stores of whole words, so the compiler need not reload the points
    // after each pixel (byte stores may alias anything).
    const MyRGBa word = PackRGBa(ink);
    auto paint = [base, rowBytes, word](int x, int y) {
        MyRGBa* at = reinterpret_cast<MyRGBa*>(base + y * rowBytes + 4 * static_cast<intptr_t>(x));
        *at = word;
    };
    const FloatPoint* const pts = points;
    // A glyph without points paints nothing and still succeeds, leaving white paper or the
    // appended bitmap as it was.
    const int count = pts != nullptr ? ptCounts : 0;
    // A half pixel down adds the pixel below, a half pixel right then the
    // one right of that. Painting a pixel twice changes nothing, so the
    // three stores need no branch.
    auto paintPoint = [&](const FloatPoint& p) {
        const float dx = p.x - originX, dy = p.y - originY;
        // Tested before the conversion to int, which truncates toward zero and would otherwise
        // pull a point at -0.3 into column 0.
        if (dx < 0 || dy < 0) {
            LogD("GetBits1Buff minus error\n");
            return;
        }
        const float px = dx * fx, py = dy * fy;
        // The negated form also drops NaN coordinates, which pass the test for negatives above.
        if (!(px < fw) || !(py < fh)) {
            LogD("GetBits1Buff overflow error\n");
            return;
        }
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        // Position (3.6, 5.7) paints (3, 5), (3, 6) and (4, 6), while (3.6, 5.2) paints (3, 5) and
        // (4, 5). In the last row or column the extra pixel folds back onto the point's own.
        const int below = (py - iy >= 0.5f && iy + 1 < h) ? iy + 1 : iy;
        const int right = (px - ix >= 0.5f && ix + 1 < w) ? ix + 1 : ix;
        paint(ix, iy);
        paint(ix, below);
        paint(right, below);
    };
    int i = 0;
#if defined(__SSE2__)
    // Four points at a time: the same single-precision steps as one point,
    // so the pixels are the same. A group with any point out of the box
    // goes through the one-point road, which logs it.
    const __m128 ox = _mm_set1_ps(originX), oy = _mm_set1_ps(originY);
    const __m128 sx = _mm_set1_ps(fx), sy = _mm_set1_ps(fy);
    const __m128 limitX = _mm_set1_ps(fw), limitY = _mm_set1_ps(fh);
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
    const __m128i lastX = _mm_set1_epi32(w - 1), lastY = _mm_set1_epi32(h - 1);
    const __m128i one = _mm_set1_epi32(1);
    const __m128 rowStep = _mm_set1_ps(static_cast<float>(rowBytes));
    // SSE2 has no packed 32-bit multiply that keeps the low halves, so row offsets are computed in
    // float, which is exact only up to 2^24. Larger bitmaps leave all points to the loop after
    // this block.
    const bool smallBitmap = rowBytes > 0 && static_cast<double>(rowBytes) * h < (1 << 24);
    for (; smallBitmap && i + 4 <= count; i += 4) {
        // Each load takes two points, which relies on FloatPoint being exactly two floats, x then
        // y. The shuffles then separate four x values from four y values.
        const __m128 a = _mm_loadu_ps(&pts[i].x), b = _mm_loadu_ps(&pts[i + 2].x);
        const __m128 dx = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), ox);
        const __m128 dy = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), oy);
        const __m128 px = _mm_mul_ps(dx, sx), py = _mm_mul_ps(dy, sy);
        const __m128 inside = _mm_and_ps(
            _mm_and_ps(_mm_cmpge_ps(dx, zero), _mm_cmpge_ps(dy, zero)),
            _mm_and_ps(_mm_cmplt_ps(px, limitX), _mm_cmplt_ps(py, limitY)));
        // All four lanes must pass. Comparisons with NaN are false, so such points also reach
        // paintPoint and are dropped there.
        if (_mm_movemask_ps(inside) != 0xf) {
            for (int k = 0; k < 4; k++) paintPoint(pts[i + k]);
            continue;
        }
        const __m128i ix = _mm_cvttps_epi32(px), iy = _mm_cvttps_epi32(py);
        // A lane is all ones when the half-pixel step applies and a row below exists. Masking the
        // constant one with it yields the 0 or 1 to add.
        const __m128i down = _mm_and_si128(
            _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(py, _mm_cvtepi32_ps(iy)), half)),
            _mm_cmplt_epi32(iy, lastY));
        const __m128i across = _mm_and_si128(
            _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(px, _mm_cvtepi32_ps(ix)), half)),
            _mm_cmplt_epi32(ix, lastX));
        const __m128i below = _mm_add_epi32(iy, _mm_and_si128(down, one));
        const __m128i x4 = _mm_slli_epi32(ix, 2);
        const __m128i right4 = _mm_slli_epi32(_mm_add_epi32(ix, _mm_and_si128(across, one)), 2);
        // Row starts in float are exact: the whole bitmap is under 2^24 bytes.
        const __m128i rowAt = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(iy), rowStep));
        const __m128i rowBelow = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(below), rowStep));
        alignas(16) int32_t at[4], under[4], diagonal[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(rowAt, x4));
        _mm_store_si128(reinterpret_cast<__m128i*>(under), _mm_add_epi32(rowBelow, x4));
        _mm_store_si128(reinterpret_cast<__m128i*>(diagonal), _mm_add_epi32(rowBelow, right4));
        // The stores may overlap between points, but they all write the same word, so their order
        // does not matter.
        for (int k = 0; k < 4; k++) {
            std::memcpy(base + at[k], &word, sizeof(word));
            std::memcpy(base + under[k], &word, sizeof(word));
            std::memcpy(base + diagonal[k], &word, sizeof(word));
        }
    }
#endif
    // Takes the last one to three points after the groups of four, or all of them when the grouped
    // loop did not run.
    for (; i < count; i++) paintPoint(pts[i]);
    return true;
}

void GLinkInfo::DoOCRSingleChar(TimerThread* job, OCRMatchPattern* pattern, int32_t fussy, int) {
    MyBitMapClass bitmap;
    float aspect = 0;
    GetBits1Buff(job, &bitmap, 0, 24, &aspect, 0);
    // The painted aspect is not a reason to refuse a glyph on this road.
    aspect = 0.5f;
    CharMaps board;
    bool read = false;
    if (pattern != nullptr && pattern->package != nullptr && bitmap.width >= 2 &&
        bitmap.height >= 2) {
        char out = 0;
        read = pattern->package->Process1CharWithDelete(
            job, 0, &board, bitmap, fussy,
            FloatRect{0, 0, static_cast<float>(bitmap.width), static_cast<float>(bitmap.height)},
            aspect, nullptr, &out);
    }
    const CharMaps::MatchElement* best = board.Ranking();
    if (read && best != nullptr && best->value >= 0.3f) {
        ocrScore.value = best->value;
        ocrScore.valid = best->valid;
        ocrScore.fussy = static_cast<uint8_t>(best->fussy);
        ocrChar = best->code;
        return;
    }
    char code = 0;
    float score = 0;
    if (pattern != nullptr && bitmap.width >= 2 && bitmap.height >= 2 &&
        pattern->SecondReading(bitmap, code, score)) {
        ocrScore.value = score;
        ocrScore.valid = 1;
        ocrScore.fussy = 0;
        ocrChar = code;
        return;
    }
    ocrScore.value = 0;
    ocrScore.valid = 0;
    ocrChar = 0;
}

// Answers 1 when the glyph reads as '1' or 'I' and 255 otherwise, and keeps the answer in
// ior1Class, where 0 means undecided. An existing ocrChar is used without reading again. A glyph
// that cannot be read is settled as 255 too.
uint8_t GLinkInfo::Do_Ior1_Verification(TimerThread* job, int) {
    if (ior1Class != 0) return ior1Class;
    if (ocrChar == 0) DoOCRSingleChar(job, font_learnedPattern, 1, 0);
    ior1Class = (ocrChar == '1' || ocrChar == 'I') ? 1 : 255;
    return ior1Class;
}

namespace {

// Extent of x - left over the points of one third, one point at a time.
struct ThirdSpan {
    float lo = 0, hi = 0;
    bool seen = false;
    void Add(float x) {
        if (!seen) lo = hi = x, seen = true;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
};

// Spans of the top and bottom thirds (the middle one is not needed): a
// point's third is (y - top) / band; one on the bottom edge falls in a
// fourth and is left out.
void ThirdSpans(const FloatPoint* pts, int count, float left, float top, float band,
                ThirdSpan& upper, ThirdSpan& lower) {
    int i = 0;
#if defined(__SSE2__)
    // Four points at a time with the same single-precision steps. A point
    // outside a third meets its lanes as NaN, which min and max pass over.
    // Lanes meet in another order, which only matters for NaN x (then the
    // points are walked one by one) and for the sign of a zero, which no
    // width shows.
    const __m128 leftV = _mm_set1_ps(left), topV = _mm_set1_ps(top), bandV = _mm_set1_ps(band);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), two = _mm_set1_ps(2),
                 three = _mm_set1_ps(3);
    const __m128 none = _mm_castsi128_ps(_mm_set1_epi32(-1));  // all ones: a NaN
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 minusInf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    __m128 lo0 = inf, hi0 = minusInf, lo2 = inf, hi2 = minusInf;
    __m128 unseen0 = none, unseen2 = none, bad = zero;
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_loadu_ps(&pts[i].x), b = _mm_loadu_ps(&pts[i + 2].x);
        const __m128 x = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), leftV);
        const __m128 y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 third = _mm_div_ps(_mm_sub_ps(y, topV), bandV);
        const __m128 out0 = _mm_or_ps(_mm_cmpnge_ps(third, zero), _mm_cmpnlt_ps(third, one));
        const __m128 out2 = _mm_or_ps(_mm_cmpnge_ps(third, two), _mm_cmpnlt_ps(third, three));
        bad = _mm_or_ps(bad, _mm_cmpunord_ps(x, x));
        unseen0 = _mm_and_ps(unseen0, out0);
        unseen2 = _mm_and_ps(unseen2, out2);
        const __m128 x0 = _mm_or_ps(x, out0), x2 = _mm_or_ps(x, out2);
        lo0 = _mm_min_ps(x0, lo0);
        hi0 = _mm_max_ps(x0, hi0);
        lo2 = _mm_min_ps(x2, lo2);
        hi2 = _mm_max_ps(x2, hi2);
    }
    if (_mm_movemask_ps(bad) != 0) {
        i = 0;
    } else if (i > 0) {
        auto meet = [](__m128 lo, __m128 hi, __m128 unseen, ThirdSpan& span) {
            if (_mm_movemask_ps(unseen) == 0xf) return;
            alignas(16) float l[4], h[4];
            _mm_store_ps(l, lo);
            _mm_store_ps(h, hi);
            span.seen = true;
            span.lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
            span.hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
        };
        meet(lo0, hi0, unseen0, upper);
        meet(lo2, hi2, unseen2, lower);
    }
#endif
    for (; i < count; i++) {
        const float b = (pts[i].y - top) / band;
        if (!(b >= 0) || b >= 3) continue;
        const int k = static_cast<int>(b);
        if (k == 1) continue;
        (k == 0 ? upper : lower).Add(pts[i].x - left);
    }
}

}  // namespace

bool GLinkInfo::Suspicious1() {
    float ratio = shapeRatio;
    if (ratio == 0) {
        if (ptCounts <= 0 || points == nullptr) {
            ratio = 1;
        } else {
            ThirdSpan upper, lower;
            ThirdSpans(points, ptCounts, rect.x, rect.y, rect.height / 3, upper, lower);
            // An empty band counts as no width.
            const float top = upper.seen ? upper.hi - upper.lo : 0;
            float bottom = lower.seen ? lower.hi - lower.lo : 0;
            if (bottom == 0) bottom = 0.0001f;
            ratio = top / bottom;
        }
        shapeRatio = ratio;
    }
    if (ratio > 1.5f && ratio < 2) {
        // The flag at the top of a one is no sign of slant.
        if (Do_Ior1_Verification(nullptr, 0) == 1) shapeRatio = ratio = 1;
    }
    return std::fabs(ratio - 1) >= 0.18f;
}
