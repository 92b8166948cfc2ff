// The BMP writer and the plate, frame and character files saved from it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../folder_entries.h"
#include "../log_capture.h"
#include "foundation/bitmap.h"
#include "foundation/bitmap_file.h"
#include "interface/paths.h"
#include "qorim/qorim.h"
#include "results/alpha_beta_lpr.h"
#include "segmentation/contours.h"
#include "segmentation/photo_bits.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An owned bitmap whose rows are `pad` bytes longer than their pixels.
struct TestBitmap {
    std::vector<uint8_t> bytes;
    MyBitMapClass view;
    TestBitmap(int w, int h, const std::vector<MyRGB>& pixels, int pad = 0)
        : bytes(static_cast<size_t>(4 * w + pad) * h, 0xAB) {
        view = MyBitMapClass(bytes.data(), 4 * w + pad, w, h, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) view.Pixel(x, y) = pixels[y * w + x];
    }
};

constexpr MyRGB kRed{0, 0, 255, 255}, kBlue{255, 0, 0, 255}, kWhite{255, 255, 255, 255};

// Sample folders are process-wide: every test starts and ends with none.
class BitmapFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/qorim_bmp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        init_charbits_path("");
        init_lpr_temp_path("");
    }
    void TearDown() override {
        init_charbits_path("");
        init_lpr_temp_path("");
        EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    }
};

}  // namespace

// Header fields, bottom-up rows and row padding, byte for byte.
TEST_F(BitmapFiles, ExactBytes) {
    const Bytes header1x1 = {
        'B', 'M', 58, 0, 0, 0,  0, 0, 0, 0,  54, 0, 0, 0,   // file header
        40, 0, 0, 0,  1, 0, 0, 0,  1, 0, 0, 0,  1, 0,  24, 0,  // size, w, h, planes, bpp
        0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0};
    const struct Case {
        const char* name;
        int w, h, pad;
        std::vector<MyRGB> pixels;  // top row first
        uint32_t fileSize;
        Bytes data;  // what follows the 54 header bytes
    } cases[] = {
        {"1x1", 1, 1, 0, {MyRGB{1, 2, 3, 99}}, 58, {1, 2, 3, 0}},
        {"4x1", 4, 1, 8, {MyRGB{1, 2, 3, 0}, MyRGB{4, 5, 6, 0}, MyRGB{7, 8, 9, 0}, MyRGB{10, 11, 12, 0}},
         66, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"2x2 red", 2, 2, 0, {kRed, kRed, kRed, kRed}, 70,
         {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0}},
        {"2x2 bottom row first", 2, 2, 4, {kRed, kRed, kBlue, kWhite}, 70,
         {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap bitmap(c.w, c.h, c.pixels, c.pad);
        const std::string path = dir + "/" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".bmp";
        ASSERT_TRUE(Save1BitmapLocal(bitmap.view, path.c_str()));
        const Bytes b = ReadBytes(path);
        ASSERT_EQ(b.size(), c.fileSize);
        Bytes expected = header1x1;
        for (int i = 0; i < 4; i++) {
            expected[2 + i] = static_cast<uint8_t>(c.fileSize >> (8 * i));
            expected[18 + i] = static_cast<uint8_t>(c.w >> (8 * i));
            expected[22 + i] = static_cast<uint8_t>(c.h >> (8 * i));
        }
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(b, expected);
        EXPECT_EQ(GetFileSize(path.c_str()), c.fileSize);
    }
    EXPECT_EQ(GetFileSize((dir + "/none.bmp").c_str()), -1);
    EXPECT_EQ(FdGetFileSize(-1), -1);
}

// A frame wider than 4 bytes per pixel can hold, or one of absurd size, is
// refused before any file is made.
TEST_F(BitmapFiles, RefusesBitmapsItCannotWrite) {
    LogCapture log;
    std::vector<uint8_t> pixels(64, 0);
    const std::string path = dir + "/bad.bmp";
    MyBitMapClass shortRows(pixels.data(), 4, 2, 2, 0);
    EXPECT_FALSE(Save1BitmapLocal(shortRows, path.c_str()));
    MyBitMapClass empty;
    EXPECT_FALSE(Save1BitmapLocal(empty, path.c_str()));
    EXPECT_FALSE(generateBitmapImage(pixels.data(), 1 << 16, 1 << 16, path.c_str()));
    EXPECT_FALSE(generateBitmapImage(pixels.data(), 0, 1, path.c_str()));
    EXPECT_TRUE(Entries(dir).empty());
    EXPECT_TRUE(log.Contains("bad.bmp"));
}

// A file that cannot be written is reported, and the reading keeps no name
// of a file that is not there.
TEST_F(BitmapFiles, FailedWriteIsReportedAndNamesStayEmpty) {
    LogCapture log;
    TestBitmap plate(2, 2, {kRed, kRed, kRed, kRed});
    const BitmapFileCounts before = GetBitmapFileCounts();
    EXPECT_FALSE(Save1BitmapLocal(plate.view, (dir + "/missing/x.bmp").c_str()));
    EXPECT_TRUE(log.Contains("missing/x.bmp"));
    EXPECT_EQ(GetBitmapFileCounts().failed, before.failed + 1);

    const std::string lpr = dir + "/no/such";  // its parent is missing too
    init_lpr_temp_path(lpr.c_str());
    AlphaBetaLPR reading;
    reading = "AB-1234";
    std::strcpy(reading.photoId, "AB-1234");
    reading.bits = new PhotoBits(plate.view.bits, plate.view.rowBytes, 2, 2, 0);
    reading.photoBits = RetainPhotoBits(reading.bits);
    EXPECT_FALSE(Save1LprByLocal(reading, nullptr));
    EXPECT_FALSE(Save1PhotoLocal(reading));
    EXPECT_STREQ(reading.plateFile, "");
    EXPECT_STREQ(reading.lprFile, "");
    EXPECT_STREQ(reading.photoFile, "");
    EXPECT_EQ(log.Count("error 2,no such file or dir \n"), 2);

    init_lpr_temp_path(dir.c_str());
    EXPECT_TRUE(Save1LprByLocal(reading, nullptr));
    EXPECT_TRUE(Save1PhotoLocal(reading));
    EXPECT_STREQ(reading.plateFile, "AB-1234.bmp");
    EXPECT_STREQ(reading.lprFile, "lpr_AB-1234.bmp");
    EXPECT_STREQ(reading.photoFile, "photo_AB-1234.bmp");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"lpr_AB-1234.bmp", "photo_AB-1234.bmp"}));
}

