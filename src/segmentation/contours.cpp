/*
 * Turns one rectangle of a frame into glyphs and keeps a counted copy of the frame beside them.
 * Construction takes or shares the copy; ProcessByLayer then marks the cells by colour delta,
 * links them into groups and clips the groups. Small levels are linked on the calling thread,
 * larger ones in horizontal bands whose banks are gathered into bank 0 and joined at their seams.
 * Clipping starts from bank 0, so it has to come after that gathering.
 */
#include "segmentation/contours.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/owned_chain.h"
#include <memory>
#include <thread>
#include <vector>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "interface/image_sel.h"
#include "platform/log.h"
#include "segmentation/color_delta.h"
#include "segmentation/point_cluster.h"

namespace {

// The limit is inclusive: a 400 x 400 level is still linked in one band.
constexpr int64_t kSinglePassPixels = 160000;
constexpr int kRowsPerBand = 140;
constexpr int kSeamTolerance = 30;

// Also refuses rows shorter than the pixels they claim to hold.
bool RectInBitmap(const IntRect& r, const MyBitMapClass& bitmap) {
    // The sums and the product are taken in 64 bits, so a huge x + width cannot wrap around and
    // pass the test.
    return static_cast<int64_t>(bitmap.rowBytes) >= static_cast<int64_t>(bitmap.width) * 4 &&
           r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 &&
           static_cast<int64_t>(r.x) + r.width <= bitmap.width &&
           static_cast<int64_t>(r.y) + r.height <= bitmap.height;
}

}  // namespace

PhotoBits* Contours::CopyFrame(const MyBitMapClass& frame) {
    // An unusable frame gives null without a log line; only a failed allocation is logged.
    if (frame.bits == nullptr || frame.width <= 0 || frame.height <= 0 ||
        static_cast<int64_t>(frame.rowBytes) < 4 * static_cast<int64_t>(frame.width))
        return nullptr;
    // Row by row: a frame's rows may be padded, or be a rectangle of a
    // larger frame, and nothing past the last row's pixels is the caller's.
    const size_t row = 4 * static_cast<size_t>(frame.width);
    auto* bits = static_cast<uint8_t*>(std::malloc(row * static_cast<size_t>(frame.height)));
    if (bits == nullptr) {
        LogD("error: level photo malloc == 0\n");
        return nullptr;
    }
    for (int32_t y = 0; y < frame.height; ++y)
        std::memcpy(bits + row * static_cast<size_t>(y), frame.bits + static_cast<size_t>(frame.rowBytes) * y, row);
    // The copy is packed, so its row length is 4 x width and may be smaller than the frame's
    // rowBytes.
    return new PhotoBits(bits, static_cast<int32_t>(row), frame.width, frame.height, 1);
}

Contours::Contours(TimerThread*, const char* name_, MyBitMapClass* bitmap_, IntRect& rect_,
                   char* pixels, char keepFlag_) {
    if (name_ != nullptr) std::snprintf(name, sizeof(name), "%s", name_);
    keepFlag = static_cast<uint8_t>(keepFlag_);
    rect = rect_;
    if (bitmap_ != nullptr) {
        bitmap = *bitmap_;  // a view: never owned here
        // An adopted buffer keeps the frame's rowBytes, padding included, whereas CopyFrame packs
        // the rows.
        if (pixels == nullptr)
            photo = CopyFrame(*bitmap_);
        else
            photo = new PhotoBits(reinterpret_cast<uint8_t*>(pixels), bitmap_->rowBytes, bitmap_->width,
                                  bitmap_->height, 1);
    } else if (pixels != nullptr) {
        std::free(pixels);  // adopted, but there is nothing to describe it
    }
    gettimeofday(&created, nullptr);
    launchSeconds = TimeNowSeconds();
}

