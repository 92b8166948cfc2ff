#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/resample.h"
#include "interface/still.h"
#include "interface/still_size.h"
#include "log_capture.h"
#include "platform/log.h"
#include "qorim/qorim.h"
#ifdef QORIM_HAVE_SYNTH
#include "clean_plate_frame.h"
#endif

namespace {

const std::string kPackage = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";

TEST(StillExport, BadArgumentsAreRefusedAndGiveNoStill) {
    std::vector<uint8_t> frame(64 * 48 * 4, 200);
    uint8_t* bits = frame.data();
    QorimStillOptions good;
    qorim_still_default_options(&good, sizeof good);
    QorimStillOptions tooSmall = good, tooLarge = good, noCandidates = good, manyThreads = good, noDiagonal = good,
                      negativeRule = good;
    tooSmall.structSize = 2;
    tooLarge.structSize = sizeof(QorimStillOptions) + 4;
    noCandidates.maxCandidates = 0;
    manyThreads.threads = 65;
    noDiagonal.minDiagonal = 0;
    negativeRule.adaptiveSize = -1;
    QorimStillOptions overSure = good;
    overSure.minConfidence = 101;
    struct Case {
        const char* what;
        const uint8_t* bits;
        int rowBytes, width, height, x, y, w, h;
        const QorimStillOptions* options;
        const char* logged;
    } const cases[] = {
        {"null frame", nullptr, 256, 64, 48, 0, 0, 64, 48, nullptr, "return NULL"},
        {"zero width", bits, 256, 0, 48, 0, 0, 64, 48, nullptr, "frame size"},
        {"short rows", bits, 255, 64, 48, 0, 0, 64, 48, nullptr, "rowBytes"},
        {"huge width", bits, 256, 0x40000000, 1, 0, 0, 8, 1, nullptr, "rowBytes"},
        {"empty rectangle", bits, 256, 64, 48, 0, 0, 0, 48, nullptr, "rectangle size"},
        {"outside", bits, 256, 64, 48, 64, 0, 10, 10, nullptr, "outside"},
        {"overflowing origin", bits, 256, 64, 48, 0x7fffffff, 0, 0x7fffffff, 10, nullptr, "outside"},
        {"options of 2 bytes", bits, 256, 64, 48, 0, 0, 64, 48, &tooSmall, "unknown size"},
        {"options from a later version", bits, 256, 64, 48, 0, 0, 64, 48, &tooLarge, "unknown size"},
        {"no candidates", bits, 256, 64, 48, 0, 0, 64, 48, &noCandidates, "maxCandidates"},
        {"65 threads", bits, 256, 64, 48, 0, 0, 64, 48, &manyThreads, "threads"},
        {"diagonal 0", bits, 256, 64, 48, 0, 0, 64, 48, &noDiagonal, "minDiagonal"},
        {"negative size rule", bits, 256, 64, 48, 0, 0, 64, 48, &negativeRule, "adaptiveSize"},
        {"confidence over 100", bits, 256, 64, 48, 0, 0, 64, 48, &overSure, "minConfidence"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        QorimStill* still = reinterpret_cast<QorimStill*>(&frame);  // must be cleared
        EXPECT_EQ(qorim_read_still(c.bits, c.rowBytes, c.width, c.height, c.x, c.y, c.w, c.h, c.options, &still),
                  QORIM_REFUSED)
            << c.what;
        EXPECT_EQ(still, nullptr) << c.what;
        EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    }
    EXPECT_EQ(qorim_read_still(bits, 256, 64, 48, 0, 0, 64, 48, nullptr, nullptr), QORIM_REFUSED);
}

// A host built against an older header passes a shorter record: the
// defaults fill only what it has, and the read takes the rest as default.
TEST(StillExport, AShorterOptionsRecordOfAnOlderHostIsServed) {
    struct {
        QorimStillOptions options;
        int32_t after;
    } record;
    std::memset(&record, 0x5a, sizeof record);
    const int32_t older = static_cast<int32_t>(offsetof(QorimStillOptions, minConfidence));
    qorim_still_default_options(&record.options, older);
    EXPECT_EQ(record.options.structSize, older);
    EXPECT_EQ(record.options.maxCandidates, 5);
    int32_t untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    EXPECT_EQ(record.options.minConfidence, untouched);
    EXPECT_EQ(record.after, untouched);
    std::vector<uint8_t> frame(64 * 48 * 4, 200);
    QorimStill* still = nullptr;
    apii_dispose_ocr_pattern();
    // Past the argument checks: only the missing package stops it.
    EXPECT_EQ(qorim_read_still(frame.data(), 256, 64, 48, 0, 0, 64, 48, &record.options, &still), QORIM_NO_PACKAGE);
}

TEST(StillExport, NullHandlesAndIndicesOutOfRangeGiveNothing) {
    EXPECT_EQ(qorim_still_plate_count(nullptr), 0);
    EXPECT_EQ(qorim_still_plate(nullptr, 0), nullptr);
    QorimStillTimes times;
    times.totalMs = 5;
    EXPECT_EQ(qorim_still_times(nullptr, &times), 0);
    EXPECT_EQ(times.totalMs, 0);
    qorim_free_still(nullptr);
    qorim_still_default_options(nullptr, sizeof(QorimStillOptions));
}

// The still tells "could not look" from "nothing there" by the memory
// failures the engine logs, so they are counted even when nobody listens.
TEST(StillExport, MemoryFailuresAreCountedWithoutAListener) {
    qorim_set_log_sink(nullptr, nullptr);
    const unsigned before = MemoryFailures();
    LogD("error: glyph points malloc == 0\n");
    LogD("ProcessByColorDelta: no memory for the view %dx%d\n", 8, 8);
    LogD("current iDebugPeakXY: %d\n", 0);
    EXPECT_EQ(MemoryFailures(), before + 2);
}

TEST(StillExport, WithoutPackageItCouldNotLookNotNoPlate) {
    apii_dispose_ocr_pattern();
    std::vector<uint8_t> frame(64 * 48 * 4, 200);
    QorimStill* still = nullptr;
    EXPECT_EQ(qorim_read_still(frame.data(), 256, 64, 48, 0, 0, 64, 48, nullptr, &still), QORIM_NO_PACKAGE);
    EXPECT_EQ(still, nullptr);
}

#ifdef QORIM_HAVE_SYNTH
class StillRead : public ::testing::Test {
protected:
    void SetUp() override {
        if (apii_init_ocr_pattern(kPackage.c_str()) == nullptr) GTEST_SKIP() << kPackage << " does not load";
        std::string error;
        ASSERT_TRUE(RenderCleanPlateFrame(frame, error)) << error;
    }
    void TearDown() override { apii_dispose_ocr_pattern(); }
    // The whole frame read as a still.
    int32_t ReadWhole(QorimStill** out, const QorimStillOptions* options = nullptr) const {
        const Image& image = frame.image;
        return qorim_read_still(image.data(), image.rowBytes(), image.width, image.height, 0, 0, image.width,
                                image.height, options, out);
    }
    SynthFrame frame;
};

// Box of the first plate drawn.
MyRect DrawnBox(const SynthFrame& frame) {
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const SynthPoint& p : frame.plates[0].quad) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return MyRect{x0, y0, x1 - x0, y1 - y0};
}

void ExpectCornersOnDrawnPlate(const QorimPlate& plate, const SynthFrame& frame) {
    const MyRect drawn = DrawnBox(frame);
    const float slack = 0.1f * drawn.width;
    for (const QorimPoint& p : plate.corners) {
        EXPECT_GT(p.x, drawn.x - slack);
        EXPECT_LT(p.x, drawn.x + drawn.width + slack);
        EXPECT_GT(p.y, drawn.y - slack);
        EXPECT_LT(p.y, drawn.y + drawn.height + slack);
    }
}

// One answer for the plate, located on it, owning its candidates and image.
TEST_F(StillRead, OnePlateWithCornersCandidatesAndImage) {
    const Image& image = frame.image;
    QorimStill* still = nullptr;
    ASSERT_EQ(ReadWhole(&still), QORIM_OK);
    ASSERT_NE(still, nullptr);
    ASSERT_EQ(qorim_still_plate_count(still), 1);
    EXPECT_EQ(qorim_still_plate(still, 1), nullptr);
    EXPECT_EQ(qorim_still_plate(still, -1), nullptr);
    const QorimPlate& plate = *qorim_still_plate(still, 0);
    EXPECT_STREQ(plate.text, "ABC-1234");
    ASSERT_GE(plate.candidateCount, 1);
    EXPECT_LE(plate.candidateCount, 5);
    EXPECT_STREQ(plate.candidates[0].text, plate.text);
    EXPECT_EQ(plate.candidates[0].confidence, plate.confidence);
    EXPECT_GE(plate.confidence, 0);
    EXPECT_LE(plate.confidence, 100);
    EXPECT_GE(plate.candidates[0].divisions, 1);
    EXPECT_LE(plate.candidates[0].divisions, 7);
    EXPECT_EQ(plate.candidates[0].plateShape, 1);
    // Clockwise from the top left, on the drawn plate.
    ASSERT_EQ(plate.located, 1);
    ExpectCornersOnDrawnPlate(plate, frame);
    EXPECT_LT(plate.corners[0].x, plate.corners[1].x);
    EXPECT_LT(plate.corners[1].y, plate.corners[2].y);
    EXPECT_GT(plate.corners[2].x, plate.corners[3].x);
    EXPECT_GT(plate.charHeight, 20);
    {
        // Characters of a readable height: one look only.
        MyBitMapClass view(const_cast<uint8_t*>(image.data()), image.rowBytes(), image.width, image.height, 0);
        QorimStillOptions defaults;
        qorim_still_default_options(&defaults, sizeof defaults);
        std::vector<StillReading> all, one;
        QorimStillTimes spent{};
        ASSERT_EQ(ReadStillReadings(view, defaults, all, spent), QORIM_OK);
        ASSERT_EQ(ReadStillLook(view, IntSize{image.width, image.height}, defaults, one, spent), QORIM_OK);
        EXPECT_EQ(all.size(), one.size());
    }
    ASSERT_NE(plate.image.bits, nullptr);
    EXPECT_GT(plate.image.width, plate.image.height);
    EXPECT_GE(plate.image.rowBytes, 4 * plate.image.width);
    EXPECT_EQ(plate.image.ownsBits, 0);
    QorimStillTimes times;
    EXPECT_EQ(qorim_still_times(still, &times), 1);
    EXPECT_GT(times.totalMs, 0);
    EXPECT_EQ(times.width, image.width);
    const int confidence = plate.confidence;
    qorim_free_still(still);

    // A floor above the plate's confidence leaves it out; 0 keeps it.
    QorimStillOptions options;
    qorim_still_default_options(&options, sizeof options);
    for (int floor : {0, confidence, confidence + 1}) {
        if (floor > 100) continue;
        options.minConfidence = floor;
        ASSERT_EQ(ReadWhole(&still, &options), QORIM_OK);
        EXPECT_EQ(qorim_still_plate_count(still), floor <= confidence ? 1 : 0) << floor;
        qorim_free_still(still);
    }
}

// Rows padded past their pixels, the buffer ending with the last pixel:
// nothing beyond it is read (the sanitizer build checks), and the plate is
// the same as in the tight frame.
TEST_F(StillRead, PaddedRowsAreReadOnlyAsFarAsTheirPixels) {
    const Image& image = frame.image;
    const int rowBytes = image.rowBytes() + 12;
    std::vector<uint8_t> padded(static_cast<size_t>(rowBytes) * (image.height - 1) + image.rowBytes());
    for (int y = 0; y < image.height; ++y)
        std::memcpy(padded.data() + static_cast<size_t>(rowBytes) * y, image.data() + image.rowBytes() * y,
                    image.rowBytes());
    QorimStill* still = nullptr;
    ASSERT_EQ(qorim_read_still(padded.data(), rowBytes, image.width, image.height, 0, 0, image.width, image.height,
                               nullptr, &still),
              QORIM_OK);
    ASSERT_EQ(qorim_still_plate_count(still), 1);
    EXPECT_STREQ(qorim_still_plate(still, 0)->text, "ABC-1234");
    qorim_free_still(still);
    struct Seen {
        int calls = 0;
    } seen;
    for (int k = 0; k < 7; ++k)
        apii_DoOCRImage(padded.data(), rowBytes, image.width, image.height, 0, 0, image.width, image.height, 9,
                        [](intptr_t user, const QorimResult*, float, float, intptr_t) { ++reinterpret_cast<Seen*>(user)->calls; },
                        reinterpret_cast<intptr_t>(&seen));
    EXPECT_GT(seen.calls, 0);
}

// A rectangle reads only what it holds, in frame coordinates; a second
// still lives on after the first is freed.
TEST_F(StillRead, RectangleAndStillsOfTheirOwn) {
    const Image& image = frame.image;
    QorimStill* whole = nullptr;
    ASSERT_EQ(ReadWhole(&whole), QORIM_OK);
    ASSERT_EQ(qorim_still_plate_count(whole), 1);
    const QorimPlate all = *qorim_still_plate(whole, 0);  // kept past the free below
    float x0 = all.corners[0].x, y0 = all.corners[0].y, x1 = x0, y1 = y0;
    for (const QorimPoint& p : all.corners) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const int rx = std::max(0, static_cast<int>(x0) - 40), ry = std::max(0, static_cast<int>(y0) - 40);
    QorimStill* part = nullptr;
    ASSERT_EQ(qorim_read_still(image.data(), image.rowBytes(), image.width, image.height, rx, ry,
                               static_cast<int>(x1) + 40 - rx, static_cast<int>(y1) + 40 - ry, nullptr, &part),
              QORIM_OK);
    qorim_free_still(whole);
    ASSERT_EQ(qorim_still_plate_count(part), 1);
    const QorimPlate& inside = *qorim_still_plate(part, 0);
    EXPECT_STREQ(inside.text, "ABC-1234");
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(inside.corners[k].x, all.corners[k].x, 3) << k;
        EXPECT_NEAR(inside.corners[k].y, all.corners[k].y, 3) << k;
    }
    qorim_free_still(part);

