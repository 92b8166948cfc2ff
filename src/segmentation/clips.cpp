// Clip extraction: every glyph's pixel list and box, the rejection of glyphs
// that cannot be characters, and the final size rule with compaction.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "interface/image_sel.h"
#include "platform/log.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"

namespace {

// Glyphs with fewer pixels than this are rejected unless the strict flag is set; exactly 15 pixels
// pass.
constexpr int kFewestPixels = 15;
// Threads are worth starting only when each gets about this many glyphs; GetClipMultiThread does
// the split.
constexpr int kClipsPerWorker = 50;
// These limits count for CalcCenter alone, and only with adaptiveSize set. More than 100 valid
// glyphs ask for a diagonal of 36; failing that, more than 50 listed ones, valid or not, ask for
// 28.
constexpr int kCrowdedValid = 100;
constexpr int kCrowdedListed = 50;
constexpr int kCrowdedValidDiagonal = 36;
constexpr int kCrowdedListedDiagonal = 28;

// Centre, radius and the minimum-diagonal test; shared by clips and the
// final size rule.
void CenterAndDiagonal(GLinkInfo& glyph, int minDiagonal) {
    glyph.center = FloatPoint{glyph.rect.x + glyph.rect.width / 2,
                              glyph.rect.y + glyph.rect.height / 2};
    const double d = std::sqrt(static_cast<double>(glyph.rect.width) * glyph.rect.width +
                               static_cast<double>(glyph.rect.height) * glyph.rect.height);
    glyph.radius = static_cast<float>(d / 2);
    // A minimum of 0 or less turns the test off. A 20 by 20 box has a diagonal of about 28.3, so
    // it passes a minimum of 28 and fails one of 36. Rejection only sets the status; the glyph
    // stays listed until RemoveInvalidPoint.
    if (minDiagonal > 0 && d < minDiagonal) glyph.status = StatusByte(kStatusSmallDiagonal);
}

// Clips bank-0 glyphs first ... end - 1 into `extents`.
void ClipRange(TimerThread* job, PointCluster& cluster, char strict, int first, int end,
               ClipExtents& extents) {
    ClusterBanner& bank = cluster.banks[0];
    if (first < 0) first = 0;
    if (end > bank.count) end = bank.count;
    for (int i = first; i < end; ++i) {
        GLinkInfo* glyph = bank.ptGroups[i];
        // A status of 0 or less is an earlier rejection, and skipping it here keeps that first
        // code.
        if (glyph == nullptr || glyph->status <= 0) continue;
        if (!strict && glyph->ptCounts < kFewestPixels) {
            glyph->status = StatusByte(kStatusFewPixels);
            continue;
        }
        const int plane = glyph->pixelPlane;
        if (plane < 0 || plane >= kPlaneCount) continue;
        MyRect box;
        glyph->Get1ClipOld(job, box, cluster.bits5Buffer[plane], cluster.width, cluster.height,
                           bank.ptGroups, plane);
        // An oversized glyph has no box: it must neither lose its code to
        // the diagonal test nor pull the union towards the origin.
        if (glyph->status <= 0) continue;
        // Strict mode skips the pixel count and the shape rules, but the diagonal test below still
        // applies.
        if (!strict) {
            const uint8_t code = ShapeRejection(static_cast<int>(glyph->rect.width),
                                                static_cast<int>(glyph->rect.height),
                                                glyph->ptCounts);
            if (code != 0) {
                glyph->status = StatusByte(code);
                continue;
            }
        }
        CenterAndDiagonal(*glyph, cluster.minDiagonal);
        // The union also takes in a glyph that the diagonal test has just rejected.
        extents.Add(glyph->rect);
    }
}

// One worker's range. Its extents are its own, so workers need no lock; the caller reads them only
// after the join.
struct ClipJob {
    PointCluster* cluster = nullptr;
    TimerThread* job = nullptr;
    char strict = 0;
    int first = 0;
    int end = 0;
    ClipExtents extents;
};

}  // namespace

void ClipExtents::Add(const MyRect& r) {
    if (r.x < x0) x0 = r.x;
    if (r.y < y0) y0 = r.y;
    if (r.x + r.width > x1) x1 = r.x + r.width;
    if (r.y + r.height > y1) y1 = r.y + r.height;
}

// Minimum and maximum do not depend on order, so partial unions can be added in any sequence.
void ClipExtents::Add(const ClipExtents& o) {
    if (o.x0 < x0) x0 = o.x0;
    if (o.y0 < y0) y0 = o.y0;
    if (o.x1 > x1) x1 = o.x1;
    if (o.y1 > y1) y1 = o.y1;
}

MyRect ClipExtents::Result() const {
    MyRect r{x0, y0, x1 - x0, y1 - y0};
    // A union at most one unit wide or high counts as empty in both directions: x from 10 to 11
    // and y from 5 to 40 gives 10, 5, 0, 0. Inverted extents with a non-negative corner end here
    // too.
    if ((r.width <= 1 || r.height <= 1) && r.x >= 0 && r.y >= 0) r.width = r.height = 0;
    return r;
}

// The unnamed parameter is ignored. The result is also stored in `bounds`, even when there is no
// bank to clip.
MyRect PointCluster::GetClipSingleThread(TimerThread* job, char strict, int, int first, int end) {
    ClipExtents extents;
    if (bankCount > 0) ClipRange(job, *this, strict, first, end, extents);
    bounds = extents.Result();
    return bounds;
}

