// Hand-off to a video-stream host: records, the hook, the buffer of recently
// sent plates, the "error" report and the second pass over a plate image.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/timer_thread.h"
#include "interface/handoff.h"
#include "interface/image_sel.h"
#include "interface/paths.h"
#include "interface/recognition.h"
#include "log_capture.h"
#include "ocr/ocr_match_pattern.h"
#include "platesearch/find_vorl.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "segmentation/photo_bits.h"

#if defined(QORIM_HAVE_SYNTH)
#include "synth/synth.h"
#endif

namespace {

// What a host copies out of a record during the call.
struct Seen {
    // The strings are std::string copies because the record's pointers belong to the sender; tests
    // look at these values long after the hook call has returned.
    std::string kind, fileName, text, message, photoId, ordinalText, lprFile, photoFile;
    int32_t division = 0, charHeight = 0;
    float value = 0;
    int32_t valid = 0;
    int32_t width = 0, height = 0, rowBytes = 0;
    // Stays empty when the record carried no image, so a size of 0 means "no image sent".
    std::vector<uint8_t> pixels;
};

// Registers itself as the hook for its lifetime.
class HookRecorder {
public:
    // The hook is a plain function pointer, so the object itself travels as the context. The
    // destructor clears the hook and does not restore an earlier one, so two recorders must not be
    // alive at the same time.
    HookRecorder() { qorim_set_handoff_hook(&HookRecorder::Hook, this); }
    ~HookRecorder() { qorim_set_handoff_hook(nullptr, nullptr); }
    // The registered context is this object's address. A copy would not be the one receiving
    // records, and its destructor would remove the hook under the original.
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while a hook call on another
    // thread appends to the original.
    std::vector<Seen> Records() {
        std::lock_guard<std::mutex> hold(mutex_);
        return records_;
    }
    // Works on the snapshot from Records(), so the mutex is not held while the texts are
    // collected.
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const Seen& s : Records()) out.push_back(s.text);
        return out;
    }

private:
    // Copies the whole record into a local first and takes the lock just for the append, which
    // keeps the time under the mutex short.
    static void Hook(void* context, const QorimHandoffRecord* r) {
        auto* self = static_cast<HookRecorder*>(context);
        Seen s;
        // Assigning a null pointer to a std::string is undefined, so these lines rely on the
        // record never holding null texts. HandoffRecord.OwnsCopiesOfItsTextsAndImage checks that
        // null arguments turn into empty strings.
        s.kind = r->kind;
        s.fileName = r->fileName;
        s.text = r->text;
        s.message = r->message;
        s.photoId = r->photoId;
        s.ordinalText = r->ordinalText;
        s.lprFile = r->lprFile;
        s.photoFile = r->photoFile;
        s.division = r->division;
        s.charHeight = r->charHeight;
        s.value = r->score.value;
        s.valid = r->score.valid;
        s.width = r->image.width;
        s.height = r->image.height;
        s.rowBytes = r->image.rowBytes;
        // Copies full rows, rowBytes times height, with the product formed in size_t. The null
        // check keeps pointer arithmetic away from a record without an image.
        if (r->image.bits != nullptr)
            s.pixels.assign(r->image.bits,
                            r->image.bits + static_cast<size_t>(r->image.rowBytes) * r->image.height);
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->records_.push_back(s);
    }
    std::mutex mutex_;
    std::vector<Seen> records_;
};

// Shorthand for one reading: sum and count go into score.value and score.valid, and the average
// the buffer judges by is sum / count. For example {"ABC-1234", 0.5f, 2, 1.0} has an average of
// 0.25.
struct Plate {
    const char* text;
    float sum;
    int32_t count;
    double launch;
};

// One frame's result list, in the given order.
class Results {
public:
    // Fills in the fields the hand-off passes on. Division 128, height 30, ordinal 3 and the photo
    // id are the same for every plate, so the tests can expect fixed strings such as "div=128
    // high=30".
    explicit Results(const std::vector<Plate>& plates) {
        for (const Plate& p : plates) {
            AlphaBetaLPR r;
            r = p.text;
            r.score.value = p.sum;
            r.score.valid = p.count;
            r.launchTime = p.launch;
            r.division = 128;
            r.charHeight = 30;
            r.ordinal = 3;
            std::snprintf(r.plateFile, sizeof r.plateFile, "%s.bmp", p.text);
            // Pads 42 with zeros to 20 digits, giving "00000000000000000042", the id expected in
            // the record.
            std::snprintf(r.photoId, sizeof r.photoId, "%020d", 42);
            nodes_.push_back(std::make_unique<ScoreTreeCandidate>(r));
        }
        // Links the nodes in list order. Writing the bound as i + 1 < size() matters for an empty
        // list, where size() - 1 would wrap round to a huge unsigned value.
        for (size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i]->next = nodes_[i + 1].get();
    }
    // Null for an empty frame. Buffer::Offer({}, now) uses this to let time pass without offering
    // a reading.
    ScoreTreeCandidate* Head() { return nodes_.empty() ? nullptr : nodes_[0].get(); }

private:
    // The vector owns the nodes; the next pointers just connect them, and the list is gone once
    // this object goes out of scope.
    std::vector<std::unique_ptr<ScoreTreeCandidate>> nodes_;
};