    QorimStill* away = nullptr;
    ASSERT_EQ(qorim_read_still(image.data(), image.rowBytes(), image.width, image.height, 0, 0, 60, 60, nullptr,
                               &away),
              QORIM_OK);
    EXPECT_EQ(qorim_still_plate_count(away), 0);
    qorim_free_still(away);
}

// The same scene with three times the pixels each way is read at the
// working size and answers in its own pixels: the same text, corners three
// times as far out.
TEST_F(StillRead, ALargerPhotoOfTheSameSceneIsReadAtTheWorkingSize) {
    const Image& image = frame.image;
    MyBitMapClass view(const_cast<uint8_t*>(image.data()), image.rowBytes(), image.width, image.height, 0), large;
    ASSERT_TRUE(EnlargeBilinear(view, IntRect{0, 0, image.width, image.height}, 3, large));
    const IntSize work = StillWorkingSize(large.width, large.height);
    ASSERT_LT(work.width, large.width);

    QorimStill* own = nullptr;
    QorimStill* big = nullptr;
    ASSERT_EQ(ReadWhole(&own), QORIM_OK);
    ASSERT_EQ(qorim_read_still(large.bits, large.rowBytes, large.width, large.height, 0, 0, large.width,
                               large.height, nullptr, &big),
              QORIM_OK);
    ASSERT_EQ(qorim_still_plate_count(own), 1);
    ASSERT_EQ(qorim_still_plate_count(big), 1);
    const QorimPlate& a = *qorim_still_plate(own, 0);
    const QorimPlate& b = *qorim_still_plate(big, 0);
    EXPECT_STREQ(b.text, a.text);
    ASSERT_EQ(b.located, 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(b.corners[k].x, 3 * a.corners[k].x, 9) << k;
        EXPECT_NEAR(b.corners[k].y, 3 * a.corners[k].y, 9) << k;
    }
    EXPECT_NEAR(b.charHeight, 3 * a.charHeight, 6);
    QorimStillTimes times;
    ASSERT_EQ(qorim_still_times(big, &times), 1);
    EXPECT_EQ(times.width, work.width);
    EXPECT_EQ(times.height, work.height);
    qorim_free_still(own);
    qorim_free_still(big);
}

