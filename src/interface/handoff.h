// Results for a host that watches a video stream: self-contained records
// handed to the host's hook, a buffer of recently sent plates so a plate
// seen in consecutive frames is not sent as new every time, and the second
// pass that re-reads a plate image as a level of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "platform/export.h"
#include "results/alpha_beta_lpr.h"

class TimerThread;
class ImageSelClass;
class LPCandidates;
class ScoreTreeCandidate;

// One record for the host. It owns copies of its texts, its image pixels
// and its message; the layout is the host's QorimHandoffRecord.
class DispatchMemoryForFlutter {
public:
    char kind[32];
    MyBitMapClass image;  // private copy, or empty
    char fileName[64];
    char text[128];
    int32_t division;
    int32_t charHeight;
    LPRScore score;
    char* message;  // owned, never null
    char photoId[64];
    char ordinalText[32];
    char lprFile[300];
    char photoFile[300];

    // Null texts become ""; over-long ones are cut to their field. A bad
    // or missing image leaves `image` empty.
    DispatchMemoryForFlutter(const char* kind, const MyBitMapClass* image, const char* fileName,
                             const char* text, int32_t division, int32_t charHeight,
                             const LPRScore& score, const char* message, const char* photoId,
                             int32_t ordinal, const char* lprFile, const char* photoFile);
    ~DispatchMemoryForFlutter();
    DispatchMemoryForFlutter(const DispatchMemoryForFlutter&) = delete;
    DispatchMemoryForFlutter& operator=(const DispatchMemoryForFlutter&) = delete;
};

// Hands a record to the host's hook and drops it; without a hook it is
// only dropped.
void SendToFlutter1(std::unique_ptr<DispatchMemoryForFlutter> record);

// One recently reported plate; a list of them is a buffer its owner keeps
// across frames.
class BufferedLPR : public AlphaBetaLPR {
public:
    BufferedLPR* next = nullptr;  // owning

    BufferedLPR() = default;
    explicit BufferedLPR(const AlphaBetaLPR& reading) : AlphaBetaLPR(reading) {}
    // Destroys the entries behind it too: unlink an entry before deleting
    // it alone.
    ~BufferedLPR();
    BufferedLPR(const BufferedLPR&) = delete;
    BufferedLPR& operator=(const BufferedLPR&) = delete;
};

// Seconds since the epoch, the clock buffer entries age by.
double HandoffNow();

// Offers one frame's result list to the buffer (*buffer, null when empty)
// and hands new and changed plates to the hook as "lpr_no" records; then
// forgets entries older than 5 seconds. `frame` (may be null) gives the
// size the records name. All buffers of the process are served one at a
// time. The second form takes the time instead of reading the clock.
QORIM_EXPORT void CheckForSendToFlutter_mobile(BufferedLPR** buffer, ScoreTreeCandidate* results,
                                               const MyBitMapClass* frame);
void CheckForSendToFlutter_mobile(BufferedLPR** buffer, ScoreTreeCandidate* results,
                                  const MyBitMapClass* frame, double now);

// What the buffer did with one result offered to it, for tools that show
// why a plate was or was not handed over.
enum class HandoffFate {
    LowAverage,        // average score below 0.3: not offered
    ShortText,         // 3 characters or fewer: not offered
    FormatRefused,     // not a plate text: not offered
    SentAgain,         // same text as a buffer entry: sent with the summed score
    MergedByWildcard,  // completes or is completed by an entry's text: not sent
    SentNew,           // new, score above 0.6: buffered and sent
    BufferedOnly,      // new, score 0.6 or less: buffered, not sent
};
const char* HandoffFateName(HandoffFate fate);
// `reading` as it was offered (for SentAgain with the summed score);
// `entry` the buffer entry it went into, after the merge (null when it was
// not offered).
using HandoffTrace = void (*)(void* context, const AlphaBetaLPR& reading, HandoffFate fate,
                              const AlphaBetaLPR* entry);
// Set before the first hand-off, or between calls; null stops it. The
// trace runs inside the hand-off's lock: it must not hand off itself.
void SetHandoffTrace(HandoffTrace trace, void* context);

// Merges each new reading into the buffer and returns the list to send,
// last added first. Takes ownership of `readings`.
BufferedLPR* Merge2Candidate(BufferedLPR** buffer, BufferedLPR* readings, double now);
// Merges one reading into the first buffer entry of the same text, or else
// into the first one its text completes or is completed by (*byWildcard).
bool Merge1Score(BufferedLPR* buffer, BufferedLPR& reading, bool* byWildcard, double now);

// The second pass with an explicit level name, selector and layer flag:
// the candidate's plate image, colour-stretched, is segmented and read
// again on `selector` into its collection.
void DoParseLPR_pass2(TimerThread* job, const char* name, ImageSelClass* selector, IntRect rect,
                      int ordinal, char* text1, char* text2, int debugIndex,
                      LPCandidates* candidate, uint8_t layerFlag);

// The "error" report of a recognition call's selector callback: `message`
// (the callback's text 1) and what is known of the candidate go to the hook.
void HandOffErrorMessage(ImageSelClass* selector, int ordinal, const char* message,
                         LPCandidates* candidate);
