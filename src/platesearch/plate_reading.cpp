// Reading of one captured candidate: its plate geometry and split glyphs,
// the reading both ways up, the plate image, completion of missed characters
// and the dash, the plate-format test, and delivery of what is accepted.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "interface/image_sel.h"
#include "ocr/ocr_match_pattern.h"
#include "platesearch/find_vorl.h"
#include "platesearch/plate_image.h"
#include "platform/log.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/photo_bits.h"
#include "segmentation/point_cluster.h"

namespace {

// Seven members or more make a long plate; six do not.
constexpr int kLongPlateMembers = 6;
constexpr float kMinScore = 0.3f;   // a character read at all
constexpr float kSureScore = 0.7f;  // a reading not worth turning over
constexpr WithFussy kReadingFussy = 1;
constexpr int kLongPlateHeight = 48;
constexpr int kPlateHeight = 60;

}  // namespace

// True when each glyph was read as a character that still looks like one after a half turn: "6089"
// passes, "A168" does not. Since strchr also finds the terminating zero, an unread glyph has to be
// turned away by its own test. An empty group counts as turnable.
bool CheckIfNeedRevert(GroupSorting* group) {
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        const char c = m->newInfo != nullptr ? m->newInfo->ocrChar : 0;
        if (c == 0 || std::strchr("01689HINSXZ", c) == nullptr) return false;
    }
    return true;
}

namespace {

float MeanScore(const AlphaBetaLPR& r) {
    // No valid scores means 0, which avoids the division and fails each minimum.
    return r.score.valid != 0 ? r.score.value / static_cast<float>(r.score.valid) : 0;
}

}  // namespace

// Used before completion, hence the looser letter rule; GoodPlateFound later asks for
// kEnglishNeeded.
bool PromisingReading(AlphaBetaLPR& r, int minChars) {
    return MeanScore(r) >= kMinScore && r.textSize >= minChars &&
           r.AlphaBetaNumericOK(kEnglishOptional);
}

// One reason is enough: ambiguous characters, a share that is not exactly 1, or a mean below 0.7.
// A turned reading costs a second recognition, so a sure one skips it.
bool WorthTurning(const AlphaBetaLPR& up, float recognised, bool turnable) {
    return turnable || recognised != 1.0f || MeanScore(up) < kSureScore;
}

namespace {

// The scores of the characters a reading read, in all: its mean over them.
float ReadScoreSum(const AlphaBetaLPR& r) {
    // '%' and '*' do not count as read: a mean of 0.8 over "AB%12*" gives 0.8 * 4 = 3.2. A sum
    // rather than a mean keeps a short reading from winning on a few good characters.
    int read = 0;
    for (int i = 0; i < r.textSize; ++i) read += r.text[i] != '%' && r.text[i] != '*';
    return MeanScore(r) * static_cast<float>(read);
}

}  // namespace

// With both readings fussy, six characters at 0.8 (4.8) beat five turned ones at 0.9 (4.5), so the
// turned reading is unusable despite its better mean. If the up reading has nothing valid or a
// mean below 0.3, the comparison is skipped and the turned text only has to be promising by
// itself.
bool DownUsable(const AlphaBetaLPR& up, AlphaBetaLPR& down, int minChars) {
    // Against an up reading that read something, the turned one must read
    // as much: the completion may lift any reading's mean, and turned text
    // that reads worse is a plate read the wrong way round.
    if (up.score.valid == 0 || down.score.fussy == 0 || MeanScore(up) < kMinScore ||
        (MeanScore(down) > kMinScore && up.score.fussy != 0 &&
         ReadScoreSum(down) >= ReadScoreSum(up)))
        return PromisingReading(down, minChars);
    return false;
}

// Cuts first, reads second: `plate` and `rect` are filled by DoCutLP and passed on. The trace goes
// out before the result is tested, so rejected candidates are reported too.
LPCandidates* FindVORL::Keep1ValidGroup(TimerThread* job, int ordinal, LPCandidates* candidate,
                                        int memberCount, int, ImageSelClass* sel, char* result,
                                        int debugIndex) {
    MyBitMapClass plate;
    IntRect rect{0, 0, 0, 0};
    if (debugIndex) LogD("Keep1ValidGroup \n");
    const bool readable = DoCutLP(job, result, memberCount, candidate, debugIndex, &plate, rect);
    CaptureTrace trace;
    trace.ordinal = ordinal;
    trace.group = candidate->memberResult;
    trace.captured = candidate;
    trace.letter = candidate->letterColorMean;
    trace.base = candidate->baseColorMean;
    trace.readable = readable ? 1 : 0;
    Trace(kCaptureRead, trace);
    if (!readable) {
        if (debugIndex) LogD("DoCutLP not OK, debugIndex %d\n", debugIndex);
        return nullptr;
    }
    return TryOCRAndSendToClient(job, ordinal, candidate, 0, debugIndex, 0, sel, result, plate,
                                 rect);
}