// The buffer a host keeps across frames.
class Buffer {
public:
    // Deletes the head alone, so entries behind it depend on BufferedLPR's own destructor. A
    // buffer that was never filled has a null head, and deleting null does nothing.
    ~Buffer() { delete head; }
    // The frame's result list lives for this one call, so whatever the buffer keeps must be its
    // own copy. The head is passed by address because adding or ageing entries can change it, and
    // the clock is an argument so that tests can move time exactly.
    void Offer(const std::vector<Plate>& plates, double now, const MyBitMapClass* frame = nullptr) {
        Results results(plates);
        CheckForSendToFlutter_mobile(&head, results.Head(), frame, now);
    }
    // Lists the entries from the head on. New entries are put in front, so the latest addition
    // comes first.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (BufferedLPR* e = head; e != nullptr; e = e->next) out.push_back(e->text);
        return out;
    }
    // The pointer is borrowed from the buffer, and a later Offer may delete the entry when it ages
    // out. Callers that dereference the result directly must first know the text is there.
    const BufferedLPR* Find(const std::string& text) const {
        for (BufferedLPR* e = head; e != nullptr; e = e->next)
            if (text == e->text) return e;
        return nullptr;
    }
    BufferedLPR* head = nullptr;
};

using Texts = std::vector<std::string>;

// The sources are overwritten after construction and the record is compared with the old values,
// so a field that merely pointed at its source would be caught.
TEST(HandoffRecord, OwnsCopiesOfItsTextsAndImage) {
    // A 2 x 2 image with padded rows: the record's copy has tight rows.
    std::vector<uint8_t> pixels(12 * 2, 0);
    // Row 0 holds 1 to 8 and row 1, starting at byte 12, holds 20 to 27. Bytes 8 to 11 and 20 to
    // 23 stay 0 as padding, so padding copied by mistake would show up as zeros.
    for (int i = 0; i < 8; ++i) pixels[i] = static_cast<uint8_t>(i + 1), pixels[12 + i] = static_cast<uint8_t>(20 + i);
    MyBitMapClass image(pixels.data(), 12, 2, 2, 0);
    std::string message = "div=88 high=24 bits640x480";
    const std::string longText(200, 'X');
    LPRScore score;
    score.value = 1.5f;
    score.valid = 2;
    // The photo id and the photo file are null on purpose and must come out as empty strings,
    // while the ordinal -7 must come out as the text "-7".
    DispatchMemoryForFlutter record("lpr_no", &image, "BBH-6303.bmp", longText.c_str(), 88, 24, score,
                                    message.c_str(), nullptr, -7, "lpr_BBH-6303.bmp", nullptr);
    // Assigning the same size reuses the existing storage, so a pointer kept by the record would
    // still be readable and would show 0xee or '?' in place of the original.
    pixels.assign(pixels.size(), 0xee);
    message.assign(message.size(), '?');

    EXPECT_STREQ(record.kind, "lpr_no");
    EXPECT_STREQ(record.fileName, "BBH-6303.bmp");
    // The text is cut, not refused: of the 200 characters the first 127 are kept, followed by the
    // terminator.
    EXPECT_EQ(std::string(record.text), std::string(127, 'X'));
    EXPECT_STREQ(record.message, "div=88 high=24 bits640x480");
    EXPECT_STREQ(record.photoId, "");
    EXPECT_STREQ(record.ordinalText, "-7");
    EXPECT_STREQ(record.lprFile, "lpr_BBH-6303.bmp");
    EXPECT_STREQ(record.photoFile, "");
    EXPECT_EQ(record.division, 88);
    EXPECT_EQ(record.charHeight, 24);
    EXPECT_EQ(record.score.valid, 2);
    ASSERT_NE(record.image.bits, nullptr);
    // 2 pixels of 4 bytes make 8, although the source rows are 12 bytes apart.
    EXPECT_EQ(record.image.rowBytes, 8);
    EXPECT_EQ(std::vector<uint8_t>(record.image.bits, record.image.bits + 16),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 22, 23, 24, 25, 26, 27}));

    // No image, or one whose rows are shorter than its pixels: no copy.
    MyBitMapClass bad(pixels.data(), 4, 2, 2, 0);
    // The casts give both list elements one type; a braced list mixing nullptr and &bad could not
    // be deduced. The second image has rows 4 bytes apart but needs 2 x 4 = 8.
    for (const MyBitMapClass* source : {static_cast<const MyBitMapClass*>(nullptr), static_cast<const MyBitMapClass*>(&bad)}) {
        DispatchMemoryForFlutter empty("error", source, nullptr, nullptr, 0, 0, LPRScore{}, nullptr,
                                       nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(empty.image.bits, nullptr);
        EXPECT_STREQ(empty.message, "");
        EXPECT_STREQ(empty.text, "");
    }
}

