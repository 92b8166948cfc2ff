// Geometric operations on one glyph's point list: rotation, horizontal
// shear, slash fixing and the search for the shear that makes a glyph
// narrowest. Every transform returns a new unlisted copy; the source is
// never changed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/group_sums.h"
#include "segmentation/point_cluster.h"

namespace {

// Each transform allocates a copy through CopyWithPoints, fills it by reading the source's points,
// then measures the copy with BoxFromPoints. Measuring comes last because the centre, diagonal and
// shape checks read rect. The shear search avoids copies: CalcAngle1CharByPush measures trial
// shears with PushedSize and reports a slope whose sign suits DoFix1Slash. CalcAngle1CharByReduce
// runs that search on a handful of outline points. Glyphs also take over or append the point
// buffers gathered in GroupSums.
constexpr double kPi = 3.14159265358979323846;
constexpr int kReduceBands = 6;
// A shear search converges in a few dozen rounds; the cap only guards
// against float steps that never settle.
constexpr int kMaxShearRounds = 10000;

// Uses malloc because glyph point arrays may later be grown with realloc in MergePoints_bySums,
// which new[] storage would not allow. The points are uninitialised, so the caller must write each
// one before reading any.
FloatPoint* NewPoints(int count) {
    if (count <= 0) return nullptr;
    return static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * static_cast<size_t>(count)));
}

// A copy with a fresh point array of the source's size; null on failure.
GLinkInfo* CopyWithPoints(GLinkInfo& source) {
    GLinkInfo* copy = NewBareGlyphCopy(source);
    if (copy == nullptr) return nullptr;
    const int n = copy->ptCounts;
    if (n > 0) {
        copy->points = NewPoints(n);
        if (copy->points == nullptr) {
            LogD("error: glyph points malloc == 0\n");
            delete copy;
            return nullptr;
        }
        copy->pointsCapacity = n;
    }
    return copy;
}

}  // namespace

// Returns a glyph with one reference, held by the caller, and with its list and cache marks
// cleared. Its points are still null although ptCounts may be positive, so the caller must attach
// an array before anything walks it.
GLinkInfo* NewBareGlyphCopy(GLinkInfo& source) {
    GLinkInfo* copy = new (std::nothrow) GLinkInfo();
    if (copy == nullptr) return nullptr;
    *copy = source;  // keeps the copy's own count and list flags, no points
    copy->retainCount = 1;
    copy->holdInLists = 0;
    copy->inCache = 0;
    copy->ocrChar = 0;
    copy->ior1Class = 0;
    // A source with a count but no array yields 0, so loops bounded by the copy's count never read
    // the source's null points.
    copy->ptCounts = source.points != nullptr ? source.ptCounts : 0;
    copy->pointsCapacity = 0;
    return copy;
}

namespace {

// Running extent of points, compared as BoxFromPoints compares them.
struct PointBounds {
    float minX = 32767, minY = 32767, maxX = -32767, maxY = -32767;
    void Add(float x, float y) {
        minX = x < minX ? x : minX;
        minY = y < minY ? y : minY;
        maxX = x > maxX ? x : maxX;
        maxY = y > maxY ? y : maxY;
    }
#if defined(__SSE2__)
    // Takes the extents of lanes (x, y, x, y) of points walked two at a
    // time. A lane ignores NaN as Add does.
    void Meet(__m128 low, __m128 high) {
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, low);
        _mm_store_ps(h, high);
        minX = std::min(l[0], l[2]);
        minY = std::min(l[1], l[3]);
        maxX = std::max(h[0], h[2]);
        maxY = std::max(h[1], h[3]);
    }
#endif
    bool HasZero() const { return minX == 0 || minY == 0 || maxX == 0 || maxY == 0; }
    void SetBox(GLinkInfo& g) const {
        g.rect = MyRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
        if (g.rect.width < 0 || g.rect.height < 0) g.rect.width = g.rect.height = 0;
        g.center = FloatPoint{g.rect.x + g.rect.width / 2, g.rect.y + g.rect.height / 2};
    }
};

}  // namespace

