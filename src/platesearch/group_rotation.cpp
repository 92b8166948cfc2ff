// Levelling a candidate group: rotate every glyph about the row's midpoint so
// the row is horizontal, correct each glyph's slant, filter by width and
// height, tag the glyphs, and level again when the filters removed members.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// A lastGroup already set on the head is taken as it stands, so code that builds or shortens a
// chain must keep it pointing at that chain's real end; without it the chain is walked. A single
// member is its own last.
GroupSorting* LastMember(GroupSorting* group) {
    if (group->lastGroup != nullptr) return group->lastGroup;
    GroupSorting* m = group;
    while (m->next != nullptr) m = m->next;
    return m;
}

// Direction from the first to the last member's segmented glyph.
bool RowAngle(GroupSorting* group, double& angle) {
    // Measured on oldInfo, not on the turned glyphs, so the angle stays in the coordinates that
    // RotateAndFix starts from, even when the group has already been levelled once.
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
    // The copy takes over the caller's one reference to the glyph: on return the caller must not
    // release it again. The member's own glyph is released from the copy before the pointer is
    // replaced.
    GroupSorting* copy = new GroupSorting();
    *copy = *member;
    if (copy->newInfo != nullptr) copy->newInfo->ReleaseGInfo(copy, 0);
    copy->newInfo = glyph;
    return copy;
}

}  // namespace

// Frees whichever chains are still held. FinishLevelled nulls the pointer of the chain it hands
// out, so that one survives and the other goes.
LevelledGroup::~LevelledGroup() {
    delete group;
    delete relevelled;
}

// Turns and filters without tagging the set: FinishLevelled does that afterwards, under the lock.
// On success the chains belong to `out`; on each false return `out` holds none and the
// intermediate chains have been deleted here. The group passed in stays the caller's, though its
// angle may be updated.
bool FindVORL::LevelGroup(TimerThread* job, GroupSorting* group, int validCount, char force,
                          int mode, const unsigned* pairIndex, LevelledGroup& out,
                          std::vector<LevelledGlyph>* made) {
    if (group == nullptr) return false;
    const bool logging = pairIndex != nullptr && mode != 0;
    // Search workers level side by side: the memo is for one thread only.
    RotationMemo* memo = windows == nullptr ? rotations : nullptr;
    // The capture logs its levellings too: few of its glyphs are read.
    if (made == nullptr && windows == nullptr) made = captureMade;
    if (logging) LogD("Rotate1Candidate maybe *pairIndex = %d, not final\n", *pairIndex);
    double angle = group->angle;
    // A stored angle is reused only when it is nonzero and the first glyph's memberCount still
    // equals validCount. Zero doubles as "not measured", so a perfectly horizontal row is simply
    // measured again.
    if (!(group->angle != 0 && group->newInfo->memberCount == validCount)) {
        if (!RowAngle(group, angle)) return false;
        group->angle = static_cast<float>(angle);
        if (logging)
            LogD("檢測旋轉角度 pairIndex may be %d  validCount %d\n", *pairIndex, validCount);
    }
    GroupSorting* rotated =
        RotateAndFix(job, *cluster, group, static_cast<float>(angle), mode, made, memo);
    if (rotated == nullptr) return false;

    int count = 0;
    GroupSorting* w = rotated->FilterByWidth(job, validCount, &count, mode, cluster->maxChars,
                                             nullptr);
    // FilterByWidth hands back the same chain when it changed nothing. A null result also differs
    // from `rotated`, so the old chain is freed here before the null check below returns.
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
    // Set by the height filter and passed on in `out`, where FinishLevelled combines it with
    // `force` for the tagging.
    char changed = 0;
    GroupSorting* h = w->FilterByHeight(job, validCount, &count, mode, &changed);
    if (h == nullptr) {
        delete w;
        return false;
    }
    // `w` may be the very chain that becomes out.group, so it is deleted only when the filter
    // returned a different one.
    if (h != w) delete w;
    out.group = h;
    out.count = count;
    out.changed = changed;
    out.relevel = h != w || widthChanged;
    // Members were removed: level again along the new end points.
    double again = 0;
    // Too few members, no measurable angle or a failed turn leaves relevelled null, yet the method
    // still returns true: FinishLevelled must tag the set before it rejects the candidate.
    if (out.relevel && count >= cluster->minChars && RowAngle(h, again))
        out.relevelled =
            RotateAndFix(job, *cluster, h, static_cast<float>(again), mode, made, memo);
    return true;
}

