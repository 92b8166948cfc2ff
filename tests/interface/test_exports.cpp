#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "interface/paths.h"
#include "log_capture.h"
#include "qorim/qorim.h"

namespace {

int callbackCalls = 0;
void CountingCallback(intptr_t, const QorimResult*, float, float, intptr_t) { ++callbackCalls; }

struct Frame {
    int width, height, rowBytes;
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
    EXPECT_EQ(log.Count("error: overflow width clip\n"), 1);
    EXPECT_EQ(log.Count("error: overflow height clip\n"), 1);
    EXPECT_EQ(log.Count("(font_learnedPattern == 0) error"), 1);
}

TEST(PathSetters, LongPathsAreRefusedAndThePreviousKept) {
    void (*setters[])(const char*) = {init_pattern_path, init_charbits_path, init_lpr_temp_path};
    char* targets[] = {pattern_path_bin, charbits_path, lpr_temp_path};
    const std::string longest(299, 'a');
    const std::string tooLong(300, 'b');
    for (int i = 0; i < 3; ++i) {
        setters[i]("/tmp/first");
        EXPECT_STREQ(targets[i], "/tmp/first");
        setters[i](longest.c_str());
        EXPECT_EQ(std::string(targets[i]), longest);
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

    char path[] = "/tmp/qorim-bad-packageXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char junk[] = "not a package";
    ASSERT_EQ(write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    close(fd);
    EXPECT_EQ(apii_init_ocr_pattern(path), nullptr);
    FILE* still = std::fopen(path, "rb");
    EXPECT_NE(still, nullptr) << "a package that fails to load must stay on disk";
    if (still != nullptr) std::fclose(still);
    std::remove(path);
    apii_dispose_ocr_pattern();  // nothing loaded: a no-op
    EXPECT_EQ(font_learnedPattern, nullptr);
}

}  // namespace
