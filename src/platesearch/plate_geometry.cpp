// Plate geometry of a captured candidate: the box around its end glyphs, its
// typical glyph width, its perspective trend and slant at either end, the
// per-glyph aspect values normalisation uses, and the split of glyphs as wide
// as two or three characters.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/bitmap.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kShrinkRatio = 0.8695652f;  // 1 / 1.15
constexpr float kGrowRatio = 1.15f;

// "1" and "I" are narrower than every other character; the glyph is read on
// demand when nothing is known of it yet.
bool IsOneOrI(GLinkInfo* glyph) { return glyph->Do_Ior1_Verification(nullptr, 0) == 1; }

std::vector<GroupSorting*> Members(GroupSorting* head) {
    std::vector<GroupSorting*> out;
    for (GroupSorting* m = head; m != nullptr; m = m->next) out.push_back(m);
    return out;
}

// A new glyph of the given points: a copy of `source` with its own box.
GLinkInfo* PieceOf(const GLinkInfo& source, std::vector<FloatPoint>& pts) {
    GLinkInfo* piece = new (std::nothrow) GLinkInfo();
    if (piece == nullptr) return nullptr;
    *piece = const_cast<GLinkInfo&>(source);
    // The piece starts with a single reference, which the caller must hand to a record or release.
    piece->retainCount = 1;
    piece->ocrChar = 0;
    piece->ior1Class = 0;
    piece->shapeRatio = 0;
    piece->ocrScore = LPRScore();
    piece->ptCounts = 0;
    piece->pointsCapacity = 0;
    if (!pts.empty()) {
        piece->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * pts.size()));
        if (piece->points == nullptr) {
            delete piece;
            return nullptr;
        }
        std::copy(pts.begin(), pts.end(), piece->points);
        piece->ptCounts = static_cast<int32_t>(pts.size());
        piece->pointsCapacity = piece->ptCounts;
    }
    // The limits start inverted so that the first point sets them. The added 1 counts both edge
    // pixels: points from x 10 to 14 make a width of 5.
    float x0 = 32767, y0 = 32767, x1 = -32767, y1 = -32767;
    for (const FloatPoint& p : pts) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    float w = x1 - x0 + 1, h = y1 - y0 + 1;
    // Without points the inverted limits give a negative size, so the box collapses to zero at the
    // origin.
    if (pts.empty() || w < 0 || h < 0) {
        x0 = y0 = 0;
        w = h = 0;
    }
    piece->rect = MyRect{x0, y0, w, h};
    piece->center = FloatPoint{x0 + w / 2, y0 + h / 2};
    piece->radius = static_cast<float>(std::sqrt(static_cast<double>(w) * w + h * h) / 2);
    return piece;
}

}  // namespace

