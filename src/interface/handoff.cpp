/*
 * Turns recognition results into self-contained records for the host's hook and re-reads plate
 * images in a second pass. CheckForSendToFlutter_mobile holds sendMutex while OfferResults filters
 * one frame's readings, Merge2Candidate merges them into the caller's buffer, and the list that
 * comes back is wrapped into records for SendToFlutter1. Error reports bypass the buffer and go
 * straight to SendToFlutter1. sendMutex is taken before hookState.mutex, and new code must keep
 * that order. The second pass sends nothing itself: it reads a stretched copy of the plate into
 * the parent selector's collection.
 */
#include "interface/handoff.h"

#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/owned_chain.h"
#include "interface/guarded.h"
#include "interface/image_sel.h"
#include "platesearch/find_vorl.h"
#include "platesearch/plate_image.h"
#include "platform/log.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/photo_bits.h"
#include "segmentation/point_cluster.h"

// The host reads the record through its own declaration.
#define SAME_FIELD(f)                                                                          \
    static_assert(offsetof(DispatchMemoryForFlutter, f) == offsetof(QorimHandoffRecord, f), \
                  "hand-off record field " #f " moved")
// The hook gets the record through a reinterpret_cast, so a field moved in just one of the two
// declarations has to stop the build here.
SAME_FIELD(kind);
SAME_FIELD(image);
SAME_FIELD(fileName);
SAME_FIELD(text);
SAME_FIELD(division);
SAME_FIELD(charHeight);
SAME_FIELD(score);
SAME_FIELD(message);
SAME_FIELD(photoId);
SAME_FIELD(ordinalText);
SAME_FIELD(lprFile);
SAME_FIELD(photoFile);
#undef SAME_FIELD
// Catches a field appended at the end, which the offsets above would miss. For the nested image
// and score only the sizes are compared, so a swap of equally sized fields inside them goes
// unnoticed.
static_assert(sizeof(DispatchMemoryForFlutter) == sizeof(QorimHandoffRecord), "hand-off record size");
static_assert(sizeof(MyBitMapClass) == sizeof(QorimBitmap), "hand-off image layout");
static_assert(sizeof(LPRScore) == sizeof(QorimScore), "hand-off score layout");

namespace {

constexpr double kBufferSeconds = 5.0;
constexpr float kMinAverage = 0.3f;
constexpr float kSendAlone = 0.6f;  // a plate first seen is sent above this sum

// Made at load (constant initialisation), so no two first callers can race
// to create it.
std::mutex sendMutex;

struct HookState {
    // Recursive: a hook may replace itself from inside a call.
    std::recursive_mutex mutex;
    qorim_handoff_hook hook = nullptr;
    void* context = nullptr;
};
HookState hookState;

// Set under sendMutex, which every hand-off holds while it traces.
HandoffTrace traceHook = nullptr;
void* traceContext = nullptr;

void Trace(const AlphaBetaLPR& reading, HandoffFate fate, const AlphaBetaLPR* entry) {
    if (traceHook != nullptr) traceHook(traceContext, reading, fate, entry);
}

// Cuts the text to leave room for the terminator: a field of 64 keeps 63 characters. The capacity
// must be at least 1, or capacity - 1 wraps around.
void CopyText(char* field, size_t capacity, const char* text) {
    if (text == nullptr) text = "";
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

// Takes the capacity from the array type; a plain pointer does not compile here, so the size
// cannot be mistaken.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    CopyText(field, N, text);
}

char* CopyMessage(const char* text) {
    if (text == nullptr) text = "";
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// The width limit stands before the product so that 4 * width cannot overflow. A negative rowBytes
// is refused too.
bool UsableBitmap(const MyBitMapClass* b) {
    return b != nullptr && b->bits != nullptr && b->width > 0 && b->height > 0 &&
           b->width <= INT32_MAX / 4 && b->rowBytes >= 4 * b->width;
}

// Copies the pixels into rows of exactly 4 * width bytes.
void CopyImage(MyBitMapClass& out, const MyBitMapClass* source) {
    // On a bad source or a failed allocation the function just returns, so callers that need
    // pixels must test out.bits. Row padding is dropped: a source 100 pixels wide with 448 bytes
    // per row is copied at 400 bytes per row.
    if (!UsableBitmap(source) || !out.AllocateOwned(source->width, source->height)) return;
    for (int32_t y = 0; y < source->height; ++y)
        std::memcpy(out.Row(y), source->Row(y), static_cast<size_t>(out.rowBytes));
}

void RemoveAgedEntries(BufferedLPR** buffer, double now) {
    BufferedLPR** link = buffer;
    while (*link != nullptr) {
        BufferedLPR* entry = *link;
        // An age of exactly 5.0 seconds still stays. launchTime must come from the same clock as
        // now, since a new entry keeps the time its reading brought along.
        if (now - entry->launchTime > kBufferSeconds) {
            *link = entry->next;
            entry->next = nullptr;  // alone, or it would take the rest with it
            delete entry;
        } else {
            link = &entry->next;
        }
    }
}

// The part of `rect` inside a w x h image; false when nothing is left.
bool ClipToImage(const IntRect& rect, int32_t w, int32_t h, IntRect& out) {
    // The edges are summed in 64 bits so that a huge rectangle cannot overflow. In an image 100
    // wide, x = -5 with width 20 becomes x = 0 with width 15.
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(rect.x) + rect.width, w);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(rect.y) + rect.height, h);
    if (x1 <= x0 || y1 <= y0) return false;
    out = IntRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                  static_cast<int32_t>(y1 - y0)};
    return true;
}

