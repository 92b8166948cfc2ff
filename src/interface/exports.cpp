// The recognition exports a host calls through its FFI, and the entry points
// for hosts that manage their own selectors.
#include <atomic>
#include <cstring>
#include <memory>

#include "foundation/string_buffer.h"
#include "foundation/timer_thread.h"
#include "interface/division.h"
#include "interface/guarded.h"
#include "interface/handoff.h"
#include "interface/motion.h"
#include "interface/paths.h"
#include "interface/recognition.h"
#include "ocr/ocr_match_pattern.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "segmentation/point_cluster.h"

// Keeps one pattern package for the whole process and reads plates from camera frames with it.
// apii_init_ocr_pattern stores the path and installs the package, so it comes before the first
// frame. apii_DoOCRImage checks its arguments, then RecognizeFrame sets up a fresh collection and
// selector and runs the driver. The selector reports readings to
// flutter_async_ios_ShowImageInList1, which puts them into the collection, and DeliverResults
// passes the scored list to the host's callback. Hosts with their own selectors enter at
// Do1ImageOCR or DoVORLRecognition_mobile_thread and collect the results themselves.
OCRMatchPattern* font_learnedPattern = nullptr;
char pattern_path_bin[kPathCapacity];
char charbits_path[kPathCapacity];
char lpr_temp_path[kPathCapacity];

namespace {
const char kInitStatus[] = "ocr pattern loaded";
const char kNullFrame[] = "error: convertUIImageToBitmapRGBA8 return NULL\n";
}  // namespace

// `target` must hold kPathCapacity bytes. A refused path leaves the earlier content in place, so
// callers that go on to use the buffer must look at the result.
bool StorePath(char* target, const char* path, const char* what) {
    if (path == nullptr) {
        LogD("%s: null path refused\n", what);
        return false;
    }
    // The bounded scan stops at the capacity. With the 300 named in the log text, 299 characters
    // pass and fill the buffer together with the terminator, while 300 are refused.
    const size_t n = strnlen(path, kPathCapacity);
    if (n >= static_cast<size_t>(kPathCapacity)) {
        LogD("%s: path of 300 characters or more refused\n", what);
        return false;
    }
    std::memcpy(target, path, n + 1);
    return true;
}

extern "C" QORIM_API void init_pattern_path(const char* path) {
    StorePath(pattern_path_bin, path, "init_pattern_path");
}
extern "C" QORIM_API void init_charbits_path(const char* path) {
    StorePath(charbits_path, path, "init_charbits_path");
}
extern "C" QORIM_API void init_lpr_temp_path(const char* path) {
    StorePath(lpr_temp_path, path, "init_lpr_temp_path");
}

extern "C" QORIM_API void qorim_set_motion_areas(int32_t on) { SetMotionAreas(on != 0); }

namespace {
// The camera-frame road's crowded-level size rule (a selector's default).
std::atomic<uint32_t> frameAdaptiveSize{2};
}  // namespace

// A negative value keeps the earlier setting. RecognizeFrame reads the setting as it prepares its
// selector, so a change applies from the next frame on.
extern "C" QORIM_API void qorim_set_adaptive_size(int32_t value) {
    if (value < 0) {
        LogD("qorim_set_adaptive_size: %d below 0 refused\n", value);
        return;
    }
    frameAdaptiveSize = static_cast<uint32_t>(value);
}

extern "C" QORIM_API void qorim_set_second_reader(int32_t on) { SetSecondReaderOn(on != 0); }

namespace {

// Returns the status text, or null when the path is refused or the load fails; in both cases the
// package already installed stays in use.
const char* InitPattern(const char* patternPath) {
    // A refused path must not load whatever package the old path named.
    if (!StorePath(pattern_path_bin, patternPath, "apii_init_ocr_pattern")) return nullptr;
    // The constructor is given no path: it relies on pattern_path_bin, which is why StorePath has
    // to run first.
    OCRMatchPattern* pattern = new OCRMatchPattern(nullptr);
    if (pattern->loadStatus != 0) {
        delete pattern;
        return nullptr;
    }
    pattern->GetVectorSize();
    // The old package goes only after its replacement has loaded.
    if (font_learnedPattern != nullptr) DeleteFontPatternPackage(font_learnedPattern);
    font_learnedPattern = pattern;
    return kInitStatus;
}

}  // namespace