void GLinkInfo::BoxFromPoints() {
    PointBounds bounds;
    for (int i = 0; i < ptCounts && points != nullptr; ++i) bounds.Add(points[i].x, points[i].y);
    bounds.SetBox(*this);
}

// Besides filling out, this overwrites the glyph's own rect and center.
void GLinkInfo::Reset1ClipRect(TimerThread*, MyRect& out) {
    BoxFromPoints();
    out = rect;
}

// Reads rect, so the box must be current. A 3 x 4 box has diagonal 5 and radius 2.5, and a
// minDiagonal of 6 would reject it; 0 or less switches the test off. A status that is not positive
// is left alone, so an earlier rejection keeps its code.
void GLinkInfo::CalcGroupCenter(int minDiagonal) {
    if (status <= 0) return;
    center = FloatPoint{rect.x + rect.width / 2, rect.y + rect.height / 2};
    const double d = std::sqrt(static_cast<double>(rect.width) * rect.width +
                               static_cast<double>(rect.height) * rect.height);
    radius = static_cast<float>(d / 2);
    if (minDiagonal > 0 && d < minDiagonal) status = StatusByte(kStatusSmallDiagonal);
}

// Box sizes are truncated to whole pixels for the shape test, where 0 means accepted. Like
// CalcGroupCenter, it only judges glyphs whose status is still positive.
void GLinkInfo::CheckClipValid(int) {
    if (status <= 0) return;
    const uint8_t code =
        ShapeRejection(static_cast<int>(rect.width), static_cast<int>(rect.height), ptCounts);
    if (code != 0) status = StatusByte(code);
}

GLinkInfo* GLinkInfo::Rotate1CharByAngle(TimerThread*, PointCluster& cluster, float degrees,
                                         FloatPoint* pivot) {
    GLinkInfo* copy = CopyWithPoints(*this);
    if (copy == nullptr) return nullptr;
    copy->fixedCopy = 1;
    FloatPoint p{0, 0};
    if (pivot != nullptr)
        p = *pivot;
    else if (points != nullptr && ptCounts > 0)
        p = points[0];
    const double theta = -static_cast<double>(degrees) * kPi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // The box is gathered as the points are made: one walk, not two.
    // Locals, as stores through out could otherwise change copy.
    const FloatPoint* const in = points;
    FloatPoint* const out = copy->points;
    const int n = copy->ptCounts;
    PointBounds bounds;
    int i = 0;
#if defined(__SSE2__)
    // Two points at a time, their x in one pair of doubles and their y in
    // another: the same products, sums and differences in the same order, so
    // the same floats.
    {
        const __m128 from = _mm_setr_ps(p.x, p.y, p.x, p.y);
        const __m128d baseX = _mm_set1_pd(p.x), baseY = _mm_set1_pd(p.y);
        const __m128d cv = _mm_set1_pd(c), sv = _mm_set1_pd(s);
        __m128 low = _mm_setr_ps(bounds.minX, bounds.minY, bounds.minX, bounds.minY);
        __m128 high = _mm_setr_ps(bounds.maxX, bounds.maxY, bounds.maxX, bounds.maxY);
        for (; i + 2 <= n; i += 2) {
            const __m128 diff = _mm_sub_ps(_mm_loadu_ps(&in[i].x), from);
            const __m128 d = _mm_shuffle_ps(diff, diff, _MM_SHUFFLE(3, 1, 2, 0));  // x, x, y, y
            const __m128d dx = _mm_cvtps_pd(d), dy = _mm_cvtps_pd(_mm_movehl_ps(d, d));
            const __m128d x =
                _mm_sub_pd(_mm_add_pd(baseX, _mm_mul_pd(cv, dx)), _mm_mul_pd(sv, dy));
            const __m128d y =
                _mm_add_pd(_mm_add_pd(baseY, _mm_mul_pd(cv, dy)), _mm_mul_pd(sv, dx));
            const __m128 q = _mm_unpacklo_ps(_mm_cvtpd_ps(x), _mm_cvtpd_ps(y));
            _mm_storeu_ps(&out[i].x, q);
            low = _mm_min_ps(q, low);
            high = _mm_max_ps(q, high);
        }
        bounds.Meet(low, high);
    }
    // Lanes meet in another order: a zero's sign could differ.
    if (bounds.HasZero()) {
        bounds = PointBounds();
        for (int k = 0; k < i; ++k) bounds.Add(out[k].x, out[k].y);
    }
#endif
    for (; i < n; ++i) {
        const double dx = in[i].x - p.x;
        const double dy = in[i].y - p.y;
        const FloatPoint q{static_cast<float>(p.x + c * dx - s * dy),
                           static_cast<float>(p.y + c * dy + s * dx)};
        out[i] = q;
        bounds.Add(q.x, q.y);
    }
    bounds.SetBox(*copy);
    copy->CalcGroupCenter(cluster.minDiagonal);
    return copy;
}

