// The neighbour graph of a level: every usable glyph gets a distance-ordered
// list of relations to glyphs of similar size and colour close to it, mostly
// on its left. Two drivers build it: by radius order, or by a grid of cells.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// PairTest applies this factor to both radii, so the smaller glyph sets the limit: with radii 10
// and 8, a distance of 27 is inside 30 but not inside 24, and the pair is dropped.
constexpr float kReachFactor = 3.0f;
// Applied to planes 0 to 2. For higher planes the drivers pass 0, which makes PairTest skip the
// colour step.
constexpr double kColorTolerance = 30;
// Larger radius over smaller one: 13 against 10 passes, 15 against 10 does not.
constexpr double kBlockSizeRatio = 1.4;
constexpr int kMultiThreadNodes = 51;
constexpr int kBlockGlyphsPerWorker = 300;
constexpr int kMaxBlockWorkers = 60;

// Stops at 32767. A wrap to a negative value would make a crowded glyph look sparsely linked to
// RelationTooMuch.
inline void SaturatedIncrement(int16_t& v) {
    if (v < std::numeric_limits<int16_t>::max()) ++v;
}

// Stores owner -> neighbour once; the duplicate check, the counters and the
// insertion are one critical section.
void StoreRelation(PointCluster* cluster, GroupSorting* owner, GroupSorting* neighbour,
                   float distance, float angle, uint64_t order) {
    angle = angle >= 360 ? angle - 360 : angle;
    // The lock belongs to the cluster, not to the owner, because the neighbour's linkedCount is
    // also raised by threads that store relations for other owners.
    std::lock_guard<std::mutex> hold(cluster->relationLock);
    const int32_t id = neighbour->oldInfo->gInfoID;
    bool replacing = false;
    // Walks the link fields rather than the nodes, so removing the first relation needs no special
    // case. Glyphs are matched by gInfoID, which must therefore be unique within the graph.
    for (PointRelation** r = &owner->peers; *r != nullptr; r = &(*r)->next) {
        if ((*r)->relationGroup->oldInfo->gInfoID != id) continue;
        // The lower rank wins whichever thread arrives first: with 4 stored, a new 8 is dropped,
        // and with 8 stored, a new 4 replaces it. This keeps the list independent of thread
        // timing.
        if ((*r)->order < order) return;
        // A worker met the pair before the scan one thread runs would have.
        PointRelation* later = *r;
        *r = later->next;
        later->next = nullptr;
        delete later;
        replacing = true;
        break;
    }
    // A replaced pair was counted when it was first stored. Otherwise linked1WayCounts grows for
    // the owner alone and linkedCount for both ends, so a pair stored in both directions adds 2 to
    // each glyph's linkedCount.
    if (!replacing) {
        SaturatedIncrement(owner->oldInfo->linked1WayCounts);
        SaturatedIncrement(owner->oldInfo->linkedCount);
        SaturatedIncrement(neighbour->oldInfo->linkedCount);
    }
    PointRelation* rel = new PointRelation();
    rel->distance = distance;
    rel->angle = angle;
    rel->relationGroup = neighbour;
    rel->order = order;
    // Finds the insertion point by distance, then by rank. At equal distance 12, rank 6 goes
    // behind rank 2.
    PointRelation** at = &owner->peers;
    while (*at != nullptr && ((*at)->distance < distance ||
                              ((*at)->distance == distance && (*at)->order < order)))
        at = &(*at)->next;
    rel->next = *at;
    *at = rel;
}

// Colour step of the pair test; tolerance is the bound on both measures.
bool ColorsClose(const MyRGB& a, const MyRGB& b, double tolerance) {
    // Weights the channel differences by the usual luma coefficients, so green counts most and
    // blue least.
    const double dr = 0.299 * std::abs(a.r - b.r);
    const double dg = 0.587 * std::abs(a.g - b.g);
    const double db = 0.114 * std::abs(a.b - b.b);
    // The second bound limits a single channel. With tolerance 30, a pure green difference of 40
    // gives a sum of 23.48, which passes, but dividing by 0.587 gives 40 again and the pair fails.
    return dr + dg + db < tolerance && std::max({dr, dg, db}) / 0.587 < tolerance;
}

