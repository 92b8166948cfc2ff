// The learning tool's exports: its own package, teaching, reading and
// saving.
#include <cstring>

#include "foundation/bitmap.h"
#include "foundation/globals.h"
#include "ocr/ocr_match_pattern.h"
#include "platform/log.h"
#include "qorim/qorim.h"

// Fixed head of the list of taught samples. New records are linked in directly behind it, so the
// head itself is never replaced.
BitInfo fontRoot("");
extern "C" QORIM_API const char learnThisConfused[] = "35S689B2ZGA4D0";

namespace {

// Handed out as a writable pointer by GetCharFilePath, so a host must stay within 300 bytes
// including the terminator.
char charFilePath[300];

// A view on a host's bitmap record, or false when the record is unusable.
bool ViewOf(const QorimBitmap* b, MyBitMapClass& view) {
    // The width limit is tested before 4 * width is formed, so that the product cannot overflow. A
    // row of 100 pixels needs at least 400 bytes, and a negative row step is refused.
    if (b == nullptr || b->bits == nullptr || b->width <= 0 || b->height <= 0 ||
        b->width > INT32_MAX / 4 || b->rowBytes < 4 * b->width) {
        LogD("character bitmap refused\n");
        return false;
    }
    view = MyBitMapClass(b->bits, b->rowBytes, b->width, b->height, 0);
    return true;
}

FloatRect RectOf(const QorimFloatRect& r) { return FloatRect{r.x, r.y, r.width, r.height}; }

}  // namespace

// The pattern is allocated here and belongs to the caller. It is returned whatever the load status
// says, so a caller who wants to know how loading went must pass a status pointer.
extern "C" QORIM_API OCRMatchPattern* NewFontPatternPackage(char* status, const char* base) {
    OCRMatchPattern* pattern = new OCRMatchPattern(base, 0, kUseLearnedPattern);
    if (status != nullptr) *status = static_cast<char>(pattern->loadStatus);
    vEntrySize = 68;
    return pattern;
}

extern "C" QORIM_API void SavePackagePattern(OCRMatchPattern* pattern) {
    if (pattern == nullptr) return;
    pattern->WritePatterns();
}

// Returns 1 only after a successful write; a null pattern, a pattern without a package and a
// failed write all give 0.
extern "C" QORIM_API int32_t SavePackageBinary(OCRMatchPattern* pattern, const char* path) {
    if (pattern == nullptr || pattern->package == nullptr) return 0;
    return pattern->package->WriteBinPattern(path) ? 1 : 0;
}

// Teaches one sample under the given code. All refusals come before the first change of state, so
// a refused call leaves the counter, the sample list and the host's record as they were.
extern "C" QORIM_API bool MyInsert1Char_Learn1Char(TimerThread* job, OCRMatchPattern* pattern,
                                                   short code, QorimBitmap* sample,
                                                   QorimWithFussy fussy, QorimFloatRect area,
                                                   float aspect, char* name, int32_t,
                                                   char* out) {
    if (pattern == nullptr) return false;
    // Teaching needs a character: a reading here would have no board.
    if (code <= 0 || code >= kFileCodes) {
        LogD("learning code %d refused\n", code);
        return false;
    }
    MyBitMapClass view;
    if (!ViewOf(sample, view)) return false;
    globals.count++;
    BitInfo* info = new BitInfo(name);
    // Links the new record in front of the earlier ones, so the list runs from newest to oldest.
    info->next = fontRoot.next;
    fontRoot.next = info;
    // From here on the host's record no longer claims its pixels, whatever the teaching returns.
    sample->ownsBits = 0;
    pattern->package->loadFailed = 0;
    return pattern->package->Process1CharWithDelete(job, code, nullptr, view, fussy, RectOf(area),
                                                    aspect, info, out);
}

// Reads one character onto the caller's board. Refused input returns silently without touching the
// board, so a board used before still shows its former result.
extern "C" QORIM_API void GlobalDoOCR1Char(TimerThread* job, OCRMatchPattern* pattern,
                                           CharMaps* board, QorimBitmap* bitmap,
                                           QorimWithFussy fussy, QorimFloatRect area,
                                           float aspect) {
    if (pattern == nullptr || board == nullptr) return;
    if (area.width < 2 || area.height < 2 || aspect > 0.9f) return;
    MyBitMapClass view;
    if (!ViewOf(bitmap, view)) return;
    pattern->PatternDoOCR1Char(job, board, view, fussy, RectOf(area), aspect, 0);
}

extern "C" QORIM_API char* GetCharFilePath(void) { return charFilePath; }

extern "C" QORIM_API void CompareTraitsBits(void) {}