TEST(HandoffHook, ReceivesRecordsAndWithoutHookTheyAreDropped) {
    // Makes a fresh record per call, because SendToFlutter1 takes ownership of the one it is
    // given.
    auto record = [](const char* text) {
        return std::make_unique<DispatchMemoryForFlutter>("lpr_no", nullptr, "", text, 0, 0, LPRScore{},
                                                          "", "", 1, "", "");
    };
    SendToFlutter1(record("ABC-1234"));  // no hook: dropped
    {
        HookRecorder hook;
        SendToFlutter1(record("ABC-1235"));
        // A null record is ignored and does not reach the hook, so the list below still holds one
        // text.
        SendToFlutter1(nullptr);
        EXPECT_EQ(hook.Texts(), Texts{"ABC-1235"});
    }
    SendToFlutter1(record("ABC-1236"));  // hook removed again

    // A hook may remove itself from inside a call.
    static int calls = 0;
    // The counter is static because a lambda with captures does not convert to the hook's function
    // pointer type. It is reset here since a static keeps its value if the test is repeated in one
    // process.
    calls = 0;
    qorim_set_handoff_hook(
        [](void*, const QorimHandoffRecord*) {
            ++calls;
            // This would hang if the sender called the hook while holding a plain mutex that the
            // setter also takes.
            qorim_set_handoff_hook(nullptr, nullptr);
        },
        nullptr);
    SendToFlutter1(record("ABC-1237"));
    SendToFlutter1(record("ABC-1238"));
    // The first record reaches the hook, which removes itself; the second finds no hook and is
    // dropped.
    EXPECT_EQ(calls, 1);
}

// A plate read in consecutive frames: sent first when its sum exceeds 0.6,
// again with the summed score on the next frame; a wildcard-compatible
// reading of it updates the buffer and sends nothing.
TEST(HandoffBuffer, RepeatedPlateIsSentWithSummedScore) {
    HookRecorder hook;
    Buffer buffer;
    // Has a size but no pixels. The size is what the message shows as "bits640x480".
    MyBitMapClass frame(nullptr, 2560, 640, 480, 0);
    buffer.Offer({{"BBH-6303", 0.9f, 1, 100.0}}, 100.0, &frame);
    std::vector<Seen> seen = hook.Records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "lpr_no");
    EXPECT_EQ(seen[0].text, "BBH-6303");
    EXPECT_FLOAT_EQ(seen[0].value, 0.9f);
    EXPECT_EQ(seen[0].message, "div=128 high=30 bits640x480");
    EXPECT_EQ(seen[0].fileName, "BBH-6303.bmp");
    EXPECT_EQ(seen[0].photoId, "00000000000000000042");
    EXPECT_EQ(seen[0].ordinalText, "3");
    EXPECT_EQ(seen[0].pixels.size(), 0u);

    buffer.Offer({{"BBH-6303", 0.8f, 1, 100.2}}, 100.2, &frame);
    seen = hook.Records();
    ASSERT_EQ(seen.size(), 2u);
    // 0.9 + 0.8 = 1.7 from two sightings: the record carries the buffer entry's sum and count, not
    // those of the latest frame.
    EXPECT_FLOAT_EQ(seen[1].value, 1.7f);
    EXPECT_EQ(seen[1].valid, 2);
    EXPECT_EQ(buffer.Texts(), Texts{"BBH-6303"});

    // B%H-6303 fits BBH-6303: summed into the entry, nothing sent.
    buffer.Offer({{"B%H-6303", 0.7f, 1, 100.4}}, 100.4, &frame);
    // The entry's sum is now 1.7 + 0.7 = 2.4, well above the limit, yet no third record appears: a
    // wildcard match adds to the score but does not trigger sending.
    EXPECT_EQ(hook.Records().size(), 2u);
    ASSERT_EQ(buffer.Texts(), Texts{"BBH-6303"});
    EXPECT_FLOAT_EQ(buffer.Find("BBH-6303")->score.value, 2.4f);
    EXPECT_EQ(buffer.Find("BBH-6303")->score.valid, 3);
}

TEST(HandoffBuffer, WeakPlateIsBufferedAndSentWhenSeenAgain) {
    HookRecorder hook;
    Buffer buffer;
    // A sum of 0.5 does not exceed 0.6, so the plate waits in the buffer. The second sighting
    // brings it to 0.5 + 0.5 = 1.0 and it is sent.
    buffer.Offer({{"AKZ-1234", 0.5f, 1, 10.0}}, 10.0);
    EXPECT_TRUE(hook.Records().empty());
    EXPECT_EQ(buffer.Texts(), Texts{"AKZ-1234"});
    buffer.Offer({{"AKZ-1234", 0.5f, 1, 10.1}}, 10.1);
    ASSERT_EQ(hook.Records().size(), 1u);
    EXPECT_FLOAT_EQ(hook.Records()[0].value, 1.0f);
    EXPECT_EQ(hook.Records()[0].valid, 2);
}

