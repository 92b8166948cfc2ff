#include "common/reader.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "common/plate_search.h"
#include "foundation/timer_thread.h"
#include "interface/recognition.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"

#ifndef QORIM_SOURCE_DIR
#define QORIM_SOURCE_DIR "."
#endif

namespace {

struct Merger {
    std::map<std::string, PlateResult> byText;
    std::map<std::string, float> bestScore;

    void Add(const char* text, float sum, int count, float average, float charHeight) {
        PlateResult& r = byText[text];
        r.text = text;
        r.scoreSum += sum;
        r.readings += count;
        float& best = bestScore[text];
        if (average >= best) {
            best = average;
            r.charHeight = charHeight;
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
                        float charHeight, intptr_t) {
    auto* merger = reinterpret_cast<Merger*>(userData);
    merger->Add(result->text, result->score.value, result->score.valid, average, charHeight);
}

}  // namespace

std::string DefaultPatternPath() {
    if (const char* env = std::getenv("QORIM_PATTERNS")) return env;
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

std::vector<PlateResult> ReadImage(const Image& image, bool asFrame) {
    Merger merger;
    if (image.width <= 0 || image.height <= 0 || image.bgra.empty()) return {};
    uint8_t* bits = const_cast<uint8_t*>(image.data());
    if (asFrame) {
        apii_DoOCRImage(bits, image.rowBytes(), image.width, image.height, 0, 0, image.width,
                        image.height, 9, CollectFrameResult, reinterpret_cast<intptr_t>(&merger));
        return merger.Ranked();
    }
    MyBitMapClass view(bits, image.rowBytes(), image.width, image.height, 0);
    for (int division : RotationDivisions()) {
        ReconitionConfidence collection;
        collection.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, &collection,
                                       static_cast<uint16_t>(division));
        TimerThread job(nullptr);
        Do1ImageOCR(&job, &view, IntRect{0, 0, image.width, image.height}, &collection.selector, 0);
        for (ScoreTreeCandidate* node = collection.GetScoreResult(); node != nullptr;
             node = node->next) {
            const float average = node->score.valid > 0
                                      ? node->score.value / static_cast<float>(node->score.valid)
                                      : 0.0f;
            merger.Add(node->text, node->score.value, node->score.valid, average,
                       static_cast<float>(node->charHeight));
        }
    }
    return merger.Ranked();
}