GLinkInfo* GLinkInfo::PushXByPixels(TimerThread*, float shift) {
    GLinkInfo* copy = CopyWithPoints(*this);
    if (copy == nullptr) return nullptr;
    const double left = rect.x;
    const double top = rect.y;
    const double h = rect.height > 0 ? rect.height : 1;
    PointBounds bounds;
    for (int i = 0; i < copy->ptCounts; ++i) {
        const double y = points[i].y;
        const FloatPoint q{
            static_cast<float>((points[i].x - left) + shift * ((y - top) + h) / h), points[i].y};
        copy->points[i] = q;
        bounds.Add(q.x, q.y);
    }
    bounds.SetBox(*copy);
    return copy;
}

GLinkInfo* GLinkInfo::DoFix1Slash(TimerThread*, PointCluster& cluster, float slope,
                                  FloatPoint pivot, int) {
    GLinkInfo* copy = CopyWithPoints(*this);
    if (copy == nullptr) return nullptr;
    copy->fixedCopy = 1;
    const double h = rect.height > 0 ? rect.height : 1;
    PointBounds bounds;
    for (int i = 0; i < copy->ptCounts; ++i) {
        const double y = points[i].y;
        const FloatPoint q{static_cast<float>(points[i].x + slope * (pivot.y - y) / h),
                           points[i].y};
        copy->points[i] = q;
        bounds.Add(q.x, q.y);
    }
    bounds.SetBox(*copy);
    if (copy->status > 0) {
        copy->CalcGroupCenter(cluster.minDiagonal);
        copy->CheckClipValid(0);
    }
    if (copy->ptCounts > ptCounts) LogD("error8: newInfo->ptCounts > this->ptCounts\n");
    return copy;
}

namespace {

// The band ReduceFrameGPointLink gives a point dy = y - rect.y below the top:
// above the top (NaN too) the first, beyond the bottom the last. Compared
// before the conversion, which out of int's range gives INT_MIN on x86 and
// saturates on ARM.
int ReduceBand(float dy, double bandRows) {
    const double q = dy / bandRows;
    if (!(q >= 1)) return 0;
    if (q >= kReduceBands) return kReduceBands - 1;
    return static_cast<int>(q);
}

// The smallest d with d / divisor >= k as the division rounds it (the
// quotient never falls as d grows, divisor > 0).
double SmallestReaching(double k, double divisor) {
    double d = k * divisor;
    while (d / divisor >= k) d = std::nextafter(d, -HUGE_VAL);
    while (d / divisor < k) d = std::nextafter(d, HUGE_VAL);
    return d;
}

// Per band, the first leftmost and rightmost point; over all, the first
// topmost and bottommost (index -1 where none).
struct FramePicks {
    int left[kReduceBands], right[kReduceBands];
    int top = -1, bottom = -1;
    FramePicks() {
        for (int b = 0; b < kReduceBands; ++b) left[b] = right[b] = -1;
    }
};

void PickFramePlain(const FloatPoint* points, int count, float rectY, double bandRows,
                    FramePicks& f) {
    for (int i = 0; i < count; ++i) {
        const FloatPoint& p = points[i];
        const int b = ReduceBand(p.y - rectY, bandRows);
        if (f.left[b] < 0 || p.x < points[f.left[b]].x) f.left[b] = i;
        if (f.right[b] < 0 || p.x > points[f.right[b]].x) f.right[b] = i;
        if (f.top < 0 || p.y < points[f.top].y) f.top = i;
        if (f.bottom < 0 || p.y > points[f.bottom].y) f.bottom = i;
    }
}

// The smallest float f with f >= t.
float FloatNotBelow(double t) {
    float f = static_cast<float>(t);
    if (static_cast<double>(f) < t) f = std::nextafter(f, HUGE_VALF);
    return f;
}

#if defined(__SSE2__)
// Lane-wise first extreme of points walked four at a time: lane k holds the
// first point with the least (or greatest) value among points k, k + 4, ...
// NaN never enters a lane, nor does a value no less than +inf (greater
// than -inf).
template <bool kGreatest>
struct LaneExtreme {
    __m128 value = _mm_set1_ps(kGreatest ? -HUGE_VALF : HUGE_VALF);
    __m128i index = _mm_set1_epi32(-1);