TEST(HandoffBuffer, ResultsThatCannotBePlatesAreNotTaken) {
    HookRecorder hook;
    Buffer buffer;
    // Apart from the first, these have sums of 0.9, which would be sent at once if the reading
    // were accepted. Nothing may be buffered either, or a refused reading could gather score over
    // several frames.
    buffer.Offer({{"ABC-1234", 0.5f, 2, 1.0},  // average 0.25
                  {"ABC-1234", 0.9f, 0, 1.0},  // no count: average 0
                  {"AB1", 0.9f, 1, 1.0},       // three characters
                  {"1234567", 0.9f, 1, 1.0},   // no letter
                  {"ABCD-12", 0.9f, 1, 1.0}},  // too many letters
                 1.0);
    EXPECT_TRUE(hook.Records().empty());
    EXPECT_TRUE(buffer.Texts().empty());
}

// Entries leave after 5 seconds, the rest keeping their order; seeing a
// plate again restarts its time.
TEST(HandoffBuffer, EntriesAgeAfterFiveSeconds) {
    HookRecorder hook;
    Buffer buffer;
    buffer.Offer({{"AKZ-1234", 0.9f, 1, 100.0}, {"BBH-6303", 0.9f, 1, 100.0}}, 100.0);
    // Moves this plate's time from 100 to 104. At 105.01 it is 1.01 seconds old while AKZ-1234 is
    // 5.01 and leaves; at 109.5 it is 5.5 seconds old and leaves too.
    buffer.Offer({{"BBH-6303", 0.9f, 1, 104.0}}, 104.0);
    buffer.Offer({}, 105.0);  // exactly 5 seconds: kept
    EXPECT_EQ(buffer.Texts().size(), 2u);
    buffer.Offer({}, 105.01);
    EXPECT_EQ(buffer.Texts(), Texts{"BBH-6303"});
    buffer.Offer({}, 109.5);
    EXPECT_TRUE(buffer.Texts().empty());
    // Forgotten: the next sighting is new again.
    buffer.Offer({{"AKZ-1234", 0.9f, 1, 110.0}}, 110.0);
    const std::vector<Seen> seen = hook.Records();
    // Two records at 100, one for BBH-6303 at 104 and one at 110. The last has the value 0.9 and
    // not 1.8, so nothing of the aged entry's sum was carried over.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].text, "AKZ-1234");
    EXPECT_FLOAT_EQ(seen[3].value, 0.9f);
}

// Removing one entry keeps every entry behind it.
TEST(HandoffBuffer, AgedEntryInTheMiddleLeavesAlone) {
    // The chain is built by hand to place the old entry exactly between two younger ones. Each
    // entry is pushed in front, so the texts are given last first.
    Buffer buffer;
    const char* texts[] = {"ZZZ-3333", "YYY-2222", "XXX-1111"};
    const double launch[] = {110, 100, 110};
    for (int i = 0; i < 3; ++i) {
        // Allocated with new because the buffer owns its entries and deletes them when they age
        // out.
        auto* e = new BufferedLPR;
        // BufferedLPR declares its own operator=, which hides the base class's assignment from a
        // text; the cast reaches that one.
        static_cast<AlphaBetaLPR&>(*e) = texts[i];
        e->launchTime = launch[i];
        e->next = buffer.head;
        buffer.head = e;
    }
    ASSERT_EQ(buffer.Texts(), (Texts{"XXX-1111", "YYY-2222", "ZZZ-3333"}));
    // At 106 the middle entry is 6 seconds old and leaves. The other two have launch times of 110,
    // ahead of the clock, and do not count as aged.
    buffer.Offer({}, 106.0);
    EXPECT_EQ(buffer.Texts(), (Texts{"XXX-1111", "ZZZ-3333"}));
}

// A reading the buffer absorbs is deleted alone: the frame's other readings
// are still offered.
TEST(HandoffBuffer, AbsorbedReadingKeepsTheOthersOfItsFrame) {
    HookRecorder hook;
    Buffer buffer;
    buffer.Offer({{"BBH-6303", 0.9f, 1, 1.0}}, 1.0);
    // The list is taken in reverse, so the absorbed one comes first.
    buffer.Offer({{"AKZ-1234", 0.9f, 1, 1.1}, {"QRS-5678", 0.9f, 1, 1.1}, {"B%H-6303", 0.7f, 1, 1.1}}, 1.1);
    // Records go out in the frame's order, AKZ before QRS, although the buffer takes the readings
    // from the end of the list. Each new entry goes in front, so the buffer ends up as AKZ, QRS,
    // BBH.
    EXPECT_EQ(hook.Texts(), (Texts{"BBH-6303", "AKZ-1234", "QRS-5678"}));
    EXPECT_EQ(buffer.Texts(), (Texts{"AKZ-1234", "QRS-5678", "BBH-6303"}));
    // The same text moved to the send list keeps the rest too.
    buffer.Offer({{"ZZZ-9999", 0.9f, 1, 1.2}, {"AKZ-1234", 0.9f, 1, 1.2}}, 1.2);
    // AKZ-1234 is handled first and matches its entry; ZZZ-9999, which stood before it in the
    // frame, must still be offered and sent.
    EXPECT_EQ(hook.Texts(), (Texts{"BBH-6303", "AKZ-1234", "QRS-5678", "ZZZ-9999", "AKZ-1234"}));
}

// What a tool sees of the buffer's decisions.
struct Traced {
    // Holds copies, since the traced result may be deleted after the call. When no buffer entry
    // was involved, entry is empty and entrySum is -1, a value no sum in these tests can have.
    std::string text;
    HandoffFate fate;
    std::string entry;
    float entrySum;
};

