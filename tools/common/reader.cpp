/*
 * Turns the engine's plate readings into PlateResult records by one of two roads. A still goes
 * through qorim_read_still, whose plates are converted one by one before the engine's object is
 * freed. A frame goes through apii_DoOCRImage, whose callback feeds a Merger that groups readings
 * by text and is ranked once the call returns. On both roads plate bitmaps are copied, so a result
 * doesn't depend on the engine's memory.
 */
#include "common/reader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "common/data_path.h"
#include "qorim/qorim.h"
#include "segmentation/photo_bits.h"

#ifndef QORIM_SOURCE_DIR
// Without a definition from the build, the last-resort package path is relative to the working
// directory.
#define QORIM_SOURCE_DIR "."
#endif

namespace {

// A copy of an engine bitmap, which is only valid while it is handed over.
Image CopyBitmap(const MyBitMapClass* bitmap) {
    Image out;
    // A row shorter than four bytes per pixel would make the copy below run past it, so such a
    // bitmap gives an empty image, as a null one does.
    if (bitmap == nullptr || bitmap->bits == nullptr || bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->rowBytes < 4 * bitmap->width)
        return out;
    out.width = bitmap->width;
    out.height = bitmap->height;
    out.bgra.resize(static_cast<size_t>(out.rowBytes()) * out.height);
    // Copied row by row because the source stride may be wider than the output's.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.bgra.data() + static_cast<size_t>(y) * out.rowBytes(),
                    bitmap->bits + static_cast<size_t>(y) * bitmap->rowBytes, static_cast<size_t>(out.rowBytes()));
    return out;
}

// Gathers a frame's readings, keyed by the exact text: two readings that differ in one character
// stay separate results.
struct Merger {
    std::map<std::string, PlateResult> byText;
    std::map<std::string, float> bestScore;
    std::map<std::string, std::vector<int>> divisionsOf;

    void Add(const char* text, float sum, int count, float average, float charHeight, int division,
             const FrameBox& box, const MyBitMapClass* plate) {
        PlateResult& r = byText[text];
        r.text = text;
        r.scoreSum += sum;
        r.readings += count;
        std::vector<int>& divisions = divisionsOf[text];
        // A division is listed once, so readings from divisions 3, 3 and 5 give a divisionCount of
        // 2, while score sum and reading count grow with each call.
        if (std::find(divisions.begin(), divisions.end(), division) == divisions.end()) divisions.push_back(division);
        r.divisionCount = static_cast<int>(divisions.size());
        auto best = bestScore.find(text);
        // Height, division, box and image change together, so they describe the same reading: the
        // one with the highest average, the later one on a tie.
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
            // Works on a copy, so the stored entry gains no candidate and keeps its raw sums. A
            // sum of 2.4 over 3 readings averages 0.8.
            PlateResult r = entry.second;
            r.averageScore = r.readings > 0 ? r.scoreSum / static_cast<float>(r.readings) : 0.0f;
            r.candidates.push_back(PlateCandidate{r.text, -1, r.averageScore, r.scoreSum, r.readings,
                                                  r.divisionCount, false});
            out.push_back(r);
        }
        // Equal sums keep the map's order, which is by text, so the ranking is repeatable.
        std::stable_sort(out.begin(), out.end(), [](const PlateResult& a, const PlateResult& b) {
            return a.scoreSum > b.scoreSum;
        });
        return out;
    }
};

void CollectFrameResult(intptr_t userData, const QorimResult* result, float average,
                        float charHeight, intptr_t plateImage) {
    // userData is the address of the Merger on ReadImage's stack, so it is valid only until the
    // export returns. The empty FrameBox leaves box.known false.
    auto* merger = reinterpret_cast<Merger*>(userData);
    merger->Add(result->text, result->score.value, result->score.valid, average, charHeight,
                result->division, FrameBox{}, reinterpret_cast<const PhotoBits*>(plateImage));
}

std::atomic<int> stillAdaptiveSize{0};

// Must run while the still is alive, since it reads the plate's text, candidates and pixels from
// it.
PlateResult FromStillPlate(const QorimPlate& p) {
    PlateResult r;
    r.text = p.text;
    r.confidence = p.confidence;
    r.charHeight = p.charHeight;
    r.division = p.division;
    if (p.located) {
        // The box is the upright bounds of four corners that may be tilted: (10,5), (50,9),
        // (49,20), (9,16) give x 9, y 5, width 41, height 15. An unlocated plate keeps box.known
        // false and zero corners.
        float x0 = p.corners[0].x, x1 = x0, y0 = p.corners[0].y, y1 = y0;
        for (int k = 0; k < 4; ++k) {
            r.corners[k] = FramePoint{p.corners[k].x, p.corners[k].y};
            x0 = std::min(x0, p.corners[k].x);
            x1 = std::max(x1, p.corners[k].x);
            y0 = std::min(y0, p.corners[k].y);
            y1 = std::max(y1, p.corners[k].y);
        }
        r.box = FrameBox{true, x0, y0, x1 - x0, y1 - y0};
    }
    if (p.image.bits != nullptr) {
        MyBitMapClass image(p.image.bits, p.image.rowBytes, p.image.width, p.image.height, 0);
        r.plate = CopyBitmap(&image);
    }
    for (int32_t k = 0; k < p.candidateCount; ++k) {
        const QorimCandidate& c = p.candidates[k];
        r.candidates.push_back(PlateCandidate{c.text, c.confidence, c.averageScore, c.scoreSum, c.readings,
                                              c.divisions, c.plateShape != 0});
    }
    // The plate's own figures are those of its first candidate; they stay 0 when there is none.
    if (!r.candidates.empty()) {
        r.scoreSum = r.candidates[0].scoreSum;
        r.readings = r.candidates[0].readings;
        r.averageScore = r.candidates[0].averageScore;
        r.divisionCount = r.candidates[0].divisions;
    }
    return r;
}