    void Add(__m128 v, __m128i at) {
        const __m128 better = kGreatest ? _mm_cmpgt_ps(v, value) : _mm_cmplt_ps(v, value);
        value = kGreatest ? _mm_max_ps(v, value) : _mm_min_ps(v, value);
        const __m128i take = _mm_castps_si128(better);
        index = _mm_or_si128(_mm_and_si128(take, at), _mm_andnot_si128(take, index));
    }

    // Folds the lanes into (extreme, at), the first extreme of the points
    // before them: lanes replace it only when strictly beyond it, and among
    // lanes the first index wins a tie.
    void FoldInto(float& extreme, int& at) {
        alignas(16) float v[4];
        alignas(16) int32_t i[4];
        _mm_store_ps(v, value);
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        int best = -1;
        for (int k = 0; k < 4; ++k) {
            if (i[k] < 0) continue;
            if (best < 0 || (kGreatest ? v[k] > v[best] : v[k] < v[best]) ||
                (v[k] == v[best] && i[k] < i[best]))
                best = k;
        }
        if (best >= 0 && (kGreatest ? v[best] > extreme : v[best] < extreme)) {
            extreme = v[best];
            at = i[best];
        }
        *this = LaneExtreme();
    }
};
#endif

// The same picks. Points come in runs along rows, so the current band's
// picks stay in registers, a point is known to stay in the band from exact
// limits of dy without the division, and four points in the band are
// compared lane by lane, folded in when the band changes.
class FrameWalk {
public:
    FrameWalk(const FloatPoint* points, float rectY, double bandRows, FramePicks& picks)
        : points(points), rectY(rectY), bandRows(bandRows), picks(picks) {
        // dy in [from[b], to[b]) gives band b; elsewhere the division decides.
        from[0] = -HUGE_VALF;
        for (int b = 1; b < kReduceBands; ++b)
            from[b] = to[b - 1] = FloatNotBelow(SmallestReaching(b, bandRows));
        // Far below the box (quotients beyond int) ReduceBand decides.
        to[kReduceBands - 1] = FloatNotBelow(SmallestReaching(2147483648.0, bandRows));
        band = ReduceBand(points[0].y - rectY, bandRows);
        lo = from[band];
        hi = to[band];
        topY = bottomY = points[0].y;
    }

    void Walk(int count) {
        int i = 0;
#if defined(__SSE2__)
        // Lanes need a pick in the current band to fold into.
        Take(0, true);
        i = 1;
        const __m128 rectYs = _mm_set1_ps(rectY);
        __m128 los = _mm_set1_ps(lo), his = _mm_set1_ps(hi);
        LaneExtreme<false> leftLanes, topLanes;
        LaneExtreme<true> rightLanes, bottomLanes;
        for (; i + 4 <= count; i += 4) {
            const __m128 a = _mm_loadu_ps(&points[i].x), b = _mm_loadu_ps(&points[i + 2].x);
            const __m128 x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128i at = _mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3));
            topLanes.Add(y, at);
            bottomLanes.Add(y, at);
            const __m128 dy = _mm_sub_ps(y, rectYs);
            const __m128 inBand = _mm_and_ps(_mm_cmpge_ps(dy, los), _mm_cmplt_ps(dy, his));
            if (_mm_movemask_ps(inBand) == 0xf) {
                leftLanes.Add(x, at);
                rightLanes.Add(x, at);
                continue;
            }
            leftLanes.FoldInto(leftX, left);
            rightLanes.FoldInto(rightX, right);
            for (int k = i; k < i + 4; ++k) Take(k, false);
            los = _mm_set1_ps(lo);
            his = _mm_set1_ps(hi);
        }
        leftLanes.FoldInto(leftX, left);
        rightLanes.FoldInto(rightX, right);
        topLanes.FoldInto(topY, top);
        bottomLanes.FoldInto(bottomY, bottom);
#endif
        for (; i < count; ++i) Take(i, true);
        picks.left[band] = left;
        picks.right[band] = right;
        picks.top = top;
        picks.bottom = bottom;
    }