extern "C" QORIM_API const char* apii_init_ocr_pattern(const char* patternPath) {
    // An exception also ends as null, because Guarded returns a value-initialised pointer.
    return Guarded("apii_init_ocr_pattern", [&] { return InitPattern(patternPath); });
}

extern "C" QORIM_API void apii_dispose_ocr_pattern(void) {
    if (font_learnedPattern == nullptr) return;
    DeleteFontPatternPackage(font_learnedPattern);
    // Clearing the pointer makes a second dispose a no-op and keeps the next init from deleting
    // the package again.
    font_learnedPattern = nullptr;
}

static void RecognizeFrame(uint8_t* bits, int32_t rowBytes, int32_t width, int32_t height,
                           IntRect rect, int32_t minDiagonal, apii_ocr_callback callback,
                           intptr_t userData);

// Returns null for usable arguments, otherwise the text to log. A rectangle that lies partly
// outside passes: x = -10 with width 20 ends at 10 and is accepted, x = -20 ends at 0 and is
// refused.
const char* CheckFrameArguments(const uint8_t* bits, int32_t rowBytes, int32_t width,
                                int32_t height, IntRect& rect) {
    if (bits == nullptr) return kNullFrame;
    if (width <= 0 || height <= 0) return "error: frame size not positive\n";
    // The width limit is tested first so that 4 * width cannot overflow.
    if (width > INT32_MAX / 4 || rowBytes < 4 * width)
        return "error: rowBytes smaller than 4 * width\n";
    if (rect.width <= 0 || rect.height <= 0) return "error: rectangle size not positive\n";
    // The sums are 64-bit because x + width may exceed the int32_t range.
    const int64_t right = static_cast<int64_t>(rect.x) + rect.width;
    const int64_t bottom = static_cast<int64_t>(rect.y) + rect.height;
    if (rect.x >= width || rect.y >= height || right <= 0 || bottom <= 0)
        return "error: rectangle outside the frame\n";
    return nullptr;
}

extern "C" QORIM_API void apii_DoOCRImage(uint8_t* bits, int32_t rowBytes, int32_t width,
                                          int32_t height, int32_t x, int32_t y, int32_t w,
                                          int32_t h, int32_t minDiagonal,
                                          apii_ocr_callback callback, intptr_t userData) {
    if (callback == nullptr) {
        LogD("error: apii_DoOCRImage without callback refused\n");
        return;
    }
    IntRect rect{x, y, w, h};
    const char* refusal = CheckFrameArguments(bits, rowBytes, width, height, rect);
    // Null pixels are let through on purpose: RecognizeFrame logs them and finishes the call
    // without running the driver.
    if (refusal != nullptr && bits != nullptr) {
        LogD("%s", refusal);
        return;
    }

    Guarded("apii_DoOCRImage", [&] {
        RecognizeFrame(bits, rowBytes, width, height, rect, minDiagonal, callback, userData);
    });
}

static void RecognizeFrame(uint8_t* bits, int32_t rowBytes, int32_t width, int32_t height,
                           IntRect rect, int32_t minDiagonal, apii_ocr_callback callback,
                           intptr_t userData) {
    auto collection = std::make_unique<ReconitionConfidence>();
    ImageSelClass& selector = collection->selector;
    // ResetClass sets every field, so the settings below must follow it. The collection passed
    // here is where the selector callback stores its readings.
    selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, collection.get(), 0);
    // Only the low 16 bits survive, read as signed: 65586 becomes 50 and 40000 becomes -25536.
    selector.minDiagonal = static_cast<int16_t>(minDiagonal & 0xffff);
    selector.adaptiveSize = frameAdaptiveSize;
    // Each call takes the next division of the process-wide rotation, a null frame included, so
    // successive frames are read at different grey levels.
    if (DivisionQueue* entry = GetDivision()) selector.division = entry->value;

    TimerThread job(nullptr);
    MyBitMapClass view(bits, rowBytes, width, height, 0);
    if (bits == nullptr) {
        LogD(kNullFrame);
    } else {
        selector.MobileRealTimeRecognition0(&job, "iOS Do1ImageOCR", &view, rect, 0, 0, 0);
    }

    // The result text is built as in every recognition call; the host
    // receives the results through the callback only.
    StringBuffer resultText;
    collection->GetResult(resultText);

    DeliverResults(*collection, callback, userData);
}

