// Still photos: every division of the rotation read over one copy of the
// photo, the readings grouped into plates and handed to the host as one
// answer per plate, owned by a handle the host frees.
#include "interface/still.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "interface/division.h"
#include "interface/guarded.h"
#include "interface/recognition.h"
#include "interface/still_size.h"
#include "ocr/ocr_match_pattern.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "results/reconition_confidence.h"
#include "results/still_plates.h"
#include "segmentation/contours.h"
#include "segmentation/photo_bits.h"

extern OCRMatchPattern* font_learnedPattern;

struct QorimStill {
    std::vector<QorimPlate> plates;
    std::vector<std::vector<QorimCandidate>> candidates;  // one list per plate
    std::vector<PhotoBits*> images;                       // counted
    QorimStillTimes times{};

    QorimStill() = default;
    QorimStill(const QorimStill&) = delete;
    QorimStill& operator=(const QorimStill&) = delete;
    ~QorimStill() {
        for (PhotoBits* image : images) ReleasePhotoBits(image);
    }
};

namespace {

constexpr int kMaxCandidates = 16;
constexpr int kMaxThreads = 64;
// Below this a plate is more often a misreading or no plate at all than
// the plate's text (measured on the labelled sets of make eval).
constexpr int kDefaultMinConfidence = 25;

// The readings of one division, caught on their way to its collection.
struct DivisionRecorder {
    int division = 0;
    std::mutex lock;  // readings may arrive from reader threads
    std::vector<StillReading> readings;
    bool patternMissing = false;
};

void RecordReading(TimerThread*, ImageSelClass* selector, IntRect, int, char*, char* text2, int,
                   LPCandidates* candidate) {
    if (selector == nullptr || selector->owner == nullptr) return;
    auto* recorder = static_cast<DivisionRecorder*>(selector->owner);
    if (text2 != nullptr && std::strcmp(text2, "error") == 0) {
        std::lock_guard<std::mutex> hold(recorder->lock);
        recorder->patternMissing = true;
        return;
    }
    if (candidate == nullptr) return;
    StillReading r;
    r.reading = candidate->reading;
    r.division = recorder->division;
    if (const QueueParam* cut = candidate->cutInfo; cut != nullptr && cut->cornersKnown) {
        // A plate read turned over starts at the cut's far corner.
        const int first = candidate->upsideDown ? 2 : 0;
        bool finite = true;
        for (int k = 0; k < 4; ++k) {
            r.corners[k] = cut->corners[(first + k) % 4];
            finite = finite && std::isfinite(r.corners[k].x) && std::isfinite(r.corners[k].y);
        }
        r.located = finite;
    }
    std::lock_guard<std::mutex> hold(recorder->lock);
    recorder->readings.push_back(std::move(r));
}

// Seconds of the nodes named `name` in the tree, not counting a node of
// that name inside another one twice.
double NamedSeconds(const ChildTimer* node, const char* name) {
    if (node == nullptr) return 0;
    if (std::strcmp(node->name, name) == 0) return node->seconds;
    double sum = 0;
    for (int32_t i = 0; i < node->count; ++i) sum += NamedSeconds(node->items[i], name);
    return sum;
}

double ThreadCpuSeconds() {
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void CopyText(char (&to)[16], const char* from) {
    // Zero-padded as strncpy pads, without its truncation warning.
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from, strnlen(from, sizeof to - 1));
}

}  // namespace

std::vector<int> StillDivisions() {
    std::vector<int> out;
    // Mode 1 of the colour-delta marking is never part of the rotation.
    for (int32_t d : default_divisions)
        if (d != 1) out.push_back(d);
    return out;
}

bool StillIsTiled(int width, int height) { return double(width) * double(height) > kOneLevelMaxPixels; }

int StillDivisionWorkers(int threads, int width, int height) {
    if (threads <= 1) return 1;
    // Each division holds a whole level at once; keep large photos to as
    // many levels at a time as the still's memory bound allows.
    const double pixels = double(width) * double(height);
    if (pixels <= 0) return 1;
    // A tiled still holds one tile's level per division at a time.
    const double tile = 1849.0 * 1849.0;
    const double levelPixels = StillIsTiled(width, height) ? std::min(pixels, tile) : pixels;
    const double allowed = std::max(kStillBytesPerPixel * pixels, kStillParallelBytes);
    const double levelBytes = kLevelBytesPerPixel * levelPixels;
    const int fit = static_cast<int>(allowed / levelBytes);
    return std::max(1, std::min(threads, fit));
}