// Thread entry: the worker takes a job context derived from the caller's and clips its own range.
void GetClipProc(void* data) {
    ClipJob* part = static_cast<ClipJob*>(data);
    WorkerJobContext own(part->job);
    ClipRange(own.get(), *part->cluster, part->strict, part->first, part->end, part->extents);
}

// Splits bank 0 into index ranges. With 4 threads, 240 glyphs give 4 ranges of 60; 120 glyphs
// would give only 30 each, so 2 workers take 0 to 50 and 50 to 120; 70 glyphs give one worker and
// run on the calling thread.
MyRect GetClipMultiThread(TimerThread* job, PointCluster* cluster, char strict, int unused) {
    if (cluster == nullptr || cluster->bankCount <= 0) return MyRect{32767, 32767, 0, 0};
    const int n = cluster->banks[0].count;
    const int threads = SegmentationParts();
    int workers;
    int share = n / threads;
    if (share >= kClipsPerWorker) {
        workers = threads;
    } else if (n < kClipsPerWorker) {
        workers = 1;
        share = n;
    } else {
        workers = n / kClipsPerWorker;
        share = kClipsPerWorker;
    }
    if (workers <= 1) return cluster->GetClipSingleThread(job, strict, unused, 0, n);
    // Sized once, because the workers keep pointers to these elements.
    std::vector<ClipJob> parts(static_cast<size_t>(workers));
    std::vector<MyThreadID*> ids(static_cast<size_t>(workers), nullptr);
    for (int k = 0; k < workers; ++k) {
        parts[k].cluster = cluster;
        parts[k].job = job;
        parts[k].strict = strict;
        parts[k].first = k * share;
        // The last range also takes the remainder of the division.
        parts[k].end = k == workers - 1 ? n : (k + 1) * share;
        mthread_create(&ids[k], nullptr, GetClipProc, &parts[k], ThreadJoined);
    }
    // The union is taken over raw extents, so a range without a kept glyph
    // leaves the result exactly as one pass over all glyphs gives it.
    ClipExtents all;
    for (int k = 0; k < workers; ++k) {
        // The join must come before the extents are read, as the worker writes them until it ends.
        mthread_join(ids[k], nullptr, nullptr);
        all.Add(parts[k].extents);
    }
    cluster->bounds = all.Result();
    return cluster->bounds;
}

MyRect PointCluster::GetClip_all(TimerThread* job, char strict, int unused) {
    if (SegmentationParts() <= 1 || bankCount <= 0)
        return GetClipSingleThread(job, strict, unused, 0, bankCount > 0 ? banks[0].count : 0);
    return GetClipMultiThread(job, this, strict, unused);
}

// Applies the final size rule and then compacts the bank. The valid glyphs are counted before any
// is rejected here, so the chosen minimum does not shift during the pass. An adaptive minimum
// replaces minDiagonal, whether it is larger or smaller.
ClusterBanner* PointCluster::CalcCenter(TimerThread* job, ImageSelClass* sel) {
    if (bankCount <= 0) return nullptr;
    ClusterBanner& bank = banks[0];
    int valid = 0;
    for (int i = 0; i < bank.count; ++i)
        if (bank.ptGroups[i] != nullptr && bank.ptGroups[i]->status > 0) ++valid;
    int minimum = minDiagonal;
    if (sel != nullptr && sel->adaptiveSize != 0) {
        if (valid > kCrowdedValid)
            minimum = kCrowdedValidDiagonal;
        else if (bank.count > kCrowdedListed)
            minimum = kCrowdedListedDiagonal;
    }
    for (int i = 0; i < bank.count; ++i) {
        GLinkInfo* glyph = bank.ptGroups[i];
        if (glyph != nullptr && glyph->status > 0) CenterAndDiagonal(*glyph, minimum);
    }
    return RemoveInvalidPoint(job);
}

// Keeps the valid glyphs in their order, renumbers them so that gInfoID equals the index, and
// releases the rest. Indices and pointers taken from the old array are void afterwards.
ClusterBanner* PointCluster::RemoveInvalidPoint(TimerThread*) {
    if (bankCount <= 0) return nullptr;
    ClusterBanner& bank = banks[0];
    // Sized by the old count, so the capacity set below never exceeds the allocation: 300 listed
    // and 40 kept gives 1300 slots and a capacity of 1040.
    const size_t slots = static_cast<size_t>(bank.count) + 1000;
    GLinkInfo** kept = static_cast<GLinkInfo**>(std::malloc(sizeof(GLinkInfo*) * slots));
    // Without memory the bank stays uncompacted, with its rejected glyphs still listed.
    if (kept == nullptr) {
        LogD("error4:ptGroups malloc == 0\n");
        return &bank;
    }
    int count = 0;
    for (int i = 0; i < bank.count; ++i) {
        GLinkInfo* glyph = bank.ptGroups[i];
        if (glyph == nullptr) continue;
        if (glyph->status > 0) {
            glyph->gInfoID = count;
            kept[count++] = glyph;
        } else {
            glyph->ReleaseGInfo(nullptr, 1);
        }
    }
    std::free(bank.ptGroups);
    bank.ptGroups = kept;
    bank.count = count;
    bank.capacity = count + 1000;
    return &bank;
}

const char* PointCluster::Get_photo_id() { return owner != nullptr ? owner->GetPhotoId() : ""; }

double PointCluster::GetLaunchTime() {
    return owner != nullptr ? TimeToSeconds(owner->created) : 0.0;
}