// Calls the host once per node, in list order, and returns the number of calls. RecognizeFrame
// destroys the collection when it returns, so the host must copy what it needs from the node
// during the callback.
int DeliverResults(ReconitionConfidence& collection, apii_ocr_callback callback,
                   intptr_t userData) {
    int delivered = 0;
    for (ScoreTreeCandidate* node = collection.GetScoreResult(); node != nullptr;
         node = node->next) {
        // score.value is a sum over score.valid entries: 5.4 over 6 gives 0.9. With no valid entry
        // the average is 0 instead of a division by zero.
        const float average =
            node->score.valid > 0 ? node->score.value / static_cast<float>(node->score.valid) : 0.0f;
        // The node holds its own reference on the plate image, so the image
        // outlives the level it was cut from; a failed cut leaves it null.
        callback(userData, reinterpret_cast<const QorimResult*>(node), average,
                 static_cast<float>(node->charHeight), reinterpret_cast<intptr_t>(node->bits));
        ++delivered;
    }
    return delivered;
}

void Do1ImageOCR(TimerThread* job, MyBitMapClass* bitmap, IntRect rect, ImageSelClass* selector,
                 int32_t time) {
    if (bitmap == nullptr || bitmap->bits == nullptr) {
        LogD(kNullFrame);
        return;
    }
    if (selector == nullptr) return;
    // The driver works on a separate bitmap object, not on the caller's own.
    MyBitMapClass view(*bitmap);
    selector->MobileRealTimeRecognition0(job, "iOS Do1ImageOCR", &view, rect, time, 0, 0);
}

// Reads the whole frame with the collection's own selector. Nothing is reset here, so the caller's
// settings apply, and no host callback is run.
void DoVORLRecognition_mobile_thread(TimerThread* job, MyBitMapClass* bitmap, int32_t time,
                                     ReconitionConfidence* collection) {
    if (bitmap == nullptr || collection == nullptr) return;
    Do1ImageOCR(job, bitmap, IntRect{0, 0, bitmap->width, bitmap->height}, &collection->selector,
                time);
}

extern "C" QORIM_EXPORT void flutter_async_ios_ShowImageInList1(TimerThread*,
                                                                ImageSelClass* selector, IntRect,
                                                                int ordinal, char* text1, char* text2,
                                                                int, LPCandidates* candidate) {
    // A missing package goes to the host hand-off and collects nothing.
    if (text2 != nullptr && std::strcmp(text2, "error") == 0) {
        HandOffErrorMessage(selector, ordinal, text1, candidate);
        return;
    }
    if (candidate == nullptr || selector == nullptr || selector->collection == nullptr) return;
    AlphaBetaLPR& reading = candidate->reading;
    if (PointCluster* cluster = candidate->cluster) {
        const char* photoId = cluster->Get_photo_id();
        std::strncpy(reading.photoId, photoId != nullptr ? photoId : "", sizeof reading.photoId - 1);
        // strncpy writes no terminator when the id fills the field, so the last byte is set by
        // hand.
        reading.photoId[sizeof reading.photoId - 1] = 0;
        reading.launchTime = cluster->GetLaunchTime();
    }
    reading.ordinal = ordinal;
    // Photo id, launch time and ordinal are filled in first so that the reading enters the
    // collection complete.
    selector->collection->InsertCandidate(nullptr, reading);
}