private:
    // The band of dy below the last limit, NaN included (band 0).
    int BandByLimits(float dy) const {
        int b = 0;
        for (int k = 1; k < kReduceBands; ++k) b += dy >= from[k];
        return b;
    }

    void Take(int i, bool topAndBottom) {
        const FloatPoint p = points[i];
        const float dy = p.y - rectY;
        if (!(dy >= lo && dy < hi)) {
            const int b = dy < to[kReduceBands - 1] ? BandByLimits(dy) : ReduceBand(dy, bandRows);
            if (b != band) {
                picks.left[band] = left;
                picks.right[band] = right;
                band = b;
                left = picks.left[b];
                right = picks.right[b];
                if (left >= 0) leftX = points[left].x;
                if (right >= 0) rightX = points[right].x;
                lo = from[b];
                hi = to[b];
            }
        }
        const bool newLeft = left < 0 || p.x < leftX;
        left = newLeft ? i : left;
        leftX = newLeft ? p.x : leftX;
        const bool newRight = right < 0 || p.x > rightX;
        right = newRight ? i : right;
        rightX = newRight ? p.x : rightX;
        if (!topAndBottom) return;
        const bool newTop = p.y < topY;
        top = newTop ? i : top;
        topY = newTop ? p.y : topY;
        const bool newBottom = p.y > bottomY;
        bottom = newBottom ? i : bottom;
        bottomY = newBottom ? p.y : bottomY;
    }

    const FloatPoint* points;
    const float rectY;
    const double bandRows;
    FramePicks& picks;
    float from[kReduceBands], to[kReduceBands];
    int band = 0;
    float lo = 0, hi = 0;
    int left = -1, right = -1;
    float leftX = 0, rightX = 0;
    int top = 0, bottom = 0;
    float topY = 0, bottomY = 0;
};

}  // namespace

GLinkInfo* GLinkInfo::ReduceFrameGPointLink(TimerThread* job, PointCluster&) {
    GLinkInfo* reduced = new (std::nothrow) GLinkInfo();
    if (reduced == nullptr) return nullptr;
    *reduced = *this;
    reduced->ptCounts = 0;
    reduced->pointsCapacity = 0;
    const double bandRows = (static_cast<double>(rect.height) + 1) / kReduceBands;
    const int count = points != nullptr ? ptCounts : 0;
    FramePicks f;
    // Band limits are found by stepping from b * bandRows: only for sizes
    // where that takes a few steps.
    if (count > 0 && bandRows >= 0.125 && bandRows <= 1e6)
        FrameWalk(points, rect.y, bandRows, f).Walk(count);
    else
        PickFramePlain(points, count, rect.y, bandRows, f);
    const int* left = f.left;
    const int* right = f.right;
    const int top = f.top, bottom = f.bottom;
    FloatPoint picked[2 * kReduceBands + 2];
    int n = 0;
    for (int b = 0; b < kReduceBands; ++b) {
        if (left[b] >= 0) picked[n++] = points[left[b]];
        if (right[b] >= 0) picked[n++] = points[right[b]];
    }
    if (top >= 0) picked[n++] = points[top];
    if (bottom >= 0) picked[n++] = points[bottom];
    if (n > 0) {
        reduced->points = NewPoints(n);
        if (reduced->points == nullptr) {
            delete reduced;
            return nullptr;
        }
        std::memcpy(reduced->points, picked, sizeof(FloatPoint) * n);
        reduced->pointsCapacity = n;
    }
    reduced->ptCounts = n;
    MyRect box;
    reduced->Reset1ClipRect(job, box);
    return reduced;
}

