// The plate group search: depth-first walks of the neighbour graph from every
// glyph, collecting rows of glyphs of the seed's size whose steps keep the
// seed step's direction and length; every row of three or more is filtered by
// slope and levelled, and each group that comes back becomes a candidate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

constexpr float kMaxAngleStep = 25;
constexpr float kMaxDistanceRatio = 3;
constexpr float kMinWidthRatio = 0.1f;
constexpr float kMinHeightRatio = 0.3f;
constexpr int kSlopeTolerance = 18;
// Tested rows hold at most maxChars + 1 glyphs, as the walks stop at the limit maxChars + 2, but
// slot maxChars + 1 is still written before that test. With maxChars 8 that is index 9 of 29
// slots.
constexpr int kPathSpare = 21;

struct SearchWork {
    TimerThread* job;
    PointCluster* cluster;
    FindVORL* finder;
    GroupSorting* nodes;
    int first, last, maxChars;
    unsigned firstSeed;
    // This worker's slot in each node's visitMarks. With a slot per worker, no two concurrent
    // walks write the same mark.
    int column;
    char name[300];
};

// Direction of a slope-filter step: rightward steps lie around 360, never
// near 0; a failed direction is 0.
int StepDirection(const GroupSorting* a, const GroupSorting* b) {
    double d = 0;
    if (!Pt2Angle360(a->oldInfo->center.x, a->oldInfo->center.y, b->oldInfo->center.x,
                     b->oldInfo->center.y, d))
        return 0;
    // Keeps directions near level comparable: 5 becomes 365, so it lies 10 from 355 and not 350.
    // For angles of 0 to 360 the result is below 450, which fits int16_t; the cast drops the
    // fraction.
    if (d < 90) d += 360;
    return static_cast<int16_t>(d);
}

inline float SizeRatio(float a, float b) { return std::min(a, b) / std::max(a, b); }

}  // namespace

// One tested window of a path: its slope-filtered size and its levelling.
struct WindowEntry {
    // Kept even when it is below minChars, since PrepareForRecognize moves its window start on by
    // this number.
    int slopeCount = 0;
    bool levelled = false;
    LevelledGroup level;
};

// Windows computed ahead by the threaded search, keyed by their nodes.
// Levelling is the costly part of a test and does not depend on the order
// seeds are searched in; the tagging that does runs afterwards, in order.
class WindowCache {
public:
    explicit WindowCache(const GroupSorting* nodes) : base(nodes) {}

    // Four bytes per node in path order, so three nodes give 12 bytes. The string holds raw bytes,
    // zeros included, and its length tells windows of different sizes apart. The path must point
    // into the array that starts at base.
    std::string Key(GroupSorting** path, int length) const {
        std::string key(static_cast<size_t>(length) * sizeof(int32_t), '\0');
        for (int i = 0; i < length; ++i) {
            const int32_t index = static_cast<int32_t>(path[i] - base);
            std::memcpy(&key[static_cast<size_t>(i) * sizeof(int32_t)], &index, sizeof(index));
        }
        return key;
    }
    // The answer may be out of date once the lock is released: two workers can compute the same
    // window, and Insert then keeps the first. That costs time but does not change the result.
    bool Contains(const std::string& key) {
        Shard& s = ShardOf(key);
        std::lock_guard<std::mutex> hold(s.lock);
        return s.map.count(key) != 0;
    }
    // The first entry of a window stays; a late copy is dropped.
    void Insert(const std::string& key, std::unique_ptr<WindowEntry> entry) {
        Shard& s = ShardOf(key);
        std::lock_guard<std::mutex> hold(s.lock);
        s.map.emplace(key, std::move(entry));
    }
    // Each entry serves one test; a window tested again is computed again,
    // as a single thread would.
    std::unique_ptr<WindowEntry> Take(const std::string& key) {
        Shard& s = ShardOf(key);
        std::lock_guard<std::mutex> hold(s.lock);
        auto it = s.map.find(key);
        if (it == s.map.end()) return nullptr;
        std::unique_ptr<WindowEntry> entry = std::move(it->second);
        s.map.erase(it);
        return entry;
    }

private:
    static constexpr size_t kShards = 16;
    struct Shard {
        std::mutex lock;
        std::unordered_map<std::string, std::unique_ptr<WindowEntry>> map;
    };
    Shard& ShardOf(const std::string& key) { return shards[std::hash<std::string>()(key) % kShards]; }