// Estimates character width over height, and as a side effect writes charSpan and averageWHRatio
// to each member. GSSplitFatChars reads charSpan, so this has to run first. An empty group returns
// 0.5 and leaves span and meanHeight untouched.
float GetAverageWH(TimerThread*, GroupSorting* group, char, MyRect* span, int* count,
                   GroupSorting** last, int, int maxChars, float* meanHeight) {
    const std::vector<GroupSorting*> m = Members(group);
    if (count != nullptr) *count = static_cast<int>(m.size());
    if (m.empty()) {
        if (last != nullptr) *last = nullptr;
        return 0.5f;
    }
    float unit = 100000;
    // The narrowest glyph that is not a "1" or "I" stands for one character. If there is none,
    // unit becomes 0 and every glyph counts as one character.
    for (GroupSorting* g : m)
        if (!IsOneOrI(g->newInfo)) unit = std::min(unit, g->newInfo->rect.width);
    if (unit == 100000) unit = 0;
    int total = 0;
    double heights = 0;
    for (GroupSorting* g : m) {
        int s = 1;
        if (unit > 0) {
            const float r = g->newInfo->rect.width / unit;
            // With a unit of 20, a width of 40 gives 2 and counts as two characters, while 60
            // gives 3 and counts as three.
            s = r > 2.85f ? 3 : (r > 1.75f ? 2 : 1);
        }
        g->charSpan = static_cast<uint8_t>(s);
        total += s;
        // Heights are weighted by span, so a glyph of two joined characters counts twice in the
        // mean.
        heights += static_cast<double>(g->newInfo->rect.height) * s;
    }
    if (span != nullptr) *span = MyUnionRect(nullptr, m.front()->newInfo->rect, m.back()->newInfo->rect);
    if (last != nullptr) *last = m.back();
    const double mean = heights / total;
    if (meanHeight != nullptr) *meanHeight = static_cast<float>(mean);
    double ratio = mean > 0 ? unit / mean : 0;
    // More characters than a plate may hold suggests the unit was too narrow, so the ratio is
    // stretched. With unit 20, height 40, five glyphs, six counted characters and maxChars 5, 0.5
    // becomes 0.6.
    if (total > maxChars) ratio = ratio * total / static_cast<double>(m.size());
    // Members keep the raw ratio, which may be 0 or above 2.5; the limits below apply to the
    // returned value.
    for (GroupSorting* g : m) g->averageWHRatio = static_cast<float>(ratio);
    if (ratio <= 0) return 0.5f;
    if (ratio >= 2.5) return 2.5f;
    return static_cast<float>(ratio);
}

// Returns a correction factor: 1.0 when there is too little evidence or the slants agree,
// otherwise 1.1 or its inverse. It needs more than four tagged members and 4 to 31 that pass
// Suspicious1.
float GroupSorting::FindArcSectorDegree(TimerThread*, PointCluster&, int, int memberCount) {
    if (memberCount <= 4) return 1.0f;
    std::vector<GroupSorting*> trusted;
    for (GroupSorting* m = this; m != nullptr; m = m->next)
        if (!m->newInfo->Suspicious1()) trusted.push_back(m);
    const size_t n = trusted.size();
    if (n <= 3 || n >= 32) return 1.0f;
    double mean = 0;
    for (GroupSorting* m : trusted) mean += m->slantAngle;
    mean /= static_cast<double>(n);
    bool spread = false;
    for (GroupSorting* m : trusted)
        if (std::fabs(m->slantAngle - mean) > 6) spread = true;
    if (!spread) return 1.0f;
    // Where the characters' upright axes meet tells whether the plate is
    // seen from below or from above.
    const double cy = newInfo->center.y;
    int below = 0, above = 0;
    for (size_t p = 0; p < n; ++p)
        for (size_t q = p + 1; q < n; ++q) {
            if (!(std::fabs(trusted[p]->slantAngle - trusted[q]->slantAngle) > 4)) continue;
            // Adding 90 degrees turns a slant of zero into a vertical direction.
            const double a1 = (trusted[p]->slantAngle + 90) * kPi / 180;
            const double a2 = (trusted[q]->slantAngle + 90) * kPi / 180;
            const FloatPoint c1 = trusted[p]->newInfo->center, c2 = trusted[q]->newInfo->center;
            const double d1x = std::cos(a1), d1y = std::sin(a1);
            const double d2x = std::cos(a2), d2y = std::sin(a2);
            const double cross = d1x * d2y - d1y * d2x;
            if (cross == 0) continue;
            // Solves for the distance along the first axis to the crossing point. Slants of 10 and
            // -10 degrees with centers 100 apart on one row give t of about -288, so y lies some
            // 284 above the row and the pair votes `above`.
            const double t = ((c2.x - c1.x) * d2y - (c2.y - c1.y) * d2x) / cross;
            const double y = c1.y + t * d1y;
            if (static_cast<int>(y - cy) > 0)
                ++below;
            else
                ++above;
        }
    // A tie goes to 1.1.
    return below > above ? static_cast<float>(1 / 1.1) : 1.1f;
}

