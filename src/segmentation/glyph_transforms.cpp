// Geometric operations on one glyph's point list: rotation, horizontal
// shear, slash fixing and the search for the shear that makes a glyph
// narrowest. Every transform returns a new unlisted copy; the source is
// never changed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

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

// The box counts both end pixels: x from 10 to 19 gives width 10, and a single point gives 1 x 1.
void GLinkInfo::BoxFromPoints() {
    float minX = 32767, minY = 32767, maxX = -32767, maxY = -32767;
    for (int i = 0; i < ptCounts && points != nullptr; ++i) {
        const FloatPoint& p = points[i];
        if (p.x < minX) minX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.x > maxX) maxX = p.x;
        if (p.y > maxY) maxY = p.y;
    }
    rect = MyRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    // Without points the limits stay crossed and the width comes out as -65533; both sizes then
    // become 0.
    if (rect.width < 0 || rect.height < 0) rect.width = rect.height = 0;
    center = FloatPoint{rect.x + rect.width / 2, rect.y + rect.height / 2};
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

// Turns about the given pivot, or about the first point when none is given. The angle is negated:
// with degrees 90, a point 10 to the right of the pivot lands at the pivot's x with y smaller by
// 10. The diagonal is tested again afterwards, the shape is not.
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
    for (int i = 0; i < copy->ptCounts; ++i) {
        const double dx = points[i].x - p.x;
        const double dy = points[i].y - p.y;
        copy->points[i] = FloatPoint{static_cast<float>(p.x + c * dx - s * dy),
                                     static_cast<float>(p.y + c * dy + s * dx)};
    }
    copy->BoxFromPoints();
    copy->CalcGroupCenter(cluster.minDiagonal);
    return copy;
}

// Shears so that the shift grows by its full amount over one box height. With height 10 and shift
// 5, the top row moves by 5 and the tenth row by 5 * 19 / 10 = 9.5. The part common to all rows
// does not affect the width. X is also made relative to the box's left edge, so the result does
// not stay in the glyph's old place. Radius and status remain the source's.
GLinkInfo* GLinkInfo::PushXByPixels(TimerThread*, float shift) {
    GLinkInfo* copy = CopyWithPoints(*this);
    if (copy == nullptr) return nullptr;
    const double left = rect.x;
    const double top = rect.y;
    const double h = rect.height > 0 ? rect.height : 1;
    for (int i = 0; i < copy->ptCounts; ++i) {
        const double y = points[i].y;
        copy->points[i] = FloatPoint{
            static_cast<float>((points[i].x - left) + shift * ((y - top) + h) / h), points[i].y};
    }
    copy->BoxFromPoints();
    return copy;
}

// The row at pivot.y stays put and a row one box height above it moves right by slope. As
// CalcAngle1CharByPush reports the negated shear, passing its slope here gives the same slant as
// PushXByPixels with the shear it found.
GLinkInfo* GLinkInfo::DoFix1Slash(TimerThread*, PointCluster& cluster, float slope,
                                  FloatPoint pivot, int) {
    GLinkInfo* copy = CopyWithPoints(*this);
    if (copy == nullptr) return nullptr;
    copy->fixedCopy = 1;
    const double h = rect.height > 0 ? rect.height : 1;
    for (int i = 0; i < copy->ptCounts; ++i) {
        const double y = points[i].y;
        copy->points[i] =
            FloatPoint{static_cast<float>(points[i].x + slope * (pivot.y - y) / h), points[i].y};
    }
    copy->BoxFromPoints();
    if (copy->status > 0) {
        copy->CalcGroupCenter(cluster.minDiagonal);
        copy->CheckClipValid(0);
    }
    if (copy->ptCounts > ptCounts) LogD("error8: newInfo->ptCounts > this->ptCounts\n");
    return copy;
}

