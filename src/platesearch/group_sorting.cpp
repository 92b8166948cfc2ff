/*
 * Copies, merges, tags and filters the glyph chains that stand for plate candidates. Each record
 * holds its own reference to up to three GLinkInfo objects, so a copied chain shares glyphs with
 * its source and a change made to a glyph through one chain shows in the other. Both filters
 * measure the newInfo boxes and hand back the chain itself, a new chain of copies, or null. They
 * do not free the source, so a caller must compare pointers to learn what it owns afterwards.
 */
#include "platesearch/group_sorting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/globals.h"
#include "foundation/owned_chain.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"

namespace {

// Members of a chain in order.
std::vector<GroupSorting*> Members(GroupSorting* head, int limit = 0) {
    // A limit of zero or less means no limit, so a count of 0 walks the whole chain.
    std::vector<GroupSorting*> out;
    for (GroupSorting* m = head; m != nullptr; m = m->next) {
        if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
        out.push_back(m);
    }
    return out;
}

}  // namespace

PointRelation::~PointRelation() { DeleteOwnedChain(next, &PointRelation::next); }

void GroupSorting::ReleaseOwned() {
    delete peers;
    peers = nullptr;
    // Each slot gives back its own reference, even when two slots name the same glyph. Nulling the
    // pointers afterwards lets the destructor run this again after an explicit call without a
    // second release.
    if (newInfo != nullptr) newInfo->ReleaseGInfo(this, 0);
    if (oldInfo != nullptr) oldInfo->ReleaseGInfo(this, 0);
    if (catchedInfo != nullptr) catchedInfo->ReleaseGInfo(this, 0);
    newInfo = oldInfo = catchedInfo = nullptr;
}

GroupSorting::~GroupSorting() {
    ReleaseOwned();
    DeleteOwnedChain(next, &GroupSorting::next);
}

GroupSorting& GroupSorting::operator=(GroupSorting& other) {
    if (&other == this) return *this;
    // Retain first and drop what this member held last: the source may share
    // a glyph with this member or even hang in its own chain.
    GLinkInfo* n = other.newInfo != nullptr ? other.newInfo->RetainGInfo(this) : nullptr;
    GLinkInfo* o = other.oldInfo != nullptr ? other.oldInfo->RetainGInfo(this) : nullptr;
    GLinkInfo* c = other.catchedInfo != nullptr ? other.catchedInfo->RetainGInfo(this) : nullptr;
    GroupSorting held;  // takes this member's glyphs, relations and chain
    held.newInfo = newInfo;
    held.oldInfo = oldInfo;
    held.catchedInfo = catchedInfo;
    held.peers = peers;
    held.next = next;
    visitMarks = other.visitMarks;
    y_index = other.y_index;
    angle = other.angle;
    slantAngle = other.slantAngle;
    slantPush = other.slantPush;
    pushPerHeight = other.pushPerHeight;
    averageWHRatio = other.averageWHRatio;
    letterColor = other.letterColor;
    baseColor = other.baseColor;
    letterSpread = other.letterSpread;
    baseSpread = other.baseSpread;
    groupColor = other.groupColor;
    center = other.center;
    colorsOK = other.colorsOK;
    plane = other.plane;
    charSpan = other.charSpan;
    splitCount = other.splitCount;
    newInfo = n;
    oldInfo = o;
    catchedInfo = c;
    // next and peers belong to the source, and copying them would free both chains twice. A record
    // must therefore be linked after it is assigned to, not before.
    next = nullptr;
    lastGroup = nullptr;
    peers = nullptr;
    return *this;  // `held` releases and frees the old ones here
}

GroupSorting* NewGroupOfCopies(GroupSorting* const* members, int count) {
    GroupSorting* head = nullptr;
    GroupSorting* tail = nullptr;
    for (int i = 0; i < count; ++i) {
        GroupSorting* copy = new GroupSorting();
        *copy = *members[i];
        if (head == nullptr)
            head = copy;
        else
            tail->next = copy;
        tail = copy;
    }
    // Assignment left lastGroup null on every copy, so it is set here on the head. A group of one
    // points to itself.
    if (head != nullptr) head->lastGroup = tail;
    return head;
}

GroupSorting* GroupSorting::CloneGroups(int count) {
    const std::vector<GroupSorting*> m = Members(this, count);
    return NewGroupOfCopies(m.data(), static_cast<int>(m.size()));
}

int GroupSorting::CountSorting() const {
    int n = 0;
    for (const GroupSorting* m = this; m != nullptr; m = m->next) ++n;
    return n;
}

