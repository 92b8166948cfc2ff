// Reading of one captured candidate: the plate cut (geometry and split of
// wide glyphs), then the reading of its characters.
#include <cstring>

#include "foundation/bitmap.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

constexpr int kLongPlateMembers = 6;
constexpr int kLongPlateHeight = 48;
constexpr int kPlateHeight = 60;

}  // namespace

bool CheckIfNeedRevert(GroupSorting* group) {
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        const char c = m->newInfo != nullptr ? m->newInfo->ocrChar : 0;
        if (c == 0 || std::strchr("01689HINSXZ", c) == nullptr) return false;
    }
    return true;
}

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

bool FindVORL::DoCutLP(TimerThread* job, char* result, int memberCount, LPCandidates* candidate,
                       int debugIndex, MyBitMapClass* plate, IntRect& rect) {
    if (result != nullptr) *result = 0;
    if (candidate == nullptr || candidate->memberResult == nullptr) return false;
    const bool longPlate = memberCount > kLongPlateMembers;
    int badPieces = 0;
    candidate->catchedHeight = Capture1CandidateLP(
        job, candidate, plate, debugIndex, longPlate ? 1 : 0, &rect,
        longPlate ? kLongPlateHeight : kPlateHeight, longPlate ? 1.0f : 1.25f, &badPieces);
    const GLinkInfo* first = candidate->memberResult->newInfo;
    if (debugIndex) LogD("DoCutLP pairIndex %d\n", first->memberSetID);
    if (first->memberCount > cluster->maxChars) {
        if (debugIndex) LogD("可能在分割後字數超長 pairIndex %d\n", first->memberSetID);
        return false;
    }
    return badPieces <= 1;
}

LPCandidates* FindVORL::TryOCRAndSendToClient(TimerThread*, int, LPCandidates*, int, int, int,
                                              ImageSelClass*, char* result, MyBitMapClass&,
                                              IntRect&) {
    // Seam: the reading of the cut candidate (its characters, the upside-down
    // attempt, the plate image, completion, the plate-format test and the
    // hand-over to the selector's callback) comes with the plate reading.
    // Until then a captured candidate yields no reading.
    if (result != nullptr) *result = 0;
    return nullptr;
}
