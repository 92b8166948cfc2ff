#include "common/reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "common/data_path.h"
#include "common/plate_search.h"
#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "interface/image_sel.h"
#include "interface/recognition.h"
#include "platesearch/find_vorl.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/photo_bits.h"

#ifndef QORIM_SOURCE_DIR
#define QORIM_SOURCE_DIR "."
#endif

namespace {

// A copy of an engine bitmap, which is only valid while it is handed over.
Image CopyBitmap(const MyBitMapClass* bitmap) {
    Image out;
    if (bitmap == nullptr || bitmap->bits == nullptr || bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->rowBytes < 4 * bitmap->width)
        return out;
    out.width = bitmap->width;
    out.height = bitmap->height;
    out.bgra.resize(static_cast<size_t>(out.rowBytes()) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.bgra.data() + static_cast<size_t>(y) * out.rowBytes(),
                    bitmap->bits + static_cast<size_t>(y) * bitmap->rowBytes, static_cast<size_t>(out.rowBytes()));
    return out;
}

struct Merger {
    std::map<std::string, PlateResult> byText;
    std::map<std::string, float> bestScore;

    void Add(const char* text, float sum, int count, float average, float charHeight, int division,
             const FrameBox& box, const MyBitMapClass* plate) {
        PlateResult& r = byText[text];
        r.text = text;
        r.scoreSum += sum;
        r.readings += count;
        if (std::find(r.divisions.begin(), r.divisions.end(), division) == r.divisions.end())
            r.divisions.push_back(division);
        auto best = bestScore.find(text);
        if (best == bestScore.end() || average >= best->second) {
            bestScore[text] = average;
            r.charHeight = charHeight;
            r.division = division;
            r.box = box;
            r.plate = CopyBitmap(plate);
        }
    }

    std::vector<PlateResult> Ranked() {
        std::vector<PlateResult> out;
        for (auto& entry : byText) {
            PlateResult r = entry.second;
            r.averageScore = r.readings > 0 ? r.scoreSum / static_cast<float>(r.readings) : 0.0f;
            out.push_back(r);
        }
        std::stable_sort(out.begin(), out.end(), [](const PlateResult& a, const PlateResult& b) {
            return a.scoreSum > b.scoreSum;
        });
        return out;
    }
};

void CollectFrameResult(intptr_t userData, const QorimResult* result, float average,
                        float charHeight, intptr_t plateImage) {
    auto* merger = reinterpret_cast<Merger*>(userData);
    merger->Add(result->text, result->score.value, result->score.valid, average, charHeight,
                result->division, FrameBox{}, reinterpret_cast<const PhotoBits*>(plateImage));
}

// The boxes of the readings of one division, caught on their way to the
// collection: the collection keeps the text and scores but not the cut.
struct CutRecorder {
    struct Cut {
        std::string text;
        float mean = 0;
        FrameBox box;
    };
    std::mutex lock;  // readings may arrive from reader threads
    std::vector<Cut> cuts;