// The disk filling up, or a name that cannot be taken, leaves the earlier
// file as it was and no temporary file behind.
TEST_F(BitmapFiles, EarlierFileSurvivesAFailedRewrite) {
    const std::string path = dir + "/lpr_AB-1234.bmp";
    WriteBytes(path, "a good file");
    std::vector<MyRGB> pixels(64 * 64, kBlue);
    TestBitmap big(64, 64, pixels);

    // A process may write at most 100 bytes per file: as a full disk would.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit = {}, saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool written = Save1BitmapLocal(big.view, path.c_str());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(path), Bytes({'a', ' ', 'g', 'o', 'o', 'd', ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"lpr_AB-1234.bmp"});

    // The final name is a folder: the rename fails, the temporary goes.
    const std::string taken = dir + "/taken.bmp";
    ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
    EXPECT_FALSE(Save1BitmapLocal(big.view, taken.c_str()));
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"lpr_AB-1234.bmp", "taken.bmp"}));

    // A good write replaces the file whole.
    ASSERT_TRUE(Save1BitmapLocal(big.view, path.c_str()));
    EXPECT_EQ(ReadBytes(path).size(), 54u + 64 * 64 * 3);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"lpr_AB-1234.bmp", "taken.bmp"}));
}

// Two threads saving the same plate at once: every save succeeds and the
// file is always one whole image, never a mix of both.
TEST_F(BitmapFiles, ConcurrentSavesOfOneFileStayWhole) {
    const std::string path = dir + "/lpr_SAME-1.bmp";
    TestBitmap red(40, 30, std::vector<MyRGB>(40 * 30, kRed));
    TestBitmap blue(40, 30, std::vector<MyRGB>(40 * 30, kBlue));
    ASSERT_TRUE(Save1BitmapLocal(red.view, (dir + "/red").c_str()));
    ASSERT_TRUE(Save1BitmapLocal(blue.view, (dir + "/blue").c_str()));
    const Bytes redBytes = ReadBytes(dir + "/red"), blueBytes = ReadBytes(dir + "/blue");
    std::atomic<bool> mixed{false};
    auto writer = [&](const MyBitMapClass& bitmap, int* failed) {
        for (int i = 0; i < 60; i++) {
            if (!Save1BitmapLocal(bitmap, path.c_str())) ++*failed;
            const Bytes now = ReadBytes(path);
            if (now != redBytes && now != blueBytes) mixed = true;
        }
    };
    int failedA = 0, failedB = 0;
    std::thread a(writer, std::cref(red.view), &failedA), b(writer, std::cref(blue.view), &failedB);
    a.join();
    b.join();
    EXPECT_EQ(failedA + failedB, 0);
    EXPECT_FALSE(mixed);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"blue", "lpr_SAME-1.bmp", "red"}));
}