namespace {

// Width and height of the boxes PushXByPixels(shift) would give, without
// making the copies: the same arithmetic, so the same floats. What does not
// depend on the shift (heights, the terms of each point) is found once.
class PushedSizes {
public:
    explicit PushedSizes(const GLinkInfo& g) : h(g.rect.height > 0 ? g.rect.height : 1) {
        const double left = g.rect.x;
        const double top = g.rect.y;
        const int n = g.points != nullptr ? g.ptCounts : 0;
        across.reserve(static_cast<size_t>(n));
        down.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double y = g.points[i].y;
            across.push_back(g.points[i].x - left);
            down.push_back((y - top) + h);
            const float py = g.points[i].y;
            if (py < minY) minY = py;
            if (py > maxY) maxY = py;
        }
    }

    MySize Of(float shift) const {
        float minX = 32767, maxX = -32767;
        const size_t n = across.size();
        size_t i = 0;
#if defined(__SSE2__)
        // Two points at a time. Lanes meet in another order, which could
        // only change the sign of a zero edge: no width shows it.
        const __m128d shiftV = _mm_set1_pd(shift), hV = _mm_set1_pd(h);
        __m128 low = _mm_set1_ps(minX), high = _mm_set1_ps(maxX);
        for (; i + 2 <= n; i += 2) {
            const __m128d moved = _mm_div_pd(_mm_mul_pd(shiftV, _mm_loadu_pd(&down[i])), hV);
            const __m128 x = _mm_cvtpd_ps(_mm_add_pd(_mm_loadu_pd(&across[i]), moved));
            low = _mm_min_ps(x, low);
            high = _mm_max_ps(x, high);
        }
        alignas(16) float l[4], m[4];
        _mm_store_ps(l, low);
        _mm_store_ps(m, high);
        minX = std::min(l[0], l[1]);
        maxX = std::max(m[0], m[1]);
#endif
        for (; i < n; ++i) {
            const float x = static_cast<float>(across[i] + shift * down[i] / h);
            if (x < minX) minX = x;
            if (x > maxX) maxX = x;
        }
        MySize size{maxX - minX + 1, maxY - minY + 1};
        if (size.width < 0 || size.height < 0) size.width = size.height = 0;
        return size;
    }

private:
    const double h;
    std::vector<double> across;  // x - left
    std::vector<double> down;    // (y - top) + h
    float minY = 32767, maxY = -32767;
};

}  // namespace

void GLinkInfo::CalcAngle1CharByPush(TimerThread*, PointCluster&, double* angle, MySize* size,
                                     int, float* slope, int, FloatPoint, GLinkInfo*) {
    if (angle != nullptr) *angle = 0;
    const float width = rect.width;
    const double f = rect.width > rect.height ? 0.5 : 0.3;
    double left = width * f;
    if (left < 1) left = 1;
    double right = left;
    double accumulated = 0;
    // The narrowest shear so far; unsheared, the glyph's own box.
    MySize best{rect.width, rect.height};
    int accepted = 0;
    bool noFailureYet = true;
    const PushedSizes pushed(*this);
    for (int round = 0; round < kMaxShearRounds; ++round) {
        const MySize l = pushed.Of(static_cast<float>(accumulated - left));
        const MySize r = pushed.Of(static_cast<float>(accumulated + right));
        const float bw = best.width;
        if (bw > l.width || bw > r.width) {
            if (l.width > r.width) {
                best = r;
                accumulated += right;
                if (left > 10) left /= 2;
            } else {
                best = l;
                accumulated -= left;
                if (right > 10) right /= 2;
            }
            ++accepted;
        } else if (noFailureYet) {
            left /= 2;
            right /= 2;
            noFailureYet = false;
        } else {
            left = left > 3 ? left / 2 : std::max(0.0, left - 0.3);
            right = right > 3 ? right / 2 : std::max(0.0, right - 0.3);
        }
        if (left < 0.3 && right < 0.3) break;
    }
    if (size != nullptr) *size = best;
    if (accepted > 0) {
        if (slope != nullptr) *slope = static_cast<float>(-accumulated);
        const double run = accumulated == 0 ? 0.01 : -accumulated;
        double a = std::atan(best.height / run) * 180.0 / kPi + 90.0;
        if (a == 0) a = 0.01;
        if (angle != nullptr) *angle = a;
    }
}