// Registers a trace for its lifetime, in the same way as HookRecorder. The list has no lock, so
// the offers must be made on the thread that owns the recorder.
class TraceRecorder {
public:
    TraceRecorder() { SetHandoffTrace(&TraceRecorder::Note, this); }
    ~TraceRecorder() { SetHandoffTrace(nullptr, nullptr); }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;
    std::vector<Traced> seen;

private:
    static void Note(void* context, const AlphaBetaLPR& r, HandoffFate fate, const AlphaBetaLPR* entry) {
        static_cast<TraceRecorder*>(context)->seen.push_back(
            Traced{r.text, fate, entry != nullptr ? entry->text : "", entry != nullptr ? entry->score.value : -1});
    }
};

// Every result offered gets exactly one fate, the one that matches what
// the hook and the buffer show.
TEST(HandoffTrace, NamesWhatBecameOfEachResult) {
    HookRecorder hook;
    Buffer buffer;
    TraceRecorder trace;
    // Leaves an entry with a sum of 0.5 behind, which the next frame needs for its wildcard match
    // and its repeated text.
    buffer.Offer({{"BBH-6303", 0.5f, 1, 1.0}}, 1.0);
    buffer.Offer({{"BBH-6303", 0.5f, 1, 1.1},  // same text: summed and sent
                  {"B%H-6303", 0.4f, 1, 1.1},  // fits the entry: not sent
                  {"AKZ-1234", 0.9f, 1, 1.1},  // new and strong: sent
                  {"QRS-5678", 0.6f, 1, 1.1},  // new, exactly 0.6: held
                  {"ABC-1234", 0.5f, 2, 1.1},  // average 0.25
                  {"AB1", 0.9f, 1, 1.1},       // three characters
                  {"1234567", 0.9f, 1, 1.1}},  // no letter
                 1.1);
    struct Want {
        const char* text;
        HandoffFate fate;
        const char* entry;
        float entrySum;
    };
    // Results refused before the buffer in list order, then the buffer
    // takes the rest last first.
    const Want want[] = {{"BBH-6303", HandoffFate::BufferedOnly, "BBH-6303", 0.5f},
                         {"ABC-1234", HandoffFate::LowAverage, "", -1},
                         {"AB1", HandoffFate::ShortText, "", -1},
                         {"1234567", HandoffFate::FormatRefused, "", -1},
                         {"QRS-5678", HandoffFate::BufferedOnly, "QRS-5678", 0.6f},
                         {"AKZ-1234", HandoffFate::SentNew, "AKZ-1234", 0.9f},
                         {"B%H-6303", HandoffFate::MergedByWildcard, "BBH-6303", 0.9f},
                         {"BBH-6303", HandoffFate::SentAgain, "BBH-6303", 1.4f}};
    // One result in the first frame and seven in the second make eight fates. A missing or doubled
    // report would shift the comparison below, so the count is checked first.
    ASSERT_EQ(trace.seen.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(trace.seen[i].text, want[i].text);
        EXPECT_EQ(trace.seen[i].fate, want[i].fate) << HandoffFateName(trace.seen[i].fate);
        EXPECT_EQ(trace.seen[i].entry, want[i].entry);
        // The order of handling shows in the sums: the wildcard reading comes before the exact
        // one, so the entry goes 0.5 + 0.4 = 0.9 and then 0.9 + 0.5 = 1.4.
        EXPECT_NEAR(trace.seen[i].entrySum, want[i].entrySum, 1e-5);
    }
    // QRS-5678 is missing because a sum of exactly 0.6 does not exceed the limit.
    EXPECT_EQ(hook.Texts(), (Texts{"BBH-6303", "AKZ-1234"}));
}

// A longer misreading buffered first does not absorb the plate's true
// text: the true text gets an entry of its own and is sent once its sum
// passes 0.6.
TEST(HandoffTrace, TrueTextAfterLongerMisreadingIsBufferedApart) {
    HookRecorder hook;
    Buffer buffer;
    TraceRecorder trace;
    buffer.Offer({{"IWD-4546", 0.5f, 1, 1.0}}, 1.0);  // the frame's edge read as "I"
    // The sums of the shorter text run 0.5, 1.0 and 1.5, so the first sighting is held and the
    // next two are sent. Had the longer entry absorbed it, no WD-4546 record would appear.
    for (int k = 1; k <= 3; ++k) buffer.Offer({{"WD-4546", 0.5f, 1, 1.0 + 0.1 * k}}, 1.0 + 0.1 * k);
    EXPECT_EQ(hook.Texts(), (Texts{"WD-4546", "WD-4546"}));
    EXPECT_EQ(buffer.Texts(), (Texts{"WD-4546", "IWD-4546"}));
    // SentAgain means that the text already had an entry, not that it had been sent before: the
    // third fate belongs to the first record the hook receives for WD-4546.
    const HandoffFate fates[] = {HandoffFate::BufferedOnly, HandoffFate::BufferedOnly, HandoffFate::SentAgain,
                                 HandoffFate::SentAgain};
    ASSERT_EQ(trace.seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(trace.seen[i].fate, fates[i]) << HandoffFateName(trace.seen[i].fate);
        EXPECT_EQ(trace.seen[i].entry, i == 0 ? "IWD-4546" : "WD-4546");
    }
    EXPECT_NEAR(trace.seen[3].entrySum, 1.5f, 1e-5);
}