void DefaultStillOptions(QorimStillOptions& o) {
    o.structSize = sizeof(QorimStillOptions);
    o.adaptiveSize = 0;
    o.maxCandidates = 5;
    o.threads = 1;
    o.minDiagonal = 9;
    o.minConfidence = kDefaultMinConfidence;
}

const char* CheckStillOptions(const QorimStillOptions& o) {
    if (o.structSize < static_cast<int32_t>(sizeof(QorimStillOptions)))
        return "error: still options of an unknown size\n";
    if (o.adaptiveSize < 0) return "error: adaptiveSize below 0\n";
    if (o.maxCandidates < 1 || o.maxCandidates > kMaxCandidates) return "error: maxCandidates not 1 to 16\n";
    if (o.threads < 1 || o.threads > kMaxThreads) return "error: threads not 1 to 64\n";
    if (o.minDiagonal < 1 || o.minDiagonal > 65535) return "error: minDiagonal not 1 to 65535\n";
    if (o.minConfidence < 0 || o.minConfidence > 100) return "error: minConfidence not 0 to 100\n";
    return nullptr;
}

namespace {

void AddLookTimes(QorimStillTimes& to, const QorimStillTimes& look) {
    to.totalMs += look.totalMs;
    to.segmentationMs += look.segmentationMs;
    to.plateSearchMs += look.plateSearchMs;
    to.cutMs += look.cutMs;
    to.readingMs += look.readingMs;
    to.completionMs += look.completionMs;
    to.cpuMs += look.cpuMs;
}

}  // namespace

int32_t ReadStillLook(const MyBitMapClass& view, IntSize work, const QorimStillOptions& options,
                      std::vector<StillReading>& readings, QorimStillTimes& times) {
    const std::vector<int> divisions = StillDivisions();
    // One run per division, each with its own collection and recorder, so
    // the divisions can be read side by side and still be merged in the
    // rotation's order: the result is the same for any number of threads.
    struct DivisionRun {
        ReconitionConfidence collection;
        DivisionRecorder recorder;
        QorimStillTimes times{};
    };
    std::vector<std::unique_ptr<DivisionRun>> runs;
    for (size_t k = 0; k < divisions.size(); ++k) runs.emplace_back(new DivisionRun);
    // Every division's levels share one copy of the photo, at the look's
    // size: a smaller copy is read shrunk and its readings scaled back.
    const bool shrunk = work.width != view.width || work.height != view.height;
    PhotoBits* photo = StillPhoto(view, work);
    if (photo == nullptr) return QORIM_OUT_OF_MEMORY;
    MyBitMapClass frame = shrunk ? MyBitMapClass(photo->bits, photo->rowBytes, photo->width, photo->height, 0) : view;
    // Memory the engine could not have is only logged, the level carried on
    // without it: a still that saw one is no answer (another call's failure
    // meanwhile counts too, which errs on the side of "could not look").
    const unsigned memoryFailures = MemoryFailures();
    std::atomic<bool> failed{false};
    auto readDivision = [&](size_t k) {
        DivisionRun& run = *runs[k];
        run.recorder.division = divisions[k];
        const double cpuStart = ThreadCpuSeconds();
        ImageSelClass& selector = run.collection.selector;
        selector.ResetClass(&run.recorder, RecordReading, &run.collection, static_cast<uint16_t>(divisions[k]));
        selector.adaptiveSize = static_cast<uint32_t>(options.adaptiveSize);
        selector.minDiagonal = static_cast<int16_t>(options.minDiagonal & 0xffff);
        selector.framePhoto = photo;
        selector.framePhotoOf = frame.bits;
        PooledCpuAccount pooled;
        // The colour-delta division costs several grey ones: its line
        // passes and clips may use the threads the other divisions leave
        // idle once they are done (both give the same result split or not).
        SegmentationThreads segmentation(divisions[k] <= 1 ? options.threads : 1);
        TimerThread job(nullptr);
        job.timing = 1;  // worker trees are merged in, not dropped
        const bool done = Guarded("qorim_read_still", [&] {
            Clock0Timer clock(&job, "frame");
            clock.PushTimer();
            Do1ImageOCR(&job, &frame, IntRect{0, 0, frame.width, frame.height}, &selector, 0);
            clock.PopTmer();
            return true;
        });
        if (!done) failed = true;
        const ChildTimer* root = job.current;
        const double capture = NamedSeconds(root, "capture");
        const double reading = NamedSeconds(root, "reading"), completion = NamedSeconds(root, "completion");
        const double total = NamedSeconds(root, "frame"), search = NamedSeconds(root, "plate search");
        run.times.totalMs = 1000 * total;
        run.times.plateSearchMs = 1000 * search;
        run.times.readingMs = 1000 * reading;
        run.times.completionMs = 1000 * completion;
        run.times.cutMs = 1000 * std::max(0.0, capture - reading - completion);
        run.times.segmentationMs = 1000 * std::max(0.0, total - search - capture);
        run.times.cpuMs = 1000 * (ThreadCpuSeconds() - cpuStart + pooled.Seconds());
    };
    // A photo above the working size is read one division at a time: the
    // host's pixels and the working copy already take what several levels
    // side by side would add (a 12-megapixel photo stays within 150 MB).
    const int workers =
        StillWorkingSize(view.width, view.height).width != view.width ? 1
               : std::min<int>(StillDivisionWorkers(options.threads, frame.width, frame.height),
                               static_cast<int>(divisions.size()));
    // This thread takes divisions too, so a thread the system refuses
    // only slows the read down.
    std::atomic<size_t> next{0};
    auto take = [&] {
        for (size_t k = next++; k < divisions.size(); k = next++) readDivision(k);
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(take);
        } catch (const std::exception&) {
            break;
        }
    }
    take();
    for (std::thread& t : pool) t.join();
    ReleasePhotoBits(photo);  // the readings hold their own references

    bool missing = false;
    for (const auto& run : runs) {
        AddLookTimes(times, run->times);
        missing = missing || run->recorder.patternMissing;
        for (StillReading& r : run->recorder.readings) {
            if (shrunk)
                ScaleStillReading(r, float(view.width) / float(work.width), float(view.height) / float(work.height));
            readings.push_back(std::move(r));
        }
    }
    times.width = frame.width;
    times.height = frame.height;
    if (failed || MemoryFailures() != memoryFailures) return QORIM_OUT_OF_MEMORY;
    if (missing) return QORIM_NO_PACKAGE;
    return QORIM_OK;
}

