// qorim char --eval-samples: the sample folders and the tally of readings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/char_eval.h"
#include "common/image_io.h"
#include "tool_test_files.h"

// The seven readings can be summed by hand: '8' comes four times (once right, twice as B, once not
// recognised), '0' twice and 'A' once without a glyph. A miss is passed to Add as a marker in
// place of the read character and counts as a sample that is not right, so the rates are taken
// over all seven.
TEST(CharConfusion, CountsTopOneAndListsConfusionsMostFrequentFirst) {
    CharConfusion t;
    const struct {
        char truth, read;
        float score;
    } reads[] = {
        {'8', '8', 0.9f}, {'8', 'B', 0.8f}, {'8', 'B', 0.7f}, {'8', CharConfusion::kNotRecognised, 0},
        {'0', 'D', 0.5f}, {'0', '0', 0.2f}, {'A', CharConfusion::kNoGlyph, 0},
    };
    for (const auto& r : reads) t.Add(r.truth, r.read, r.score);
    EXPECT_EQ(t.Samples(), 7);
    EXPECT_EQ(t.Right(), 2);
    EXPECT_EQ(t.NotRecognised(), 2);  // the sample without a glyph among them
    EXPECT_EQ(t.NoGlyph(), 1);
    // The 0 read as 0 with a score of 0.2 is right but weak, while the 8 with 0.9 is not weak. A
    // weak reading still counts among the two right ones above.
    EXPECT_EQ(t.RightButWeak(), 1);
    EXPECT_EQ(t.SamplesOf('8'), 4);
    EXPECT_EQ(t.RightOf('8'), 1);
    // Asking for a character that was never added gives zero.
    EXPECT_EQ(t.SamplesOf('Z'), 0);

    const std::vector<CharConfusion::Confusion> c = t.Confusions();
    // The four pairs are 8 as B, 0 as D, 8 not recognised and A without a glyph: misses are listed
    // here next to real confusions, and right readings are not.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].truth, '8');
    EXPECT_EQ(c[0].read, 'B');
    EXPECT_EQ(c[0].count, 2);
    for (size_t i = 1; i < c.size(); ++i) EXPECT_EQ(c[i].count, 1);
    EXPECT_EQ(c[1].truth, '0');  // ties by true character

    const std::string report = t.Report();
    EXPECT_NE(report.find("  8    1/4     25.0%  B 2, not recognised 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  A    0/1      0.0%  no glyph 1\n"), std::string::npos) << report;
    // The arrow line names only characters that were really read; the misses have their own line,
    // checked next.
    EXPECT_NE(report.find("most frequent confusions (true→read): 8→B 2, 0→D 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("not recognised most often: 8 1, A 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("top-1: 2 of 7 right (28.6%); not recognised 2 (28.6%, 1 without a glyph)"),
              std::string::npos)
        << report;
    // The counts under a character add up to its samples, here 1 + 1 + 2 = 4.
    EXPECT_NE(t.Json().find("\"8\":{\"notRecognised\":1,\"8\":1,\"B\":2}"), std::string::npos) << t.Json();

    // An empty tally must report 0.0% and not the result of a division by zero.
    EXPECT_NE(CharConfusion().Report().find("top-1: 0 of 0 right (0.0%)"), std::string::npos);
}

// A sample is an image lying directly in a folder named by a single letter or digit. The tree
// holds one exception of each kind: a text file, a hidden file, a two-letter folder, a folder
// named by a dash, a nested folder and a plain file named like a character.
TEST(CharSamplesFolder, ListsImagesOfCharacterFoldersOnly) {
    const std::string dir = MakeTempDir("qorim_char_eval");
    ASSERT_FALSE(dir.empty());
    int status = 0;
    RunCommand("mkdir -p " + dir + "/A " + dir + "/b " + dir + "/AB " + dir + "/- " + dir + "/8/sub", status);
    for (const char* f : {"/A/f2.png", "/A/f1.JPG", "/A/notes.txt", "/A/.hidden.png", "/b/x.bmp", "/AB/y.png",
                          "/-/z.png", "/8/sub/w.png"})
        WriteFile(dir + f, "x");
    WriteFile(dir + "/9", "a file, not a folder");
    std::vector<CharSample> samples;
    std::string error;
    ASSERT_TRUE(ListCharSamples(dir, samples, error)) << error;
    // What remains is f1.JPG and f2.png in A and x.bmp in b. The capital extension counts, and f1
    // comes first although f2 was written before it, so the order does not depend on creation.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].truth, 'A');
    EXPECT_EQ(samples[0].path, dir + "/A/f1.JPG");
    EXPECT_EQ(samples[1].path, dir + "/A/f2.png");
    EXPECT_EQ(samples[2].truth, 'B');  // a lower-case folder counts as its capital
    EXPECT_EQ(samples[2].path, dir + "/b/x.bmp");

    // Emptied so that the failing call starts without samples from the one before.
    samples.clear();
    EXPECT_FALSE(ListCharSamples(dir + "/none", samples, error));
    EXPECT_NE(error.find(dir + "/none: not a readable folder"), std::string::npos) << error;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

#ifdef QORIM_CMD
namespace {

// Dark strokes (x0, y0, x1, y1) on light paper, 60 x 80 (or larger).
Image Drawing(const std::vector<std::vector<int>>& strokes, int width = 60, int height = 80) {
    Image image;
    image.width = width;
    image.height = height;
    // The fill also sets alpha to 230, which the next loop raises to 255 to make the paper opaque.
    image.bgra.assign(static_cast<size_t>(image.width) * image.height * 4, 230);
    for (size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
    // Strokes are half-open boxes, so x1 and y1 are not painted. Nothing clips them: they must lie
    // inside the image or the write runs out of the buffer.
    for (const std::vector<int>& s : strokes)
        for (int y = s[1]; y < s[3]; ++y)
            for (int x = s[0]; x < s[2]; ++x) {
                uint8_t* p = &image.bgra[(static_cast<size_t>(y) * image.width + x) * 4];
                p[0] = p[1] = p[2] = 30;
            }
    return image;
}

// The best character `qorim char` prints for one image, 0 when none.
char ReadAlone(const std::string& cmd, const std::string& path) {
    int status = 0;
    const std::string out = RunCommand(cmd + " char " + path, status);
    std::smatch m;
    // The first match counts: a colon, one character and its score. The returned 0 doubles as
    // "nothing read", which the callers test for.
    return std::regex_search(out, m, std::regex(": (\\S) [0-9.]+")) ? m[1].str()[0] : 0;
}

}  // namespace

// Each sample counts as `qorim char IMAGE` reads it, under the character of
// its folder; a damaged one is named and makes the status 2 after the
// figures, unless --lenient reads it.
TEST(CharEvalCommand, SamplesCountAsCharReadsThem) {
    const std::string cmd = QORIM_CMD, kPackage = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    if (!Exists(kPackage)) GTEST_SKIP() << "no default package at " << kPackage;
    const std::string dir = MakeTempDir("qorim_char_eval_cmd");
    ASSERT_FALSE(dir.empty());
    const std::string drawn = dir + "/drawn", set = dir + "/set";
    int status = 0;
    RunCommand("mkdir -p " + drawn + " " + set, status);
    const std::vector<std::vector<std::vector<int>>> drawings = {
        {{12, 10, 48, 20}, {25, 10, 35, 70}},                    // T
        {{15, 10, 25, 70}, {15, 60, 48, 70}},                    // L
        {{12, 10, 48, 20}, {12, 10, 22, 70}, {12, 36, 40, 45}},  // F
        {{25, 10, 35, 70}},                                      // a bar
    };
    // Each drawing goes under what it is read as (right) and under a
    // character it is not read as (a confusion, or not recognised).
    int right = 0, notRecognised = 0;
    std::string error;
    // The expected figures are derived from what the command itself reads, not from the letters
    // drawn, so the test holds for a package that reads a drawing differently. The numbered names
    // keep two drawings read as the same character from overwriting each other.
    for (size_t i = 0; i < drawings.size(); ++i) {
        const std::string name = "d" + std::to_string(i) + ".png";
        ASSERT_TRUE(SavePNG(drawn + "/" + name, Drawing(drawings[i]), error)) << error;
        const char read = ReadAlone(cmd, drawn + "/" + name);
        // W is the wrong folder unless the drawing is read as W; then X takes its place, so this
        // copy can never count as right.
        const char other = read == 'W' ? 'X' : 'W';
        if (read != 0) {
            RunCommand("mkdir -p " + set + "/" + read + " && cp " + drawn + "/" + name + " " + set + "/" + read, status);
            ++right;
        } else {
            ++notRecognised;
        }
        RunCommand("mkdir -p " + set + "/" + other + " && cp " + drawn + "/" + name + " " + set + "/" + other, status);
    }
    // With fewer right readings the comparison below would prove little.
    ASSERT_GE(right, 2) << "the default package reads too few of the drawings";
    // Nothing to read, and files and folders that are no samples.
    Image paper = Drawing({});
    RunCommand("mkdir -p " + set + "/Z " + set + "/misc", status);
    ASSERT_TRUE(SavePNG(set + "/Z/blank.png", paper, error)) << error;
    WriteFile(set + "/Z/notes.txt", "not a sample");
    RunCommand("cp " + drawn + "/d0.png " + set + "/misc/", status);
    // Right readings are filed once more under their own character, each drawing once under a
    // wrong one, and the blank sheet is the last sample. With all four drawings read that is 4 + 4
    // + 1 = 9; with three read it is 8. The misc folder and the text file add nothing.
    const int samples = right + int(drawings.size()) + 1;

    const std::string out = RunCommand(cmd + " char --eval-samples " + set, status);
    EXPECT_EQ(ExitCode(status), 0) << out;
    // The text runs on to the bracket so that a count such as 9 cannot match the start of 90.
    const std::string overall = "samples " + set + ": top-1 " + std::to_string(right) + " of " +
                                std::to_string(samples) + " (";
    EXPECT_NE(out.find(overall), std::string::npos) << out;
    // The one added is the blank sheet, which also counts as not recognised.
    EXPECT_NE(out.find("not recognised " + std::to_string(notRecognised + 1) + " ("), std::string::npos) << out;
    EXPECT_NE(out.find("  Z    0/1      0.0%  no glyph 1\n"), std::string::npos) << out;
    const char first = ReadAlone(cmd, drawn + "/d0.png");
    // d0 was filed under W, so its reading shows up as a confusion of W. This holds only if it was
    // read at all and not as W, in which case it went under X.
    if (first != 0 && first != 'W') {
        EXPECT_NE(out.find(std::string("W→") + first + " "), std::string::npos) << out;
    }

    // JSON on stdout, the overall line on stderr.
    const std::string json = RunCommand("(" + cmd + " char --eval-samples " + set + " --json 2>/dev/null)", status);
    EXPECT_EQ(ExitCode(status), 0);
    EXPECT_EQ(json.compare(0, 11, "{\"samples\":"), 0) << json;
    EXPECT_NE(json.find("\"samples\":" + std::to_string(samples) + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"right\":" + std::to_string(right) + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"unreadable\":0}"), std::string::npos) << json;

    // A damaged sample: named, left out of the figures, status 2; read with
    // --lenient. Grain keeps the picture from compressing into one read of
    // the decoder, so the part left holds rows.
    Image grainy = Drawing({{12, 10, 48, 20}, {25, 10, 35, 70}}, 240, 320);
    // A fixed seed gives the same grain in each run.
    std::mt19937 grain(3);
    // The grain takes off 0 to 23, so ink at 30 stays at 7 or more and no byte wraps round. Alpha
    // is left alone.
    for (size_t i = 0; i < grainy.bgra.size(); i += 4)
        for (int k = 0; k < 3; ++k) grainy.bgra[i + k] = uint8_t(grainy.bgra[i + k] - grain() % 24);
    ASSERT_TRUE(SavePNG(dir + "/grainy.png", grainy, error)) << error;
    const std::string whole = Slurp(dir + "/grainy.png");
    // The first two thirds keep the PNG header and lose the end of the picture data.
    WriteFile(set + "/Z/cut.png", whole.substr(0, whole.size() * 2 / 3));
    const std::string damaged = RunCommand(cmd + " char --eval-samples " + set, status);
    EXPECT_EQ(ExitCode(status), 2) << damaged;
    EXPECT_NE(damaged.find(set + "/Z/cut.png"), std::string::npos) << damaged;
    // The figures are the same as before the damaged sample was added.
    EXPECT_NE(damaged.find(overall), std::string::npos) << damaged;
    EXPECT_NE(damaged.find("unreadable 1"), std::string::npos) << damaged;
    EXPECT_NE(damaged.find("1 samples could not be read"), std::string::npos) << damaged;
    const std::string lenient = RunCommand(cmd + " char --eval-samples " + set + " --lenient", status);
    EXPECT_EQ(ExitCode(status), 0) << lenient;
    EXPECT_NE(lenient.find("warning: " + set + "/Z/cut.png"), std::string::npos) << lenient;
    // Read leniently, the cut sample joins the figures, so the total grows by one.
    EXPECT_NE(lenient.find(" of " + std::to_string(samples + 1) + " ("), std::string::npos) << lenient;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
#endif