// Tags first, then decides. The returned chain belongs to the caller; on null, both chains stay in
// `level` and go with it, and outCount stays 0.
GroupSorting* FindVORL::FinishLevelled(LevelledGroup& level, unsigned* pairIndex, char force,
                                       int* outCount) {
    if (outCount != nullptr) *outCount = 0;
    GroupSorting* h = level.group;
    if (h == nullptr) return nullptr;
    if (pairIndex != nullptr) {
        // The comparison and the writes of one tagging are one step: workers
        // share the segmented glyphs.
        std::lock_guard<std::mutex> hold(cluster->candidateLock);
        // False means the tagging was refused, and the candidate is dropped. With a null pairIndex
        // nothing is tagged and the checks below still apply.
        if (!h->SetMemberCount(static_cast<int>(*pairIndex), level.count,
                               static_cast<char>(force || level.changed)))
            return nullptr;
    }
    // Comes after the tagging on purpose: a set with too few members has still left its tags when
    // null is returned.
    if (level.count < cluster->minChars) return nullptr;
    GroupSorting* result = level.relevel ? level.relevelled : h;
    if (result == nullptr) return nullptr;
    if (level.relevel) {
        // Levelled before the tagging: its glyphs take the tags they would
        // have copied had it been levelled after.
        for (GroupSorting* m = result; m != nullptr; m = m->next) {
            // The set ID comes from the head of the filtered chain, while each count comes from
            // the member's own segmented glyph.
            m->newInfo->memberSetID = h->newInfo->memberSetID;
            m->newInfo->memberCount = m->oldInfo->memberCount;
        }
        // Ownership passes to the caller; without this the destructor of `level` would free the
        // chain being returned.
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
    // Owns the chains through every return; what FinishLevelled did not hand over is freed when
    // this goes out of scope.
    LevelledGroup level;
    if (!LevelGroup(job, group, validCount, force, mode, pairIndex, level)) return nullptr;
    return FinishLevelled(level, pairIndex, force, outCount);
}

GroupSorting* GroupSorting::RotateGroupsByAngle(TimerThread* job, PointCluster& cluster,
                                                float angle, int, char, int mode) {
    // With neither log nor memo, each glyph is turned afresh and gets its points at once through
    // DoFix1Slash.
    return RotateAndFix(job, cluster, this, angle, mode, nullptr, nullptr);
}

// Gives back the reference that Insert took for each entry; glyphs still held elsewhere keep their
// own.
RotationMemo::~RotationMemo() {
    for (auto& e : map) e.second.turned->ReleaseGInfo(nullptr, 0);
}

RotationMemo::Entry* RotationMemo::Find(const GLinkInfo* glyph, float angle, FloatPoint pivot) {
    auto it = map.find(KeyOf(glyph, angle, pivot));
    return it != map.end() ? &it->second : nullptr;
}

// Call only after Find has missed: an existing entry's glyph would be replaced without being
// released. A null return means the glyph was not stored, and the caller carries on without an
// entry.
RotationMemo::Entry* RotationMemo::Insert(const GLinkInfo* glyph, float angle, FloatPoint pivot,
                                          GLinkInfo* turned) {
    const size_t n = turned->points != nullptr ? static_cast<size_t>(turned->ptCounts) : 0;
    // Bounded: past the limit glyphs are turned afresh every time.
    if (points + n > kMaxPoints) return nullptr;
    points += n;
    Entry& e = map[KeyOf(glyph, angle, pivot)];
    // The memo holds a reference of its own, so the turned glyph outlives the chain it was made
    // for.
    e.turned = turned->RetainGInfo(nullptr);
    return &e;
}

// Floats are compared by their bits, so only an exactly repeated turn matches; 0.0 and -0.0 give
// different keys. The glyph counts by address and is not retained, so an entry has meaning only
// while that segmented glyph lives.
RotationMemo::Key RotationMemo::KeyOf(const GLinkInfo* glyph, float angle, FloatPoint pivot) {
    Key k;
    k.glyph = glyph;
    std::memcpy(&k.angle, &angle, sizeof(k.angle));
    std::memcpy(&k.x, &pivot.x, sizeof(k.x));
    std::memcpy(&k.y, &pivot.y, sizeof(k.y));
    return k;
}

size_t RotationMemo::KeyHash::operator()(const Key& k) const {
    uint64_t h = reinterpret_cast<uintptr_t>(k.glyph);
    h = h * 0x9E3779B97F4A7C15ull ^ k.angle;
    h = h * 0x9E3779B97F4A7C15ull ^ k.x;
    h = h * 0x9E3779B97F4A7C15ull ^ k.y;
    // Folds high bits into the low ones, which the multiplications mix least.
    return static_cast<size_t>(h ^ (h >> 29));
}

namespace {

// CalculateMemberSlopeByAverage; a member whose turned glyph the memo knows
// takes its slant from there.
void SlopeByAverage(TimerThread* job, PointCluster& cluster, GroupSorting* group, int mode,
                    FloatPoint pivot, RotationMemo::Entry* const* known) {
    double sum = 0;
    int counted = 0;
    int i = 1;
    for (GroupSorting* m = group; m != nullptr; m = m->next, ++i) {
        double a = 0;
        float push = 0;
        RotationMemo::Entry* e = known != nullptr ? known[i - 1] : nullptr;
        // The memo keeps the raw angle, before the folding below, so measured and remembered
        // slants pass through the same steps.
        if (e != nullptr && e->slantKnown) {
            a = e->slant;
            push = e->push;
        } else {
            MySize size{0, 0};
            m->newInfo->CalcAngle1CharByReduce(job, cluster, &a, &size, mode, &push, i, pivot);
            if (e != nullptr) {
                e->slantKnown = true;
                e->slant = a;
                e->push = push;
            }
        }
        // Folds the angle into a tilt from zero, whichever way it leans: 170 becomes 10.
        if (a > 90) a = 180 - a;
        m->slantAngle = static_cast<float>(a);
        m->slantPush = push;
        // Only glyphs with a real slant, a positive height and no suspicion vote. Pushes of 6 on
        // height 30 and 4 on height 40 give 0.2 and 0.1, so the average is 0.15 per unit of
        // height.
        if (a != 0 && m->newInfo->rect.height > 0 && !m->newInfo->Suspicious1()) {
            sum += push / m->newInfo->rect.height;
            ++counted;
        }
    }
    // With no votes the sum is 0 and the divisor 1, so suspicious glyphs get no push at all.
    group->pushPerHeight = static_cast<float>(sum / (counted > 0 ? counted : 1));
}

// DoFix1Slash(push, pivot) for a glyph whose points no one will read: the
// same fields, box and checks from the same arithmetic, but no point array.
// RemakePoints makes the points when they are wanted after all.
GLinkInfo* FixedWithoutPoints(PointCluster& cluster, GLinkInfo& turned, float slope,
                              FloatPoint pivot, RotationMemo::Entry* known) {
    GLinkInfo* copy = NewBareGlyphCopy(turned);
    if (copy == nullptr) return nullptr;
    const int n = copy->ptCounts;
    copy->pointsCapacity = n > 0 ? n : 0;
    copy->fixedCopy = 1;
    // The same turn pushed the same way before: the same box.
    uint32_t slopeBits = 0;
    std::memcpy(&slopeBits, &slope, sizeof(slopeBits));
    // The entry already fixes glyph, angle and pivot, so the push alone tells its boxes apart. It
    // is matched by bits, because the box must come out identical.
    if (known != nullptr)
        for (const RotationMemo::FixedBox& f : known->fixes)
            if (f.slope == slopeBits) {
                copy->rect = f.rect;
                copy->center = f.center;
                copy->radius = f.radius;
                copy->status = f.status;
                return copy;
            }
    const double h = turned.rect.height > 0 ? turned.rect.height : 1;
    // Start values lie outside the expected coordinates, so the first point replaces them. With no
    // points they remain and give a negative width, which is caught below.
    float minX = 32767, minY = 32767, maxX = -32767, maxY = -32767;
    const FloatPoint* pts = turned.points;
    int i = 0;
#if defined(__SSE2__)
    // Four points at a time, two to a pair of doubles: the same steps, so
    // the same floats, with half the divisions issued.
    {
        const __m128d pivotY = _mm_set1_pd(pivot.y), slopeV = _mm_set1_pd(slope);
        const __m128d hv = _mm_set1_pd(h);
        __m128 lowX = _mm_set1_ps(minX), lowY = _mm_set1_ps(minY);
        __m128 highX = _mm_set1_ps(maxX), highY = _mm_set1_ps(maxY);
        auto pushed = [&](__m128 x, __m128 y) {
            // Multiply before dividing, in double, and round to float once at the end, exactly as
            // in the one-point loop; another order could change the last bit of the box.
            const __m128d shift =
                _mm_div_pd(_mm_mul_pd(slopeV, _mm_sub_pd(pivotY, _mm_cvtps_pd(y))), hv);
            return _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(x), shift));
        };
        for (; i + 4 <= n; i += 4) {
            // Each load takes two points as x, y, x, y, so FloatPoint must be two packed floats.
            // The shuffles then gather four x values and four y values.
            const __m128 a = _mm_loadu_ps(&pts[i].x), b = _mm_loadu_ps(&pts[i + 2].x);
            const __m128 xs = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 ys = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 x = _mm_movelh_ps(pushed(xs, ys),
                                           pushed(_mm_movehl_ps(xs, xs), _mm_movehl_ps(ys, ys)));
            // The new value goes first because these instructions return the second operand when
            // either is NaN or both are zero; that keeps the old bound, as a failed `<` does
            // below.
            lowX = _mm_min_ps(x, lowX);
            highX = _mm_max_ps(x, highX);
            lowY = _mm_min_ps(ys, lowY);
            highY = _mm_max_ps(ys, highY);
        }
        // A lane ignores NaN as the one-point steps do.
        alignas(16) float l[4], m[4], hx[4], hy[4];
        _mm_store_ps(l, lowX);
        _mm_store_ps(m, lowY);
        _mm_store_ps(hx, highX);
        _mm_store_ps(hy, highY);
        minX = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
        minY = std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
        maxX = std::max(std::max(hx[0], hx[1]), std::max(hx[2], hx[3]));
        maxY = std::max(std::max(hy[0], hy[1]), std::max(hy[2], hy[3]));
        // Lanes meet in another order: a zero's sign could differ.
        if (minX == 0 || minY == 0 || maxX == 0 || maxY == 0) {
            // Starts over with the one-point loop. RemakePoints compares boxes by their bytes,
            // where 0.0 and -0.0 differ although they are equal as numbers.
            i = 0;
            minX = minY = 32767;
            maxX = maxY = -32767;
        }
    }
#endif
    // Handles the last zero to three points after the SSE2 block, or all of them when that block
    // is absent or was discarded.
    for (; i < n; ++i) {
        const double y = pts[i].y;
        const float x = static_cast<float>(pts[i].x + slope * (pivot.y - y) / h);
        const float py = pts[i].y;
        if (x < minX) minX = x;
        if (py < minY) minY = py;
        if (x > maxX) maxX = x;
        if (py > maxY) maxY = py;
    }
    // The box counts both edge pixels: x from 10 to 19 gives width 10 and centre 15.
    copy->rect = MyRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    if (copy->rect.width < 0 || copy->rect.height < 0) copy->rect.width = copy->rect.height = 0;
    copy->center = FloatPoint{copy->rect.x + copy->rect.width / 2,
                              copy->rect.y + copy->rect.height / 2};
    if (copy->status > 0) {
        copy->CalcGroupCenter(cluster.minDiagonal);
        copy->CheckClipValid(0);
    }
    // Stored after the checks, so a later hit restores their centre, radius and status without
    // running them again.
    if (known != nullptr)
        known->fixes.push_back(
            RotationMemo::FixedBox{slopeBits, copy->rect, copy->center, copy->radius, copy->status});
    return copy;
}

