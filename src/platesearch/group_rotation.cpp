// Levelling a candidate group: rotate every glyph about the row's midpoint so
// the row is horizontal, correct each glyph's slant, filter by width and
// height, tag the glyphs, and level again when the filters removed members.
#include <cmath>
#include <mutex>
#include <vector>

#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

GroupSorting* LastMember(GroupSorting* group) {
    if (group->lastGroup != nullptr) return group->lastGroup;
    GroupSorting* m = group;
    while (m->next != nullptr) m = m->next;
    return m;
}

// Direction from the first to the last member's segmented glyph.
bool RowAngle(GroupSorting* group, double& angle) {
    const GLinkInfo* a = group->oldInfo;
    const GLinkInfo* b = LastMember(group)->oldInfo;
    return Pt2Angle360(static_cast<double>(a->center.x), a->center.y, b->center.x, b->center.y,
                       angle);
}

// Appends `copy` to the chain (head, tail).
void Append(GroupSorting*& head, GroupSorting*& tail, GroupSorting* copy) {
    if (head == nullptr)
        head = copy;
    else
        tail->next = copy;
    tail = copy;
}

// A copy of `member` carrying `glyph` (already retained once) as newInfo.
GroupSorting* CopyWithGlyph(GroupSorting* member, GLinkInfo* glyph) {
    GroupSorting* copy = new GroupSorting();
    *copy = *member;
    if (copy->newInfo != nullptr) copy->newInfo->ReleaseGInfo(copy, 0);
    copy->newInfo = glyph;
    return copy;
}

}  // namespace

LevelledGroup::~LevelledGroup() {
    delete group;
    delete relevelled;
}

bool FindVORL::LevelGroup(TimerThread* job, GroupSorting* group, int validCount, char force,
                          int mode, const unsigned* pairIndex, LevelledGroup& out) {
    if (group == nullptr) return false;
    const bool logging = pairIndex != nullptr && mode != 0;
    if (logging) LogD("Rotate1Candidate maybe *pairIndex = %d, not final\n", *pairIndex);
    double angle = group->angle;
    if (!(group->angle != 0 && group->newInfo->memberCount == validCount)) {
        if (!RowAngle(group, angle)) return false;
        group->angle = static_cast<float>(angle);
        if (logging)
            LogD("檢測旋轉角度 pairIndex may be %d  validCount %d\n", *pairIndex, validCount);
    }
    GroupSorting* rotated = group->RotateGroupsByAngle(job, *cluster, static_cast<float>(angle),
                                                       validCount, force, mode);
    if (rotated == nullptr) return false;

    int count = 0;
    GroupSorting* w = rotated->FilterByWidth(job, validCount, &count, mode, cluster->maxChars,
                                             nullptr);
    const bool widthChanged = w != rotated;
    if (widthChanged) {
        if (logging) LogD("FilterByWidth oldCount %d, newCount %d\n", validCount, count);
        delete rotated;
        validCount = count;
    }
    if (w == nullptr) return false;
    if (count < cluster->minChars) {
        delete w;
        return false;
    }
    char changed = 0;
    GroupSorting* h = w->FilterByHeight(job, validCount, &count, mode, &changed);
    if (h == nullptr) {
        delete w;
        return false;
    }
    if (h != w) delete w;
    out.group = h;
    out.count = count;
    out.changed = changed;
    out.relevel = h != w || widthChanged;
    // Members were removed: level again along the new end points.
    double again = 0;
    if (out.relevel && count >= cluster->minChars && RowAngle(h, again))
        out.relevelled =
            h->RotateGroupsByAngle(job, *cluster, static_cast<float>(again), count, 0, mode);
    return true;
}

GroupSorting* FindVORL::FinishLevelled(LevelledGroup& level, unsigned* pairIndex, char force,
                                       int* outCount) {
    if (outCount != nullptr) *outCount = 0;
    GroupSorting* h = level.group;
    if (h == nullptr) return nullptr;
    if (pairIndex != nullptr) {
        // The comparison and the writes of one tagging are one step: workers
        // share the segmented glyphs.
        std::lock_guard<std::mutex> hold(cluster->candidateLock);
        if (!h->SetMemberCount(static_cast<int>(*pairIndex), level.count,
                               static_cast<char>(force || level.changed)))
            return nullptr;
    }
    if (level.count < cluster->minChars) return nullptr;
    GroupSorting* result = level.relevel ? level.relevelled : h;
    if (result == nullptr) return nullptr;
    if (level.relevel) {
        // Levelled before the tagging: its glyphs take the tags they would
        // have copied had it been levelled after.
        for (GroupSorting* m = result; m != nullptr; m = m->next) {
            m->newInfo->memberSetID = h->newInfo->memberSetID;
            m->newInfo->memberCount = m->oldInfo->memberCount;
        }
        level.relevelled = nullptr;
    } else {
        level.group = nullptr;
    }
    if (outCount != nullptr) *outCount = level.count;
    return result;
}