int32_t ReadStillReadings(const MyBitMapClass& view, const QorimStillOptions& options,
                          std::vector<StillReading>& readings, QorimStillTimes& times) {
    if (font_learnedPattern == nullptr || font_learnedPattern->loadStatus != 0) {
        LogD("(font_learnedPattern == 0) error\n");
        return QORIM_NO_PACKAGE;
    }
    const IntSize work = StillWorkingSize(view.width, view.height);
    const int32_t status = ReadStillLook(view, work, options, readings, times);
    if (status != QORIM_OK) return status;
    // A plate that fills the frame is read again smaller; both looks'
    // readings are grouped together, so such a plate still gives one answer.
    const IntSize closeUp = StillCloseUpSize(view.width, view.height, readings);
    if (int64_t(closeUp.width) * closeUp.height <= 0 ||
        int64_t(closeUp.width) * closeUp.height >= int64_t(work.width) * work.height)
        return QORIM_OK;
    // Its copy is small: threads beside its own would cost more than they save.
    QorimStillOptions small = options;
    small.threads = 1;
    QorimStillTimes second{};
    const int32_t secondStatus = ReadStillLook(view, closeUp, small, readings, second);
    AddLookTimes(times, second);
    return secondStatus;
}

namespace {

int32_t ReadStill(const uint8_t* bits, int32_t rowBytes, int32_t width, int32_t height, IntRect rect,
                  const QorimStillOptions& options, QorimStill** out) {
    // The rectangle alone is read: a view on it, and corners moved back.
    const int32_t x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(rect.x) + rect.width, width));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(rect.y) + rect.height, height));
    MyBitMapClass view(const_cast<uint8_t*>(bits) + static_cast<size_t>(y0) * static_cast<size_t>(rowBytes) +
                           4 * static_cast<size_t>(x0),
                       rowBytes, x1 - x0, y1 - y0, 0);
    std::unique_ptr<QorimStill> still(new QorimStill);
    std::vector<StillReading> readings;
    const int32_t status = ReadStillReadings(view, options, readings, still->times);
    if (status != QORIM_OK) return status;

    std::vector<StillPlate> plates = GroupStillReadings(readings, options.maxCandidates);
    plates.erase(std::remove_if(plates.begin(), plates.end(),
                                [&](const StillPlate& p) { return p.candidates[0].confidence < options.minConfidence; }),
                 plates.end());
    still->candidates.resize(plates.size());
    for (size_t p = 0; p < plates.size(); ++p) {
        const StillPlate& plate = plates[p];
        std::vector<QorimCandidate>& list = still->candidates[p];
        for (const StillCandidate& c : plate.candidates) {
            QorimCandidate q{};
            CopyText(q.text, c.text);
            q.confidence = c.confidence;
            q.averageScore = c.averageScore;
            q.scoreSum = c.scoreSum;
            q.readings = c.scoreCount;
            q.divisions = c.divisions;
            q.plateShape = c.plateShape ? 1 : 0;
            list.push_back(q);
        }
        QorimPlate q{};
        CopyText(q.text, list[0].text);
        q.confidence = list[0].confidence;
        const StillReading& r = readings[plate.reading];
        q.located = r.located ? 1 : 0;
        if (r.located)
            for (int k = 0; k < 4; ++k) q.corners[k] = QorimPoint{r.corners[k].x + x0, r.corners[k].y + y0};
        q.charHeight = r.reading.charHeight;
        q.division = r.division;
        q.candidateCount = static_cast<int32_t>(list.size());
        if (PhotoBits* image = r.reading.bits; image != nullptr && image->bits != nullptr) {
            still->images.push_back(RetainPhotoBits(image));
            q.image = QorimBitmap{image->bits, image->rowBytes, image->width, image->height, 0};
        }
        still->plates.push_back(q);
    }
    for (size_t p = 0; p < still->plates.size(); ++p) still->plates[p].candidates = still->candidates[p].data();
    *out = still.release();
    return QORIM_OK;
}

}  // namespace