// A score without valid characters counts as 0, so OfferResults drops it as LowAverage.
float AverageScore(const LPRScore& s) {
    return s.valid > 0 ? s.value / static_cast<float>(s.valid) : 0.0f;
}

void OfferResults(BufferedLPR** buffer, ScoreTreeCandidate* results, const MyBitMapClass* frame,
                  double now) {
    std::unique_ptr<BufferedLPR> fresh;
    for (ScoreTreeCandidate* r = results; r != nullptr; r = r->next) {
        // A sum of 1.2 over 5 valid averages 0.24 and is dropped. When both tests fail, the trace
        // names the low average.
        if (AverageScore(r->score) < kMinAverage || r->textSize <= 3) {
            Trace(*r, AverageScore(r->score) < kMinAverage ? HandoffFate::LowAverage : HandoffFate::ShortText,
                  nullptr);
            continue;
        }
        // The format test may rewrite the text: it runs on the copy, never
        // on the caller's result.
        auto entry = std::make_unique<BufferedLPR>(*r);
        if (!entry->AlphaBetaNumericOK(kEnglishNeeded)) {
            Trace(*r, HandoffFate::FormatRefused, nullptr);
            continue;
        }
        // Prepending reverses the list, and Merge2Candidate reverses it again while building its
        // own, so records go out in the order of the results.
        entry->next = fresh.release();
        fresh = std::move(entry);
    }
    std::unique_ptr<BufferedLPR> toSend(Merge2Candidate(buffer, fresh.release(), now));
    const int32_t width = frame != nullptr ? frame->width : 0;
    const int32_t height = frame != nullptr ? frame->height : 0;
    for (BufferedLPR* e = toSend.get(); e != nullptr; e = e->next) {
        char message[96];
        std::snprintf(message, sizeof message, "div=%d high=%d bits%dx%d", e->division, e->charHeight,
                      width, height);
        SendToFlutter1(std::make_unique<DispatchMemoryForFlutter>(
            "lpr_no", nullptr, e->plateFile, e->text, e->division, e->charHeight, e->score, message,
            e->photoId, e->ordinal, e->lprFile, e->photoFile));
    }
    toSend.reset();
    // Aging runs after the merge, so an entry older than 5 seconds can still take a reading of the
    // same text in this call; its launch time then becomes now and it stays.
    RemoveAgedEntries(buffer, now);
}

}  // namespace

DispatchMemoryForFlutter::DispatchMemoryForFlutter(const char* kind_, const MyBitMapClass* image_,
                                                   const char* fileName_, const char* text_,
                                                   int32_t division_, int32_t charHeight_,
                                                   const LPRScore& score_, const char* message_,
                                                   const char* photoId_, int32_t ordinal_,
                                                   const char* lprFile_, const char* photoFile_)
    : division(division_), charHeight(charHeight_), score(score_), message(CopyMessage(message_)) {
    CopyText(kind, kind_);
    CopyImage(image, image_);
    CopyText(fileName, fileName_);
    CopyText(text, text_);
    CopyText(photoId, photoId_);
    std::snprintf(ordinalText, sizeof ordinalText, "%d", ordinal_);
    CopyText(lprFile, lprFile_);
    CopyText(photoFile, photoFile_);
}

DispatchMemoryForFlutter::~DispatchMemoryForFlutter() { delete[] message; }

