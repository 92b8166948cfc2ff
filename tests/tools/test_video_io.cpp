#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/video_io.h"
#include "test_card.h"
#include "tool_test_files.h"

namespace {

std::string VideoTempDir() { return MakeTempDir("qorim_video"); }

// The test card with a square that moves and a patch of noise that changes
// every frame: every kind of block an encoder predicts differently.
Image MovingCard(int w, int h, int index) {
    Image image = TestCard(w, h);
    uint32_t noise = 2463534242u + uint32_t(index) * 7919u;
    const int sx = (index * 3) % w, sy = h / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &image.bgra[(size_t(y) * w + x) * 4];
            if (x >= sx && x < sx + w / 5 && y >= sy && y < sy + h / 3) p[0] = p[1] = p[2] = 250;
            if (x < w / 4 && y >= h / 2) {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                p[0] = uint8_t(noise), p[1] = uint8_t(noise >> 8), p[2] = uint8_t(noise >> 16);
            }
        }
    return image;
}

bool WriteVideo(const std::string& path, int w, int h, int frames, int fps, std::string& error,
                const std::string& encoder = "") {
    VideoWriter writer;
    if (!writer.Open(path, w, h, fps, encoder, error)) return false;
    for (int i = 0; i < frames; ++i)
        if (!writer.Write(MovingCard(w, h, i), error)) return false;
    return writer.Close(error);
}

// Mean grey difference outside the noise patch: a lossy codec keeps the
// brightness of ordinary pictures and halves their colour resolution.
double MeanGreyDifference(const Image& a, const Image& b) {
    auto grey = [](const uint8_t* p) { return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]; };
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (x < a.width / 4 && y >= a.height / 2) continue;
            const size_t i = (size_t(y) * a.width + x) * 4;
            sum += std::fabs(grey(&a.bgra[i]) - grey(&b.bgra[i]));
            ++n;
        }
    return sum / double(n);
}

// Reads to the end, going on past errors, with a bound so that a reader
// that never ends fails the test instead of hanging it.
struct ReadOutcome {
    int frames = 0;
    int errors = 0;
    bool ended = false;
};
ReadOutcome ReadAll(VideoReader& reader, int maxCalls) {
    ReadOutcome r;
    for (int call = 0; call < maxCalls; ++call) {
        Image frame;
        std::string error;
        if (reader.Next(frame, error)) {
            ++r.frames;
            EXPECT_EQ(frame.bgra.size(), size_t(frame.width) * frame.height * 4);
            continue;
        }
        if (error.empty()) {
            r.ended = true;
            return r;
        }
        ++r.errors;
    }
    return r;
}

}  // namespace

TEST(VideoIo, AnEncoderIsAvailable) {
    // Debian's FFmpeg has all three; without any, no sequence gets a video.
    ASSERT_TRUE(CanEncodeVideo());
    EXPECT_FALSE(VideoEncoderName().empty());
    EXPECT_STREQ(VideoFileExtension(), "mkv");
}