extern "C" QORIM_API void qorim_still_default_options(QorimStillOptions* options, int32_t structSize) {
    if (options == nullptr || structSize < static_cast<int32_t>(sizeof(int32_t))) return;
    QorimStillOptions defaults;
    DefaultStillOptions(defaults);
    const size_t n = std::min(static_cast<size_t>(structSize), sizeof defaults);
    defaults.structSize = static_cast<int32_t>(n);
    std::memcpy(options, &defaults, n);
}

extern "C" QORIM_API int32_t qorim_read_still(const uint8_t* bits, int32_t rowBytes, int32_t width,
                                              int32_t height, int32_t x, int32_t y, int32_t w, int32_t h,
                                              const QorimStillOptions* options, QorimStill** out) {
    if (out == nullptr) {
        LogD("error: qorim_read_still without a place for its result refused\n");
        return QORIM_REFUSED;
    }
    *out = nullptr;
    QorimStillOptions chosen;
    DefaultStillOptions(chosen);
    if (options != nullptr) {
        // Fields a caller's older record lacks keep their defaults.
        if (options->structSize < static_cast<int32_t>(sizeof(int32_t)) ||
            options->structSize > static_cast<int32_t>(sizeof(QorimStillOptions))) {
            LogD("error: still options of an unknown size refused\n");
            return QORIM_REFUSED;
        }
        std::memcpy(&chosen, options, static_cast<size_t>(options->structSize));
        chosen.structSize = sizeof(QorimStillOptions);
    }
    if (const char* refusal = CheckStillOptions(chosen)) {
        LogD("%s", refusal);
        return QORIM_REFUSED;
    }
    IntRect rect{x, y, w, h};
    if (const char* refusal = CheckFrameArguments(bits, rowBytes, width, height, rect)) {
        LogD("%s", refusal);
        return QORIM_REFUSED;
    }
    int32_t status = QORIM_OUT_OF_MEMORY;
    Guarded("qorim_read_still", [&] {
        status = ReadStill(bits, rowBytes, width, height, rect, chosen, out);
        return true;
    });
    return status;
}

extern "C" QORIM_API int32_t qorim_still_plate_count(const QorimStill* still) {
    return still != nullptr ? static_cast<int32_t>(still->plates.size()) : 0;
}

extern "C" QORIM_API const QorimPlate* qorim_still_plate(const QorimStill* still, int32_t index) {
    if (still == nullptr || index < 0 || index >= static_cast<int32_t>(still->plates.size())) return nullptr;
    return &still->plates[static_cast<size_t>(index)];
}

extern "C" QORIM_API int32_t qorim_still_times(const QorimStill* still, QorimStillTimes* times) {
    if (times == nullptr) return 0;
    *times = QorimStillTimes{};
    if (still == nullptr) return 0;
    *times = still->times;
    return 1;
}

extern "C" QORIM_API void qorim_free_still(QorimStill* still) { delete still; }
