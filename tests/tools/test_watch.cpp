// qorim watch: a plate seen in many frames of a stream is reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    // TempDir adds a folder here as soon as it is made, so a test that stops early at a failed
    // ASSERT still gets its folders removed.
    std::vector<std::string> made;
    ~TempFolders() {
        for (const std::string& dir : made) {
            // The overload taking an error code does not report a failed removal by throwing. An
            // exception leaving a destructor would end the program, and here the loop just goes on
            // to the next folder.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};
// A global object, so its destructor runs after main returns and the folders outlive the tests
// that use them.
TempFolders tempFolders;

std::string TempDir() {
    const std::string dir = MakeTempDir("qorim_watch");
    // An empty name stands for a folder that could not be made. It is handed on for the caller to
    // check, but kept out of the list so that remove_all gets no empty path.
    if (!dir.empty()) tempFolders.made.push_back(dir);
    return dir;
}

// Output only, or output and errors.
std::string Watch(const std::string& args, int& status, bool withErrors = false) {
    // The arguments are joined on as they are, without quoting, so callers write the spaces
    // between paths and options themselves.
    return RunForExitCode(std::string(QORIM_CMD) + " watch " + args, status, withErrors);
}

// Gives the lines that contain the part anywhere, in their order and without their newlines. Empty
// text gives no lines.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts: its end is the end of the text, and start
        // then lands one past it, which ends the loop.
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

// The seed and the options are fixed, so each test asks for the same picture. On failure `out`
// stays untouched and the error says why; the tests then skip instead of failing, as the machine
// may have no plate font.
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

// A grey 64 x 48 frame with nothing to read in it.
Image FlatFrame() {
    Image flat;
    flat.width = 64;
    flat.height = 48;
    // Four bytes a pixel, 12288 in all, so the fourth byte of each pixel is 0x80 too.
    // BadArgumentsAreRefused counts on the 64 x 48 size in one of its messages.
    flat.bgra.assign(64 * 48 * 4, 0x80);
    return flat;
}

// Returns the folder, or an empty string once a frame cannot be saved, which callers must check.
// The counts used here, 8 and 6, keep the frame numbers to one digit, so sorting by name and by
// number agree; with f10.png they would not.
std::string RepeatedFrames(const Image& frame, int count) {
    const std::string dir = TempDir();
    std::string error;
    for (int i = 0; i < count; ++i)
        if (!SavePNG(dir + "/f" + std::to_string(i) + ".png", frame, error)) return "";
    WriteFile(dir + "/labels.tsv", "file\tplates\n");  // not a frame: ignored
    return dir;
}

// Runs the command twice over the same folder: plainly, where the plate may show up in one line
// only, and with --all --json, where the repeats behind that one line become visible.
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
    // Two is the least that shows a repeat. Not all eight are demanded, since a frame may go by
    // without a record.
    ASSERT_GE(records.size(), 2u) << all;
    const std::regex fields("\"scoreSum\":([0-9.]+),\"count\":([0-9]+).*\"repeat\":(true|false)");
    // Starting from 0 makes the first sum have to be positive; after that each record must exceed
    // the one before, so a sum that stands still fails as well.
    double lastSum = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(records[k], m, fields)) << records[k];
        EXPECT_EQ(m[3].str(), k == 0 ? "false" : "true") << records[k];
        EXPECT_GT(std::stod(m[1].str()), lastSum) << records[k];
        lastSum = std::stod(m[1].str());
        // Searching backwards from position 0 can match only at the very start, so this tests how
        // the line begins.
        EXPECT_EQ(records[k].rfind("{\"frame\":", 0), 0u) << records[k];
    }
}