    const GroupSorting* base;
    Shard shards[kShards];
};

// A window levelled by the one-thread search. Its glyphs keep no points:
// they are made again only if the capture hands the group on, which few are.
struct LevelledWindow {
    int count = 0;
    char changed = 0;  // the height filter changed the count
    bool relevel = false;
    std::vector<GLinkInfo*> tagged;  // segmented glyphs of the filtered group (retained)
    GroupSorting* result = nullptr;  // handed to the raw candidate (owned until then)
    std::vector<LevelledGlyph> made;  // per member of result; glyph null: points kept

    LevelledWindow() = default;
    LevelledWindow(const LevelledWindow&) = delete;
    LevelledWindow& operator=(const LevelledWindow&) = delete;
    ~LevelledWindow() {
        delete result;
        for (GLinkInfo* g : tagged) g->ReleaseGInfo(nullptr, 0);
    }
};

namespace {

// The levelling of `kept` as Rotate1Candidate does it before the tagging.
std::unique_ptr<LevelledWindow> LevelWindow(FindVORL& finder, TimerThread* job,
                                            GroupSorting* const* kept, int count) {
    // LevelGroup writes the measured angle to the head it is given, so it gets copies and the
    // search nodes keep their own.
    GroupSorting* group = NewGroupOfCopies(kept, count);
    LevelledGroup level;
    std::vector<LevelledGlyph> made;
    const bool levelled = finder.LevelGroup(job, group, count, 0, 0, nullptr, level, &made);
    delete group;
    if (!levelled || level.group == nullptr) return nullptr;
    std::unique_ptr<LevelledWindow> w(new LevelledWindow());
    w->count = level.count;
    w->changed = level.changed;
    w->relevel = level.relevel;
    // The filtered group's segmented glyphs are what TagWindow compares and marks, even when the
    // result is the relevelled chain. They are retained because level may delete the filtered
    // group on return.
    for (GroupSorting* m = level.group; m != nullptr; m = m->next)
        w->tagged.push_back(m->oldInfo->RetainGInfo(nullptr));
    // A failed second levelling leaves result null. The window is still returned, because its
    // glyphs are tagged all the same; PrepareDeferred then makes no candidate.
    if (level.relevel) {
        w->result = level.relevelled;
        level.relevelled = nullptr;
    } else {
        w->result = level.group;
        level.group = nullptr;
    }
    for (GroupSorting* m = w->result; m != nullptr; m = m->next) {
        LevelledGlyph how;
        // There is no break, so the last match wins. made also lists glyphs of the first
        // levelling, and one deleted since may have had the address a later glyph got.
        for (const LevelledGlyph& e : made)
            if (e.glyph == m->newInfo) how = e;
        // Only the window holds the glyph: its points may go.
        if (how.glyph != nullptr && m->newInfo->retainCount.load() == 1)
            m->newInfo->FreePoints();
        else
            how.glyph = nullptr;
        w->made.push_back(how);
    }
    return w;
}

// SetMemberCount on the filtered group, without the writes to its own copies
// (no one reads those but the copy handed out, which gets its tags anew).
bool TagWindow(const LevelledWindow& w, int setID, char force) {
    const int32_t s = w.tagged.empty() ? 0 : w.tagged[0]->memberSetID;
    int d = 0;
    for (GLinkInfo* g : w.tagged) {
        if (force || g->memberCount < w.count) {
            g->memberSetID = setID;
            g->memberCount = static_cast<uint16_t>(w.count);
        } else if (s != 0 && g->memberSetID == s) {
            // With count 5, five glyphs of one non-zero set with counts of 5 or more give d = 5,
            // so the row adds nothing and false is returned. Had one of them count 3, it would be
            // retagged, d would be 4 and the row would pass. With force nothing is counted in d.
            ++d;
        }
    }
    return d != w.count;
}

}  // namespace

const GroupSorting* LPCandidates::PendingMembers() const {
    return pending != nullptr && pending->window != nullptr ? pending->window->result : nullptr;
}