// Returning false ends the candidate before any recognition, with the code at 0. A true result
// does not promise pixels in `plate`; GoodPlateFound makes the cut itself if they are absent.
bool FindVORL::DoCutLP(TimerThread* job, char* result, int memberCount, LPCandidates* candidate,
                       int debugIndex, MyBitMapClass* plate, IntRect& rect) {
    if (result != nullptr) *result = 0;
    if (candidate == nullptr || candidate->memberResult == nullptr) return false;
    const bool longPlate = memberCount > kLongPlateMembers;
    int badPieces = 0;
    candidate->catchedHeight = Capture1CandidateLP(
        job, candidate, plate, debugIndex, longPlate ? 1 : 0, &rect,
        longPlate ? kLongPlateHeight : kPlateHeight, longPlate ? 1.0f : 1.25f, &badPieces);
    // Read after the capture call, which is given the candidate and can change its chain; a
    // pointer taken earlier might be stale.
    const GLinkInfo* first = candidate->memberResult->newInfo;
    if (debugIndex) LogD("DoCutLP pairIndex %d\n", first->memberSetID);
    if (first->memberCount > cluster->maxChars) {
        if (debugIndex) LogD("可能在分割後字數超長 pairIndex %d\n", first->memberSetID);
        return false;
    }
    // One bad piece is tolerated, two are not.
    return badPieces <= 1;
}

namespace {

// A reading of the candidate on a group of its own, sharing its cut record.
LPCandidates* NewReading(const char* name, LPCandidates* candidate, GroupSorting* group) {
    LPCandidates* r = new LPCandidates(name, candidate->cluster, nullptr, group);
    r->cutInfo = candidate->cutInfo;
    // The record is borrowed, so the candidate that owns it must outlive the reading. Up and down
    // readings write their corners to the same record.
    r->ownsCutInfo = 0;
    r->letterColorMean = candidate->letterColorMean;
    r->baseColorMean = candidate->baseColorMean;
    r->catchedHeight = candidate->catchedHeight;
    return r;
}

// The plate-format test without the dash: good enough to go on with.
bool Promising(LPCandidates* r, int minChars) { return PromisingReading(r->reading, minChars); }

// Characters and the dash segmentation missed, found on the cut plate.
void CompletePlate(TimerThread* job, LPCandidates* reading, MyBitMapClass& plate,
                   unsigned* classes, IntRect& rect, int debugIndex) {
    // The second search runs only if the first fails. The substitute dash is added only when the
    // first succeeded without finding one.
    int dash = 0;
    if (!reading->FindLeakChars_by_falling_shadow(job, plate, classes, rect, &dash, debugIndex))
        reading->FindLeakChars_by_char_frame(job, plate, classes, rect, debugIndex);
    else if (dash == 0)
        reading->Insert1FakeDash(reading->memberResult);
}

}  // namespace

// Needs a reading set with a loaded pattern, which TryOCRAndSendToClient checks beforehand.
void FindVORL::ReadGroup(TimerThread* job, ImageSelClass* sel, LPCandidates* r, int debugIndex,
                         float* recognised) {
    AlphaBetaLPR text;
    const float share =
        sel->pattern->DoOCRGroups(job, r->memberResult, kReadingFussy, text, debugIndex);
    r->reading = text;
    // Set after the assignment, which replaces the whole reading and would wipe it.
    r->reading.division = static_cast<int16_t>(sel->division);
    if (recognised != nullptr) *recognised = share;
}