// Distance, colour and direction steps shared by both drivers.
// `order` ranks the pair in a one-thread run; its two directions take
// order and order + 1.
void PairTest(PointCluster* cluster, GroupSorting* s, GroupSorting* t, float reach,
              double colorTolerance, uint64_t order) {
    const float dx = t->center.x - s->center.x;
    const float dy = t->center.y - s->center.y;
    // A cheap box test before the square root. The negated comparisons also reject NaN
    // coordinates.
    if (!(std::fabs(dx) < reach) || !(std::fabs(dy) < reach)) return;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (!(d < reach) || !(d < kReachFactor * t->oldInfo->radius)) return;
    if (colorTolerance > 0 && !ColorsClose(s->groupColor, t->groupColor, colorTolerance)) return;
    // If Pt2Angle360 reports failure, the angle becomes 0. The forward direction then falls
    // outside the range below and t gets the relation, at 180.
    double a = 0;
    if (!Pt2Angle360(s->center.x, s->center.y, t->center.x, t->center.y, a)) a = 0;
    // The accepted range is 75 up to but not including 285, centred on 180. An angle of 180 stores
    // s to t alone, 0 stores t to s alone, and a steep one such as 80 stores both, since its
    // reverse is 260.
    if (a >= 75 && a < 285) StoreRelation(cluster, s, t, d, static_cast<float>(a), order);
    double b = a + 180;
    if (b >= 360) b -= 360;
    if (b >= 75 && b < 285) StoreRelation(cluster, t, s, d, static_cast<float>(b), order + 1);
}

// Frees the graph: relations, glyph references, then the array. In the block
// driver `next` chains cells and owns nothing.
void FreeNodes(GroupSorting* nodes, int n) {
    for (int i = 0; i < n; ++i) {
        nodes[i].next = nullptr;
        nodes[i].ReleaseOwned();
    }
    delete[] nodes;
}

// The subjects are nodes first up to but not including last. Candidates run on to total, so a
// worker also reads nodes in the ranges of later workers.
struct RadiusWork {
    TimerThread* job;
    PointCluster* cluster;
    GroupSorting* nodes;
    int first, last, total;
};

// A band of whole grid rows. The bands split the subjects, not the candidates: a worker also
// follows cell chains in other bands, so the grid must not change while workers run.
struct BlockWork {
    TimerThread* job;
    PointCluster* cluster;
    int firstRow, rowCount, cols;
    MapMatrixBits* grid;
};

void BlockProc(void* data) {
    BlockWork* w = static_cast<BlockWork*>(data);
    WorkerJobContext own(w->job);
    for (int y = w->firstRow; y < w->firstRow + w->rowCount; ++y)
        for (int x = 0; x < w->cols; ++x)
            AssignDistanceAndAngleByBlock(own.get(), w->cluster, x, y, *w->grid);
}

}  // namespace

// Also true for a glyph without any link, so isolated glyphs are reported together with crowded
// ones. A count equal to its maximum is still accepted.
bool PointCluster::RelationTooMuch(GLinkInfo* glyph) const {
    return glyph->linked1WayCounts > maxLinked1Way || glyph->linkedCount > maxLinkedCount ||
           glyph->linkedCount == 0;
}

// Sorts bank 0 in place. The radius driver depends on this order, because its scan stops at the
// first candidate that is too large or on another plane.
void PointCluster::DoSortByRadius_quick() {
    if (bankCount <= 0) return;
    ClusterBanner& bank = banks[0];
    if (bank.count <= 1 || bank.ptGroups == nullptr) return;
    // Stable: glyphs of equal plane and whole radius keep their order. Planes
    // outside 0..4 and empty slots go last.
    auto key = [](const GLinkInfo* g) {
        if (g == nullptr) return std::make_pair(kPlaneCount + 1, 0.0);
        const int plane = (g->pixelPlane >= 0 && g->pixelPlane < kPlaneCount) ? g->pixelPlane
                                                                               : kPlaneCount;
        // Negative and NaN radii count as 0. A NaN in the key would break the strict ordering that
        // the sort requires.
        const double r = g->radius > 0 ? std::floor(static_cast<double>(g->radius)) : 0.0;
        return std::make_pair(plane, r);
    };
    std::stable_sort(bank.ptGroups, bank.ptGroups + bank.count,
                     [&](const GLinkInfo* a, const GLinkInfo* b) { return key(a) < key(b); });
}