// A plate filling the frame is read at the photo's size and again shrunk:
// one answer, located on the drawn plate in the photo's pixels, with the
// readings of both looks behind it.
TEST_F(StillRead, ACloseUpIsReadInBothLooksAndGivesOneAnswer) {
    SynthFrame close;
    std::string error;
    ASSERT_TRUE(RenderCleanPlateFrame(close, error, 960, 540, 130)) << error;
    const Image& image = close.image;
    MyBitMapClass view(const_cast<uint8_t*>(image.data()), image.rowBytes(), image.width, image.height, 0);
    QorimStillOptions defaults;
    qorim_still_default_options(&defaults, sizeof defaults);
    std::vector<StillReading> both, first, second;
    QorimStillTimes times{};
    ASSERT_EQ(ReadStillReadings(view, defaults, both, times), QORIM_OK);
    ASSERT_EQ(ReadStillLook(view, IntSize{image.width, image.height}, defaults, first, times), QORIM_OK);
    const IntSize reduced = StillCloseUpSize(image.width, image.height, first);
    ASSERT_GT(reduced.width, 0);
    ASSERT_EQ(ReadStillLook(view, reduced, defaults, second, times), QORIM_OK);
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(both.size(), first.size() + second.size());
    // The shrunk look's boxes are put back on the plate in the photo.
    const MyRect drawn = DrawnBox(close);
    for (const StillReading& r : second) {
        if (r.located) {
            EXPECT_TRUE(SamePlateBox(StillReadingBox(r), drawn)) << r.reading.text;
        }
    }

    QorimStill* still = nullptr;
    ASSERT_EQ(qorim_read_still(image.data(), image.rowBytes(), image.width, image.height, 0, 0, image.width,
                               image.height, nullptr, &still),
              QORIM_OK);
    ASSERT_EQ(qorim_still_plate_count(still), 1);
    const QorimPlate& plate = *qorim_still_plate(still, 0);
    EXPECT_STREQ(plate.text, "ABC-1234");
    ASSERT_EQ(plate.located, 1);
    ExpectCornersOnDrawnPlate(plate, close);
    EXPECT_NEAR(plate.charHeight, 130, 30);
    qorim_free_still(still);
}
#endif

}  // namespace