// Replaces each glyph whose charSpan is 2 or 3 by that many pieces, inserted in place from left to
// right, and returns the last member of the possibly longer chain.
GroupSorting* GroupSorting::GSSplitFatChars(TimerThread*, int, int* badPieces, float) {
    GroupSorting* last = this;
    GroupSorting* m = this;
    while (m != nullptr) {
        // Saved before pieces are inserted, so the walk continues behind them.
        GroupSorting* following = m->next;
        last = m;
        const int k = m->charSpan;
        if (k >= 2 && m->newInfo != nullptr) {
            m->splitCount = static_cast<uint8_t>(k);
            const GLinkInfo& wide = *m->newInfo;
            const double w = wide.rect.width;
            // One ninth of the width is taken as the gap between characters. A width of 90 with k
            // = 2 gives a gap of 10 and pieces of 40, covering 0 to 40 and 50 to 90; a point at 45
            // falls into the gap and is dropped.
            const double gap = w / 9;
            const double piece = (w - (k - 1) * gap) / k;
            std::vector<std::vector<FloatPoint>> parts(static_cast<size_t>(k));
            for (int i = 0; i < wide.ptCounts && wide.points != nullptr; ++i) {
                const double dx = wide.points[i].x - wide.rect.x;
                const int index = static_cast<int>(dx / (piece + gap));
                if (index < 0 || index >= k) continue;
                if (dx - index * (piece + gap) < piece) parts[index].push_back(wide.points[i]);
            }
            std::vector<GLinkInfo*> glyphs(static_cast<size_t>(k), nullptr);
            bool made = true;
            for (int i = 0; i < k && made; ++i) made = (glyphs[i] = PieceOf(wide, parts[i])) != nullptr;
            // If one piece cannot be made, the finished ones are released and the wide glyph stays
            // whole in the chain.
            if (!made) {
                for (GLinkInfo* g : glyphs)
                    if (g != nullptr) g->ReleaseGInfo(nullptr, 0);
                m = following;
                continue;
            }
            for (GLinkInfo* g : glyphs) {
                const double lo = std::min(g->rect.height, wide.rect.height);
                const double hi = std::max(g->rect.height, wide.rect.height);
                // A piece below 90 percent of the wide glyph's height counts as bad: 35 against 40
                // is 0.875. An empty piece counts too.
                if (badPieces != nullptr && !(hi > 0 && lo / hi >= 0.9)) ++*badPieces;
            }
            GroupSorting* at = m;
            for (int i = 1; i < k; ++i) {
                GroupSorting* extra = new GroupSorting();
                *extra = *m;
                // The assignment retained the wide glyph for the new record, so that reference
                // goes back before the piece takes its place. oldInfo stays shared by all pieces.
                extra->newInfo->ReleaseGInfo(extra, 0);
                extra->newInfo = glyphs[i];
                extra->charSpan = 1;
                extra->next = at->next;
                at->next = extra;
                at = extra;
            }
            // The wide glyph is released last, since `wide` refers to it and the copies above are
            // taken from this member.
            m->newInfo->ReleaseGInfo(m, 0);
            m->newInfo = glyphs[0];
            m->charSpan = 1;
            last = at;
        }
        m = following;
    }
    return last;
}