    FrameBox BoxOf(const char* text) {
        FrameBox box;
        float best = -1;
        for (const Cut& c : cuts)
            if (c.text == text && c.mean > best) {
                best = c.mean;
                box = c.box;
            }
        return box;
    }
};

// Records the candidate's cut, then hands the reading on exactly as the
// export's own selector callback does.
void RecordingCallback(TimerThread* job, ImageSelClass* selector, IntRect rect, int ordinal, char* text1,
                       char* text2, int debugIndex, LPCandidates* candidate) {
    if (selector != nullptr && selector->owner != nullptr && candidate != nullptr && candidate->cutInfo != nullptr &&
        (text2 == nullptr || std::strcmp(text2, "error") != 0)) {
        auto* recorder = static_cast<CutRecorder*>(selector->owner);
        const QueueParam& q = *candidate->cutInfo;
        const AlphaBetaLPR& r = candidate->reading;
        CutRecorder::Cut cut;
        cut.text = r.text;
        cut.mean = r.score.valid > 0 ? r.score.value / static_cast<float>(r.score.valid) : 0.0f;
        cut.box.known = std::isfinite(q.plateX) && std::isfinite(q.plateY) && std::isfinite(q.plateWidth) &&
                        std::isfinite(q.plateHeight) && q.plateWidth > 0 && q.plateHeight > 0;
        if (cut.box.known) cut.box = FrameBox{true, q.plateX, q.plateY, q.plateWidth, q.plateHeight};
        std::lock_guard<std::mutex> hold(recorder->lock);
        recorder->cuts.push_back(cut);
    }
    flutter_async_ios_ShowImageInList1(job, selector, rect, ordinal, text1, text2, debugIndex, candidate);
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

template <typename Visit>
void ForEachNode(AlphaTreeCandidate* root, Visit visit) {
    std::vector<AlphaTreeCandidate*> pending;
    if (root != nullptr) pending.push_back(root);
    while (!pending.empty()) {
        AlphaTreeCandidate* node = pending.back();
        pending.pop_back();
        if (node->greater != nullptr) pending.push_back(node->greater);
        if (node->lesser != nullptr) pending.push_back(node->lesser);
        visit(*node);
    }
}

double ThreadCpuSeconds() {
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

DivisionMerge::DivisionMerge() : still_(new ReconitionConfidence) {}
DivisionMerge::~DivisionMerge() = default;

void DivisionMerge::Add(int division, ReconitionConfidence& collection) {
    ForEachNode(collection.tree, [&](AlphaTreeCandidate& node) {
        node.launchTime = 0;
        readBy_.emplace_back(division, node.text);
    });
    still_->MergeFromTrees(collection);
}

std::vector<PlateResult> DivisionMerge::Ranked(const std::function<FrameBox(const char*)>& boxOf) {
    Merger merger;
    for (ScoreTreeCandidate* node = still_->GetScoreResult(); node != nullptr; node = node->next) {
        const float average =
            node->score.valid > 0 ? node->score.value / static_cast<float>(node->score.valid) : 0.0f;
        merger.Add(node->text, node->score.value, node->score.valid, average,
                   static_cast<float>(node->charHeight), node->division, boxOf(node->text), node->bits);
        // The divisions whose readings went into it: its own text, or one
        // the merge pass lets it absorb.
        PlateResult& r = merger.byText[node->text];
        r.divisions.clear();
        for (const auto& by : readBy_) {
            AlphaBetaLPR probe(*node);
            AlphaBetaLPR other;
            other = by.second.c_str();
            const bool absorbed = by.second == node->text ||
                                  (other.textSize != probe.textSize && probe.Merge2By1(other));
            if (absorbed && std::find(r.divisions.begin(), r.divisions.end(), by.first) == r.divisions.end())
                r.divisions.push_back(by.first);
        }
    }
    return merger.Ranked();
}

double StageSeconds::Segmentation() const { return std::max(0.0, total - plateSearch - capture); }
double StageSeconds::Cut() const { return std::max(0.0, capture - reading - completion); }

std::string DefaultPatternPath() {
    if (const char* env = std::getenv("QORIM_PATTERNS"); env != nullptr && *env != '\0') return env;
    // An installed command reads its own prefix's package; one run from the
    // build tree has none there and reads the source tree's.
    std::string installed = InstalledDataPath("plates.pkg");
    if (!installed.empty()) return installed;
    return std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
}

bool LoadPatterns(const std::string& path, std::string& error) {
    if (apii_init_ocr_pattern(path.c_str()) == nullptr) {
        error = path + ": cannot load the pattern package";
        return false;
    }
    return true;
}

void UnloadPatterns() { apii_dispose_ocr_pattern(); }

std::vector<PlateResult> ReadImage(const Image& image, bool asFrame, StageSeconds* stages) {
    return ReadImage(image, ReadOptions{asFrame, 1}, stages);
}

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min(kMaxJobs, static_cast<int>(cores));
}

bool StillIsTiled(int width, int height) {
    return double(width) * double(height) > kOneLevelMaxPixels;
}

int DivisionWorkers(int jobs, int width, int height) {
    if (jobs <= 1) return 1;
    // Each division holds a whole level at once; keep large photos to as
    // many levels at a time as the still's memory bound allows.
    const double pixels = double(width) * double(height);
    if (pixels <= 0) return 1;
    // A tiled still holds one tile's level per division at a time.
    const double tile = 1849.0 * 1849.0;
    const double levelPixels = StillIsTiled(width, height) ? std::min(pixels, tile) : pixels;
    const double allowed = std::max(kStillBytesPerPixel * pixels, kStillParallelBytes);
    // The levels share one copy of the photo (ReadImage).
    const double levelBytes = kLevelBytesPerPixel * levelPixels;
    const int fit = static_cast<int>(allowed / levelBytes);
    return std::max(1, std::min(jobs, fit));
}

std::vector<PlateResult> ReadImage(const Image& image, const ReadOptions& options, StageSeconds* stages) {
    const bool asFrame = options.asFrame;
    Merger merger;
    if (stages != nullptr) *stages = StageSeconds{};
    if (image.width <= 0 || image.height <= 0 || image.bgra.empty()) return {};
    uint8_t* bits = const_cast<uint8_t*>(image.data());
    if (asFrame) {
        apii_DoOCRImage(bits, image.rowBytes(), image.width, image.height, 0, 0, image.width,
                        image.height, 9, CollectFrameResult, reinterpret_cast<intptr_t>(&merger));
        return merger.Ranked();
    }
    MyBitMapClass view(bits, image.rowBytes(), image.width, image.height, 0);
    const std::vector<int> divisions = RotationDivisions();
    // One run per division, each with its own collection and cut record, so
    // the divisions can be read side by side and still be merged in the
    // rotation's order: the result is the same for any number of workers.
    struct DivisionRun {
        ReconitionConfidence collection;
        CutRecorder recorder;
        StageSeconds stages;
        double cpuSeconds = 0;
    };
    std::vector<std::unique_ptr<DivisionRun>> runs;
    for (size_t k = 0; k < divisions.size(); ++k) runs.emplace_back(new DivisionRun);
    // Every division's levels share one copy of the photo.
    PhotoBits* photo = Contours::CopyFrame(view);
    auto readDivision = [&](size_t k) {
        DivisionRun& run = *runs[k];
        const double cpuStart = ThreadCpuSeconds();
        run.collection.selector.ResetClass(&run.recorder, RecordingCallback, &run.collection,
                                           static_cast<uint16_t>(divisions[k]));
        run.collection.selector.framePhoto = photo;
        run.collection.selector.framePhotoOf = view.bits;
        PooledCpuAccount pooled;
        // The colour-delta division costs several grey ones: its line
        // passes and clips may use the threads the other divisions leave
        // idle once they are done (both give the same result split or not).
        SegmentationThreads segmentation(divisions[k] <= 1 ? options.jobs : 1);
        TimerThread job(nullptr);
        job.timing = 1;  // worker trees are merged in, not dropped
        {
            Clock0Timer frame(&job, "frame");
            frame.PushTimer();
            Do1ImageOCR(&job, &view, IntRect{0, 0, image.width, image.height}, &run.collection.selector, 0);
            frame.PopTmer();
        }
        const ChildTimer* root = job.current;
        run.stages.timed = true;
        run.stages.total = NamedSeconds(root, "frame");
        run.stages.plateSearch = NamedSeconds(root, "plate search");
        run.stages.capture = NamedSeconds(root, "capture");
        run.stages.reading = NamedSeconds(root, "reading");
        run.stages.completion = NamedSeconds(root, "completion");
        run.cpuSeconds = ThreadCpuSeconds() - cpuStart + pooled.Seconds();
    };
    const int workers = std::min<int>(DivisionWorkers(options.jobs, image.width, image.height),
                                      static_cast<int>(divisions.size()));
    if (workers <= 1) {
        for (size_t k = 0; k < divisions.size(); ++k) readDivision(k);
    } else {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (size_t k = next++; k < divisions.size(); k = next++) readDivision(k);
            });
        for (std::thread& t : pool) t.join();
    }
    ReleasePhotoBits(photo);  // the readings hold their own references

    DivisionMerge merge;
    CutRecorder recorder;
    for (size_t k = 0; k < divisions.size(); ++k) {
        DivisionRun& run = *runs[k];
        if (stages != nullptr) {
            stages->timed = true;
            stages->total += run.stages.total;
            stages->plateSearch += run.stages.plateSearch;
            stages->capture += run.stages.capture;
            stages->reading += run.stages.reading;
            stages->completion += run.stages.completion;
            stages->cpu += run.cpuSeconds;
        }
        recorder.cuts.insert(recorder.cuts.end(), run.recorder.cuts.begin(), run.recorder.cuts.end());
        merge.Add(divisions[k], run.collection);
    }
    return merge.Ranked([&](const char* text) { return recorder.BoxOf(text); });
}
