// The upright plate image: the cut of a candidate's plate out of the level's
// photo (rotation, lean, perspective and scale undone), the glyph class of
// each plate pixel, and the colour stretch of plate images handed out.
#include "platesearch/plate_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ocr/normalise.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// The grid of the cut is filled backwards: each output pixel is mapped to a photo position, so
// turned or stretched plates leave no holes.
constexpr double kPi = 3.14159265358979323846;
// A plate cut wider than this is implausible: the span width is used instead.
constexpr double kMaxPlateWidth = 5000;
// RotateRect keeps coordinates within +-32767, so no sound cut is larger.
constexpr double kMaxCutSide = 65535;
constexpr double kRectLimit = 32767;
// White with a last byte of 0 marks plate pixels whose photo position falls outside the source
// image.
const MyRGB kOutside{0xff, 0xff, 0xff, 0x00};

// The room for about one more character beside a glyph; negative when the
// glyph gives no usable room.
double MarginOf(const GLinkInfo* g) {
    // -1 makes the cut give up, as a glyph without a position factor would mean a division by
    // zero. Height 40, aspect 0.5 and factor 1 give 1.2 * (40 * 0.5 * 1.2) = 28.8 photo pixels.
    if (g == nullptr || g->positionFactor == 0) return -1;
    const double room = 1.2 * (g->rect.height * g->plateAspect * 1.2 / g->positionFactor);
    return std::isfinite(room) && room >= 0 ? room : -1;
}

GroupSorting* LastMember(GroupSorting* first) {
    // The stored tail is a shortcut; a chain whose first member lacks it is walked to its end.
    if (first->lastGroup != nullptr) return first->lastGroup;
    GroupSorting* m = first;
    while (m->next != nullptr) m = m->next;
    return m;
}

// One plane of the candidate's level. The plane covers the level's own
// rectangle, so photo positions are taken relative to it.
struct ClassPlane {
    const GLinkPoints* entries = nullptr;
    IntRect level{0, 0, 0, 0};

    // Glyph number at a photo position, or 0 for no plane, a place outside the level, or an entry
    // that is not positive. The offsets are 64-bit, so a far-off position cannot overflow before
    // the range test.
    unsigned At(int x, int y) const {
        const int64_t lx = static_cast<int64_t>(x) - level.x;
        const int64_t ly = static_cast<int64_t>(y) - level.y;
        if (entries == nullptr || lx < 0 || ly < 0 || lx >= level.width || ly >= level.height)
            return 0;
        const int32_t v = entries[ly * level.width + lx].gInfoLink_1base;
        return v > 0 ? static_cast<unsigned>(v) : 0;
    }
};

// Borrows the plane's buffer from the cluster, which must stay alive while the result is used.
// Whatever is missing leaves `entries` null, and At then answers 0 everywhere, so the caller needs
// no separate error path.
ClassPlane ClassPlaneOf(const LPCandidates* candidate) {
    ClassPlane out;
    if (candidate == nullptr || candidate->cluster == nullptr ||
        candidate->memberResult == nullptr)
        return out;
    const PointCluster& cluster = *candidate->cluster;
    const int plane = candidate->memberResult->plane;
    if (plane >= kPlaneCount || cluster.width <= 0 || cluster.height <= 0) return out;
    const IntRect level = cluster.LevelRect();
    out.entries = cluster.bits5Buffer[plane];
    // The origin comes from the level rectangle but the size from the cluster, because At uses
    // that width as the row stride of the buffer.
    out.level = IntRect{level.x, level.y, cluster.width, cluster.height};
    return out;
}

// The plate band truncated as placed, then cut to the image.
IntRect ClipToImage(double x, double y, double width, double height, int w, int h) {
    // NaN becomes the lower bound, so the conversions to int32_t at the end have a defined value.
    auto clamp = [](double v, double lo, double hi) {
        return std::isnan(v) ? lo : std::min(std::max(v, lo), hi);
    };
    const double big = 4 * kMaxCutSide;
    // Truncation comes before the cut to the image, so a negative start eats into the width: x =
    // -3.4 and width = 10.9 become -3 and 10, and the visible part runs from 0 to 7.
    x = std::trunc(clamp(x, -big, big));
    y = std::trunc(clamp(y, -big, big));
    width = std::trunc(clamp(width, 0, big));
    height = std::trunc(clamp(height, 0, big));
    const double x0 = clamp(x, 0, w), y0 = clamp(y, 0, h);
    // The lower bound here is the clipped start, which keeps width and height from going negative
    // for a band wholly outside.
    const double x1 = clamp(x + width, x0, w), y1 = clamp(y + height, y0, h);
    return IntRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                   static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
}

}  // namespace