// FixSlash with the slant of memo entries.
GroupSorting* FixSlashKnown(TimerThread* job, PointCluster& cluster, GroupSorting* group,
                            int mode, FloatPoint pivot, float angle,
                            std::vector<LevelledGlyph>* made, RotationMemo::Entry* const* known) {
    // Must run before the loop, which reads the slantPush and pushPerHeight it sets. The group
    // needs at least one member.
    SlopeByAverage(job, cluster, group, mode, pivot, known);
    GroupSorting* head = nullptr;
    GroupSorting* tail = nullptr;
    int i = 0;
    for (GroupSorting* m = group; m != nullptr; m = m->next, ++i) {
        // A glyph whose own slant cannot be trusted leans like its neighbours.
        const float push = m->newInfo->Suspicious1()
                               ? group->pushPerHeight * m->newInfo->rect.height
                               : m->slantPush;
        // A glyph whose making is logged may be made again: it needs no points.
        GLinkInfo* fixed = made != nullptr
                               ? FixedWithoutPoints(cluster, *m->newInfo, push, pivot,
                                                    known != nullptr ? known[i] : nullptr)
                               : m->newInfo->DoFix1Slash(job, cluster, push, pivot, mode);
        if (fixed == nullptr) {
            delete head;
            return nullptr;
        }
        // Angle, pivot and push, together with the segmented glyph, are what RemakePoints needs to
        // repeat the turn and the push.
        if (made != nullptr) made->push_back(LevelledGlyph{fixed, angle, pivot, push});
        Append(head, tail, CopyWithGlyph(m, fixed));
    }
    head->lastGroup = tail;
    return head;
}

}  // namespace