// --trace accounts for every frame: each result with what the buffer did
// with it, a frame without any saying so; the first reading that is sent
// is the record printed.
TEST(WatchCommand, TraceNamesTheFateOfEveryResult) {
    Image frame;
    std::string error;
    if (!PlateFrame(frame, error)) GTEST_SKIP() << "no plate font: " << error;
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    // Frame 1 is the flat one, so the trace has a frame without a result between frames that show
    // the plate.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(SavePNG(dir + "/f" + std::to_string(i) + ".png", i == 1 ? FlatFrame() : frame, error)) << error;
    int status = -1;
    const std::string out = Watch(dir + " --trace", status);
    EXPECT_EQ(status, 0) << out;
    const std::vector<std::string> traces = LinesWith(out, "trace frame ");
    // Asks for at least one line a frame, not exactly one, because a frame with several results
    // has a line for each.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(LinesWith(out, "trace frame " + std::to_string(i) + " f" + std::to_string(i) + ".png: ").empty())
            << "frame " << i << "\n" << out;
    EXPECT_EQ(LinesWith(out, "trace frame 1 f1.png: no result").size(), 1u) << out;
    const std::vector<std::string> sent = LinesWith(out, ", sent");
    ASSERT_FALSE(sent.empty()) << out;
    EXPECT_NE(sent[0].find(kPlate), std::string::npos) << sent[0];
    const std::vector<std::string> records = LinesWith(out, std::string("lpr_no ") + kPlate);
    // Without --all the repeats stay out of the output, so the traces may speak of the plate many
    // times but the record comes once.
    ASSERT_EQ(records.size(), 1u) << out;
    // The record comes right after the trace line that sent it.
    EXPECT_NE(out.find(sent[0] + "\n" + records[0]), std::string::npos) << out;

    const std::string json = Watch(dir + " --trace --json", status);
    const std::vector<std::string> objects = LinesWith(json, "\"trace\":");
    // This is a second run over the same folder, so the check also needs both runs to give the
    // same number of results.
    EXPECT_EQ(objects.size(), traces.size()) << json;
    EXPECT_EQ(LinesWith(json, "{\"frame\":1,\"file\":\"f1.png\",\"trace\":null}").size(), 1u) << json;
    // Fails only when both lists are empty: one result with either fate is enough.
    EXPECT_FALSE(LinesWith(json, "\"fate\":\"sentNew\"").empty() && LinesWith(json, "\"fate\":\"sentAgain\"").empty())
        << json;
}

// A video of the same frames gives the same reports as the folder.
TEST(WatchCommand, VideoReportsLikeItsFolder) {
    if (!CanEncodeVideo()) GTEST_SKIP() << "no video encoder in this build";
    Image frame;
    std::string error;
    if (!PlateFrame(frame, error)) GTEST_SKIP() << "no plate font: " << error;
    const std::string dir = RepeatedFrames(frame, 6);
    ASSERT_FALSE(dir.empty());
    // Lying inside the temporary folder, the video is removed along with it. It is also there
    // during the folder run below, which must pass over it.
    const std::string video = dir + "/stream.mkv";  // not a frame of the folder
    {
        VideoWriter writer;
        ASSERT_TRUE(writer.Open(video, frame.width, frame.height, 25, error)) << error;
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(writer.Write(frame, error)) << error;
        // Closing has to come before the run below, because the video takes its final name only
        // when it is complete.
        ASSERT_TRUE(writer.Close(error)) << error;
    }
    int status = -1;
    const std::string fromFolder = Watch(dir + " --all", status);
    EXPECT_EQ(status, 0) << fromFolder;
    const std::string fromVideo = Watch(video + " --all", status);
    EXPECT_EQ(status, 0) << fromVideo;
    // The same records, places aside: "frame N fN.jpg" against "frame N T.TTTs".
    const std::regex place("^frame ([0-9]+) [^:]+:", std::regex::multiline);
    // At 25 frames a second, "frame 3 f3.png:" and "frame 3 0.120s:" both become "frame 3:".
    // Everything after the colon, and every other line, must then match to the letter.
    EXPECT_EQ(std::regex_replace(fromFolder, place, "frame $1:"), std::regex_replace(fromVideo, place, "frame $1:"));
    // Two outputs without any plate would also be equal, so the plate has to be there.
    EXPECT_FALSE(LinesWith(fromVideo, kPlate).empty()) << fromVideo;
}

// The part of `text` between `from` and the next `to`.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    // Without `from` the result is empty; without a later `to` it is the rest of the text. An
    // empty result can therefore also mean that nothing stood between the two.
    const size_t a = text.find(from);
    if (a == std::string::npos) return "";
    // The search starts behind `from`, so both marks may be the same: between two tabs,
    // "1\tABC\t5" gives "ABC".
    const size_t b = text.find(to, a + from.size());
    return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