// Works in three stages: the record is turned into a left, top, width and height in the upright
// frame; those are scaled to the target height to size the output; then each output pixel is
// traced back to the photo by sourceOf. The same mapping later gives the corners of the plate, so
// a change to it moves pixels, classes and corners together.
uint8_t* RotateAndCutImage(TimerThread*, MyBitMapClass& src, MyBitMapClass& dst, MyRect plateBox,
                           MyRect spanBox, float angle, float slantRatio, float heightRatio,
                           float leftPush, float scale, float spanWidth, float firstHeight,
                           float spanX, int* outW, int* outH, FloatPoint pivot, int debugIndex,
                           LPCandidates* candidate, float arcFactor, char interpolate,
                           char longPlate, float targetHeight, IntRect* plateRect,
                           float firstTop, float firstHeight2, float lastTop, float lastHeight,
                           float sizeScale, IntRect*, unsigned** classBuffer) {
    // Outputs are cleared before the first test, so every early return leaves them empty. `dst`
    // gives up its pixels here, so `src` must not depend on them.
    dst.FreeBits();
    dst.rowBytes = dst.width = dst.height = 0;
    if (outW != nullptr) *outW = 0;
    if (outH != nullptr) *outH = 0;
    if (plateRect != nullptr) *plateRect = IntRect{0, 0, 0, 0};
    if (classBuffer != nullptr) *classBuffer = nullptr;

    // A record holding a non-finite value describes no plate.
    const float record[] = {plateBox.x,  plateBox.y,    plateBox.width, plateBox.height,
                            spanBox.x,   spanBox.y,     spanBox.width,  spanBox.height,
                            angle,       slantRatio,    heightRatio,    leftPush,
                            scale,       spanWidth,     firstHeight,    spanX,
                            pivot.x,     pivot.y,       arcFactor,      targetHeight,
                            firstTop,    firstHeight2,  lastTop,        lastHeight,
                            sizeScale};
    for (float v : record)
        if (!std::isfinite(v)) return nullptr;
    // An empty source has nothing to sample.
    if (src.bits == nullptr || src.width <= 0 || src.height <= 0) return nullptr;
    const double sy = spanBox.y, sh = spanBox.height, hb = firstHeight2;
    // The span height places the pivot row; the size scale places the band.
    if (!(sh > 0) || !(sizeScale > 0)) return nullptr;

    // A first top of 0 counts as not given. With it, e + u is the centre of the first glyph,
    // without it the centre of the span: top 100 and height 40 give 120, while a span from 90 with
    // height 60 also gives 120.
    const double u = firstTop != 0 ? firstTop : sh / 2;
    const double e = firstTop != 0 ? hb / 2 : sy;
    double rowScale = hb > 0 ? 1 : heightRatio;
    double topL = firstTop, topR = lastTop, hLeft = hb, hRight = lastHeight;
    double left, top, widthOut, heightIn, marginOut, spanOut, O;
    // With a first height the plate is built from its end glyphs and the span; without one the
    // plate box is used as it is.
    if (firstHeight != 0) {
        if (!(spanWidth > 0) || !(scale > 0)) return nullptr;
        GroupSorting* first = candidate != nullptr ? candidate->memberResult : nullptr;
        if (first == nullptr) return nullptr;
        // Both ends must give a margin, even for a long plate, whose left margin still places the
        // band.
        const double lm = MarginOf(first->newInfo);
        const double rm = MarginOf(LastMember(first)->newInfo);
        if (lm < 0 || rm < 0) return nullptr;
        // Only the shorter plates get extra height: 40 with a size scale of 1.25 cuts 50 photo
        // rows, centred on the glyphs.
        const double hc = longPlate ? firstHeight : static_cast<double>(firstHeight) * sizeScale;
        O = heightRatio;
        if (!longPlate && hb != 0) {
            // Heights and tops extended linearly to the outer margins.
            const double k = (lastHeight - hb) / spanWidth;
            // With heights 40 and 44, a span of 200 and margins of 25, k is 0.02, so the right
            // edge gets 0.02 * 225 + 40 = 44.5 and the left 40 - 0.5 = 39.5. O, their ratio, is
            // then about 1.127.
            hRight = k * (rm + spanWidth) + hb;
            if (hRight < 0) return nullptr;
            const double t = (lastTop - firstTop) / spanWidth;
            topL = firstTop - t * lm;
            hLeft = hb - k * lm;
            topR = (rm + spanWidth) * t + firstTop;
            if (hLeft != 0) O = hRight / hLeft;  // 0 is replaced just below
        }
        if (!longPlate) {
            left = spanX - lm;
            const double widthIn = lm + spanWidth + rm;
            // Without a left height the given ratio is thinned out over the margins: 1.125 with a
            // span of 200 and margins of 25 gives 1.125 * 200 / 225 = 1.
            if (hLeft == 0) {
                O = heightRatio * spanWidth / ((rm + lm) / 2 + spanWidth);
                rowScale = O;
            }
            widthOut = widthIn / O / scale;
        } else {
            left = spanX;
            widthOut = spanWidth / O / scale;
        }
        // The divisions by O above are floating point, so a zero or NaN does not trap there and is
        // turned away here, before any size is used.
        if (!(O > 0) || !std::isfinite(O)) return nullptr;
        marginOut = lm / scale;
        spanOut = spanWidth / O / scale;
        if (widthOut == 0 || widthOut > kMaxPlateWidth) widthOut = spanWidth;
        // Half the cut height above the glyph centre: centre 120 and height 50 start the cut at
        // 95.
        top = e + u - hc / 2;
        heightIn = hc;
    } else {
        // The box is turned back into the upright frame; sourceOf applies the positive angle about
        // the same pivot to return to the photo.
        const MyRect b = RotateRect(plateBox, pivot, -static_cast<double>(angle));
        left = b.x;
        top = b.y;
        widthOut = b.width;
        heightIn = b.height;
        marginOut = spanOut = 0;
        O = heightRatio;
    }
    // Without rows there is nothing to scale to the target height.
    if (!(widthOut >= 0) || !(heightIn > 0)) return nullptr;

    double m = 1, inv = 1, heightOut = heightIn;
    if (targetHeight != 0) {
        // m enlarges output sizes and inv leads back to photo units. Height 30 with target 60
        // gives m = 2, so a width of 250 becomes 500. The span and margin must grow alongside, or
        // the band would no longer fit the image.
        m = targetHeight / heightIn;
        inv = 1 / m;
        if (!(m > 0) || !std::isfinite(m) || !std::isfinite(inv)) return nullptr;
        spanOut *= m;
        widthOut *= m;
        marginOut *= m;
        heightOut = targetHeight;
    }
    // Adding 0.9 before truncation rounds up all but small fractions: 150.05 stays 150, 150.5
    // becomes 151.
    const double wRounded = widthOut + 0.9, hRounded = heightOut + 0.9;
    if (!(wRounded >= 1 && wRounded <= kMaxCutSide) || !(hRounded >= 1 && hRounded <= kMaxCutSide))
        return nullptr;
    const int w = static_cast<int>(wRounded), h = static_cast<int>(hRounded);
    // The byte count at four bytes a pixel must fit a 32-bit int; the product is formed in 64 bits
    // because two sides of 65535 would overflow it.
    if (static_cast<int64_t>(w) * h * 4 > INT32_MAX) return nullptr;

    // The cut is built in a local bitmap and moved to `dst` only at the end, so a failure below
    // leaves `dst` empty.
    MyBitMapClass out;
    if (!out.AllocateOwned(w, h)) return nullptr;
    unsigned* classes = nullptr;
    ClassPlane plane;
    if (!interpolate && classBuffer != nullptr) {
        // Zero-filled, so pixels that fall outside the photo keep class 0 without being written.
        // After this allocation no path returns early, which is why nothing has to free it before
        // the end.
        classes = static_cast<unsigned*>(
            std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), sizeof(unsigned)));
        if (classes == nullptr) return nullptr;
        if (debugIndex) LogD("bitsBuffer = cluster->bits5Buffer[thePlane];\n");
        plane = ClassPlaneOf(candidate);
    }

    const double radians = angle * kPi / 180;
    const double sinA = std::sin(radians), cosA = std::cos(radians);
    const double n = pivot.y - sy;
    double q = 0, g = 0;
    if (hRight != 0 && hLeft != 0) {
        // Relative height gained per output column: heights 40 and 50 over w = 250 give 0.25 / 250
        // = 0.001. q is the drop of the top edge per column in output rows, hence the factor m.
        // Both stay 0, meaning no perspective, when an edge height is 0.
        g = (hRight / hLeft - 1) / w;
        if (topR != 0 && topL != 0) q = (topR - topL) * m / w;
    }
    // The pivot's depth as a fraction of the span height, carried over to the h output rows.
    const double nr = n / sh;
    const double p = nr * h;  // the pivot row, where the lean shifts nothing
    // The lean spreads over all h rows, so a cut made taller by the size scale needs a push that
    // is larger by the same factor.
    const double push = static_cast<double>(leftPush) * sizeScale;
    const double halfW = w / 2.0;
    const FloatRect whole{0, 0, static_cast<float>(src.width), static_cast<float>(src.height)};
    // The row terms of row i: push * nr * (1 - i / p), written so a pivot
    // row of 0 stays defined, then the slant and arc factors.
    struct RowTerms {
        double shear, ra, rb;
    };
    // With push 10, nr 0.5 and h 60 the shear is 5 at row 0, 0 at row 30 and close to -5 at the
    // bottom. `ra` is 1 at the pivot row, while `rb` starts at 1 in row 0 and nears the arc factor
    // at the last row.
    auto rowTerms = [&](int i) {
        return RowTerms{push * (nr - static_cast<double>(i) / h), 1 + (slantRatio - 1) * (i - p) / h,
                        1 + i * (arcFactor - 1.0) / h};
    };
    // Photo position of plate pixel (j, i); integer j keeps j * scale in
    // single precision, as the cut has always computed it.
    auto sourceOf = [&](int i, int j, const RowTerms& r, double& sourceX, double& sourceY) {
        // Each factor is 1 at column 0 and grows linearly. k1 and k2 follow the sloping plate
        // edges, k3 and k4 widen the step towards the right. That is why the output width was
        // divided by O: a width of 250 with O = 1.25 and m = 2 gives 400 columns, and column 400
        // leads back to 400 * 0.5 * 1.25 = 250.
        const double k1 = 1 + j * g, k2 = j * q;
        const double k3 = 1 + j * (rowScale - 1) / w, k4 = 1 + j * (O - 1) / w;
        // Rows go back to photo units by inv before k3 stretches them about the pivot depth n;
        // `top` and the pivot then make them relative to the centre of rotation.
        const double yp = ((k1 * i + k2) * inv - n) * k3 + n + top - pivot.y;
        const double xp = ((j * scale * inv - r.shear - halfW) * r.rb + halfW) * k4 * r.ra + left - pivot.x;
        sourceY = cosA * yp + sinA * xp + pivot.y;
        sourceX = cosA * xp - sinA * yp + pivot.x;
    };
    for (int i = 0; i < h; ++i) {
        const RowTerms terms = rowTerms(i);
        MyRGB* row = out.Row(i);
        for (int j = 0; j < w; ++j) {
            double sourceX, sourceY;
            sourceOf(i, j, terms, sourceX, sourceY);
            // The test precedes the conversion to int: values are then non-negative and in range,
            // so truncation picks the containing pixel. A NaN position fails it and becomes an
            // outside pixel.
            if (sourceX >= 0 && sourceX < src.width && sourceY >= 0 && sourceY < src.height) {
                const int ix = static_cast<int>(sourceX), iy = static_cast<int>(sourceY);
                row[j] = interpolate ? Fix1Pixel(src, whole, sourceX, sourceY, 1, 1)
                                     : src.Pixel(ix, iy);
                if (classes != nullptr)
                    classes[static_cast<size_t>(i) * w + j] = plane.At(ix, iy);
            } else {
                row[j] = kOutside;
            }
        }
    }

    IntRect band{0, 0, w, h};
    // The band takes the extra height off again: h = 75 with a size scale of 1.25 gives a height
    // of 60 starting at row 8. At a size scale of 1 the whole image is the band.
    if (sizeScale != 1)
        band = ClipToImage(marginOut + 0.5, (h - h / sizeScale) / 2 + 0.5, spanOut + 2,
                           h / sizeScale + 0.9, w, h);

    // A host is told where the plate is: the band's corners in the photo.
    if (candidate != nullptr && candidate->cutInfo != nullptr) {
        QueueParam& cut = *candidate->cutInfo;
        // Clockwise from the top left. The right and bottom values lie one past the last pixel,
        // and the mapped corners are not clipped, so they may lie outside the photo.
        const int xs[4] = {band.x, band.x + band.width, band.x + band.width, band.x};
        const int ys[4] = {band.y, band.y, band.y + band.height, band.y + band.height};
        for (int k = 0; k < 4; ++k) {
            double x, y;
            sourceOf(ys[k], xs[k], rowTerms(ys[k]), x, y);
            cut.corners[k] = FloatPoint{static_cast<float>(x), static_cast<float>(y)};
        }
        cut.cornersKnown = 1;
    }

    // Ownership moves to `dst`; the local bitmap lets go of the pointer so that its destructor
    // cannot free the pixels just handed over.
    dst.bits = out.bits;
    dst.rowBytes = out.rowBytes;
    dst.width = w;
    dst.height = h;
    dst.ownsBits = 1;
    out.bits = nullptr;
    out.ownsBits = 0;
    if (outW != nullptr) *outW = w;
    if (outH != nullptr) *outH = h;
    if (plateRect != nullptr) *plateRect = band;
    if (classBuffer != nullptr)
        *classBuffer = classes;
    else
        std::free(classes);
    return dst.bits;
}