// A later, larger row may have raised a segmented glyph's count since this group was recorded: 5
// on record and 7 on the glyph makes it invalid. Without a pending window the answer is true.
bool LPCandidates::PendingMemberValid() const {
    size_t i = 0;
    for (const GroupSorting* m = PendingMembers(); m != nullptr; m = m->next, ++i)
        if (m->newInfo != nullptr && m->oldInfo != nullptr && i < pending->memberCounts.size() &&
            pending->memberCounts[i] < m->oldInfo->memberCount)
            return false;
    return true;
}

// Defined here, below LevelledWindow, because deleting through the unique_ptr member needs the
// complete type.
PendingGroup::PendingGroup() = default;
PendingGroup::~PendingGroup() = default;

bool LPCandidates::TakePending(bool withPoints) {
    if (pending == nullptr || pending->window == nullptr) return memberResult != nullptr;
    PendingGroup& p = *pending;
    LevelledWindow& w = *p.window;
    GroupSorting* head = w.result;
    // Nulled before p.window.reset(), whose destructor would otherwise delete the chain that is
    // being handed over.
    w.result = nullptr;
    // The tags Rotate1Candidate leaves on the group it returns.
    size_t i = 0;
    for (GroupSorting* m = head; m != nullptr; m = m->next, ++i) {
        m->newInfo->memberSetID = p.setID;
        m->newInfo->memberCount = i < p.memberCounts.size() ? p.memberCounts[i] : 0;
        if (i < w.made.size() && w.made[i].glyph != nullptr)
            p.unmade.emplace_back(m->newInfo, w.made[i]);
    }
    delete memberResult;
    memberResult = head;
    p.window.reset();
    // On this false return the chain stays in memberResult with points lacking on at least one
    // glyph; TakeAllPending deletes it then.
    if (withPoints && !MakePoints(nullptr, memberResult)) return false;
    return head != nullptr;
}