// A short synthetic sequence scored against its own plate table: the score
// of a run agrees with the records the same run printed, in both forms.
TEST(WatchCommand, LabelsScoreTheReportsOfTheRun) {
    const std::string dir = TempDir();
    int status = -1;
    const std::string made =
        RunCommand(std::string(QORIM_CMD) + " synth --sequence 60 --size 640x360 --seed 1 --no-video --out " + dir,
                   status);
    // Only a failure that mentions a font skips the test; any other one fails it at the next line.
    if (status != 0 && made.find("font") != std::string::npos) GTEST_SKIP() << made;
    ASSERT_EQ(status, 0) << made;
    std::vector<std::string> plates;  // texts of plates.tsv, by line
    {
        // Row 0 is the header, so two rows mean at least one plate. The text is the second column,
        // between the first and second tab of a row.
        const std::vector<std::string> rows = LinesWith(Slurp(dir + "/plates.tsv"), "\t");
        ASSERT_GE(rows.size(), 2u);
        for (size_t k = 1; k < rows.size(); ++k) plates.push_back(Between(rows[k], "\t", "\t"));
    }

    const std::string out = Watch(dir + " --labels " + dir + "/plates.tsv --json", status);
    std::map<std::string, std::vector<long>> newReports;  // text -> frames it was printed as new in
    // The match covers the whole line and demands "repeat":false, so a repeat printed without
    // --all fails the test here. Group 1 is the frame, group 2 the text.
    const std::regex record("^\\{\"frame\":([0-9]+),.*\"kind\":\"lpr_no\",\"text\":\"([^\"]*)\".*\"repeat\":false\\}$");
    for (const std::string& line : LinesWith(out, "\"kind\":\"lpr_no\"")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << line;
        newReports[m[2].str()].push_back(std::stol(m[1].str()));
    }
    const std::vector<std::string> summary = LinesWith(out, "{\"score\":");
    ASSERT_EQ(summary.size(), 1u) << out;
    const std::string& score = summary[0];
    // The one character after the score is the final newline: in 100 characters of output, a score
    // of 40 has to start at 59.
    EXPECT_EQ(out.rfind(score), out.size() - score.size() - 1) << "the score is the last line";
    EXPECT_NE(score.find("\"labels\":\"" + dir + "/plates.tsv\",\"frames\":60,\"plates\":" +
                         std::to_string(plates.size()) + ","),
              std::string::npos)
        << score;
    int reported = 0, twice = 0;
    const std::string missed = Between(score, "\"missed\":[", "]");
    // The longer end mark reads past any "]" inside the entries, where a bare one would cut the
    // list short.
    const std::string more = Between(score, "\"reportedTwice\":[", "],\"reports\"");
    for (const std::string& p : plates) {
        SCOPED_TRACE(p);
        // How often the plate was printed as new: 0 puts it among the missed, 1 is right, and 2 or
        // more adds one to both reported and twice.
        const size_t n = newReports.count(p) ? newReports[p].size() : 0;
        reported += n > 0;
        twice += n > 1;
        EXPECT_EQ(missed.find("\"plate\":\"" + p + "\"") != std::string::npos, n == 0) << score;
        EXPECT_EQ(more.find("\"plate\":\"" + p + "\"") != std::string::npos, n > 1) << score;
        // Taking out the known plates leaves the false reports in the map. It also means that the
        // texts in the table must differ, as a second row with the same text would find nothing
        // and count as missed.
        newReports.erase(p);
    }
    EXPECT_NE(score.find(",\"reported\":" + std::to_string(reported) + ","), std::string::npos) << score;
    // What is left are the false reports, each named with its frame.
    const std::string falseReports = Between(score, "\"falseReports\":[", "],\"updates\"");
    // Counts reports, not texts: a wrong text printed as new in frames 5 and 9 adds two.
    size_t falseCount = 0;
    for (const auto& entry : newReports)
        for (long frame : entry.second) {
            ++falseCount;
            EXPECT_NE(falseReports.find("{\"frame\":" + std::to_string(frame) + ",\"text\":\"" + entry.first + "\""),
                      std::string::npos)
                << score;
        }
    // Each entry has one opening brace, so equal counts show that the score names no false report
    // beyond those found above.
    EXPECT_EQ(std::count(falseReports.begin(), falseReports.end(), '{'), static_cast<long>(falseCount)) << score;
    std::smatch ms;
    ASSERT_TRUE(std::regex_search(score, ms, std::regex("\"msMedian\":([0-9.]+),\"wallSeconds\":([0-9.]+)\\}\\}")))
        << score;
    EXPECT_GT(std::stod(ms[1].str()), 0.0);
    EXPECT_GT(std::stod(ms[2].str()), 0.0);
    // The run ends with 0 only if every plate was reported and none twice, otherwise with 1; 5 of
    // 6 plates gives 1. False reports do not change the status.
    EXPECT_EQ(status, reported == static_cast<int>(plates.size()) && twice == 0 ? 0 : 1) << out;

    // The text form, the table found through its folder, ends in the same figures.
    const std::string text = Watch(dir + " --labels " + dir, status);
    // The fixed words take 53 characters, so the four numbers fit at any size their types allow.
    char last[128];
    std::snprintf(last, sizeof last, "plates reported: %d/%zu, reported twice: %d, false reports: %zu", reported,
                  plates.size(), twice, falseCount);
    // The newline in front makes the figures start a line of their own.
    EXPECT_NE(text.find(std::string("\n") + last), std::string::npos) << text;
    EXPECT_NE(text.find("score against " + dir + ": " + std::to_string(plates.size()) + " plates, 60 frames"),
              std::string::npos)
        << text;
}