// Texts from the image or the package never leave the sample folder.
TEST_F(BitmapFiles, NamesKeepOnlyDigitsCapitalsAndDashes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"BBH-6303", "BBH-6303"}, {"../..", "_____"}, {"A/B.C", "A_B_C"},
        {"ab*%?", "_____"},       {"", ""},           {"-\\\n\x80Z", "-___Z"},
    };
    for (const auto& c : cases) {
        char out[16];
        SafeSampleName(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[4];
    SafeSampleName("ABCDEFG", small, sizeof small);
    EXPECT_STREQ(small, "ABC");

    init_charbits_path(dir.c_str());
    init_lpr_temp_path(dir.c_str());
    TestBitmap glyph(24, 24, std::vector<MyRGB>(24 * 24, kWhite));
    EXPECT_TRUE(Save1CharBitsLocal(nullptr, glyph.view, '/', "../X.Y", 0, 0.5f, nullptr, nullptr,
                                   "x=1_d=0/../up"));
    EXPECT_TRUE(Save1CharBitsLocal(nullptr, glyph.view, '.', "AB-12", 0, 0.25f, nullptr, nullptr,
                                   "x=2_d=0_gh=1_ch=2_f=0"));
    EXPECT_EQ(Entries(dir + "/_"),
              (std::vector<std::string>{"_-0.2500-AB-12-x=2_d=0_gh=1_ch=2_f=0.bmp",
                                        "_-0.5000-___X_Y-x=1_d=0____up.bmp"}));

    AlphaBetaLPR reading;
    reading = "A*%-12/";
    std::strcpy(reading.photoId, "../../ETC");
    reading.bits = new PhotoBits(glyph.view.bits, glyph.view.rowBytes, 24, 24, 0);
    reading.photoBits = RetainPhotoBits(reading.bits);
    ASSERT_TRUE(Save1LprByLocal(reading, nullptr));
    ASSERT_TRUE(Save1PhotoLocal(reading));
    EXPECT_STREQ(reading.lprFile, "lpr_A__-12_.bmp");
    EXPECT_STREQ(reading.photoFile, "photo_______ETC.bmp");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"_", "lpr_A__-12_.bmp", "photo_______ETC.bmp"}));
}

// A path past the limit is skipped with a log line, never cut into a
// shorter name that might be somebody else's file.
TEST_F(BitmapFiles, OverlongPathIsSkippedNotTruncated) {
    std::string deep = dir;
    while (deep.size() < 270) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
    }
    deep.resize(deep.rfind('/'));  // 230 to 270 characters
    while (deep.size() < 275) deep += "e";
    ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
    LogCapture log;
    init_charbits_path(deep.c_str());
    init_lpr_temp_path(deep.c_str());
    TestBitmap glyph(24, 24, std::vector<MyRGB>(24 * 24, kWhite));
    const BitmapFileCounts before = GetBitmapFileCounts();
    EXPECT_FALSE(Save1CharBitsLocal(nullptr, glyph.view, 'A', "ABC-1234", 0, 0.5f, nullptr,
                                    nullptr, "x=1_d=128_gh=40_ch=38_f=1"));
    AlphaBetaLPR reading;
    reading = "ABC-1234";
    reading.bits = new PhotoBits(glyph.view.bits, glyph.view.rowBytes, 24, 24, 0);
    reading.photoBits = RetainPhotoBits(reading.bits);
    // 275 + "/lpr_ABC-1234.bmp" is 292: fits. The photo name is longer.
    std::strcpy(reading.photoId, "ABC-1234-0123456789-0123456789");
    EXPECT_TRUE(Save1LprByLocal(reading, nullptr));
    EXPECT_FALSE(Save1PhotoLocal(reading));
    EXPECT_STREQ(reading.photoFile, "");
    EXPECT_EQ(GetBitmapFileCounts().failed, before.failed + 2);
    EXPECT_TRUE(log.Contains("300 characters or more"));
    // The character folder fits; its sample name does not.
    EXPECT_EQ(Entries(deep), (std::vector<std::string>{"A", "lpr_ABC-1234.bmp"}));
    EXPECT_TRUE(Entries(deep + "/A").empty());
}

// Frames are saved at most twice a second, and only into a folder the host
// has set.
TEST_F(BitmapFiles, FramesByTimerAreThrottled) {
    std::vector<uint8_t> frame(8 * 4 * 4, 200);
    MyBitMapClass view(frame.data(), 32, 8, 4, 0);
    IntRect rect{0, 0, 8, 4};
    Contours level(nullptr, "level", &view, rect, nullptr, 0);
    const std::string base = dir + "/lpr";
    init_lpr_temp_path(base.c_str());
    const std::string photos = base + "_photos";
    level.Save1PhotoByTimer(&view);  // starts the clock
    level.Save1PhotoByTimer(&view);
    EXPECT_TRUE(Entries(photos).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    level.Save1PhotoByTimer(&view);
    const std::string name = std::string(level.GetPhotoId()) + ".bmp";
    EXPECT_EQ(Entries(photos), std::vector<std::string>{name});
    EXPECT_EQ(GetFileSize((photos + "/" + name).c_str()), 54 + 8 * 4 * 3);
    level.Save1PhotoByTimer(&view);  // too soon again
    EXPECT_EQ(Entries(photos).size(), 1u);

    init_lpr_temp_path("");
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    level.Save1PhotoByTimer(&view);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"lpr_photos"});
}