const char* StillStatusText(int32_t status) {
    switch (status) {
        case QORIM_REFUSED: return "the engine refused the image (QORIM_LOG=1 says why)";
        case QORIM_NO_PACKAGE: return "no pattern package loaded";
        case QORIM_OUT_OF_MEMORY: return "the engine ran out of memory";
        default: return "the engine could not read the image";
    }
}

}  // namespace

// Negative values are stored as 0. ReadImage does not consult this setting; it takes the size rule
// from its options.
void SetStillAdaptiveSize(int value) { stillAdaptiveSize = value < 0 ? 0 : value; }
int StillAdaptiveSize() { return stillAdaptiveSize; }

std::string DefaultPatternPath() {
    // An empty variable counts as unset.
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

// Passes no error string, so a failed still read looks the same as one with no plates.
std::vector<PlateResult> ReadImage(const Image& image, bool asFrame, StageSeconds* stages) {
    ReadOptions options;
    options.asFrame = asFrame;
    return ReadImage(image, options, stages);
}

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1; 128 cores
    // become 64.
    return cores == 0 ? 1 : std::min(kMaxJobs, static_cast<int>(cores));
}

std::vector<PlateResult> ReadImage(const Image& image, const ReadOptions& options, StageSeconds* stages,
                                   std::string* error) {
    // Cleared before any early return, so a reused StageSeconds never shows an earlier image's
    // times.
    if (stages != nullptr) *stages = StageSeconds{};
    if (image.width <= 0 || image.height <= 0 || image.bgra.empty()) {
        if (error != nullptr) *error = "the image has no pixels";
        return {};
    }
    uint8_t* bits = const_cast<uint8_t*>(image.data());
    // rectW alone decides: at 0 or below, the other three values are ignored too and the whole
    // image is used.
    const int x = options.rectW > 0 ? options.rectX : 0, y = options.rectW > 0 ? options.rectY : 0;
    const int w = options.rectW > 0 ? options.rectW : image.width, h = options.rectW > 0 ? options.rectH : image.height;
    if (options.asFrame) {
        Merger merger;
        // The export takes no size rule as an argument, so it has to be set before the call.
        qorim_set_adaptive_size(options.adaptiveSize >= 0 ? options.adaptiveSize : 2);
        apii_DoOCRImage(bits, image.rowBytes(), image.width, image.height, x, y, w, h, 9, CollectFrameResult,
                        reinterpret_cast<intptr_t>(&merger));
        return merger.Ranked();
    }
    QorimStillOptions still;
    // Defaults come first, so fields not assigned below keep the library's values.
    qorim_still_default_options(&still);
    still.adaptiveSize = options.adaptiveSize >= 0 ? options.adaptiveSize : 0;
    // Out-of-range requests are clamped, not refused: 0 jobs run as 1, 100 as 64.
    still.threads = std::max(1, std::min(options.jobs, kMaxJobs));
    still.maxCandidates = std::max(1, std::min(options.maxCandidates, 16));
    QorimStill* read = nullptr;
    const int32_t status = qorim_read_still(bits, image.rowBytes(), image.width, image.height, x, y, w, h, &still, &read);
    if (status != QORIM_OK) {
        if (error != nullptr) *error = StillStatusText(status);
        return {};
    }
    std::vector<PlateResult> out;
    for (int32_t k = 0; k < qorim_still_plate_count(read); ++k) out.push_back(FromStillPlate(*qorim_still_plate(read, k)));
    QorimStillTimes times;
    // Milliseconds become seconds, 250 to 0.25; timed stays false if the engine has no times to
    // give.
    if (stages != nullptr && qorim_still_times(read, &times)) {
        stages->timed = true;
        stages->total = times.totalMs / 1000;
        stages->segmentation = times.segmentationMs / 1000;
        stages->plateSearch = times.plateSearchMs / 1000;
        stages->cut = times.cutMs / 1000;
        stages->reading = times.readingMs / 1000;
        stages->completion = times.completionMs / 1000;
        stages->cpu = times.cpuMs / 1000;
    }
    // Freed only after plates and times have been taken out of it.
    qorim_free_still(read);
    return out;
}