// Measures the candidate, stores the result in its cutInfo, splits wide glyphs and renews the
// member tags. Returns the first glyph's height cut to an integer, or 0 when there is no group.
int FindVORL::Capture1CandidateLP(TimerThread* job, LPCandidates* candidate, MyBitMapClass* plate,
                                  int debugIndex, char longPlate, IntRect*, int targetHeight,
                                  float sizeScale, int* badPieces) {
    if (badPieces != nullptr) *badPieces = 0;
    GroupSorting* g = candidate != nullptr ? candidate->memberResult : nullptr;
    if (g == nullptr) return 0;
    const int tagged = g->newInfo->memberCount;
    float arcFactor = g->FindArcSectorDegree(job, *cluster, 0, tagged);
    MyRect span{0, 0, 0, 0};
    int members = 0;
    GroupSorting* last = nullptr;
    float meanHeight = 0;
    const float avg =
        GetAverageWH(job, g, 0, &span, &members, &last, 0, cluster->maxChars, &meanHeight);
    if (last == nullptr) last = g;
    // The plate box comes from the segmented glyphs, while span comes from the glyphs as read.
    const MyRect box = MyUnionRect(nullptr, g->oldInfo->rect, last->oldInfo->rect);
    const float h0 = g->newInfo->rect.height, w0 = g->newInfo->rect.width;
    const float hL = last->newInfo->rect.height, wL = last->newInfo->rect.width;
    float heightRatio = h0 > 0 ? hL / h0 : 1;

    // Size trend over the pairs before the last member.
    const std::vector<GroupSorting*> m = Members(g);
    const int length = static_cast<int>(m.size());
    int shrinking = 0, growing = 0;
    for (int i = 0; i + 2 < length; ++i) {
        const MyRect& a = m[i]->newInfo->rect;
        const MyRect& b = m[i + 1]->newInfo->rect;
        if (b.width < a.width) ++shrinking;
        if (b.width > a.width) ++growing;
        if (b.height < a.height) ++shrinking;
        if (b.height > a.height) ++growing;
    }
    // After this the height ratio agrees with the trend and is not 1. A tie, which any group of
    // two gives, takes the second branch, so a ratio of 0.9 is replaced by 1.15 there.
    if (shrinking > growing) {
        if (!(heightRatio < 1.0f)) heightRatio = kShrinkRatio;
    } else if (!(heightRatio > 1.0f)) {
        heightRatio = kGrowRatio;
    }

    float leftPush;
    if (h0 == 0) {
        leftPush = g->pushPerHeight * box.height;
    } else {
        if (debugIndex) LogD("GroupSorting *first2 = groupsMember;\n");
        leftPush = g->pushPerHeight * h0;
        const bool firstOdd = g->newInfo->Suspicious1();
        GroupSorting* second = g->next;
        GroupSorting* end = g->lastGroup != nullptr ? g->lastGroup : last;
        // A doubtful first glyph borrows the slant of a sound second one. If neither branch
        // applies, the group's push per height and the arc factor stay in force.
        if (firstOdd && second != nullptr && !second->newInfo->Suspicious1()) {
            leftPush = second->slantPush;
            arcFactor = 1.0f;
        } else if (!firstOdd && !end->newInfo->Suspicious1()) {
            // Both ends can be trusted: no perspective correction.
            leftPush = g->slantPush;
            arcFactor = 1.0f;
        }
    }
    const float rightPush =
        last->newInfo->Suspicious1() ? g->pushPerHeight * h0 : last->slantPush;

    float aspectFirst = 0.5f;
    if (g->charSpan == 1 && !IsOneOrI(g->newInfo) && h0 > 0) aspectFirst = w0 / h0 / g->charSpan;
    float aspectLast;
    // A "1" or "I" says nothing about character width, so the group average is scaled by the last
    // height: 0.5 with height 36 against a mean of 40 gives 0.45.
    if (IsOneOrI(last->newInfo) || hL <= 0)
        aspectLast = meanHeight > 0 ? avg * hL / meanHeight : 0;
    else
        aspectLast = wL / hL / std::max<int>(last->charSpan, 1);
    const float aspectEnd = aspectLast < 0.1f ? aspectFirst : aspectLast;

    const float spanWidth = span.width;
    // Scales the right push to the first glyph's height so the two ends compare. A push of 6 at
    // height 30 becomes 8 at height 40; with a left push of 12 and a span of 200, the slant ratio
    // is 1 - 4 / 200 = 0.98.
    const float rightShare = hL > 0 ? rightPush * h0 / hL : rightPush;
    // A row without width has no measurable slant.
    const float slantRatio = spanWidth != 0 ? 1 - (leftPush - rightShare) / spanWidth : 1;

    // The real length, not the member tag: the tag can be stale.
    const int steps = length > 1 ? length - 1 : 1;
    const int divisor = length > 0 ? length : 1;
    // Spreads the aspect change evenly from first to last. Aspects 0.5 and 0.4 over six members
    // give 0.25 / 5 = 0.05, so the factors run from 1 to 1.25.
    const double step = (aspectFirst > 0 && aspectEnd > 0)
                            ? (aspectFirst / aspectEnd - 1) / steps
                            : 0;
    // Equal or unusable end aspects leave step at 0, and slant and height trends take over. A
    // slant ratio of 1 and a height ratio of 0.9 over five members add 0.02 each, ending at 1.08.
    for (int k = 0; k < length; ++k) {
        GLinkInfo* glyph = m[k]->newInfo;
        if (step != 0)
            glyph->positionFactor = static_cast<float>(1 + k * step);
        else
            glyph->positionFactor = static_cast<float>(
                1 + k * ((1 - slantRatio) / divisor + (1 - heightRatio) / divisor));
        glyph->plateAspect = avg;
        glyph->expectedAspect = aspectFirst;
    }

    const IntRect level = cluster->LevelRect();
    QueueParam* q = new QueueParam();
    // Adding the level origin moves positions out of the level's own coordinates; widths and
    // heights need no shift.
    q->plateX = box.x + level.x;
    q->plateY = box.y + level.y;
    q->plateWidth = box.width;
    q->plateHeight = box.height;
    q->spanX = span.x + level.x;
    q->spanY = span.y + level.y;
    q->spanWidth = span.width;
    q->spanHeight = span.height;
    q->angle = g->angle;
    q->slantRatio = slantRatio;
    q->heightRatio = heightRatio;
    q->leftPush = leftPush;
    q->scale = 2 * avg;
    if (q->scale == 0) LogD("scale_width0\n");
    q->spanWidth2 = span.width;
    q->firstHeight = h0;
    q->spanX2 = q->spanX;
    q->centerX = (g->oldInfo->center.x + last->oldInfo->center.x) / 2 + level.x;
    q->centerY = (g->oldInfo->center.y + last->oldInfo->center.y) / 2 + level.y;
    q->arcFactor = arcFactor;
    q->interpolate = 0;
    q->longPlate = longPlate ? 1 : 0;
    q->targetHeight = static_cast<float>(targetHeight);
    q->levelRect[0] = level.x;
    q->levelRect[1] = level.y;
    q->levelRect[2] = level.width;
    q->levelRect[3] = level.height;
    q->firstTop = g->newInfo->rect.y + level.y;
    q->firstHeight2 = h0;
    q->lastTop = last->newInfo->rect.y + level.y;
    q->lastHeight = hL;
    q->sizeScale = sizeScale;
    // An earlier result is freed only if the candidate owns it; the new one is always owned.
    if (candidate->ownsCutInfo) delete candidate->cutInfo;
    candidate->cutInfo = q;
    candidate->ownsCutInfo = 1;

    if (plate != nullptr) {
        plate->FreeBits();
        plate->rowBytes = plate->width = plate->height = 0;
    }
    // The split resets charSpan and replaces glyphs, so it has to follow all measuring above.
    // lastGroup is renewed because pieces may now stand behind the old last member.
    g->lastGroup = g->GSSplitFatChars(job, debugIndex, badPieces, 0);

    // Candidates sharing segmented glyphs may be measured side by side.
    const int d = g->CountSorting();
    {
        std::lock_guard<std::mutex> hold(cluster->candidateLock);
        for (GroupSorting* member = g; member != nullptr; member = member->next) {
            // When both slots name one glyph, writing here would bypass the test below and could
            // lower a larger group's count.
            if (member->newInfo != member->oldInfo)
                member->newInfo->memberCount = static_cast<uint16_t>(d);
            // The larger count wins, and on equal counts the later candidate takes over the set.
            // With d = 6 and a segmented glyph already at 7, the 7 stays and MemberValid turns
            // false for this group.
            if (member->oldInfo->memberCount <= d) {
                member->oldInfo->memberSetID = member->newInfo->memberSetID;
                member->oldInfo->memberCount = static_cast<uint16_t>(d);
            }
        }
    }
    return static_cast<int>(h0);
}