// Keeps the leftmost and rightmost point of each horizontal band plus the highest and lowest
// point, at most 14 in all. The overall extremes are among them, so the reduced box equals the box
// of all points. One point may be picked several times, which does not alter any extent.
GLinkInfo* GLinkInfo::ReduceFrameGPointLink(TimerThread* job, PointCluster&) {
    GLinkInfo* reduced = new (std::nothrow) GLinkInfo();
    if (reduced == nullptr) return nullptr;
    *reduced = *this;
    reduced->ptCounts = 0;
    reduced->pointsCapacity = 0;
    // For height 47 a band is 48 / 6 = 8 rows, so a point 20 rows down falls in band 2. The added
    // 1 also keeps the divisor above zero for a box of height 0.
    const double bandRows = (static_cast<double>(rect.height) + 1) / kReduceBands;
    int left[kReduceBands], right[kReduceBands];
    for (int b = 0; b < kReduceBands; ++b) left[b] = right[b] = -1;
    int top = -1, bottom = -1;
    for (int i = 0; i < ptCounts && points != nullptr; ++i) {
        const FloatPoint& p = points[i];
        int b = static_cast<int>((p.y - rect.y) / bandRows);
        // Points outside rect, possible when it is older than the points, go to the nearest end
        // band instead of indexing past the arrays.
        if (b < 0) b = 0;
        if (b >= kReduceBands) b = kReduceBands - 1;
        if (left[b] < 0 || p.x < points[left[b]].x) left[b] = i;
        if (right[b] < 0 || p.x > points[right[b]].x) right[b] = i;
        if (top < 0 || p.y < points[top].y) top = i;
        if (bottom < 0 || p.y > points[bottom].y) bottom = i;
    }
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

// Width and height of the box PushXByPixels(shift) would give, without
// making the copy: the same arithmetic, so the same floats.
MySize PushedSize(const GLinkInfo& g, float shift) {
    const double left = g.rect.x;
    const double top = g.rect.y;
    const double h = g.rect.height > 0 ? g.rect.height : 1;
    float minX = 32767, minY = 32767, maxX = -32767, maxY = -32767;
    const int n = g.points != nullptr ? g.ptCounts : 0;
    for (int i = 0; i < n; ++i) {
        const double y = g.points[i].y;
        const float x = static_cast<float>((g.points[i].x - left) + shift * ((y - top) + h) / h);
        const float py = g.points[i].y;
        if (x < minX) minX = x;
        if (py < minY) minY = py;
        if (x > maxX) maxX = x;
        if (py > maxY) maxY = py;
    }
    MySize size{maxX - minX + 1, maxY - minY + 1};
    if (size.width < 0 || size.height < 0) size.width = size.height = 0;
    return size;
}

}  // namespace

// Hill climb over the shear: each round tries one step left and one step right of the accumulated
// shear and moves to the narrower result if it beats the best width. If no trial ever wins, angle
// is 0, size is the glyph's own box and slope is not written, so the caller must preset it.
void GLinkInfo::CalcAngle1CharByPush(TimerThread*, PointCluster&, double* angle, MySize* size,
                                     int, float* slope, int, FloatPoint, GLinkInfo*) {
    if (angle != nullptr) *angle = 0;
    const float width = rect.width;
    // The first step is a share of the width: a 20 x 40 glyph starts with 6 pixels each way, a 40
    // x 20 one with 20.
    const double f = rect.width > rect.height ? 0.5 : 0.3;
    double left = width * f;
    if (left < 1) left = 1;
    double right = left;
    double accumulated = 0;
    // The narrowest shear so far; unsheared, the glyph's own box.
    MySize best{rect.width, rect.height};
    int accepted = 0;
    bool noFailureYet = true;
    for (int round = 0; round < kMaxShearRounds; ++round) {
        const MySize l = PushedSize(*this, static_cast<float>(accumulated - left));
        const MySize r = PushedSize(*this, static_cast<float>(accumulated + right));
        const float bw = best.width;
        if (bw > l.width || bw > r.width) {
            // On equal widths the left trial wins. The step opposite to the move is halved while
            // above 10, since that side has just proved the worse one.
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
            // The first failed round halves both steps whatever their size. Later failures halve
            // steps above 3 and take 0.3 off smaller ones: 6 becomes 3, then 2.7, 2.4 and so on
            // until both are below 0.3 and the search ends.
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
        // With height 10, an accumulated shear of -10 gives atan(1) = 45 and angle 135, while +10
        // gives 45. The 0.01 keeps the quotient finite when the accepted moves cancel out.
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