bool LPCandidates::MakePoints(TimerThread* job, GroupSorting* group) {
    if (pending == nullptr || pending->unmade.empty()) return true;
    bool ok = true;
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        auto& unmade = pending->unmade;
        for (size_t k = 0; k < unmade.size(); ++k) {
            if (unmade[k].first != m->newInfo) continue;
            if (!RemakePoints(job, *cluster, *m->oldInfo, unmade[k].second, *m->newInfo))
                ok = false;
            // Erased even when the remake failed, so it is not tried again. Glyphs outside this
            // group keep their entries for a later call.
            unmade.erase(unmade.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
    return ok;
}

void FindVORL::TakeAllPending() {
    for (LPCandidates* c = candidates.next; c != nullptr; c = c->next) {
        if (c->pending == nullptr) continue;
        if (!c->TakePending(true)) {
            delete c->memberResult;
            c->memberResult = nullptr;
        }
        c->pending.reset();
    }
}

unsigned SeedBaseForWorker(int column, int workers) {
    if (workers <= 1 || column <= 0) return 1;
    // Four workers give a span of 2147483646 / 4 = 536870911, so column 2 starts at 1073741823.
    // Bases start at 1 because 0 is the cleared mark, and they stay within int32_t, the type of
    // the marks.
    const unsigned span = static_cast<unsigned>(INT32_MAX - 1) / static_cast<unsigned>(workers);
    return 1 + static_cast<unsigned>(column) * span;
}

void FindVORL::DoFindPossibilitySingleThread(TimerThread* job, PointCluster* cluster_,
                                             GroupSorting* nodes, int, int count, int,
                                             int firstSeed, const char*) {
    if (count <= 0) return;
    std::vector<int32_t> marks(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) nodes[i].visitMarks = &marks[i];
    {
        // The capture may share the finder's turns; else the search has its own.
        RotationMemo turns;
        RotationMemo* before = rotations;
        // A memo set by the caller is kept across calls; otherwise turns serves this one search,
        // and rotations is put back before it is destroyed.
        if (rotations == nullptr) rotations = &turns;
        deferred = true;
        DoFindPossibilities(job, cluster_, this, nodes, 0, count, cluster_->maxChars,
                            static_cast<unsigned>(firstSeed), 0);
        deferred = false;
        rotations = before;
    }
    // Without deferCopies the candidates are completed before returning. Their points are made
    // from the logged turns and the segmented glyphs, so the memo is no longer needed by now.
    if (!deferCopies) TakeAllPending();
    for (int i = 0; i < count; ++i) nodes[i].visitMarks = nullptr;
}

void FindAllPossibilityByThreadProc(void* data) {
    SearchWork* w = static_cast<SearchWork*>(data);
    WorkerJobContext own(w->job);
    std::vector<GroupSorting*> path(static_cast<size_t>(std::max(w->maxChars, 0) + kPathSpare),
                                    nullptr);
    // Seeds here are just marks for the walk; no tag is made from them, so they need not agree
    // with the ones DoFindPossibilities uses later.
    unsigned seed = w->firstSeed;
    for (int i = w->first; i < w->last; ++i) {
        GroupSorting* s = &w->nodes[i];
        path[0] = s;
        if (s->peers == nullptr || w->cluster->RelationTooMuch(s->oldInfo)) continue;
        // Every relation: which ones the search stops after depends on the
        // tagging, which comes later.
        for (PointRelation* r = s->peers; r != nullptr; r = r->next, ++seed) {
            s->visitMarks[w->column] = static_cast<int32_t>(seed);
            path[1] = r->relationGroup;
            w->finder->PrefetchPlateGroup(own.get(), r->distance, r->angle, r->relationGroup,
                                          path.data(), 2, w->maxChars + 2, seed, w->column,
                                          s->newInfo->rect.width, s->newInfo->rect.height);
        }
        s->visitMarks[w->column] = 0;
    }
}

void DoFindPossibilityMultiThread(TimerThread* job, PointCluster* cluster, FindVORL* finder,
                                  GroupSorting* nodes, int, int count, int maxChars, int,
                                  const char* name) {
    if (count <= 0) return;
    const int t = std::max(1, thread_count());
    // With 95 nodes and 4 threads, per is 23, k is 4 and chunk is 23, and the last worker takes
    // nodes 69 to 94. With 25 nodes and 8 threads, per is 10, so two workers share them as 12 and
    // 13.
    const int per = std::max(count / t, 10);
    const int k = std::max(count / per, 1);
    const int chunk = count / k;
    std::vector<int32_t> marks(static_cast<size_t>(count) * k, 0);
    for (int i = 0; i < count; ++i) nodes[i].visitMarks = &marks[static_cast<size_t>(i) * k];
    WindowCache cache(nodes);
    // While windows is set, LevelGroup leaves the rotation memo alone and PrepareForRecognize does
    // not defer. It must be cleared before cache goes out of scope.
    finder->windows = &cache;
    std::vector<SearchWork> work(static_cast<size_t>(k));
    std::vector<MyThreadID*> ids(static_cast<size_t>(k), nullptr);
    for (int i = 0; i < k; ++i) {
        SearchWork& w = work[i];
        w.job = job;
        w.cluster = cluster;
        w.finder = finder;
        w.nodes = nodes;
        w.first = i * chunk;
        w.last = i == k - 1 ? count : (i + 1) * chunk;
        w.maxChars = maxChars;
        w.firstSeed = SeedBaseForWorker(i, k);
        w.column = i;
        std::snprintf(w.name, sizeof(w.name), "%s", name != nullptr ? name : "");
        mthread_create(&ids[i], nullptr, FindAllPossibilityByThreadProc, &w, ThreadJoined);
    }
    for (int i = 0; i < k; ++i) mthread_join(ids[i], nullptr, nullptr);
    // The walks and the tagging run in seed order with the windows computed
    // ahead: the candidates are the ones a single thread finds.
    std::fill(marks.begin(), marks.end(), 0);
    finder->windows = &cache;
    DoFindPossibilities(job, cluster, finder, nodes, 0, count, maxChars, 1, 0);
    finder->windows = nullptr;
    for (int i = 0; i < count; ++i) nodes[i].visitMarks = nullptr;
}

void DoFindPossibilities(TimerThread* job, PointCluster* cluster, FindVORL* finder,
                         GroupSorting* nodes, int first, int last, int maxChars,
                         unsigned firstSeed, int column) {
    std::vector<GroupSorting*> path(static_cast<size_t>(std::max(maxChars, 0) + kPathSpare),
                                    nullptr);
    unsigned seed = firstSeed;
    unsigned pairIndex = firstSeed;
    for (int i = first; i < last; ++i) {
        GroupSorting* s = &nodes[i];
        path[0] = s;
        const float w0 = s->newInfo->rect.width;
        const float h0 = s->newInfo->rect.height;
        if (s->peers == nullptr || cluster->RelationTooMuch(s->oldInfo)) continue;
        for (PointRelation* r = s->peers; r != nullptr; r = r->next) {
            s->visitMarks[column] = static_cast<int32_t>(seed);
            path[1] = r->relationGroup;
            const int found =
                finder->DoFindPlateGroup(job, r->distance, r->angle, r->relationGroup,
                                         path.data(), 2, maxChars + 2, seed, &pairIndex, 0, 1,
                                         column, w0, h0);
            // A new seed for each relation makes marks left by the previous walk stale, as they no
            // longer match.
            ++seed;
            // Stops at the first relation whose rows of three gave a candidate. Longer rows found
            // deeper do not count here, as DoFindPlateGroup leaves the results of its recursion
            // out.
            if (found != 0) break;
        }
        s->visitMarks[column] = 0;
    }
}

bool FindVORL::Enters(GroupSorting* current, int32_t mark, int column, float seedAngle) const {
    if (current->peers == nullptr) return false;
    // The mark stays when the walk stops here: it only ever equals this seed.
    current->visitMarks[column] = mark;
    if (cluster->RelationTooMuch(current->oldInfo)) return false;
    // The band from 75 up to 285 has 180, straight left, in its middle. seedAngle does not change
    // along a walk, so a seed outside the band ends at its first call.
    return seedAngle >= 75 && seedAngle < 285;
}

bool FindVORL::Extends(GroupSorting* u, const PointRelation* r, int32_t mark, int column,
                       float seedDistance, float seedAngle, float seedWidth,
                       float seedHeight) const {
    if (cluster->RelationTooMuch(u->oldInfo)) return false;
    if (u->visitMarks[column] == mark) return false;
    // Written as "not at least" so a NaN ratio never passes.
    if (!(SizeRatio(seedWidth, u->newInfo->rect.width) >= kMinWidthRatio)) return false;
    // For a seed height of 40, a glyph 11 high gives 0.275 and fails, while 13 gives 0.325 and
    // passes. Too tall fails as well: 140 gives 0.286.
    if (!(SizeRatio(seedHeight, u->newInfo->rect.height) >= kMinHeightRatio)) return false;
    const float longer = std::max(seedDistance, r->distance);
    const float shorter = std::min(seedDistance, r->distance);
    // For a seed step of 30, a step of 80 gives 2.67 and passes, while 90 and 10 both give 3 and
    // fail. A zero step gives infinity or NaN and fails too.
    if (!(longer / shorter < kMaxDistanceRatio)) return false;
    // Compared with the seed step, not with the previous one, so a row cannot bend further and
    // further bit by bit. A difference of 350 is folded to 10.
    float turn = std::fabs(r->angle - seedAngle);
    if (turn > 345) turn = 360 - turn;
    return turn < kMaxAngleStep;
}

int FindVORL::DoFindPlateGroup(TimerThread* job, float seedDistance, float seedAngle,
                               GroupSorting* current, GroupSorting** path, int index, int limit,
                               unsigned seed, unsigned* pairIndex, int flags, int depth,
                               int column, float seedWidth, float seedHeight) {
    const int32_t mark = static_cast<int32_t>(seed);
    if (!Enters(current, mark, column, seedAngle)) return 0;
    int count = 0;
    for (PointRelation* r = current->peers; r != nullptr; r = r->next) {
        GroupSorting* u = r->relationGroup;
        if (!Extends(u, r, mark, column, seedDistance, seedAngle, seedWidth, seedHeight))
            continue;
        // One path array serves the whole recursion: siblings overwrite this slot, and deeper
        // calls write from length on, so the prefix in front stays intact.
        path[index] = u;
        const int length = index + 1;
        if (length >= limit) continue;
        if (length >= cluster->minChars &&
            PrepareForRecognize(job, path, length, pairIndex, flags) > 0)
            ++count;
        DoFindPlateGroup(job, seedDistance, seedAngle, u, path, length, limit, seed, pairIndex,
                         flags, depth + 1, column, seedWidth, seedHeight);
    }
    // Cleared on the way back so that another branch of the same walk may pass through this glyph.
    // Glyphs that Enters turned away after marking them keep the mark and are skipped until the
    // next seed.
    current->visitMarks[column] = 0;
    return count;
}

// Has to follow the steps of DoFindPlateGroup, with the same two tests and the same limit. A row
// it misses is not lost: PrepareForRecognize computes it when Take returns null.
void FindVORL::PrefetchPlateGroup(TimerThread* job, float seedDistance, float seedAngle,
                                  GroupSorting* current, GroupSorting** path, int index, int limit,
                                  unsigned seed, int column, float seedWidth, float seedHeight) {
    const int32_t mark = static_cast<int32_t>(seed);
    if (!Enters(current, mark, column, seedAngle)) return;
    for (PointRelation* r = current->peers; r != nullptr; r = r->next) {
        GroupSorting* u = r->relationGroup;
        if (!Extends(u, r, mark, column, seedDistance, seedAngle, seedWidth, seedHeight))
            continue;
        path[index] = u;
        const int length = index + 1;
        if (length >= limit) continue;
        // Which suffixes the search tests depends on the tagging: all of them.
        for (int start = 0; length - start >= cluster->minChars; ++start)
            PrefetchWindow(job, path + start, length - start);
        PrefetchPlateGroup(job, seedDistance, seedAngle, u, path, length, limit, seed, column,
                           seedWidth, seedHeight);
    }
    current->visitMarks[column] = 0;
}

void FindVORL::PrefetchWindow(TimerThread* job, GroupSorting** path, int length) {
    const std::string key = windows->Key(path, length);
    if (windows->Contains(key)) return;
    std::unique_ptr<WindowEntry> entry(new WindowEntry());
    GroupSorting* group = nullptr;
    entry->slopeCount = FilterBySlope(job, path, length, &group);
    if (entry->slopeCount >= cluster->minChars)
        entry->levelled = LevelGroup(job, group, entry->slopeCount, 0, 0, nullptr, entry->level);
    delete group;
    windows->Insert(key, std::move(entry));
}

int FindVORL::PrepareForRecognize(TimerThread* job, GroupSorting** path, int length,
                                  unsigned* pairIndex, int) {
    if (deferred && windows == nullptr) return PrepareDeferred(job, path, length, pairIndex);
    int total = 0;
    int start = 0;
    while (length - start >= cluster->minChars) {
        GroupSorting* group = nullptr;
        std::unique_ptr<WindowEntry> ahead;
        if (windows != nullptr) ahead = windows->Take(windows->Key(path + start, length - start));
        int k = ahead ? ahead->slopeCount : FilterBySlope(job, path + start, length - start, &group);
        if (k >= cluster->minChars) {
            int kept = 0;
            GroupSorting* candidate =
                !ahead ? Rotate1Candidate(job, group, k, pairIndex, 0, 0, &kept)
                       : ahead->levelled ? FinishLevelled(ahead->level, pairIndex, 0, &kept)
                                         : nullptr;
            // kept is 0 for a rejected group, which becomes a step of 1 below; an accepted one
            // moves the start past its glyphs. With length 7 and minChars 3, 4 kept moves start to
            // 4; if the next window of 3 is levelled but rejected, start becomes 5 and the loop
            // ends.
            k = kept;
            // Advances for each window that passes the slope filter, with or without a candidate,
            // so tag numbers do not depend on whether windows were computed ahead. PrepareDeferred
            // must keep the same rule.
            ++*pairIndex;
            if (candidate != nullptr) {
                std::lock_guard<std::mutex> hold(cluster->candidateLock);
                candidates.next =
                    new LPCandidates("PrepareForRecognize", cluster, candidates.next, candidate);
                total += k;
            }
        }
        if (k == 0) k = 1;
        start += k;
        delete group;
    }
    return total;
}

int FindVORL::PrepareDeferred(TimerThread* job, GroupSorting** path, int length,
                              unsigned* pairIndex) {
    int total = 0;
    int start = 0;
    std::vector<GroupSorting*> kept(static_cast<size_t>(std::max(length, 0)));
    while (length - start >= cluster->minChars) {
        int k = SlopeKept(path + start, length - start, kept.data());
        if (k >= cluster->minChars) {
            std::unique_ptr<LevelledWindow> slot = LevelWindow(*this, job, kept.data(), k);
            // Rotate1Candidate's tagging and result, as FinishLevelled does them.
            int got = 0;
            std::unique_ptr<PendingGroup> pending;
            if (slot != nullptr) {
                const LevelledWindow& w = *slot;
                bool fresh;
                {
                    std::lock_guard<std::mutex> hold(cluster->candidateLock);
                    fresh = TagWindow(w, static_cast<int>(*pairIndex), w.changed);
                }
                // The tagging above stands even if the row is dropped here for its count or for
                // lack of a result, as in FinishLevelled.
                if (fresh && w.count >= cluster->minChars && w.result != nullptr) {
                    pending.reset(new PendingGroup());
                    pending->setID = static_cast<int32_t>(*pairIndex);
                    // Recorded now, since later rows may raise the counts on the segmented glyphs;
                    // PendingMemberValid compares them against this record.
                    for (const GroupSorting* m = w.result; m != nullptr; m = m->next)
                        pending->memberCounts.push_back(
                            w.relevel ? m->oldInfo->memberCount : static_cast<uint16_t>(w.count));
                    got = w.count;
                    pending->window = std::move(slot);
                }
            }
            k = got;
            ++*pairIndex;
            if (pending != nullptr) {
                std::lock_guard<std::mutex> hold(cluster->candidateLock);
                candidates.next =
                    new LPCandidates("PrepareForRecognize", cluster, candidates.next, nullptr);
                candidates.next->pending = std::move(pending);
                total += k;
            }
        }
        if (k == 0) k = 1;
        start += k;
    }
    return total;
}

int FindVORL::FilterBySlope(TimerThread*, GroupSorting** path, int length, GroupSorting** out) {
    *out = nullptr;
    if (length <= 0) return 0;
    std::vector<GroupSorting*> kept(static_cast<size_t>(length));
    const int n = SlopeKept(path, length, kept.data());
    *out = NewGroupOfCopies(kept.data(), n);
    return n;
}

int FindVORL::SlopeKept(GroupSorting** path, int length, GroupSorting** kept) const {
    if (length <= 0) return 0;
    // Relations point left, so the reversed path runs from the leftmost glyph.
    GroupSorting* const* p = path;
    auto q = [&](int j) { return p[length - 1 - j]; };
    const int n = length;
    if (n < 3) {
        // No steps to compare against a mean: the row stays as it is.
        for (int j = 0; j < n; ++j) kept[j] = q(j);
        return n;
    }
    // Mean over every pair of members but the seed.
    long sum = 0;
    int pairs = 0;
    // b stops at n - 2 and so leaves out q(n - 1), the seed at path[0]. Four others give 6 pairs;
    // the smallest case, n = 3, gives 1, so the division below has a non-zero divisor.
    for (int a = 0; a <= n - 2; ++a)
        for (int b = a + 1; b <= n - 2; ++b) {
            int d = StepDirection(q(a), q(b));
            // A failed direction, 0, enters the mean as 360. In the loop below it stays 0 and lies
            // at least 90 from the mean, so that step fails the tolerance.
            if (d < 90) d += 360;
            sum += d;
            ++pairs;
        }
    const int mean = static_cast<int>(static_cast<double>(sum) / pairs);
    int count = 0;
    kept[count++] = q(0);
    for (int j = 1; j < n; ++j) {
        // Steps run between neighbours in the row, whether or not the earlier one was kept. With a
        // mean of 362, a step of 375 is off by 13 and keeps its glyph, while one of 380 is off by
        // 18 and does not.
        if (std::abs(StepDirection(q(j - 1), q(j)) - mean) < kSlopeTolerance) {
            kept[count++] = q(j);
        } else if (j == 1 && std::abs(StepDirection(q(1), q(2)) - mean) < kSlopeTolerance) {
            // An outlier first glyph is replaced by the second.
            count = 0;
            // q(2) exists because n is at least 3. If the step from q(1) to q(2) is off as well,
            // q(0) stays and q(1) is left out.
            kept[count++] = q(1);
        }
    }
    return count;
}
