// The plate group search: depth-first walks of the neighbour graph from every
// glyph, collecting rows of glyphs of the seed's size whose steps keep the
// seed step's direction and length; every row of three or more is filtered by
// slope and levelled, and each group that comes back becomes a candidate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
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
constexpr int kPathSpare = 21;

struct SearchWork {
    TimerThread* job;
    PointCluster* cluster;
    FindVORL* finder;
    GroupSorting* nodes;
    int first, last, maxChars;
    unsigned firstSeed;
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
    if (d < 90) d += 360;
    return static_cast<int16_t>(d);
}

inline float SizeRatio(float a, float b) { return std::min(a, b) / std::max(a, b); }

}  // namespace

unsigned SeedBaseForWorker(int column, int workers) {
    if (workers <= 1 || column <= 0) return 1;
    const unsigned span = static_cast<unsigned>(INT32_MAX - 1) / static_cast<unsigned>(workers);
    return 1 + static_cast<unsigned>(column) * span;
}

void FindVORL::DoFindPossibilitySingleThread(TimerThread* job, PointCluster* cluster_,
                                             GroupSorting* nodes, int, int count, int,
                                             int firstSeed, const char*) {
    if (count <= 0) return;
    std::vector<int32_t> marks(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) nodes[i].visitMarks = &marks[i];
    DoFindPossibilities(job, cluster_, this, nodes, 0, count, cluster_->maxChars,
                        static_cast<unsigned>(firstSeed), 0);
    for (int i = 0; i < count; ++i) nodes[i].visitMarks = nullptr;
}

void FindAllPossibilityByThreadProc(void* data) {
    SearchWork* w = static_cast<SearchWork*>(data);
    WorkerJobContext own(w->job);
    DoFindPossibilities(own.get(), w->cluster, w->finder, w->nodes, w->first, w->last,
                        w->maxChars, w->firstSeed, w->column);
}

void DoFindPossibilityMultiThread(TimerThread* job, PointCluster* cluster, FindVORL* finder,
                                  GroupSorting* nodes, int, int count, int maxChars, int,
                                  const char* name) {
    if (count <= 0) return;
    const int t = std::max(1, thread_count());
    const int per = std::max(count / t, 10);
    const int k = std::max(count / per, 1);
    const int chunk = count / k;
    std::vector<int32_t> marks(static_cast<size_t>(count) * k, 0);
    for (int i = 0; i < count; ++i) nodes[i].visitMarks = &marks[static_cast<size_t>(i) * k];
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
            ++seed;
            if (found != 0) break;
        }
        s->visitMarks[column] = 0;
    }
}

int FindVORL::DoFindPlateGroup(TimerThread* job, float seedDistance, float seedAngle,
                               GroupSorting* current, GroupSorting** path, int index, int limit,
                               unsigned seed, unsigned* pairIndex, int flags, int depth,
                               int column, float seedWidth, float seedHeight) {
    if (current->peers == nullptr) return 0;
    const int32_t mark = static_cast<int32_t>(seed);
    current->visitMarks[column] = mark;
    if (cluster->RelationTooMuch(current->oldInfo)) return 0;
    if (!(seedAngle >= 75 && seedAngle < 285)) return 0;
    int count = 0;
    for (PointRelation* r = current->peers; r != nullptr; r = r->next) {
        GroupSorting* u = r->relationGroup;
        if (cluster->RelationTooMuch(u->oldInfo)) continue;
        if (u->visitMarks[column] == mark) continue;
        // Written as "not at least" so a NaN ratio never passes.
        if (!(SizeRatio(seedWidth, u->newInfo->rect.width) >= kMinWidthRatio)) continue;
        if (!(SizeRatio(seedHeight, u->newInfo->rect.height) >= kMinHeightRatio)) continue;
        const float longer = std::max(seedDistance, r->distance);
        const float shorter = std::min(seedDistance, r->distance);
        if (!(longer / shorter < kMaxDistanceRatio)) continue;
        float turn = std::fabs(r->angle - seedAngle);
        if (turn > 345) turn = 360 - turn;
        if (!(turn < kMaxAngleStep)) continue;
        path[index] = u;
        const int length = index + 1;
        if (length >= limit) continue;
        if (length >= cluster->minChars &&
            PrepareForRecognize(job, path, length, pairIndex, flags) > 0)
            ++count;
        DoFindPlateGroup(job, seedDistance, seedAngle, u, path, length, limit, seed, pairIndex,
                         flags, depth + 1, column, seedWidth, seedHeight);
    }
    current->visitMarks[column] = 0;
    return count;
}

int FindVORL::PrepareForRecognize(TimerThread* job, GroupSorting** path, int length,
                                  unsigned* pairIndex, int) {
    int total = 0;
    int start = 0;
    while (length - start >= cluster->minChars) {
        GroupSorting* group = nullptr;
        int k = FilterBySlope(job, path + start, length - start, &group);
        if (k >= cluster->minChars) {
            int kept = 0;
            GroupSorting* candidate = Rotate1Candidate(job, group, k, pairIndex, 0, 0, &kept);
            k = kept;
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

int FindVORL::FilterBySlope(TimerThread*, GroupSorting** path, int length, GroupSorting** out) {
    *out = nullptr;
    if (length <= 0) return 0;
    // Relations point left, so the reversed path runs from the leftmost glyph.
    std::vector<GroupSorting*> q(path, path + length);
    std::reverse(q.begin(), q.end());
    const int n = length;
    if (n < 3) {
        // No steps to compare against a mean: the row stays as it is.
        *out = NewGroupOfCopies(q.data(), n);
        return n;
    }
    std::vector<int> step(static_cast<size_t>(n - 1));
    for (int j = 1; j < n; ++j) step[j - 1] = StepDirection(q[j - 1], q[j]);
    // Mean over every pair of members but the seed.
    long sum = 0;
    int pairs = 0;
    for (int p = 0; p <= n - 2; ++p)
        for (int r = p + 1; r <= n - 2; ++r) {
            int d = StepDirection(q[p], q[r]);
            if (d < 90) d += 360;
            sum += d;
            ++pairs;
        }
    const int mean = static_cast<int>(static_cast<double>(sum) / pairs);
    std::vector<GroupSorting*> kept;
    kept.push_back(q[0]);
    for (int j = 1; j < n; ++j) {
        if (std::abs(step[j - 1] - mean) < kSlopeTolerance) {
            kept.push_back(q[j]);
        } else if (j == 1 && std::abs(step[1] - mean) < kSlopeTolerance) {
            // An outlier first glyph is replaced by the second.
            kept.clear();
            kept.push_back(q[1]);
        }
    }
    *out = NewGroupOfCopies(kept.data(), static_cast<int>(kept.size()));
    return static_cast<int>(kept.size());
}