TEST(HandoffBuffer, NoBufferIsRefused) {
    LogCapture log;
    Results results({{"BBH-6303", 0.9f, 1, 1.0}});
    // A null buffer address is refused with a log line. Null results with a real buffer, as in the
    // call below, are an ordinary empty frame and leave the buffer empty.
    CheckForSendToFlutter_mobile(nullptr, results.Head(), nullptr, 1.0);
    EXPECT_TRUE(log.Contains("no buffer"));
    Buffer buffer;
    CheckForSendToFlutter_mobile(&buffer.head, nullptr, nullptr, 1.0);
    EXPECT_EQ(buffer.head, nullptr);
}

// Hand-offs of all buffers are serialised: the hook never runs twice at once.
TEST(HandoffBuffer, CallsFromManyThreadsAreSerialised) {
    // Static, because the hook is a lambda without captures, and atomic, because it runs on eight
    // threads.
    static std::atomic<int> inside{0}, overlaps{0}, records{0};
    inside = overlaps = records = 0;
    qorim_set_handoff_hook(
        [](void*, const QorimHandoffRecord*) {
            // fetch_add returns the count before adding, so anything but 0 means another call was
            // still inside the hook.
            if (inside.fetch_add(1) != 0) ++overlaps;
            // Giving up the processor while inside makes an overlap far more likely to show if the
            // calls were not serialised.
            std::this_thread::yield();
            ++records;
            inside.fetch_sub(1);
        },
        nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Every thread has a buffer of its own, so the lock that keeps the hook calls apart
            // cannot belong to a single buffer.
            Buffer buffer;
            for (int i = 0; i < 50; ++i) {
                char text[16];
                // The thread and loop numbers make each text new, for example "AB-7049", so it is
                // sent at once. ABC-1234 repeats and is sent with its growing sum, which gives 2
                // records per offer.
                std::snprintf(text, sizeof text, "AB-%d%03d", t, i);
                buffer.Offer({{text, 0.9f, 1, 1.0}, {"ABC-1234", 0.9f, 1, 1.0}}, 1.0);
            }
        });
    // All threads must have ended before the hook is removed and the counters are read, so that no
    // call is still under way.
    for (std::thread& t : threads) t.join();
    qorim_set_handoff_hook(nullptr, nullptr);
    EXPECT_EQ(overlaps.load(), 0);
    // 8 threads x 50 offers x 2 plates = 800 records; a lost hand-off would lower the count.
    EXPECT_EQ(records.load(), 8 * 100);
}

// The selector callback's "error" report goes to the host with the
// candidate's plate image and collects nothing.
TEST(HandoffError, ErrorReportBecomesARecord) {
    HookRecorder hook;
    ReconitionConfidence collection;
    // The division 168 is set on the selector, and the record is expected to take its division
    // from there.
    collection.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, &collection, 168);
    LPCandidates candidate("test", nullptr, nullptr, nullptr);
    auto* plate = new PhotoBits;
    ASSERT_TRUE(plate->AllocateOwned(3, 2));
    plate->bits[0] = 7;
    // From here on the candidate's reading holds the image; the test does not release it itself.
    candidate.reading.bits = plate;
    candidate.reading.charHeight = 21;
    candidate.reading.score.value = 0.4f;
    std::strcpy(candidate.reading.lprFile, "lpr_X.bmp");
    // Arrays rather than literals, because the callback takes char*. The first text becomes the
    // record's message, and the number 5 in the call becomes its ordinal text.
    char text1[] = "pattern empty error", text2[] = "error";
    flutter_async_ios_ShowImageInList1(nullptr, &collection.selector, IntRect{0, 0, 3, 2}, 5, text1,
                                       text2, 0, &candidate);
    // A host may call it with nothing but the texts.
    flutter_async_ios_ShowImageInList1(nullptr, nullptr, IntRect{}, 6, text1, text2, 0, nullptr);

    const std::vector<Seen> seen = hook.Records();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "error");
    EXPECT_EQ(seen[0].fileName, "error");
    EXPECT_EQ(seen[0].text, "error");
    EXPECT_EQ(seen[0].message, "pattern empty error");
    EXPECT_EQ(seen[0].division, 168);
    EXPECT_EQ(seen[0].charHeight, 21);
    EXPECT_FLOAT_EQ(seen[0].value, 0.4f);
    EXPECT_EQ(seen[0].ordinalText, "5");
    EXPECT_EQ(seen[0].lprFile, "lpr_X.bmp");
    EXPECT_EQ(seen[0].width, 3);
    EXPECT_EQ(seen[0].height, 2);
    // 3 x 2 pixels of 4 bytes are 24; the byte set to 7 above shows that the pixels are the
    // candidate's.
    ASSERT_EQ(seen[0].pixels.size(), 24u);
    EXPECT_EQ(seen[0].pixels[0], 7);
    EXPECT_EQ(seen[1].ordinalText, "6");
    EXPECT_TRUE(seen[1].pixels.empty());
    EXPECT_EQ(collection.tree, nullptr);
}

