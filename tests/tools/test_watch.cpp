// qorim watch: a plate seen in many frames of a stream is reported once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/video_io.h"
#include "synth/synth.h"
#include "tool_test_files.h"

#ifdef QORIM_CMD
namespace {

// Temporary folders, removed when the test program ends.
struct TempFolders {
    std::vector<std::string> made;
    ~TempFolders() {
        for (const std::string& dir : made) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};
TempFolders tempFolders;

std::string TempDir() {
    char tmpl[] = "/tmp/qorim_watch_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return "";
    tempFolders.made.push_back(tmpl);
    return tmpl;
}

// Output only, or output and errors.
std::string Watch(const std::string& args, int& status, bool withErrors = false) {
    std::string out;
    FILE* pipe = popen((std::string(QORIM_CMD) + " watch " + args + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(),
                       "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// A synthetic frame with one plate, BBH-6303, saved `count` times: the same
// plate in every frame of the stream.
const char kPlate[] = "BBH-6303";

bool PlateFrame(Image& out, std::string& error) {
    SynthOptions options;
    options.preset = SynthPreset::Realistic;
    options.seed = 11;
    options.fixedTexts = true;
    options.texts = {kPlate};
    options.charHeight = 44;
    SynthFrame frame;
    if (!RenderSynthFrame(options, frame, error)) return false;
    out = frame.image;
    return true;
}

std::string RepeatedFrames(const Image& frame, int count) {
    const std::string dir = TempDir();
    std::string error;
    for (int i = 0; i < count; ++i)
        if (!SavePNG(dir + "/f" + std::to_string(i) + ".png", frame, error)) return "";
    WriteFile(dir + "/labels.tsv", "file\tplates\n");  // not a frame: ignored
    return dir;
}

TEST(WatchCommand, PlateSeenInManyFramesIsReportedOnce) {
    Image frame;
    std::string error;
    if (!PlateFrame(frame, error)) GTEST_SKIP() << "no plate font: " << error;
    const std::string dir = RepeatedFrames(frame, 8);
    ASSERT_FALSE(dir.empty());
    int status = -1;
    const std::string out = Watch(dir, status);
    EXPECT_EQ(status, 0) << out;
    const std::vector<std::string> reports = LinesWith(out, kPlate);
    ASSERT_EQ(reports.size(), 1u) << out;
    EXPECT_NE(reports[0].find(std::string("lpr_no ") + kPlate + " score "), std::string::npos) << reports[0];
    EXPECT_EQ(reports[0].find("again"), std::string::npos) << reports[0];

    // The hook did receive a record for each later frame that read the
    // plate, with the summed score: --all shows them as repeats.
    const std::string all = Watch(dir + " --all --json", status);
    EXPECT_EQ(status, 0) << all;
    const std::vector<std::string> records = LinesWith(all, std::string("\"text\":\"") + kPlate + "\"");
    ASSERT_GE(records.size(), 2u) << all;
    const std::regex fields("\"scoreSum\":([0-9.]+),\"count\":([0-9]+).*\"repeat\":(true|false)");
    double lastSum = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(records[k], m, fields)) << records[k];
        EXPECT_EQ(m[3].str(), k == 0 ? "false" : "true") << records[k];
        EXPECT_GT(std::stod(m[1].str()), lastSum) << records[k];
        lastSum = std::stod(m[1].str());
        EXPECT_EQ(records[k].rfind("{\"frame\":", 0), 0u) << records[k];
    }
}

// A video of the same frames gives the same reports as the folder.
TEST(WatchCommand, VideoReportsLikeItsFolder) {
    if (!CanEncodeVideo()) GTEST_SKIP() << "no video encoder in this build";
    Image frame;
    std::string error;
    if (!PlateFrame(frame, error)) GTEST_SKIP() << "no plate font: " << error;
    const std::string dir = RepeatedFrames(frame, 6);
    ASSERT_FALSE(dir.empty());
    const std::string video = dir + "/stream.mkv";  // not a frame of the folder
    {
        VideoWriter writer;
        ASSERT_TRUE(writer.Open(video, frame.width, frame.height, 25, error)) << error;
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(writer.Write(frame, error)) << error;
        ASSERT_TRUE(writer.Close(error)) << error;
    }
    int status = -1;
    const std::string fromFolder = Watch(dir + " --all", status);
    EXPECT_EQ(status, 0) << fromFolder;
    const std::string fromVideo = Watch(video + " --all", status);
    EXPECT_EQ(status, 0) << fromVideo;
    // The same records, places aside: "frame N fN.jpg" against "frame N T.TTTs".
    const std::regex place("^frame ([0-9]+) [^:]+:", std::regex::multiline);
    EXPECT_EQ(std::regex_replace(fromFolder, place, "frame $1:"), std::regex_replace(fromVideo, place, "frame $1:"));
    EXPECT_FALSE(LinesWith(fromVideo, kPlate).empty()) << fromVideo;
}

TEST(WatchCommand, UnreadableFrameIsNamedAndSkipped) {
    const std::string dir = TempDir();
    Image flat;
    flat.width = 64;
    flat.height = 48;
    flat.bgra.assign(64 * 48 * 4, 0x80);
    std::string error;
    ASSERT_TRUE(SavePNG(dir + "/a0.png", flat, error)) << error;
    WriteFile(dir + "/a1.png", "not an image");
    ASSERT_TRUE(SavePNG(dir + "/a2.png", flat, error)) << error;
    int status = -1;
    const std::string out = Watch(dir, status, true);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("skipped frame 1: " + dir + "/a1.png"), std::string::npos) << out;
    EXPECT_NE(out.find("2 frames read, 0 plates reported"), std::string::npos) << out;
}

TEST(WatchCommand, BadArgumentsAreRefused) {
    const std::string dir = TempDir();
    Image flat;
    flat.width = 64;
    flat.height = 48;
    flat.bgra.assign(64 * 48 * 4, 0x80);
    std::string error;
    ASSERT_TRUE(SavePNG(dir + "/a0.png", flat, error)) << error;
    WriteFile(dir + "/notes.txt", "neither frames nor a video");
    const std::string empty = TempDir();
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"", "usage: qorim watch SOURCE"},
        {dir + " " + dir, "one SOURCE only"},
        {dir + " --rect 1,2,3", "--rect needs X,Y,W,H"},
        {dir + " --rect 0,0,-5,5", "--rect needs X,Y,W,H"},
        {dir + " --rect 0,0,10,x", "--rect needs X,Y,W,H"},
        {dir + " --rect 0,0,10,99999999999", "--rect needs X,Y,W,H"},
        {dir + " --rect 60,0,10,10", "--rect 60,0,10,10 reaches past frame 0 (64x48)"},
        {dir + " --fps -2", "--fps needs a number"},
        {dir + " --patterns", "--patterns needs a value"},
        {dir + " --patterns " + dir + "/none.pkg", "cannot load the pattern package"},
        {dir + " --save-lpr", "--save-lpr needs a folder"},
        {dir + " --wat", "unknown option '--wat'"},
        {dir + "/none", "/none: No such file or directory"},
        {empty, "no PNG, JPEG or BMP frames in the folder"},
        {dir + "/notes.txt", "notes.txt: not a readable video file"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = Watch(c.args, status, true);
        EXPECT_EQ(status, 2) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
}

}  // namespace
#endif  // QORIM_CMD