void ConvertGinfoToGroupSorting_CollectByWHRatioFilter(TimerThread*, PointCluster& cluster,
                                                       GroupSorting* nodes, int* count) {
    int filled = 0;
    if (cluster.bankCount > 0) {
        ClusterBanner& bank = cluster.banks[0];
        for (int i = 0; i < bank.count; ++i) {
            GLinkInfo* g = bank.ptGroups[i];
            if (g == nullptr) continue;
            // The bank position is unique per slot, which the duplicate check in StoreRelation
            // relies on. It is set before the filters, so rejected glyphs carry it too.
            g->gInfoID = i;
            if (!g->GraphicValid()) {
                LogD("----index i %d\n", i);
                continue;
            }
            // A glyph without height has no shape to compare.
            if (!(g->rect.height > 0)) continue;
            // Width over height: 100 by 4 gives 25 and status 242, while 4 by 100 falls below 0.05
            // and gets 244.
            const float r = g->rect.width / g->rect.height;
            if (r > 20) {
                g->status = StatusByte(242);
                continue;
            }
            if (r < 0.05f) {
                g->status = StatusByte(244);
                continue;
            }
            GroupSorting& node = nodes[filled++];
            node.newInfo = g->RetainGInfo(&node);
            node.oldInfo = g->RetainGInfo(&node);
            node.groupColor = g->averageColor;
            // A plane of -1 turns into 255 here, which the drivers treat like the other planes
            // above 2: no colour test.
            node.plane = static_cast<uint8_t>(g->pixelPlane);
            node.center = g->center;
        }
    }
    if (count != nullptr) *count = filled;
}

// Tests each pair once, with the lower index as subject, and leaves both directions to PairTest.
// Ranges split among workers therefore cover the same pairs as one full scan.
void AssignDistanceAndAngleSingleThread_fast(TimerThread*, PointCluster* cluster,
                                             GroupSorting* nodes, int first, int last,
                                             int total) {
    for (int i = first; i < last; ++i) {
        GroupSorting* s = &nodes[i];
        const float rs = s->oldInfo->radius;
        const float reach = kReachFactor * rs;
        const double tolerance = s->plane <= 2 ? kColorTolerance : 0;
        // With rs = 10, a candidate of radius 19 still reaches the pair test and one of 20 ends
        // the scan.
        for (int j = i + 1; j < total; ++j) {
            GroupSorting* t = &nodes[j];
            // Sorted by plane and radius: the first candidate of another
            // plane or twice the size ends the scan.
            if (t->plane != s->plane || !(rs > t->oldInfo->radius - rs)) break;
            // Ranks pairs by i, then j, in steps of two that leave room for the reverse direction.
            // With total 100, the pair 2 and 5 gets 410 and 411. The casts keep the product in 64
            // bits.
            PairTest(cluster, s, t, reach, tolerance,
                     (static_cast<uint64_t>(i) * static_cast<uint64_t>(total) + j) * 2);
        }
    }
}

void AssignDistanceAndAngleProc(void* data) {
    RadiusWork* w = static_cast<RadiusWork*>(data);
    WorkerJobContext own(w->job);
    AssignDistanceAndAngleSingleThread_fast(own.get(), w->cluster, w->nodes, w->first, w->last,
                                            w->total);
}

void AssignDistanceAndAngleMultiThread(TimerThread* job, PointCluster* cluster,
                                       GroupSorting* nodes, int total) {
    if (total <= 0) return;
    const int t = std::max(1, thread_count());
    // At least 10 subjects per worker: 60 nodes on 8 threads give 6 workers of 10 instead of 8 of
    // 7.
    const int per = std::max(total / t, 10);
    const int k = std::max(total / per, 1);
    const int chunk = total / k;
    const int workers = total / chunk;
    // Sized once before the loop, because the threads hold pointers into this array until they are
    // joined.
    std::vector<RadiusWork> work(static_cast<size_t>(workers));
    std::vector<MyThreadID*> ids(static_cast<size_t>(workers), nullptr);
    for (int i = 0; i < workers; ++i) {
        // The last worker also takes the remainder: 95 nodes on 4 threads give chunks of 23, and
        // the last one runs from 69 to 95.
        work[i] = RadiusWork{job, cluster, nodes, i * chunk,
                             i == workers - 1 ? total : (i + 1) * chunk, total};
        mthread_create(&ids[i], nullptr, AssignDistanceAndAngleProc, &work[i], ThreadJoined);
    }
    for (int i = 0; i < workers; ++i) mthread_join(ids[i], nullptr, nullptr);
}