// The record holds two spans. Of the box made from spanX to spanHeight the cut uses only y and
// height, to place rows; left edge and width come from spanX2 and spanWidth2. Swapping them would
// shift the plate sideways.
uint8_t* QueueParam::Cut(TimerThread* job, MyBitMapClass& src, MyBitMapClass& dst, int* outW,
                         int* outH, int debugIndex, LPCandidates* candidate, IntRect* plateRect,
                         unsigned** classBuffer) {
    IntRect level{levelRect[0], levelRect[1], levelRect[2], levelRect[3]};
    return RotateAndCutImage(job, src, dst, MyRect{plateX, plateY, plateWidth, plateHeight},
                             MyRect{spanX, spanY, spanWidth, spanHeight}, angle, slantRatio,
                             heightRatio, leftPush, scale, spanWidth2, firstHeight, spanX2, outW,
                             outH, FloatPoint{centerX, centerY}, debugIndex, candidate, arcFactor,
                             static_cast<char>(interpolate), static_cast<char>(longPlate),
                             targetHeight, plateRect, firstTop, firstHeight2, lastTop, lastHeight,
                             sizeScale, &level, classBuffer);
}

// Turns the four corners and takes their extremes. A 10 by 4 box at the origin turned by 90
// degrees about (0, 0) comes out, up to rounding, as x = -4, y = 0, width 4, height 10.
MyRect RotateRect(MyRect rect, FloatPoint pivot, double angle) {
    const float radians = static_cast<float>(angle * kPi / 180);
    const float c = std::cos(radians), s = std::sin(radians);
    const float xs[2] = {rect.x, rect.x + rect.width};
    const float ys[2] = {rect.y, rect.y + rect.height};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int k = 0; k < 4; ++k) {
        // The low bit of k picks the x edge and the high bit the y edge, so four passes cover the
        // corners.
        const float dx = xs[k & 1] - pivot.x, dy = ys[k >> 1] - pivot.y;
        const float x = c * dx - s * dy + pivot.x;
        const float y = s * dx + c * dy + pivot.y;
        if (k == 0 || x < minX) minX = x;
        if (k == 0 || x > maxX) maxX = x;
        if (k == 0 || y < minY) minY = y;
        if (k == 0 || y > maxY) maxY = y;
    }
    auto limit = [](float v) {
        const double d = v;
        return static_cast<float>(std::min(std::max(d, -kRectLimit), kRectLimit));
    };
    // Edges are limited before the subtraction, which keeps a side at 65534 at most.
    minX = limit(minX);
    maxX = limit(maxX);
    minY = limit(minY);
    maxY = limit(maxY);
    return MyRect{minX, minY, maxX - minX, maxY - minY};
}