// Builds a turned chain and then a slant-corrected one from it; only the second is returned, and
// the input chain is left as it was. Null means that some glyph could not be made, and the partial
// chain has been freed.
GroupSorting* RotateAndFix(TimerThread* job, PointCluster& cluster, GroupSorting* group,
                           float angle, int mode, std::vector<LevelledGlyph>* made,
                           RotationMemo* memo) {
    const GLinkInfo* a = group->oldInfo;
    const GLinkInfo* b = LastMember(group)->oldInfo;
    // Midpoint between the end glyphs' centres: (100, 50) and (300, 70) give (200, 60). It serves
    // both the rotation and the slant push.
    FloatPoint pivot{(a->center.x + b->center.x) / 2, (a->center.y + b->center.y) / 2};
    const int32_t setID = group->newInfo != nullptr ? group->newInfo->memberSetID : 0;
    GroupSorting* head = nullptr;
    GroupSorting* tail = nullptr;
    std::vector<RotationMemo::Entry*> known;
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        // Always from the segmented glyph, so levelling twice adds no error.
        RotationMemo::Entry* e = memo != nullptr ? memo->Find(m->oldInfo, angle, pivot) : nullptr;
        GLinkInfo* turned = nullptr;
        if (e != nullptr) {
            // The same turn as before: only the tags it copied may have changed.
            turned = e->turned->RetainGInfo(nullptr);
            // This glyph is shared with the memo, so these writes reach every holder. That is one
            // reason the memo must stay with a single thread.
            turned->memberCount = m->oldInfo->memberCount;
            turned->overflowSetID = m->oldInfo->overflowSetID;
        } else {
            turned = m->oldInfo->Rotate1CharByAngle(job, cluster, angle, &pivot);
            if (turned == nullptr) {
                delete head;
                return nullptr;
            }
            if (memo != nullptr) e = memo->Insert(m->oldInfo, angle, pivot, turned);
        }
        // Pushed even when null, to keep the index in step with the chain. The pointers are held
        // across later Insert calls, so entries must not move as the map grows.
        known.push_back(e);
        turned->memberSetID = setID;
        GroupSorting* copy = CopyWithGlyph(m, turned);
        copy->angle = angle;
        Append(head, tail, copy);
    }
    // LastMember trusts this field, so it has to name the end of the new chain.
    head->lastGroup = tail;
    GroupSorting* fixed =
        FixSlashKnown(job, cluster, head, mode, pivot, angle, made, memo != nullptr ? known.data() : nullptr);
    // The corrected chain has glyphs of its own, so the turned chain is no longer needed; this
    // also frees it when the correction failed.
    if (fixed != head) delete head;
    return fixed;
}