LPCandidates* FindVORL::DoDownPlate(TimerThread* job, LPCandidates* candidate, LPCandidates* up,
                                    int debugIndex, ImageSelClass* sel) {
    // Turns the candidate's own chain, not the up reading's copy. Null means there is no turned
    // reading.
    GroupSorting* turned = candidate->memberResult->RevertUpSideDown(job, *cluster);
    if (turned == nullptr) return nullptr;
    LPCandidates* down = NewReading("Keep1ValidGroup-downPlate", candidate, turned);
    down->upsideDown = 1;
    ReadGroup(job, sel, down, debugIndex, nullptr);
    // An unusable reading is still returned, only marked; the caller has to free it.
    down->downUsable = DownUsable(up->reading, down->reading, cluster->minChars) ? 1 : 0;
    return down;
}

// Completes the reading on the cut plate and applies the final tests. The code becomes 1 when
// accepted, 252 when the average character is narrower than 1, and 253 when score, length or
// letters fail; other stops leave 0. The caller accepts nothing but 1.
void FindVORL::GoodPlateFound(TimerThread* job, ImageSelClass* sel, LPCandidates* reading,
                              MyBitMapClass& plate, unsigned** classBuffer, int debugIndex,
                              IntRect& rect, char* result) {
    *result = 0;
    // With nobody to deliver to, the code stays 0 and the reading is dropped.
    if (sel->callback == nullptr) return;
    // Cuts only when no pixels exist yet. Plate and class buffer belong to the caller, so the
    // candidate's other reading finds them ready.
    if (plate.bits == nullptr) {
        const MyBitMapClass* photo = cluster->Photo();
        if (reading->cutInfo == nullptr || photo == nullptr) return;
        MyBitMapClass source(*photo);
        int w = 0, h = 0;
        reading->cutInfo->Cut(job, source, plate, &w, &h, debugIndex, reading, &rect, classBuffer);
        if (plate.bits == nullptr) return;
    }
    // The cut stays untouched for the candidate's other reading: this one
    // turns and completes a copy of its own.
    MyBitMapClass work(plate);
    if (!work.CloneBuff()) return;
    std::vector<unsigned> classes;
    // Copied for the same reason as the pixels: turning them must not disturb the shared buffer.
    // When the plate came from the earlier capture there are no classes, and completion gets null.
    if (*classBuffer != nullptr)
        classes.assign(*classBuffer,
                       *classBuffer + static_cast<size_t>(plate.width) * plate.height);
    unsigned* ownClasses = classes.empty() ? nullptr : classes.data();
    // The image has to be the same way up as the turned glyphs before completion searches it.
    if (reading->upsideDown) TurnPlateUpsideDown(work, ownClasses);

    if (debugIndex) LogD("debug3 %d\n", debugIndex);
    {
        Clock0Timer completionTimer(job, "completion");
        completionTimer.PushTimer();
        CompletePlate(job, reading, work, ownClasses, rect, debugIndex);
        completionTimer.PopTmer();
    }

    AlphaBetaLPR& r = reading->reading;
    CaptureTrace trace;
    trace.group = reading->memberResult;
    trace.captured = reading;
    trace.letter = reading->letterColorMean;
    trace.base = reading->baseColorMean;
    trace.text = r();
    Trace(kCaptureCompleted, trace);
    // The tests wait until completion is over, because it can add characters and so change width,
    // length and format.
    if (r.GetAverageCharWidth(reading->memberResult) < 1) {
        *result = 252;
        return;
    }
    if (r.score.weakCount != 0 || !AlphaBetaLPR::ArrangeFormat(r.format, r.textSize) || r.giveUp)
        return;
    if (MeanScore(r) < kMinScore || r.textSize < cluster->minChars ||
        !r.AlphaBetaNumericOK(kEnglishNeeded)) {
        *result = 253;
        if (debugIndex) LogD("keepDown1 score %.2f, AlphaBetaNumericOK 失敗\n", MeanScore(r));
        return;
    }
    // If this allocation fails, `work` still owns its pixels and releases them as usual.
    PhotoBits* image = new (std::nothrow) PhotoBits(work.bits, work.rowBytes, work.width,
                                                    work.height, work.ownsBits);
    if (image == nullptr) return;
    work.bits = nullptr;  // the image owns the copy now
    work.ownsBits = 0;
    // The former image is released before its pointer is overwritten, or it would leak.
    ReleasePhotoBits(r.bits);
    r.bits = image;
    if (image->retainCount.load() != 1) LogD("(this->bits->retainCount != 1)\n");
    r.plateRect = rect;
    if (r.photoBits == nullptr && cluster->owner != nullptr)
        r.photoBits = cluster->owner->GetPhotoBitsHandle();
    if (reading->cutInfo != nullptr) r.charHeight = static_cast<int16_t>(reading->cutInfo->firstHeight);
    *result = 1;
}