// Reversing the pixel order is a half turn: in a 3 by 2 image pixel 0 at (0, 0) trades with pixel
// 5 at (2, 1). The middle pixel of an odd total stays put. The class buffer must hold width *
// height entries without row padding, since it is indexed by k directly.
void TurnPlateUpsideDown(MyBitMapClass& plate, unsigned* classBuffer) {
    if (plate.bits == nullptr || plate.width <= 0 || plate.height <= 0) return;
    const int64_t total = static_cast<int64_t>(plate.width) * plate.height;
    for (int64_t k = 0; k < total / 2; ++k) {
        const int64_t r = total - 1 - k;
        const int w = plate.width;
        std::swap(plate.Pixel(static_cast<int>(k % w), static_cast<int>(k / w)),
                  plate.Pixel(static_cast<int>(r % w), static_cast<int>(r / w)));
        if (classBuffer != nullptr) std::swap(classBuffer[k], classBuffer[r]);
    }
}

// The integer middle rounds down, so the two colours can lie unevenly around it: letter 40 and
// base 201 give middle 120 and half 80, though the base is 81 away.
MyRGBFloat GetMiddleColor(MyRGB letter, MyRGB base, MyRGBFloat* half) {
    const int mb = (letter.b + base.b) / 2, mg = (letter.g + base.g) / 2;
    const int mr = (letter.r + base.r) / 2, ma = (letter.a + base.a) / 2;
    if (half != nullptr)
        *half = MyRGBFloat{static_cast<float>(std::abs(letter.b - mb)),
                           static_cast<float>(std::abs(letter.g - mg)),
                           static_cast<float>(std::abs(letter.r - mr)),
                           static_cast<float>(std::abs(letter.a - ma)), 0};
    return MyRGBFloat{static_cast<float>(mb), static_cast<float>(mg), static_cast<float>(mr),
                      static_cast<float>(ma), 0};
}