Contours::Contours(TimerThread*, const char* name_, MyBitMapClass* bitmap_, IntRect& rect_, SharedFrame shared,
                   char keepFlag_) {
    if (name_ != nullptr) std::snprintf(name, sizeof(name), "%s", name_);
    keepFlag = static_cast<uint8_t>(keepFlag_);
    rect = rect_;
    if (bitmap_ != nullptr) bitmap = *bitmap_;
    // The caller keeps its own reference and still has to release it; the destructor gives back
    // only the one added here.
    photo = RetainPhotoBits(shared.frame);
    gettimeofday(&created, nullptr);
    launchSeconds = TimeNowSeconds();
}

Contours::~Contours() {
    ReleasePhotoBits(photo);
    photo = nullptr;
    delete cluster;
    cluster = nullptr;
    DeleteOwnedChain(next, &Contours::next);
}

PhotoBits* Contours::GetPhotoBitsHandle() { return RetainPhotoBits(photo); }

const char* Contours::GetPhotoId() {
    if (photoId[0] == '\0') {
        // Seconds x 1000000 + microseconds in 32 bits: it wraps by design.
        const uint32_t micro = static_cast<uint32_t>(created.tv_sec) * 1000000u +
                               static_cast<uint32_t>(created.tv_usec);
        // The signed cast can make the number negative: 3000 s and 0 us give 3000000000, which
        // becomes -1294967296 and prints as a minus sign and 19 digits.
        std::snprintf(photoId, sizeof(photoId), "%020ld",
                      static_cast<long>(static_cast<int32_t>(micro)));
    }
    return photoId;
}

bool Contours::ProcessByLayer(TimerThread* job, ImageSelClass* sel, MyBitMapClass* source,
                              int mode, char) {
    if (sel == nullptr) {
        LogD("error: level without selector\n");
        return false;
    }
    // The rectangle is tested against the bitmap passed to this call, not against the view stored
    // at construction.
    if (source == nullptr || source->bits == nullptr || !RectInBitmap(rect, *source)) {
        LogD("error: level rectangle outside the frame\n");
        return false;
    }
    // A repeated call starts afresh and drops the earlier glyphs. If the new cluster cannot be set
    // up, the pointer returns to null, so no half-built cluster stays behind.
    delete cluster;
    cluster = new PointCluster();
    if (!cluster->InitCluster(job, this, rect.width, rect.height)) {
        delete cluster;
        cluster = nullptr;
        return false;
    }
    cluster->minDiagonal = sel->minDiagonal;
    cluster->minChars = sel->minChars;
    cluster->maxChars = sel->maxChars;
    cluster->division = static_cast<int16_t>(sel->division);

    uint8_t overlap = 0;
    // The division doubles as the marking mode: 0 marks by margins, 1 by the nearest end. Higher
    // divisions skip marking and link with overlap 0.
    if (cluster->division <= 1) {
        sel->grayDeltaThreshold = myGrayDeltaThreshold;
        // Linking reads one byte per cell: the cells end as those bytes,
        // freed before the planes fill.
        ProcessByColorDelta(job, *source, rect, cluster->deltaBits, nullptr, myGrayDeltaThreshold,
                            cluster->division, true);
        // Cells still present here were not compacted during marking, so it is done now; null
        // cells mean there is nothing left to convert.
        if (cluster->deltaBits.cells != nullptr) cluster->deltaBits.Compact();
        overlap = 2;
    }

    const int64_t pixels = static_cast<int64_t>(rect.width) * rect.height;
    // Bands linked apart are joined at their seams after the fact, which
    // may group pixels otherwise: a reader that wants one thread's glyphs
    // (SegmentationThreads) links in one band.
    if (globals.singleThread || pixels <= kSinglePassPixels) {
        AddPtThread link;
        link.cluster = cluster;
        link.bitmap = source;
        link.sel = sel;
        // The band is relative to the level, starting at 0, 0; the level's place in the frame
        // travels separately in link.level.
        link.band = IntRect{0, 0, rect.width, rect.height};
        link.bankIndex = 0;
        link.level = rect;
        link.levelHeight = rect.height;
        link.job = job;
        link.overlap = overlap;
        link.DoLayersAddPt0Thread(job);
        link.state = 1;
    } else {
        ProcessByLayerMultiThread(job, sel, source, mode, overlap, rect.height);
    }
    // Nothing after linking reads the cells: free them before the clips
    // allocate their point lists.
    cluster->deltaBits.Free();

    // Clipping picks its thread count on its own: a level linked in one band may still be clipped
    // in several parts, because bank 0 lists the glyphs either way.
    if (SegmentationParts() <= 1)
        cluster->GetClipSingleThread(job, 0, 0, 0, cluster->banks[0].count);
    else
        GetClipMultiThread(job, cluster, 0, 0);
    return true;
}