void DoAssignByRadius(TimerThread*, PointCluster* cluster, GroupSorting* subject, float reach,
                      GroupSorting* candidate, int colorTolerance, int, int*, uint64_t order) {
    const double rs = subject->oldInfo->radius;
    const double rt = candidate->oldInfo->radius;
    const double lo = std::min(rs, rt), hi = std::max(rs, rt);
    // A candidate of radius 0 gives infinity or NaN here, and the negated test rejects both.
    if (!(hi / lo < kBlockSizeRatio)) return;
    PairTest(cluster, subject, candidate, reach, colorTolerance, order);
}

// Pairs the glyphs of one cell with those in a rectangle to the right and one below. Two glyphs
// can meet twice: with h = 3, a subject in cell (5,5) finds (6,4) on its right, and one in (6,4)
// finds (5,5) below. StoreRelation settles such repeats by rank.
void AssignDistanceAndAngleByBlock(TimerThread* job, PointCluster* cluster, int cellX, int cellY,
                                   MapMatrixBits& grid) {
    if (cellX < 0 || cellY < 0 || cellX >= grid.cols || cellY >= grid.rows) return;
    const int lastCol = grid.cols - 1, lastRow = grid.rows - 1;
    // Rank of each pair in a one-thread scan: cell, subject in the cell,
    // candidate visited (saturating: only ties of huge levels lose order).
    const uint64_t cell = static_cast<uint64_t>(cellY) * grid.cols + cellX;
    uint64_t subject = 0;
    uint64_t visited = 0;
    auto visit = [&](GroupSorting* s, int x0, int x1, int y0, int y1, float reach, int tol) {
        x1 = std::min(x1, lastCol);
        y1 = std::min(y1, lastRow);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (GroupSorting* t = grid.cells[y * grid.cols + x]; t != nullptr; t = t->next) {
                    // The cell takes the bits from 40 up, the subject bits 24 to 39 and the
                    // candidate bits 1 to 23. Bit 0 stays free for the reverse direction, which
                    // PairTest ranks order + 1.
                    const uint64_t order = (std::min<uint64_t>(cell, (1u << 24) - 1) << 40) |
                                           (std::min<uint64_t>(subject, 0xffff) << 24) |
                                           (std::min<uint64_t>(visited, (1u << 23) - 1) << 1);
                    // Counts rejected candidates too and runs on through both rectangles of a
                    // subject, so the rank depends on scan position alone.
                    ++visited;
                    DoAssignByRadius(job, cluster, s, reach, t, tol, 0, nullptr, order);
                }
    };
    for (GroupSorting* s = grid.cells[cellY * grid.cols + cellX]; s != nullptr;
         s = s->next, ++subject, visited = 0) {
        const float rs = s->oldInfo->radius;
        const int h = static_cast<int>(rs * 3.0 / iUseMapSize);
        const float reach = rs * kReachFactor;
        const int tol = s->plane <= 2 ? static_cast<int>(kColorTolerance) : 0;
        // A radius below a third of a cell gives h = 0, and the glyph starts no search. It can
        // still be found as a candidate.
        if (h <= 0) continue;
        // Right of the cell, shifted down (not shrunk) at the top edge.
        const int ya = std::max(0, cellY - h);
        // The height stays 2h rows: with h = 3, cell row 5 covers rows 2 to 7, and row 1 covers 0
        // to 5.
        visit(s, cellX + 1, cellX + h, ya, ya + 2 * h - 1, reach, tol);
        // Below the cell, shifted right at the left edge.
        const int xb = std::max(0, cellX + 1 - h);
        // With h = 3, column 5 covers columns 3 to 5, and column 1 covers 0 to 2.
        visit(s, xb, xb + h - 1, cellY + 1, cellY + h, reach, tol);
    }
}

// Call this after the relation workers are joined, since the search needs finished peers lists.
void FindVORL::SearchGroups(TimerThread* job, GroupSorting* nodes, int count, bool threads,
                            const char* name) {
    Clock0Timer timer(job, "group search");
    timer.PushTimer();
    if (threads)
        DoFindPossibilityMultiThread(job, cluster, this, nodes, 0, count, cluster->maxChars, 1,
                                     name);
    else
        DoFindPossibilitySingleThread(job, cluster, nodes, 0, count, cluster->maxChars, 1, name);
    timer.PopTmer();
}