// `half` can be 0 for colours that differ by one as well: letter 100 and base 101 have middle 100.
uint8_t Fix1ByteColor(float value, float middle, float half) {
    const float d = value - middle;
    // Equal letter and base colours: the channel becomes a pure threshold.
    if (!(half > 0)) return d > 0 ? 255 : (d < 0 ? 0 : 128);
    // With middle 120 and half 80 a value of 40 gives 64 and 201 gives 192.8, stored as 192. The
    // clamp must precede the cast, as values about two halves away leave the byte range.
    const float v = d * 64 / half + 128;
    return static_cast<uint8_t>(std::min(std::max(v, 0.0f), 255.0f));
}

void FixPixelColor(MyRGB* pixel, MyRGBFloat middle, MyRGBFloat half) {
    if (pixel == nullptr) return;
    // The fourth channel is left alone, so pixels from outside the photo keep their 0 there.
    pixel->b = Fix1ByteColor(pixel->b, middle.b, half.b);
    pixel->g = Fix1ByteColor(pixel->g, middle.g, half.g);
    pixel->r = Fix1ByteColor(pixel->r, middle.r, half.r);
}

void FixBitsByColorBase(MyBitMapClass* image, IntRect&, LPCandidates* candidate) {
    LogD("FixBitsByColorBase 2021/02/26 根據字母與底色調整色差間距。\n");
    if (image == nullptr || image->bits == nullptr || image->height <= 0 || image->width <= 0 ||
        candidate == nullptr)
        return;
    MyRGBFloat half;
    // One middle and half serve the whole image, which is changed in place; a second call would
    // stretch it again.
    const MyRGBFloat middle =
        GetMiddleColor(candidate->letterColorMean, candidate->baseColorMean, &half);
    for (int y = 0; y < image->height; ++y) {
        MyRGB* row = image->Row(y);
        for (int x = 0; x < image->width; ++x) FixPixelColor(&row[x], middle, half);
    }
}