void GroupSorting::CalculateMemberSlopeByAverage(TimerThread* job, PointCluster& cluster,
                                                 int mode, FloatPoint pivot) {
    SlopeByAverage(job, cluster, this, mode, pivot, nullptr);
}

GroupSorting* GroupSorting::DoFixSlash(TimerThread* job, PointCluster& cluster, int mode,
                                       FloatPoint pivot) {
    // The angle 0 is only a filler: it is used solely for log entries, and no log is passed.
    return FixSlash(job, cluster, this, mode, pivot, 0, nullptr);
}

GroupSorting* FixSlash(TimerThread* job, PointCluster& cluster, GroupSorting* group, int mode,
                       FloatPoint pivot, float angle, std::vector<LevelledGlyph>* made) {
    return FixSlashKnown(job, cluster, group, mode, pivot, angle, made, nullptr);
}

// Each glyph turns 180 degrees about its own centre, so it stays in place while the reading order
// flips: A, B, C becomes C, B, A. The original chain is untouched.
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
        // Both fields are carried over by hand from the glyph being turned, so the new one keeps
        // its aspect and its mark as a corrected copy.
        turned->plateAspect = m->newInfo->plateAspect;
        turned->fixedCopy = m->newInfo->fixedCopy;
        GroupSorting* copy = CopyWithGlyph(m, turned);
        if (oldFirstCopy == nullptr) oldFirstCopy = copy;
        copy->next = head;  // reverse order: the last member becomes the first
        head = copy;
    }
    // The copy of the old first member was linked in first and so ends the reversed chain.
    if (head != nullptr) head->lastGroup = oldFirstCopy;
    return head;
}