// The broken file sits between two good ones, so the count of 2 frames read shows that the run
// went on after it. The status is 2 all the same, and the number in the message counts the broken
// frame.
TEST(WatchCommand, UnreadableFrameIsNamedAndSkipped) {
    const std::string dir = TempDir();
    const Image flat = FlatFrame();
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
    std::string error;
    // A real frame makes the folder a valid source, so the cases that use it fail for their bad
    // argument and not for want of frames.
    ASSERT_TRUE(SavePNG(dir + "/a0.png", FlatFrame(), error)) << error;
    // Serves twice below: as a plate table without the needed column and as a source that is no
    // video.
    WriteFile(dir + "/notes.txt", "neither frames nor a video");
    const std::string empty = TempDir();
    // Each message is the part of the output to look for, not all of it. The rectangle 60,0,10,10
    // is well formed but ends at x = 70, past the 64 pixels of a0.png, while 99999999999 is more
    // than a 32-bit int can hold.
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"", "usage: qorim watch [--motion]"},
        {dir + " " + dir, "one source (a folder of frames or a video file) at a time"},
        {dir + " --rect 1,2,3", "--rect needs X,Y,W,H"},
        {dir + " --rect 0,0,-5,5", "--rect needs X,Y,W,H"},
        {dir + " --rect 0,0,10,x", "--rect needs X,Y,W,H"},
        {dir + " --rect 0,0,10,99999999999", "--rect needs X,Y,W,H"},
        {dir + " --rect 60,0,10,10", "--rect 60,0,10,10 reaches past frame 0 (64x48)"},
        {dir + " --fps -2", "--fps needs a number"},
        {dir + " --patterns", "--patterns needs a value"},
        {dir + " --patterns " + dir + "/none.pkg", "cannot load the pattern package"},
        {dir + " --save-lpr", "--save-lpr needs a value"},
        {dir + " --patterns --json", "--patterns needs a value, not the option '--json'"},
        {dir + " --wat", "unknown option '--wat'"},
        {dir + " --labels", "--labels needs a value"},
        {dir + " --labels " + dir + "/none.tsv", "none.tsv: cannot open the plate table"},
        {dir + " --labels " + dir + "/notes.txt", "notes.txt: line 1: no column 'id'"},
        {dir + "/none", "/none: No such file or directory"},
        {empty, "no PNG, JPEG or BMP frames in the folder"},
        {dir + "/notes.txt", "notes.txt: not a readable video file"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = Watch(c.args, status, true);
        // Refusals share the status 2, which sets them apart from the 1 of a run whose score falls
        // short.
        EXPECT_EQ(status, 2) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
}

}  // namespace
#endif  // QORIM_CMD