void Contours::ProcessByLayerMultiThread(TimerThread* job, ImageSelClass* sel,
                                         MyBitMapClass* source, int, int overlap, int height) {
    if (cluster == nullptr || height <= 0) return;
    // For 1000 rows and 4 threads, 1000 / 140 allows 7 bands, the thread count cuts that to 4, and
    // each band gets 250 rows. Under 280 rows there is one band.
    const int n = std::max(1, std::min(thread_count(), height / kRowsPerBand));
    const int rows = height / n;
    std::vector<IntRect> bands(static_cast<size_t>(n));
    // The last band takes the rows the division leaves over: 1001 rows in 4 bands become 250, 250,
    // 250 and 251.
    for (int k = 0; k < n; ++k)
        bands[k] = IntRect{0, k * rows, cluster->width, k == n - 1 ? height - (n - 1) * rows : rows};
    cluster->BeginPtLayerThread(n, bands.data());

    std::unique_ptr<AddPtThread[]> jobs(new AddPtThread[n]);
    for (int k = 0; k < n; ++k) {
        AddPtThread& j = jobs[k];
        j.cluster = cluster;
        j.bitmap = source;
        j.sel = sel;
        j.band = bands[k];
        j.bankIndex = static_cast<int16_t>(k);
        j.level = rect;
        j.levelHeight = height;
        j.job = job;
        // Set before the thread starts, because the waiting loop below reads 2 as still linking.
        j.state = 2;
        j.overlap = static_cast<uint8_t>(overlap);
        j.driver = std::this_thread::get_id();
        mthread_create(&j.worker, nullptr, AddPtThread::thread_proc, &j, ThreadJoined);
    }
    // The bank offsets depend on the final counts of the banks before them, so no offset can be
    // set until every band has stopped linking.
    for (;;) {
        bool linking = false;
        for (int k = 0; k < n && !linking; ++k)
            linking = jobs[k].state.load(std::memory_order_acquire) == 2;
        if (!linking) break;
        usleep(10);
    }
    int total = 0;
    // Running sum of the counts: banks of 5, 3 and 4 glyphs get offsets 0, 5 and 8, and a total of
    // 12.
    for (int k = 0; k < n; ++k) {
        cluster->banks[k].offset = total;
        total += cluster->banks[k].count;
    }
    // Growing may move bank 0's array, so it has to happen before the ready flags let glyphs be
    // handed over into it. The release stores make the offsets and the new array visible to a
    // thread that acquires the flag.
    cluster->banks[0].GrowGroups(static_cast<unsigned>(total));
    for (int k = 0; k < n; ++k) cluster->banks[k].ready.store(1, std::memory_order_release);
    // Joining comes before merging, since a seam needs the glyphs of both neighbouring bands in
    // bank 0. The jobs array also has to outlive the workers that use its entries.
    for (int k = 0; k < n; ++k) {
        mthread_join(jobs[k].worker, nullptr, nullptr);
        // A job the pool ran on this thread linked its band but left the
        // hand-over to us.
        if (jobs[k].state.load(std::memory_order_acquire) != 0) jobs[k].HandOver();
    }
    // Starts at 1 because the first band has no seam above it.
    for (int k = 1; k < n; ++k) cluster->DoMergeThread(job, k, kSeamTolerance);
    // Banks 1 ... n-1 are empty after the hand-over: bank 0 lists everything.
    cluster->bankCount = 1;
}