// Reads a copy of the candidate upright, reads it turned if that is worthwhile, and puts each
// promising reading through GoodPlateFound. Returns a chain of one or two accepted readings, or
// null. The candidate itself is not freed here.
LPCandidates* FindVORL::TryOCRAndSendToClient(TimerThread* job, int ordinal,
                                              LPCandidates* candidate, int, int debugIndex, int,
                                              ImageSelClass* sel, char* result,
                                              MyBitMapClass& plate, IntRect& rect) {
    *result = 0;
    if (sel == nullptr) return nullptr;  // nothing to read with, nobody to tell
    // A full copy of the chain, so that completing the up reading leaves the candidate's members
    // as they were for the turned one.
    LPCandidates* up =
        NewReading("Keep1ValidGroup-upPlate", candidate, candidate->memberResult->CloneGroups(0));
    if (sel->pattern == nullptr || sel->pattern->loadStatus != 0) {
        // The host gets the error with the unread candidate, which is deleted right after the
        // callback and so must not be kept.
        if (sel->callback != nullptr) {
            char text1[] = "pattern empty error";
            char text2[] = "error";
            sel->callback(job, sel, rect, ordinal, text1, text2, debugIndex, up);
        }
        delete up;
        return nullptr;
    }
    float recognised = 0;
    Clock0Timer readingTimer(job, "reading");
    readingTimer.PushTimer();
    ReadGroup(job, sel, up, debugIndex, &recognised);
    // Asked after the reading, as it depends on the characters found for the glyphs.
    const bool turnable = CheckIfNeedRevert(up->memberResult);
    LPCandidates* down = nullptr;
    if (globals.tryDownPlate && WorthTurning(up->reading, recognised, turnable))
        down = DoDownPlate(job, candidate, up, debugIndex, sel);
    readingTimer.PopTmer();

    // Filled by whichever call makes the cut, shared by both readings and freed once below.
    unsigned* classBuffer = nullptr;
    bool upAccepted = false;
    if (Promising(up, cluster->minChars)) {
        if (debugIndex) LogD("debug2 pairIndex %d\n", debugIndex);
        char code = 0;
        GoodPlateFound(job, sel, up, plate, &classBuffer, debugIndex, rect, &code);
        upAccepted = code == 1;
        *result = code;
    } else {
        *result = static_cast<char>(255);
        if (debugIndex)
            LogD("keepUp1 score %.2f, AlphaBetaNumericOK 失敗\n", MeanScore(up->reading));
    }
    LPCandidates* accepted = upAccepted ? up : nullptr;
    // Tried even if the up reading was accepted, since the choice between them needs both
    // completed texts.
    if (down != nullptr && down->downUsable) {
        char code = 0;
        GoodPlateFound(job, sel, down, plate, &classBuffer, debugIndex, rect, &code);
        if (code == 1) {
            if (accepted == nullptr)
                accepted = down;
            else
                up->next = down;
            // The chain holds it now; clearing the pointer keeps the delete below from freeing it.
            down = nullptr;
        }
    }
    delete down;
    std::free(classBuffer);
    if (!upAccepted) delete up;
    // The codes left by failed readings are replaced with 0 here, so callers see just 0 or 1.
    if (accepted == nullptr) {
        *result = 0;
        return nullptr;
    }
    // Both ways read: the one with more characters is the plate.
    if (accepted->next != nullptr && accepted->reading.textSize != accepted->next->reading.textSize) {
        // Detached before the delete so neither reading still points to the other. With six
        // characters up and seven turned, the two are swapped and the up reading is deleted. Equal
        // lengths skip this, and both are delivered, up first.
        LPCandidates* second = accepted->next;
        accepted->next = nullptr;
        if (second->reading.textSize > accepted->reading.textSize) std::swap(accepted, second);
        delete second;
    }
    // Delivery waits for the choice above, so a discarded reading never reaches the host.
    for (LPCandidates* r = accepted; r != nullptr; r = r->next) {
        r->DoLearnBits(job, sel);
        r->ShowToCallBack(job, sel, ordinal, debugIndex);
    }
    *result = 1;
    // The chain passes to the caller, as nothing here frees it.
    return accepted;
}