#if defined(QORIM_HAVE_SYNTH)

// Renders one plate on a 640 x 360 frame; the fixed seed makes the runs comparable. On failure it
// returns false with the reason in error, and the callers skip their test.
bool RenderPlate(const char* text, uint64_t seed, Image& out, std::string& error) {
    SynthOptions options;
    options.preset = SynthPreset::Realistic;
    options.seed = seed;
    options.fixedTexts = true;
    options.texts = {text};
    options.charHeight = 44;
    options.width = 640;
    options.height = 360;
    SynthFrame frame;
    if (!RenderSynthFrame(options, frame, error)) return false;
    out = frame.image;
    return true;
}

std::vector<std::string> ResultTexts(ReconitionConfidence& collection) {
    std::vector<std::string> out;
    for (ScoreTreeCandidate* n = collection.GetScoreResult(); n != nullptr; n = n->next) out.push_back(n->text);
    return out;
}

// A package that failed to load, met during recognition, gives "error"
// records and no reading.
TEST(HandoffError, EmptyPackageDuringRecognition) {
    Image image;
    std::string error;
    if (!RenderPlate("BBH-6303", 11, image, error)) GTEST_SKIP() << error;
    // The package path is a global that later loads also read. It is saved before the bad path is
    // set and put back right after the constructor has tried to load from it.
    char saved[kPathCapacity];
    std::memcpy(saved, pattern_path_bin, sizeof saved);
    init_pattern_path("/nonexistent/qorim/package.bin");
    std::unique_ptr<OCRMatchPattern> empty(new OCRMatchPattern(nullptr));
    std::memcpy(pattern_path_bin, saved, sizeof saved);
    ASSERT_NE(empty->loadStatus, 0);

    HookRecorder hook;
    ReconitionConfidence collection;
    collection.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, &collection, 128);
    // The selector borrows the pattern. It is declared before the collection and therefore
    // destroyed after it.
    collection.selector.pattern = empty.get();
    MyBitMapClass view(image.data(), image.rowBytes(), image.width, image.height, 0);
    TimerThread job(nullptr);
    collection.selector.MobileRealTimeRecognition0(&job, "test", &view, IntRect{0, 0, image.width, image.height},
                                                   0, 0, 0);
    const std::vector<Seen> seen = hook.Records();
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(seen.empty()) << "no candidate reached the reading stage";
    for (const Seen& s : seen) {
        EXPECT_EQ(s.kind, "error");
        EXPECT_EQ(s.message, "pattern empty error");
        EXPECT_EQ(s.division, 128);
        EXPECT_EQ(s.photoId.size(), 20u);
    }
    EXPECT_EQ(collection.tree, nullptr);
}

// The second pass: plates a secondary selector finds are read again from
// their plate images into the parent's collection.
class SecondPass : public ::testing::Test {
protected:
    // Loads the package once for all tests of this fixture. The outcome is kept in a flag that the
    // tests assert, so a failed load is reported by the tests themselves.
    static void SetUpTestSuite() {
        const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
        loaded = apii_init_ocr_pattern(path.c_str()) != nullptr;
    }
    static void TearDownTestSuite() { apii_dispose_ocr_pattern(); }

    // Runs a level of `image` on a secondary selector whose owner is the
    // parent; `spy` sees each first-pass candidate before the second pass.
    void Run(const Image& image, ReconitionConfidence& parent, SelectorCallback secondaryCallback) {
        // The parent gets the collecting callback and the secondary selector gets the one under
        // test. The secondary's owner is the parent's selector, which is how the second pass finds
        // where to deliver.
        parent.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, &parent, 128);
        ImageSelClass secondary(&parent.selector, secondaryCallback, &parent, 128);
        // The view takes a non-const pointer, hence the cast on the const image.
        MyBitMapClass view(const_cast<uint8_t*>(image.data()), image.rowBytes(), image.width, image.height, 0);
        TimerThread job(nullptr);
        secondary.SeparateLevel(&job, "test level", &view, IntRect{0, 0, image.width, image.height}, &parent,
                                nullptr, 0, 1, 0, 0);
    }
    static bool loaded;
};
bool SecondPass::loaded = false;

TEST_F(SecondPass, PlateImageIsReadAgainIntoTheParentCollection) {
    ASSERT_TRUE(loaded);
    Image image;
    std::string error;
    if (!RenderPlate("BBH-6303", 11, image, error)) GTEST_SKIP() << error;
    ReconitionConfidence parent;
    Run(image, parent, middleware_ImageFunc_ShowImageInList);
    // The second pass leaves 2 here. The refused cases in the next test leave the 0 that
    // ResetClass sets, so this value tells whether the pass ran.
    EXPECT_EQ(parent.selector.passMark, 2);
    const std::vector<std::string> texts = ResultTexts(parent);
    // Only the second pass collects: the first one's callback does not.
    ASSERT_FALSE(texts.empty());
    // The text may stand anywhere in the list, as other readings can be collected beside it.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "BBH-6303"), texts.end()) << texts[0];
}