// The record is destroyed when the call ends, so the hook must copy whatever it wants to keep. The
// lock is held while the hook runs, so hooks run one at a time across threads. During a frame
// hand-off sendMutex is held as well, and a hook that started another hand-off would block on it.
void SendToFlutter1(std::unique_ptr<DispatchMemoryForFlutter> record) {
    if (record == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(hookState.mutex);
    if (hookState.hook != nullptr)
        hookState.hook(hookState.context, reinterpret_cast<const QorimHandoffRecord*>(record.get()));
}

// Hook and context change together under the lock. A call from another thread waits for a running
// hook, so once it returns the old context is no longer used.
extern "C" QORIM_API void qorim_set_handoff_hook(qorim_handoff_hook hook, void* context) {
    std::lock_guard<std::recursive_mutex> hold(hookState.mutex);
    hookState.hook = hook;
    hookState.context = context;
}

const char* HandoffFateName(HandoffFate fate) {
    switch (fate) {
        case HandoffFate::LowAverage: return "average below 0.3, not offered";
        case HandoffFate::ShortText: return "3 characters or fewer, not offered";
        case HandoffFate::FormatRefused: return "not a plate text, not offered";
        case HandoffFate::SentAgain: return "same text as a buffered plate, sent with the summed score";
        case HandoffFate::MergedByWildcard: return "merged into a buffered plate by wildcard, not sent";
        case HandoffFate::SentNew: return "new, score above 0.6, sent";
        case HandoffFate::BufferedOnly: return "new, score 0.6 or less, buffered but not sent";
    }
    return "";
}

// Waits for a hand-off in progress. sendMutex is not recursive, so this must not be called from
// inside a trace.
void SetHandoffTrace(HandoffTrace trace, void* context) {
    std::lock_guard<std::mutex> hold(sendMutex);
    traceHook = trace;
    traceContext = context;
}

BufferedLPR::~BufferedLPR() { DeleteOwnedChain(next, &BufferedLPR::next); }

// This is the wall clock: setting it forward by more than 5 seconds ages out the entries that the
// next hand-off does not refresh.
double HandoffNow() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

void CheckForSendToFlutter_mobile(BufferedLPR** buffer, ScoreTreeCandidate* results,
                                  const MyBitMapClass* frame) {
    CheckForSendToFlutter_mobile(buffer, results, frame, HandoffNow());
}

void CheckForSendToFlutter_mobile(BufferedLPR** buffer, ScoreTreeCandidate* results,
                                  const MyBitMapClass* frame, double now) {
    if (buffer == nullptr) {
        LogD("CheckForSendToFlutter_mobile: no buffer\n");
        return;
    }
    std::lock_guard<std::mutex> hold(sendMutex);
    // An exception ends the offer with a log line; readings merged before it stay in *buffer.
    Guarded("CheckForSendToFlutter_mobile", [&] { OfferResults(buffer, results, frame, now); });
}

namespace {

// Merge1Score, naming the entry that took the reading.
BufferedLPR* MergeInto(BufferedLPR* buffer, BufferedLPR& reading, bool* byWildcard, double now) {
    if (byWildcard != nullptr) *byWildcard = false;
    for (BufferedLPR* b = buffer; b != nullptr; b = b->next) {
        if (!(*b == reading)) continue;
        // The sum goes into both sides: a buffered 1.8 over 3 and a new 0.7 over 1 leave 2.5 over
        // 4 in the entry and in the reading, which is the one sent.
        reading.score.value += b->score.value;
        reading.score.valid += b->score.valid;
        // A nonzero fussy in the entry wins over the reading's, so once set it stays nonzero
        // through later merges of the same text.
        if (b->score.fussy != 0) reading.score.fussy = b->score.fussy;
        b->score = reading.score;  // with its fussy and weakCount
        b->division = reading.division;
        b->launchTime = now;
        return b;
    }
    // Only a plate not buffered under its own text is merged by wildcard.
    for (BufferedLPR* b = buffer; b != nullptr; b = b->next) {
        // Merge2By1 does the merging itself, so a true result means the entry has taken the
        // reading in. Unlike the loop above, this one does not set launchTime.
        if (!b->Merge2By1(reading)) continue;
        if (byWildcard != nullptr) *byWildcard = true;
        return b;
    }
    return nullptr;
}

}  // namespace

bool Merge1Score(BufferedLPR* buffer, BufferedLPR& reading, bool* byWildcard, double now) {
    return MergeInto(buffer, reading, byWildcard, now) != nullptr;
}

// Owns readings from the first line on, so they are freed even when buffer is null. Each reading
// is compared with the buffer as the previous ones left it: two equal new texts in one frame give
// one entry, and the second is reported as SentAgain.
BufferedLPR* Merge2Candidate(BufferedLPR** buffer, BufferedLPR* readings, double now) {
    std::unique_ptr<BufferedLPR> rest(readings), toSend;
    if (buffer == nullptr) return nullptr;
    while (rest != nullptr) {
        // Each reading is taken off the list before it is kept or deleted.
        std::unique_ptr<BufferedLPR> n(std::move(rest));
        rest.reset(n->next);
        // Until this line both n and rest own the remaining readings; without it, deleting n would
        // destroy them too.
        n->next = nullptr;
        bool byWildcard = false;
        if (const BufferedLPR* into = MergeInto(*buffer, *n, &byWildcard, now)) {
            Trace(*n, byWildcard ? HandoffFate::MergedByWildcard : HandoffFate::SentAgain, into);
            if (byWildcard) continue;  // the buffer entry took it over; n goes
            n->next = toSend.release();
            toSend = std::move(n);
            continue;
        }
        std::unique_ptr<BufferedLPR> copy;
        // The limit applies to the sum, not the average. A first reading of 0.5 over 1 is only
        // buffered; the same text in the next frame merges to 1.0 and is sent, as a repeat goes
        // out whatever its sum. A copy is needed because n itself moves into the buffer and a node
        // can be in one list only. The cast picks the constructor from AlphaBetaLPR, as copying a
        // BufferedLPR is deleted.
        if (n->score.value > kSendAlone) copy = std::make_unique<BufferedLPR>(static_cast<const AlphaBetaLPR&>(*n));
        Trace(*n, copy != nullptr ? HandoffFate::SentNew : HandoffFate::BufferedOnly, n.get());
        n->next = *buffer;
        *buffer = n.release();
        if (copy != nullptr) {
            copy->next = toSend.release();
            toSend = std::move(copy);
        }
    }
    return toSend.release();
}

// Stretches the colours of the whole plate image but segments only the part of rect that lies
// inside it. The new readings go to the collection of the given selector, which must therefore
// have one.
void DoParseLPR_pass2(TimerThread* job, const char* name, ImageSelClass* selector, IntRect rect,
                      int, char*, char*, int, LPCandidates* candidate, uint8_t layerFlag) {
    if (selector == nullptr) return;
    if (selector->collection == nullptr) {
        LogD("second pass: the selector has no collection\n");
        return;
    }
    // An "error" report comes with no plate image: nothing to read again.
    if (candidate == nullptr || !UsableBitmap(candidate->reading.bits)) return;
    const PhotoBits& plate = *candidate->reading.bits;
    IntRect inside;
    if (!ClipToImage(rect, plate.width, plate.height, inside)) {
        LogD("second pass: rectangle outside the plate image\n");
        return;
    }
    // The plate image is shared with the reading: stretch a private copy.
    MyBitMapClass stretched;
    CopyImage(stretched, &plate);
    if (stretched.bits == nullptr) return;
    IntRect whole{0, 0, stretched.width, stretched.height};
    FixBitsByColorBase(&stretched, whole, candidate);
    selector->passMark = 2;
    selector->SeparateLevel(job, name, &stretched, inside, selector->collection, nullptr, 1, 2, 0,
                            layerFlag);
}

extern "C" QORIM_EXPORT void middleware_ImageFunc_ShowImageInList(TimerThread* job,
                                                                  ImageSelClass* selector,
                                                                  IntRect rect, int ordinal,
                                                                  char* text1, char* text2,
                                                                  int debugIndex,
                                                                  LPCandidates* candidate) {
    if (selector == nullptr || selector->owner == nullptr) {
        LogD("second pass: no parent selector\n");
        return;
    }
    // The reporting selector belongs to the first pass's caller through owner, which must point to
    // an ImageSelClass. The second pass runs on that parent, so its readings join the parent's
    // collection.
    auto* parent = static_cast<ImageSelClass*>(selector->owner);
    const char* name = "middleware_ImageFunc_ShowImageInList";
    if (candidate != nullptr && candidate->cluster != nullptr && candidate->cluster->owner != nullptr)
        name = candidate->cluster->owner->name;
    Guarded("middleware_ImageFunc_ShowImageInList", [&] {
        DoParseLPR_pass2(job, name, parent, rect, ordinal, text1, text2, debugIndex, candidate, 0);
    });
}

void HandOffErrorMessage(ImageSelClass* selector, int ordinal, const char* message,
                         LPCandidates* candidate) {
    Guarded("flutter_async_ios_ShowImageInList1", [&] {
        // Stands in when there is no candidate, so the record still gets valid score, file and
        // height fields. With a cluster, its division replaces the selector's. sendMutex is not
        // taken, as the buffer plays no part here.
        const AlphaBetaLPR empty;
        const AlphaBetaLPR& reading = candidate != nullptr ? candidate->reading : empty;
        PointCluster* cluster = candidate != nullptr ? candidate->cluster : nullptr;
        int32_t division = selector != nullptr ? selector->division : 0;
        const char* photoId = "";
        if (cluster != nullptr) {
            division = cluster->division;
            photoId = cluster->Get_photo_id();
        }
        SendToFlutter1(std::make_unique<DispatchMemoryForFlutter>(
            "error", reading.bits, "error", "error", division, reading.charHeight, reading.score,
            message, photoId, ordinal, reading.lprFile, reading.photoFile));
    });
}