GroupSorting* FindVORL::Rotate1Candidate(TimerThread* job, GroupSorting* group, int validCount,
                                         unsigned* pairIndex, char force, int mode,
                                         int* outCount) {
    if (outCount != nullptr) *outCount = 0;
    LevelledGroup level;
    if (!LevelGroup(job, group, validCount, force, mode, pairIndex, level)) return nullptr;
    return FinishLevelled(level, pairIndex, force, outCount);
}

GroupSorting* GroupSorting::RotateGroupsByAngle(TimerThread* job, PointCluster& cluster,
                                                float angle, int, char, int mode) {
    const GLinkInfo* a = oldInfo;
    const GLinkInfo* b = LastMember(this)->oldInfo;
    FloatPoint pivot{(a->center.x + b->center.x) / 2, (a->center.y + b->center.y) / 2};
    const int32_t setID = newInfo != nullptr ? newInfo->memberSetID : 0;
    GroupSorting* head = nullptr;
    GroupSorting* tail = nullptr;
    for (GroupSorting* m = this; m != nullptr; m = m->next) {
        // Always from the segmented glyph, so levelling twice adds no error.
        GLinkInfo* turned = m->oldInfo->Rotate1CharByAngle(job, cluster, angle, &pivot);
        if (turned == nullptr) {
            delete head;
            return nullptr;
        }
        turned->memberSetID = setID;
        GroupSorting* copy = CopyWithGlyph(m, turned);
        copy->angle = angle;
        Append(head, tail, copy);
    }
    head->lastGroup = tail;
    GroupSorting* fixed = head->DoFixSlash(job, cluster, mode, pivot);
    if (fixed != head) delete head;
    return fixed;
}

void GroupSorting::CalculateMemberSlopeByAverage(TimerThread* job, PointCluster& cluster,
                                                 int mode, FloatPoint pivot) {
    double sum = 0;
    int counted = 0;
    int i = 1;
    for (GroupSorting* m = this; m != nullptr; m = m->next, ++i) {
        double a = 0;
        MySize size{0, 0};
        float push = 0;
        m->newInfo->CalcAngle1CharByReduce(job, cluster, &a, &size, mode, &push, i, pivot);
        if (a > 90) a = 180 - a;
        m->slantAngle = static_cast<float>(a);
        m->slantPush = push;
        if (a != 0 && m->newInfo->rect.height > 0 && !m->newInfo->Suspicious1()) {
            sum += push / m->newInfo->rect.height;
            ++counted;
        }
    }
    pushPerHeight = static_cast<float>(sum / (counted > 0 ? counted : 1));
}

GroupSorting* GroupSorting::DoFixSlash(TimerThread* job, PointCluster& cluster, int mode,
                                       FloatPoint pivot) {
    CalculateMemberSlopeByAverage(job, cluster, mode, pivot);
    GroupSorting* head = nullptr;
    GroupSorting* tail = nullptr;
    for (GroupSorting* m = this; m != nullptr; m = m->next) {
        // A glyph whose own slant cannot be trusted leans like its neighbours.
        const float push = m->newInfo->Suspicious1() ? pushPerHeight * m->newInfo->rect.height
                                                     : m->slantPush;
        GLinkInfo* fixed = m->newInfo->DoFix1Slash(job, cluster, push, pivot, mode);
        if (fixed == nullptr) {
            delete head;
            return nullptr;
        }
        Append(head, tail, CopyWithGlyph(m, fixed));
    }
    head->lastGroup = tail;
    return head;
}

GroupSorting* GroupSorting::RevertUpSideDown(TimerThread* job, PointCluster& cluster) {
    GroupSorting* head = nullptr;
    GroupSorting* oldFirstCopy = nullptr;
    for (GroupSorting* m = this; m != nullptr; m = m->next) {
        FloatPoint own = m->newInfo->center;
        GLinkInfo* turned = m->newInfo->Rotate1CharByAngle(job, cluster, 180, &own);
        if (turned == nullptr) {
            delete head;
            return nullptr;
        }
        turned->plateAspect = m->newInfo->plateAspect;
        turned->fixedCopy = m->newInfo->fixedCopy;
        GroupSorting* copy = CopyWithGlyph(m, turned);
        if (oldFirstCopy == nullptr) oldFirstCopy = copy;
        copy->next = head;  // reverse order: the last member becomes the first
        head = copy;
    }
    if (head != nullptr) head->lastGroup = oldFirstCopy;
    return head;
}