// A first-pass candidate kept for the checks below.
struct Kept {
    std::unique_ptr<LPCandidates> candidate;
    IntRect rect{};
};
// A global, because the selector callback is a plain function with no context argument to carry
// the test's state.
Kept kept;

void KeepCandidate(TimerThread*, ImageSelClass*, IntRect rect, int, char*, char*, int, LPCandidates* c) {
    // Keeps the first candidate that has an image and reads exactly BBH-6303 and ignores the rest,
    // so a filled slot must be cleared before another run.
    if (kept.candidate != nullptr || c == nullptr || c->reading.bits == nullptr ||
        std::strcmp(c->reading.text, "BBH-6303") != 0)
        return;
    // The candidate passed in belongs to the caller, so a new one is made and given the reading,
    // both colour means and the rectangle that the second pass will need.
    kept.candidate.reset(new LPCandidates("kept", nullptr, nullptr, nullptr));
    kept.candidate->reading = c->reading;
    kept.candidate->letterColorMean = c->letterColorMean;
    kept.candidate->baseColorMean = c->baseColorMean;
    kept.rect = rect;
}

TEST_F(SecondPass, MissingParentCollectionOrPlateAreRefused) {
    ASSERT_TRUE(loaded);
    Image image;
    std::string error;
    if (!RenderPlate("BBH-6303", 11, image, error)) GTEST_SKIP() << error;
    ReconitionConfidence first;
    kept = Kept{};
    Run(image, first, KeepCandidate);
    ASSERT_NE(kept.candidate, nullptr) << "no plate candidate in the first pass";
    const PhotoBits& plate = *kept.candidate->reading.bits;
    // A byte copy of the plate image, compared at the end to show that none of the second passes
    // wrote into it.
    const std::vector<uint8_t> before(plate.bits, plate.bits + static_cast<size_t>(plate.rowBytes) * plate.height);
    LPCandidates* c = kept.candidate.get();

    struct Case {
        const char* what;
        bool owner, collection;
        IntRect rect;
        const char* logged;  // null: read
    };
    // The "outside" rectangle starts at x = plate.width, one column past the last, so it shares no
    // pixel with the plate. The last one sticks out on all sides and must be clipped and read, not
    // refused.
    const Case cases[] = {
        {"no owner", false, true, kept.rect, "second pass: no parent selector"},
        {"no collection", true, false, kept.rect, "second pass: the selector has no collection"},
        {"outside", true, true, IntRect{plate.width, 0, 50, 50}, "second pass: rectangle outside the plate image"},
        {"past the edge", true, true, IntRect{-10, -10, plate.width + 500, plate.height + 500}, nullptr},
    };
    // Each case gets a new parent, so its pass mark and tree start empty and cannot come from the
    // case before.
    for (const Case& k : cases) {
        LogCapture log;
        ReconitionConfidence parent;
        parent.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, k.collection ? &parent : nullptr, 128);
        ImageSelClass secondary(k.owner ? &parent.selector : nullptr, middleware_ImageFunc_ShowImageInList, &parent,
                                128);
        TimerThread job(nullptr);
        // Calls the callback directly with the kept candidate, skipping the first pass, so that
        // one input at a time can be wrong.
        middleware_ImageFunc_ShowImageInList(&job, &secondary, k.rect, 1, nullptr, nullptr, 0, c);
        if (k.logged != nullptr) {
            EXPECT_EQ(log.Count(std::string(k.logged) + "\n"), 1) << k.what;
            EXPECT_EQ(parent.tree, nullptr) << k.what;
            EXPECT_EQ(parent.selector.passMark, 0) << k.what;
        } else {
            EXPECT_EQ(parent.selector.passMark, 2) << k.what;
            EXPECT_NE(parent.tree, nullptr) << k.what << ": the clipped plate gave no reading";
        }
    }
    // No plate image (the "error" report): nothing to read again.
    LPCandidates bare("bare", nullptr, nullptr, nullptr);
    ReconitionConfidence parent;
    parent.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, &parent, 128);
    ImageSelClass secondary(&parent.selector, middleware_ImageFunc_ShowImageInList, &parent, 128);
    middleware_ImageFunc_ShowImageInList(nullptr, &secondary, kept.rect, 1, nullptr, nullptr, 0, &bare);
    // A null candidate, and below it a null selector, must return without reading anything, as the
    // bare candidate does.
    middleware_ImageFunc_ShowImageInList(nullptr, &secondary, kept.rect, 1, nullptr, nullptr, 0, nullptr);
    middleware_ImageFunc_ShowImageInList(nullptr, nullptr, kept.rect, 1, nullptr, nullptr, 0, c);
    EXPECT_EQ(parent.tree, nullptr);
    // The plate image the reading shares is left as it was.
    EXPECT_EQ(std::vector<uint8_t>(plate.bits, plate.bits + before.size()), before);
    // Frees the kept candidate now and not at program exit. The plate reference above points into
    // it and must not be used after this.
    kept = Kept{};
}

#endif  // QORIM_HAVE_SYNTH

}  // namespace