// Gives points to a glyph made by FixedWithoutPoints by repeating its logged turn and push with
// real arrays. Returns false and leaves `glyph` unchanged if a step fails or the result differs.
bool RemakePoints(TimerThread* job, PointCluster& cluster, GLinkInfo& segmented,
                  const LevelledGlyph& how, GLinkInfo& glyph) {
    // A local copy, since the rotation takes a pointer to the pivot and `how` is const.
    FloatPoint pivot = how.pivot;
    GLinkInfo* turned = segmented.Rotate1CharByAngle(job, cluster, how.angle, &pivot);
    if (turned == nullptr) return false;
    GLinkInfo* fixed = turned->DoFix1Slash(job, cluster, how.push, how.pivot, 0);
    turned->ReleaseGInfo(nullptr, 0);
    if (fixed == nullptr) return false;
    // The box must match to the last bit, not just roughly. A glyph without points passes only if
    // its count is zero.
    const bool same = fixed->ptCounts == glyph.ptCounts &&
                      (fixed->points != nullptr || fixed->ptCounts == 0) &&
                      std::memcmp(&fixed->rect, &glyph.rect, sizeof(glyph.rect)) == 0;
    if (same) {
        glyph.FreePoints();
        glyph.points = fixed->points;
        glyph.pointsCapacity = fixed->pointsCapacity;
        // The array now belongs to `glyph`; clearing the pointer keeps the release below from
        // freeing it.
        fixed->points = nullptr;
        fixed->pointsCapacity = 0;
    } else {
        LogD("error: levelled glyph made again differs\n");
    }
    fixed->ReleaseGInfo(nullptr, 0);
    return same;
}
