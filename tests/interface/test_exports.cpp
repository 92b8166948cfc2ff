/*
 * Drives the exported calls with bad frames, rectangles, paths and packages, and judges them by
 * whether the host callback ran and what was logged. A last group fills a result collection by
 * hand and checks the values the callback receives. The callbacks are plain functions, so they
 * report through namespace-level variables that the tests reset before calling. The path buffers
 * and the loaded pattern are also shared by the whole process, which is why the recognition test
 * without a package first disposes of any pattern.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "interface/paths.h"
#include "interface/recognition.h"
#include "results/reconition_confidence.h"
#include "segmentation/photo_bits.h"
#include "log_capture.h"
#include "qorim/qorim.h"

namespace {

int callbackCalls = 0;
void CountingCallback(intptr_t, const QorimResult*, float, float, intptr_t) { ++callbackCalls; }

struct Frame {
    int width, height, rowBytes;
    // Must stay declared after rowBytes: members initialise in declaration order and the size is
    // computed from it. A 64 x 48 frame gives 256 * 48 = 12288 bytes.
    std::vector<uint8_t> bits;
    Frame(int w, int h, int extraRowBytes = 0)
        : width(w), height(h), rowBytes(w * 4 + extraRowBytes),
          bits(static_cast<size_t>(rowBytes) * h, 200) {}
};

TEST(RecognitionExport, BadArgumentsAreRefusedWithoutCallback) {
    Frame frame(64, 48);
    uint8_t* bits = frame.bits.data();
    struct Case {
        const char* what;
        uint8_t* bits;
        int rowBytes, width, height, x, y, w, h;
        apii_ocr_callback callback;
        const char* logged;
    };
    // Rows depart from a good call (256 bytes a row, 64 x 48) in what their name says. 255 is one
    // byte short of 64 * 4. A width of 0x40000000 times 4 is 2^32, which wraps to 0 in 32 bits and
    // would then pass against 256. x = 64 starts just past the last column, and 0x7fffffff +
    // 0x7fffffff does not fit an int.
    const Case cases[] = {
        {"null frame", nullptr, 256, 64, 48, 0, 0, 64, 48, CountingCallback,
         "error: convertUIImageToBitmapRGBA8 return NULL\n"},
        {"null callback", bits, 256, 64, 48, 0, 0, 64, 48, nullptr, "without callback"},
        {"zero width", bits, 256, 0, 48, 0, 0, 64, 48, CountingCallback, "frame size"},
        {"negative height", bits, 256, 64, -1, 0, 0, 64, 48, CountingCallback, "frame size"},
        {"short rows", bits, 255, 64, 48, 0, 0, 64, 48, CountingCallback, "rowBytes"},
        {"huge width", bits, 256, 0x40000000, 1, 0, 0, 8, 1, CountingCallback, "rowBytes"},
        {"empty rectangle", bits, 256, 64, 48, 0, 0, 0, 48, CountingCallback, "rectangle size"},
        {"negative rectangle", bits, 256, 64, 48, 10, 10, -5, 5, CountingCallback,
         "rectangle size"},
        {"right of frame", bits, 256, 64, 48, 64, 0, 10, 10, CountingCallback, "outside"},
        {"below frame", bits, 256, 64, 48, 0, 48, 10, 10, CountingCallback, "outside"},
        {"left of frame", bits, 256, 64, 48, -10, 0, 10, 10, CountingCallback, "outside"},
        {"overflowing origin", bits, 256, 64, 48, 0x7fffffff, 0, 0x7fffffff, 10,
         CountingCallback, "outside"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, because several expect the same text and an earlier message
        // could satisfy a later one.
        LogCapture log;
        callbackCalls = 0;
        apii_DoOCRImage(c.bits, c.rowBytes, c.width, c.height, c.x, c.y, c.w, c.h, 9, c.callback,
                        0);
        EXPECT_EQ(callbackCalls, 0) << c.what;
        EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    }
}

TEST(RecognitionExport, WithoutPackageNoCallback) {
    apii_dispose_ocr_pattern();
    Frame frame(80, 60, 16);  // rows wider than the pixels are allowed
    LogCapture log;
    callbackCalls = 0;
    // Partly outside the frame: clipped, not refused.
    apii_DoOCRImage(frame.bits.data(), frame.rowBytes, 80, 60, 40, 30, 100, 100, 9,
                    CountingCallback, 0);
    EXPECT_EQ(callbackCalls, 0);
    // 40 + 100 passes the width of 80, leaving 40 columns; 30 + 100 passes the height of 60,
    // leaving 30 rows.
    EXPECT_EQ(log.Count("error: overflow width clip\n"), 1);
    EXPECT_EQ(log.Count("error: overflow height clip\n"), 1);
    EXPECT_EQ(log.Count("(font_learnedPattern == 0) error"), 1);
}

TEST(PathSetters, LongPathsAreRefusedAndThePreviousKept) {
    void (*setters[])(const char*) = {init_pattern_path, init_charbits_path, init_lpr_temp_path};
    char* targets[] = {pattern_path_bin, charbits_path, lpr_temp_path};
    // With its terminator this fills 300 bytes, the longest path accepted; one more letter is
    // refused.
    const std::string longest(299, 'a');
    const std::string tooLong(300, 'b');
    for (int i = 0; i < 3; ++i) {
        setters[i]("/tmp/first");
        EXPECT_STREQ(targets[i], "/tmp/first");
        setters[i](longest.c_str());
        EXPECT_EQ(std::string(targets[i]), longest);
        // Capturing starts after the accepted calls, so the two lines counted below belong to the
        // two refusals.
        LogCapture log;
        setters[i](tooLong.c_str());
        setters[i](nullptr);
        EXPECT_EQ(std::string(targets[i]), longest);
        EXPECT_EQ(log.Lines().size(), 2u);
    }
}

TEST(PatternInit, MissingOrUnreadablePackageFailsAndKeepsTheFile) {
    EXPECT_EQ(apii_init_ocr_pattern("/nonexistent/qorim/package.bin"), nullptr);
    const std::string tooLong(400, 'p');
    EXPECT_EQ(apii_init_ocr_pattern(tooLong.c_str()), nullptr);
    EXPECT_EQ(apii_init_ocr_pattern(nullptr), nullptr);
    EXPECT_EQ(font_learnedPattern, nullptr);

    // A writable array, since mkstemp replaces the X's in place.
    char path[] = "/tmp/qorim-bad-packageXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char junk[] = "not a package";
    ASSERT_EQ(write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    close(fd);
    EXPECT_EQ(apii_init_ocr_pattern(path), nullptr);
    FILE* still = std::fopen(path, "rb");
    // Not an ASSERT, so the temporary file is still removed when this fails.
    EXPECT_NE(still, nullptr) << "a package that fails to load must stay on disk";
    if (still != nullptr) std::fclose(still);
    std::remove(path);
    apii_dispose_ocr_pattern();  // nothing loaded: a no-op
    EXPECT_EQ(font_learnedPattern, nullptr);
}

}  // namespace

namespace {

struct Delivered {
    intptr_t user;
    std::string text;
    float average, height;
    intptr_t image;
};
// Global because the callback's user value is itself under test and cannot carry a pointer to a
// recorder.
std::vector<Delivered> delivered;
void RecordingCallback(intptr_t user, const QorimResult* r, float average, float height,
                       intptr_t image) {
    delivered.push_back({user, r->text, average, height, image});
}

TEST(ResultDelivery, EveryResultBestFirstWithItsValues) {
    ReconitionConfidence collection;
    AlphaBetaLPR a;
    a = "BBH-6303";
    a.score.value = 0.9f;
    a.score.valid = 1;
    a.charHeight = 31;
    PhotoBits* plate = new PhotoBits;  // `a` holds the one reference
    a.bits = plate;
    AlphaBetaLPR b;
    b = "0808-GY";
    b.score.value = 0.0f;  // a count of 0 reports an average of 0
    b.score.valid = 0;
    // The same text goes in twice and comes out once, so three inserts give two deliveries.
    collection.InsertCandidate(nullptr, a);
    collection.InsertCandidate(nullptr, a);
    collection.InsertCandidate(nullptr, b);
    // Delivering three times also shows that the collection survives it. The last value needs all
    // 64 bits, so a narrowing on the way would show.
    for (intptr_t user : {intptr_t(0), intptr_t(-1), intptr_t(0x7fffffffffffffff)}) {
        delivered.clear();
        EXPECT_EQ(DeliverResults(collection, RecordingCallback, user), 2);
        ASSERT_EQ(delivered.size(), 2u);
        EXPECT_EQ(delivered[0].text, "BBH-6303");
        EXPECT_FLOAT_EQ(delivered[0].average, 0.9f);
        EXPECT_FLOAT_EQ(delivered[0].height, 31.0f);
        EXPECT_EQ(delivered[0].image, reinterpret_cast<intptr_t>(plate));
        EXPECT_EQ(delivered[1].image, 0);
        EXPECT_EQ(delivered[1].text, "0808-GY");
        EXPECT_EQ(delivered[1].average, 0.0f);
        for (const Delivered& d : delivered) EXPECT_EQ(d.user, user);
    }
}

}  // namespace