// A member fails when its segmented glyph carries a higher count than its read glyph, which
// happens once a larger group has tagged the shared oldInfo: newInfo at 5 against oldInfo at 7
// gives false. Members lacking either glyph are passed over.
bool GroupSorting::MemberValid(int) const {
    for (const GroupSorting* m = this; m != nullptr; m = m->next)
        if (m->newInfo != nullptr && m->oldInfo != nullptr &&
            m->newInfo->memberCount < m->oldInfo->memberCount)
            return false;
    return true;
}

// Folds the other member's captured glyph into this one's. The other glyph keeps its points, while
// this glyph changes for every record that shares it.
void GroupSorting::MergePoints(GroupSorting* other) {
    if (other == nullptr || other->catchedInfo == nullptr || catchedInfo == nullptr) return;
    GLinkInfo* a = catchedInfo;
    GLinkInfo* b = other->catchedInfo;
    if (a == b) return;
    const int na = a->points != nullptr ? a->ptCounts : 0;
    const int nb = b->points != nullptr ? b->ptCounts : 0;
    if (na + nb > 0) {
        FloatPoint* merged =
            static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * static_cast<size_t>(na + nb)));
        // Giving up here comes before any field is touched, so the glyph keeps its old points, box
        // and center.
        if (merged == nullptr) {
            LogD("error: glyph points malloc == 0\n");
            return;
        }
        if (na > 0) std::memcpy(merged, a->points, sizeof(FloatPoint) * na);
        if (nb > 0) std::memcpy(merged + na, b->points, sizeof(FloatPoint) * nb);
        a->FreePoints();
        a->points = merged;
        a->ptCounts = na + nb;
        a->pointsCapacity = na + nb;
    }
    a->rect = MyUnionRect(nullptr, a->rect, b->rect);
    // This is the plain midpoint of the two centers, not weighted by point count and not the
    // middle of the united box.
    const FloatPoint mid{(a->center.x + b->center.x) / 2, (a->center.y + b->center.y) / 2};
    a->center = mid;
    center = mid;
}

bool GroupSorting::SetMemberCount(int setID, int count, char force) {
    // The first member's set is read before the loop, which may overwrite it.
    const int32_t s = oldInfo != nullptr ? oldInfo->memberSetID : 0;
    int d = 0;
    for (GroupSorting* m = this; m != nullptr; m = m->next) {
        if (m->newInfo != nullptr) {
            m->newInfo->memberSetID = setID;
            m->newInfo->memberCount = static_cast<uint16_t>(count);
        }
        if (m->oldInfo == nullptr) continue;
        if (force || m->oldInfo->memberCount < count) {
            m->oldInfo->memberSetID = setID;
            m->oldInfo->memberCount = static_cast<uint16_t>(count);
        } else if (s != 0 && m->oldInfo->memberSetID == s) {
            ++d;
        }
    }
    // False means exactly `count` glyphs kept their tag and already shared the first member's old
    // set. Seven members tagged with set 12 and count 7, stamped again with 7 and no force, give d
    // = 7 and false. With force nothing is counted, so a nonzero count returns true.
    return d != count;
}

GroupSorting* GroupSorting::FilterByWidth(TimerThread*, int validCount, int* outCount, int,
                                          int maxChars, unsigned*) {
    const int n = validCount;
    const std::vector<GroupSorting*> m = Members(this, n > 0 ? n : 0);
    // The bound tightens as the group grows: a glyph 2.5 times as wide as high stays in a group of
    // four but is dropped from a group of seven.
    const double bound = n < 5 ? 3.0 : (n <= 6 ? 2.2 : 0.9);
    std::vector<GroupSorting*> kept;
    int wide = 0;
    double sum = 0, widest = 0;
    for (GroupSorting* g : m) {
        const MyRect& r = g->newInfo->rect;
        // A glyph without height gets an infinite ratio, so it fails the bound and counts as wide.
        const double ratio = r.height > 0 ? static_cast<double>(r.width) / r.height : HUGE_VAL;
        if (ratio < bound) kept.push_back(g);
        if (ratio > 1.2) ++wide;
        sum += ratio;
        widest = std::max(widest, ratio);
    }
    const double mean = n > 0 ? sum / n : 0;
    // Ratios 1.3, 1.35 and 1.4 have mean 1.35 and a widest excess of 0.05. Without the reset all
    // three would count as wide and the group would be rejected below.
    if (widest - mean < 0.2) {
        // All of one shape: wide glyphs are this plate's character shape.
        wide = 0;
        for (GroupSorting* g : m) g->averageWHRatio = static_cast<float>(mean);
    }
    const int survivors = static_cast<int>(kept.size());
    if (outCount != nullptr) *outCount = 0;
    if (survivors == 0) return nullptr;
    // Both `widest` and `wide` still include glyphs the bound has dropped, so a rejected glyph can
    // sink the whole group.
    if ((survivors >= maxChars && widest > 0.9) ||
        static_cast<double>(wide) / survivors > 0.5)
        return nullptr;
    if (outCount != nullptr) *outCount = survivors;
    if (survivors == n) return this;
    return NewGroupOfCopies(kept.data(), survivors);
}