// Frames come back in order, as many as went in, at their times; exactly
// with a lossless encoder. Odd sizes included: no encoder may round them.
TEST(VideoIo, RoundTripKeepsFramesAndTimes) {
    const std::string dir = VideoTempDir();
    const struct {
        int w, h;
    } sizes[] = {{96, 64}, {75, 49}};
    for (const char* encoder : {"libx264rgb", "ffv1", "mpeg4"})
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(encoder) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
            const std::string path = dir + "/" + encoder + std::to_string(size.w) + ".mkv";
            std::string error;
            VideoWriter writer;
            ASSERT_TRUE(writer.Open(path, size.w, size.h, 10, encoder, error)) << error;
            EXPECT_EQ(writer.EncoderName(), encoder);
            const bool lossless = writer.Lossless();
            EXPECT_EQ(lossless, std::string(encoder) != "mpeg4");
            for (int i = 0; i < 12; ++i) ASSERT_TRUE(writer.Write(MovingCard(size.w, size.h, i), error)) << error;
            ASSERT_TRUE(writer.Close(error)) << error;

            VideoReader reader;
            ASSERT_TRUE(reader.Open(path, error)) << error;
            EXPECT_NEAR(reader.FrameRate(), 10.0, 1e-6);
            int count = 0;
            Image frame;
            while (reader.Next(frame, error)) {
                ASSERT_EQ(frame.width, size.w);
                ASSERT_EQ(frame.height, size.h);
                const Image expected = MovingCard(size.w, size.h, count);
                if (lossless) {
                    EXPECT_EQ(frame.bgra, expected.bgra) << "frame " << count;
                } else {
                    EXPECT_LT(MeanGreyDifference(frame, expected), 3.0) << "frame " << count;
                }
                EXPECT_NEAR(reader.Seconds(), count * 0.1, 0.002);
                ++count;
            }
            EXPECT_EQ(error, "");
            EXPECT_EQ(count, 12);
            EXPECT_FALSE(reader.Next(frame, error));  // stays at the end
        }
    VideoWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open(dir + "/x.mkv", 64, 48, 25, "h265", error));
    EXPECT_NE(error.find("no video encoder named 'h265'"), std::string::npos) << error;
}

// The video is written beside its name and takes it only when complete;
// an abandoned writer leaves the old file as it was and no part behind.
TEST(VideoIo, WriterGoesThroughAPartFile) {
    const std::string dir = VideoTempDir(), path = dir + "/out.mkv", part = path + ".part";
    WriteFile(path, "the user's file");
    std::string error;
    {
        VideoWriter writer;
        ASSERT_TRUE(writer.Open(path, 64, 48, 25, error)) << error;
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.Write(MovingCard(64, 48, i), error)) << error;
        EXPECT_TRUE(Exists(part));
        EXPECT_EQ(Slurp(path), "the user's file");
        ASSERT_TRUE(writer.Close(error)) << error;
    }
    EXPECT_FALSE(Exists(part));
    const std::string video = Slurp(path);
    VideoReader reader;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    EXPECT_EQ(ReadAll(reader, 100).frames, 5);
    {
        VideoWriter writer;
        ASSERT_TRUE(writer.Open(path, 64, 48, 25, error)) << error;
        ASSERT_TRUE(writer.Write(MovingCard(64, 48, 9), error)) << error;
    }  // no Close
    EXPECT_FALSE(Exists(part));
    EXPECT_EQ(Slurp(path), video);
}