void FindVORL::FindCharsByRadius(TimerThread* job, const char* name) {
    if (cluster == nullptr || cluster->bankCount <= 0) return;
    cluster->DoSortByRadius_quick();
    const int n = cluster->banks[0].count;
    if (n <= 0) return;
    GroupSorting* nodes = new GroupSorting[n];
    int count = 0;
    ConvertGinfoToGroupSorting_CollectByWHRatioFilter(job, *cluster, nodes, &count);
    if (count == 0) {
        FreeNodes(nodes, n);
        return;
    }
    const bool threads = UseMultiThread(nullptr);
    {
        Clock0Timer timer(job, "relations");
        timer.PushTimer();
        // Small sets stay on one thread here, but the search that follows may still use several.
        if (threads && count >= kMultiThreadNodes)
            AssignDistanceAndAngleMultiThread(job, cluster, nodes, count);
        else
            AssignDistanceAndAngleSingleThread_fast(job, cluster, nodes, 0, count, count);
        timer.PopTmer();
    }
    SearchGroups(job, nodes, count, threads, name);
    FreeNodes(nodes, n);
}

void FindVORL::FindCharsByBlock(TimerThread* job, const char* name) {
    if (cluster == nullptr || cluster->bankCount <= 0) return;
    const int n = cluster->banks[0].count;
    if (n <= 0) return;
    MapMatrixBits grid;
    // The extra column and row give a centre on the far edge a cell of its own when the size is an
    // exact multiple of iUseMapSize.
    grid.cols = cluster->width / iUseMapSize + 1;
    grid.rows = cluster->height / iUseMapSize + 1;
    // The trailing parentheses set every head to null, which marks an empty cell.
    std::unique_ptr<GroupSorting*[]> cells(
        new GroupSorting*[static_cast<size_t>(grid.cols) * grid.rows]());
    grid.cells = cells.get();
    GroupSorting* nodes = new GroupSorting[n];
    int count = 0;
    ConvertGinfoToGroupSorting_CollectByWHRatioFilter(job, *cluster, nodes, &count);
    for (int i = 0; i < count; ++i) {
        // Centres lie inside the level; the clamp only guards the grid.
        const int cx = std::clamp(static_cast<int>(nodes[i].center.x / iUseMapSize), 0,
                                  grid.cols - 1);
        const int cy = std::clamp(static_cast<int>(nodes[i].center.y / iUseMapSize), 0,
                                  grid.rows - 1);
        // Pushing at the head reverses node order within a cell. The chains are complete before a
        // worker starts, and the pair ranks rely on their order.
        GroupSorting*& head = grid.cells[cy * grid.cols + cx];
        nodes[i].next = head;
        head = &nodes[i];
    }
    const bool threads = UseMultiThread(nullptr);
    {
        Clock0Timer timer(job, "relations");
        timer.PushTimer();
        int w = 0;
        if (threads) {
            w = std::min(thread_count(), kMaxBlockWorkers);
            // With 1000 glyphs on 8 threads, 125 each is too few, so w becomes 3. With 500 it
            // becomes 1 and the plain loop runs.
            if (w > 0 && n / w < kBlockGlyphsPerWorker) w = n / kBlockGlyphsPerWorker;
        }
        if (w >= 2) {
            int per = grid.rows / w;
            // More workers than rows: each gets one row, so 5 rows use 5 workers.
            if (per < 1) {
                w = grid.rows;
                per = 1;
            }
            std::vector<BlockWork> work(static_cast<size_t>(w));
            std::vector<MyThreadID*> ids(static_cast<size_t>(w), nullptr);
            for (int i = 0; i < w; ++i) {
                // The last band takes the leftover rows: 10 rows for 3 workers split into 3, 3 and
                // 4.
                const int rows = i == w - 1 ? grid.rows - i * per : per;
                work[i] = BlockWork{job, cluster, i * per, rows, grid.cols, &grid};
                mthread_create(&ids[i], nullptr, BlockProc, &work[i], ThreadJoined);
            }
            // The workers use work and grid, which live in this function, and the search below
            // needs the complete graph.
            for (int i = 0; i < w; ++i) mthread_join(ids[i], nullptr, nullptr);
        } else {
            for (int y = 0; y < grid.rows; ++y)
                for (int x = 0; x < grid.cols; ++x)
                    AssignDistanceAndAngleByBlock(job, cluster, x, y, grid);
        }
        timer.PopTmer();
    }
    if (count > 0) SearchGroups(job, nodes, count, threads, name);
    FreeNodes(nodes, n);
}