GroupSorting* GroupSorting::FilterByHeight(TimerThread*, int validCount, int* outCount, int,
                                           char* changed) {
    const int n = validCount;
    const std::vector<GroupSorting*> m = Members(this, std::max(n, 1));
    const int k = static_cast<int>(m.size());
    std::vector<double> h(k), q(k, 0);
    double heightSum = 0;
    for (int i = 0; i < k; ++i) {
        h[i] = m[i]->newInfo->rect.height;
        heightSum += h[i];
    }
    const double over = iOverFlowRatio;
    const double under = iUnderFlowRatio;
    int overs = 0, unders = 0;
    double stepSum = 0;
    for (int i = 1; i < k; ++i) {
        // Above 1 means the height falls from the previous member to this one, below 1 that it
        // rises.
        q[i] = h[i - 1] / h[i];
        if (q[i] > over) ++overs;
        if (q[i] < under) ++unders;
        stepSum += q[i];
    }
    if (k > 0) q[0] = h[0] / h[k - 1];
    const double mean = k > 0 ? heightSum / k : 0;
    bool even = mean > 0;
    for (int i = 0; i < k && even; ++i)
        if (std::fabs(h[i] - mean) / mean > 0.15) even = false;
    // Heights within 15 percent of their mean cancel the counted steps, but Q keeps its value and
    // can still make the case strong.
    if (even) overs = unders = 0;
    const double Q = k > 1 ? stepSum / (k - 1) : 0;
    bool strong;
    if (k <= 3)
        strong = !(overs == 0 && unders == 0 && Q <= 1.2);
    else
        strong = (overs > 1 && unders > 1) || Q > 1.2;

    auto finish = [&](GroupSorting* result, int count) {
        if (outCount != nullptr) *outCount = count;
        // The flag is raised but not cleared here, so the caller has to initialise it.
        if (changed != nullptr && count != n) *changed = 1;
        return result;
    };

    if (!strong) {
        if ((overs == 0 && unders == 0) || k <= 2) return finish(this, n);
        int removed = -1;
        // Looks for one odd member; chains of up to three with a step were already strong. Heights
        // 40, 40, 20, 40 give steps 1, 2 and 0.5. If 2 and 0.5 lie outside the limits, index 2 is
        // shorter than both neighbours and is removed. A first step with no opposite step after it
        // blames member 0.
        for (int i = 1; i <= k - 2 && removed < 0; ++i) {
            if (q[i] > over) {
                if (q[i + 1] < under)
                    removed = i;
                else if (i == 1)
                    removed = 0;
            } else if (q[i] < under) {
                if (q[i + 1] > over)
                    removed = i;
                else if (i == 1)
                    removed = 0;
            } else if (i == k - 2 && (q[k - 1] < under || q[k - 1] > over)) {
                removed = k - 1;
            }
        }
        if (removed < 0) return finish(this, n);
        std::vector<GroupSorting*> kept;
        for (int i = 0; i < k; ++i)
            if (i != removed) kept.push_back(m[i]);
        return finish(NewGroupOfCopies(kept.data(), static_cast<int>(kept.size())),
                      static_cast<int>(kept.size()));
    }
    std::vector<GroupSorting*> kept;
    // The first member is the yardstick, for taller and shorter glyphs alike. This path returns
    // copies even when every member stays, in which case `changed` is not raised.
    for (int i = 0; i < k; ++i) {
        const double lo = std::min(h[i], h[0]);
        const double hi = std::max(h[i], h[0]);
        if (hi > 0 && lo / hi >= under) kept.push_back(m[i]);
    }
    if (kept.size() < 3) return finish(nullptr, 0);
    return finish(NewGroupOfCopies(kept.data(), static_cast<int>(kept.size())),
                  static_cast<int>(kept.size()));
}