TEST(VideoIo, WriterRefusesWhatItCannotWrite) {
    const std::string dir = VideoTempDir();
    std::string error;
    VideoWriter writer;
    EXPECT_FALSE(writer.Open(dir + "/none/x.mkv", 64, 48, 25, error));
    EXPECT_NE(error.find(dir + "/none/x.mkv"), std::string::npos) << error;
    EXPECT_FALSE(Exists(dir + "/none"));
    for (const auto& bad : {std::make_pair(0, 48), std::make_pair(64, -1), std::make_pair(20000, 48)}) {
        error.clear();
        EXPECT_FALSE(writer.Open(dir + "/bad.mkv", bad.first, bad.second, 25, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(writer.Open(dir + "/bad.mkv", 64, 48, 0, error));
    EXPECT_FALSE(Exists(dir + "/bad.mkv.part"));

    // A frame of another size is refused and the writer stays usable.
    const std::string path = dir + "/sizes.mkv";
    ASSERT_TRUE(writer.Open(path, 64, 48, 25, error)) << error;
    error.clear();
    EXPECT_FALSE(writer.Write(MovingCard(48, 64, 0), error));
    EXPECT_NE(error.find("48 x 64"), std::string::npos) << error;
    Image broken = MovingCard(64, 48, 0);
    broken.bgra.resize(10);
    EXPECT_FALSE(writer.Write(broken, error));
    ASSERT_TRUE(writer.Write(MovingCard(64, 48, 0), error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
    EXPECT_FALSE(writer.Write(MovingCard(64, 48, 0), error));  // closed

    // A folder in the way of the name: the rename fails, nothing is left.
    mkdir((dir + "/taken.mkv").c_str(), 0755);
    ASSERT_TRUE(writer.Open(dir + "/taken.mkv", 64, 48, 25, error)) << error;
    ASSERT_TRUE(writer.Write(MovingCard(64, 48, 0), error)) << error;
    error.clear();
    EXPECT_FALSE(writer.Close(error));
    EXPECT_NE(error.find("taken.mkv"), std::string::npos) << error;
    EXPECT_FALSE(Exists(dir + "/taken.mkv.part"));

    // No frames, no video.
    ASSERT_TRUE(writer.Open(dir + "/empty.mkv", 64, 48, 25, error)) << error;
    error.clear();
    EXPECT_FALSE(writer.Close(error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Exists(dir + "/empty.mkv"));
    EXPECT_FALSE(Exists(dir + "/empty.mkv.part"));
}

TEST(VideoIo, FilesThatAreNoVideoGiveAnError) {
    const std::string dir = VideoTempDir();
    WriteFile(dir + "/empty.mkv", "");
    WriteFile(dir + "/notes.txt", "qorim watch reads videos.\nThis is not one.\n");
    // FFmpeg draws text files of these names as "video" of their characters.
    WriteFile(dir + "/notes.nfo", "qorim watch reads videos.\nThis is not one.\n");
    std::string noise(20000, '\0');
    uint32_t s = 12345;
    for (char& c : noise) c = char((s = s * 1103515245u + 12345u) >> 24);
    WriteFile(dir + "/noise.mkv", noise);
    mkdir((dir + "/folder.mkv").c_str(), 0755);
    for (const char* name : {"missing.mkv", "empty.mkv", "notes.txt", "notes.nfo", "noise.mkv", "folder.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        VideoReader reader;
        std::string error;
        EXPECT_FALSE(reader.Open(path, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        Image frame;
        error.clear();
        EXPECT_FALSE(reader.Next(frame, error));
        EXPECT_FALSE(error.empty());
    }
}

// Cut or overwritten videos: whatever can be decoded comes, the rest is an
// error or the end, and reading always ends.
TEST(VideoIo, DamagedVideosNeverCrashTheReader) {
    const std::string dir = VideoTempDir(), good = dir + "/good.mkv";
    std::string error;
    ASSERT_TRUE(WriteVideo(good, 96, 64, 30, 25, error)) << error;
    const std::string bytes = Slurp(good);
    ASSERT_GT(bytes.size(), 4000u);

    struct Case {
        const char* name;
        std::string content;
        int minFrames, maxFrames;  // when it opens at all
    };
    std::vector<Case> cases;
    cases.push_back({"half", bytes.substr(0, bytes.size() / 2), 1, 29});
    cases.push_back({"header only", bytes.substr(0, 300), 0, 0});
    std::string garbled = bytes;
    for (size_t i = garbled.size() / 3; i < garbled.size() / 3 + 600; ++i) garbled[i] = char(i * 37);
    cases.push_back({"garbled middle", garbled, 0, 30});
    std::string zeroed = bytes;
    for (size_t i = 100; i < zeroed.size(); i += 97) zeroed[i] = 0;
    cases.push_back({"scattered zeros", zeroed, 0, 30});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/damaged.mkv";
        WriteFile(path, c.content);
        VideoReader reader;
        std::string why;
        if (!reader.Open(path, why)) {
            EXPECT_NE(why.find(path), std::string::npos) << why;
            EXPECT_EQ(c.minFrames, 0);
            continue;
        }
        const ReadOutcome r = ReadAll(reader, 1000);
        EXPECT_TRUE(r.ended) << r.frames << " frames, " << r.errors << " errors";
        EXPECT_GE(r.frames, c.minFrames);
        EXPECT_LE(r.frames, c.maxFrames);
    }
}