// Each trial then scans at most 14 points instead of the whole glyph. If the reduced copy cannot
// be made, angle is 0 while size and slope stay as the caller left them.
void GLinkInfo::CalcAngle1CharByReduce(TimerThread* job, PointCluster& cluster, double* angle,
                                       MySize* size, int debug, float* slope, int,
                                       FloatPoint pivot) {
    if (angle != nullptr) *angle = 0;
    GLinkInfo* reduced = ReduceFrameGPointLink(job, cluster);
    if (reduced == nullptr) return;
    MySize found{0, 0};
    reduced->CalcAngle1CharByPush(job, cluster, angle, &found, 0, slope, 0, pivot, nullptr);
    if (size != nullptr) {
        const float rw = reduced->rect.width;
        const float rh = reduced->rect.height;
        // Scales the result from the reduced box to this glyph's rect: 15 found in a reduced width
        // of 20 becomes 16.5 for a rect 22 wide. A zero side is passed on unscaled.
        size->width = rw != 0 ? found.width / rw * rect.width : found.width;
        size->height = rh != 0 ? found.height / rh * rect.height : found.height;
    }
    if (debug && angle != nullptr) LogD("accept push angle %.2f\n", *angle);
    reduced->ReleaseGInfo(nullptr, 0);
}

// A glyph without points adopts the buffer, and sums is emptied so that the array has one owner.
// Otherwise the points are copied and sums keeps its own. Neither way updates rect, so the box
// must be measured again afterwards.
void GLinkInfo::MergePoints_bySums(GroupSums& sums) {
    if (sums.count <= 0 || sums.points == nullptr) return;
    if (points == nullptr) {
        points = sums.points;
        ptCounts = sums.count;
        pointsCapacity = sums.capacity;
        sums.points = nullptr;
        sums.count = 0;
        sums.capacity = 0;
        return;
    }
    const int64_t need = static_cast<int64_t>(ptCounts) + sums.count;
    // With 950 points held, 60 arriving and room for 1000, the array grows to 1110 slots; the
    // spare 100 save reallocations on later merges. If realloc fails, the old array and count stay
    // valid and the new points are not added.
    if (need >= pointsCapacity) {
        const int64_t slots = need + 100;
        void* grown = std::realloc(points, sizeof(FloatPoint) * static_cast<size_t>(slots));
        if (grown == nullptr) {
            LogD("error: glyph points malloc == 0\n");
            return;
        }
        points = static_cast<FloatPoint*>(grown);
        pointsCapacity = static_cast<int32_t>(slots);
    }
    std::memcpy(points + ptCounts, sums.points, sizeof(FloatPoint) * sums.count);
    ptCounts += sums.count;
}

// For a fixed copy with a known plate aspect the ratio is normalised so that 0.5 means an exact
// match: 0.4 against a plateAspect of 0.4 gives 0.5. A non-zero expectedAspect replaces
// plateAspect and brings in positionFactor. Other glyphs return plain width over height, so the
// two kinds of result are not comparable.
float GLinkInfo::GetCharWHRatio() const {
    const float ratio = rect.width / rect.height;
    if (fixedCopy && plateAspect > 0) {
        if (expectedAspect != 0) return ratio / expectedAspect * 0.5f * positionFactor;
        return ratio / plateAspect * 0.5f;
    }
    return ratio;
}

float GLinkInfo::GetBestWidth() const {
    return rect.height * plateAspect * 1.2f / positionFactor;
}

// The y is one past the last pixel row, because height counts both ends: rows 10 to 19 give 20.
FloatPoint GLinkInfo::CenterLow() const {
    return FloatPoint{rect.x + rect.width / 2, rect.y + rect.height};
}
