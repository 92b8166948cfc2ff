#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/eval_score.h"
#include "common/image_io.h"
#include "synth/synth.h"
#include "synth_test_boxes.h"
#include "tool_test_files.h"

TEST(EvalScore, FramesAreScoredByExactTexts) {
    const struct {
        std::vector<std::string> labels, reported;
        int read, falsePlates;
        double charAccuracy;
    } cases[] = {
        {{}, {}, 0, 0, 0},
        {{"ABC-1234"}, {"ABC-1234"}, 1, 0, 1},
        {{"ABC-1234"}, {}, 0, 0, 0},
        {{"ABC-1234"}, {"ABC-1284"}, 0, 1, 7.0 / 8},       // one wrong character
        {{"ABC-1234"}, {"ABC1234"}, 0, 1, 7.0 / 8},        // a missed dash
        {{"ABC-1234", "12-AB"}, {"12-AB", "XYZ-999", "ABC-1234"}, 2, 1, 2},
        {{}, {"ABC-1234", "12-AB"}, 0, 2, 0},
        {{"AB-1234", "AB-1234"}, {"AB-1234"}, 1, 0, 1},    // one reading serves one label
        {{"A-1"}, {"ZZZZZZ-99"}, 0, 1, 0},                 // accuracy never below 0
    };
    for (const auto& c : cases) {
        const Tally t = ScoreFrame(c.labels, c.reported);
        EXPECT_EQ(t.frames, 1);
        EXPECT_EQ(t.plates, int(c.labels.size()));
        EXPECT_EQ(t.read, c.read);
        EXPECT_EQ(t.falsePlates, c.falsePlates);
        EXPECT_NEAR(t.charAccuracy, c.charAccuracy, 1e-9);
    }
    EXPECT_EQ(EditDistance("", "ABC"), 3u);
    EXPECT_EQ(EditDistance("ABC-123", "ABD-1234"), 2u);
    EXPECT_DOUBLE_EQ(Percentile({}, 0.5), 0);
    EXPECT_DOUBLE_EQ(Percentile({5, 1, 3}, 0.5), 3);
    EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4}, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0.9), 10);
    const struct {
        double height;
        const char* band;
    } bands[] = {{24.9, "<25"}, {25, "25-40"}, {39.9, "25-40"}, {40, "40-120"}, {120, ">=120"},
                 {0, "unknown"}, {-3, "unknown"}, {std::nan(""), "unknown"}};
    for (const auto& b : bands) EXPECT_STREQ(HeightBands::Name(HeightBands::BandOf(b.height)), b.band) << b.height;
}

TEST(EvalScore, ReadingsAgainstLabelsCharacterByCharacter) {
    const struct {
        const char *reading, *label;
        int unrecognisedOnly, right;
    } cases[] = {
        {"ABC-1234", "ABC-1234", 0, 7},
        {"ABC-12?4", "ABC-1234", 1, 6},
        {"A%C-12*4", "ABC-1234", 2, 5},
        {"ABC-12?5", "ABC-1234", -1, 5},  // a misreading besides
        {"ABC-123", "ABC-1234", -1, 6},   // shorter: in order
        {"ABC1234", "ABC-1234", -1, 7},   // the dash is no character
        {"XABC-1234", "ABC-1234", -1, 7},
        {"?\?\?\?-?\?", "1234-AB", 6, 0},  // escaped: "??-" is a trigraph
        {"", "ABC-1234", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnrecognisedOnly(c.reading, c.label), c.unrecognisedOnly) << c.reading;
        EXPECT_EQ(CharactersReadRight(c.reading, c.label), c.right) << c.reading;
    }
}

#ifdef QORIM_CMD
namespace {

// Three clean plates with one 8 each, their labels and boxes; false with a
// message.
bool WriteEightsSet(const std::string& dir, std::string& error) {
    std::string labels = "file\tplates\n", boxes = "file\tx0\ty0\tx1\ty1\n";
    int index = 0;
    for (const char* text : {"ABC-1285", "PLE-8236", "RTA-8061"}) {
        SynthOptions options;
        options.preset = SynthPreset::Clean;
        options.plainBackground = true;
        options.fixedTexts = true;
        options.texts = {text};
        options.charHeight = 30;
        options.width = 640;
        options.height = 360;
        options.seed = 11;
        options.index = uint64_t(index);
        SynthFrame frame;
        if (!RenderSynthFrame(options, frame, error)) return false;
        const std::string name = "f" + std::to_string(index++) + ".png";
        if (!SavePNG(dir + "/" + name, frame.image, error)) return false;
        const PixelBox b = Bounds(frame.plates[0].quad);
        labels += name + "\t" + text + "\n";
        boxes += name + "\t" + std::to_string(b.x0) + "\t" + std::to_string(b.y0) + "\t" + std::to_string(b.x1) +
                 "\t" + std::to_string(b.y1) + "\n";
    }
    WriteFile(dir + "/labels.tsv", labels);
    WriteFile(dir + "/boxes.tsv", boxes);
    return true;
}

}  // namespace

// A package taught the plate face without its 8 leaves each plate one
// character short: the reading is dropped, and the plates count as lost to
// one unrecognised character; taught the whole face, it reads them all.
TEST(EvalCommand, PlatesLostToOneUnrecognisedCharacterAndPerPlateFigures) {
    const std::string dir = MakeTempDir("qorim_eval_eights"), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    int status = 0;
    RunCommand("mkdir -p " + dir + "/set " + dir + "/face && cp " + QORIM_SOURCE_DIR + "/data/plate-font/solid/*.jpg " +
                   dir + "/face/",
               status);
    ASSERT_EQ(ExitCode(status), 0);
    std::string error;
    ASSERT_TRUE(WriteEightsSet(dir + "/set", error)) << error;
    const std::string train = cmd + " train --glyph-renderings 8 --glyphs " + dir + "/face --out ";
    std::string out = RunCommand(train + dir + "/whole.pkg", status);
    ASSERT_EQ(ExitCode(status), 0) << out;
    RunCommand("rm " + dir + "/face/8.jpg", status);
    out = RunCommand(train + dir + "/no8.pkg", status);
    ASSERT_EQ(ExitCode(status), 0) << out;

    const struct {
        const char* package;
        const char* read;
        const char* lost;
        const char* perPlate;  // every plate's figures
        const char* total;
        int lostToOne;
    } runs[] = {
        {"whole", "plates read: 3/3", "plates lost to one unrecognised character: 0 (to unrecognised characters only: 0)",
         "saved 7, read right 7/7", "per plate: 3 plates, 21 characters saved, 21 read right (100.0%)", 0},
        {"no8", "plates read: 0/3", "plates lost to one unrecognised character: 3 (to unrecognised characters only: 3)",
         "saved 7, read right 6/7", "per plate: 3 plates, 21 characters saved, 18 read right (85.7%)", 3},
    };
    for (const auto& r : runs) {
        const std::string package = dir + "/" + r.package + ".pkg";
        out = RunCommand(cmd + " eval " + dir + "/set --patterns " + package + " --save-chars " + dir + "/chars-" +
                             r.package + " --per-plate",
                         status);
        EXPECT_EQ(ExitCode(status), 0) << out;
        EXPECT_NE(out.find(r.read), std::string::npos) << out;
        EXPECT_NE(out.find(std::string(r.lost) + "\n"), std::string::npos) << out;
        int lines = 0;
        const std::regex plateLine("\nplate (f[0-9]\\.png) [^:]+: read [^,]+, ([^\n]+)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), plateLine);
             it != std::sregex_iterator(); ++it, ++lines)
            EXPECT_EQ((*it)[2].str(), r.perPlate) << out;
        EXPECT_EQ(lines, 3) << out;
        EXPECT_NE(out.find(std::string(r.total) + "\n"), std::string::npos) << out;
        // Always counted, --per-plate or not, in the report and its JSON.
        const std::string json = RunCommand("(" + cmd + " eval " + dir + "/set --json --patterns " + package +
                                                " 2>/dev/null)",
                                            status);
        EXPECT_NE(json.find("\"lostToOneUnrecognised\":" + std::to_string(r.lostToOne) + ","), std::string::npos)
            << json;
        // By character height: 30 px characters on plates about 50 px tall,
        // whose boxes (x 0.4) put them under 25 px.
        const std::string read = r.lostToOne ? "0" : "3";
        EXPECT_NE(json.find("\"<25\":{\"plates\":3,\"read\":" + read + ","), std::string::npos) << json;
        EXPECT_NE(json.find("\"from\":{\"box\":3,\"reading\":0,\"none\":0}"), std::string::npos) << json;
    }
    // Without boxes the heights come from what was read or found on each
    // plate, read or not: the characters' own 30 px.
    RunCommand("mv " + dir + "/set/boxes.tsv " + dir + "/boxes.away", status);
    for (const auto& r : runs) {
        const std::string json = RunCommand("(" + cmd + " eval " + dir + "/set --json --patterns " + dir + "/" +
                                                r.package + ".pkg 2>/dev/null)",
                                            status);
        const std::string read = r.lostToOne ? "0" : "3";
        EXPECT_NE(json.find("\"25-40\":{\"plates\":3,\"read\":" + read + ","), std::string::npos) << json;
        EXPECT_NE(json.find("\"from\":{\"box\":0,\"reading\":3,\"none\":0}"), std::string::npos) << json;
    }
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// The command end to end: a set is written, repeatable, kept from being
// overwritten by accident, and evaluated with the summary line last.
TEST(EvalCommand, SynthThenEval) {
    char tmpl[] = "/tmp/qorim_eval_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, cmd = QORIM_CMD;
    int status = 0;
    const std::string synth = cmd + " synth --count 4 --seed 3 --size 320x240 --preset hard --out ";
    RunCommand(synth + dir + "/a", status);
    ASSERT_EQ(status, 0);
    RunCommand(synth + dir + "/b --jobs 1", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Slurp(dir + "/a/labels.tsv"), Slurp(dir + "/b/labels.tsv"));
    EXPECT_EQ(Slurp(dir + "/a/f00002.png"), Slurp(dir + "/b/f00002.png"));
    RunCommand(synth + dir + "/c --count 1 --first 2", status);  // the later --count wins
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Slurp(dir + "/c/f00002.png"), Slurp(dir + "/a/f00002.png"));
    EXPECT_FALSE(Slurp(dir + "/a/boxes.tsv").empty());
    EXPECT_EQ(Slurp(dir + "/a/synth.txt").compare(0, 9, "renderer "), 0);
    EXPECT_NE(Slurp(dir + "/a/synth.txt").find("seed 3 count 4 preset hard size 320x240 jpeg 0"), std::string::npos);

    const std::string before = Slurp(dir + "/a/labels.tsv");
    const std::string again = RunCommand(cmd + " synth --count 2 --seed 4 --out " + dir + "/a", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(again.find("--force"), std::string::npos);
    EXPECT_EQ(Slurp(dir + "/a/labels.tsv"), before);

    const std::string out = RunCommand(cmd + " eval " + dir + "/a --patterns /nonexistent/none.pkg", status);
    EXPECT_NE(status, 0) << out;  // an explicit package that cannot load is an error
    // Nor is a default package that cannot load: no figure without it.
    const std::string broken = RunCommand("QORIM_PATTERNS=/nonexistent/none.pkg " + cmd + " eval " + dir + "/a", status);
    EXPECT_EQ(ExitCode(status), 3) << broken;
    EXPECT_NE(broken.find("no plate can be read without it"), std::string::npos) << broken;
    EXPECT_EQ(broken.find("plates read:"), std::string::npos) << broken;
    const std::string report = RunCommand(cmd + " eval " + dir + "/a --failures " + dir + "/fail", status);
    EXPECT_EQ(status, 0) << report;
    const std::regex summary("plates read: [0-9]+/[0-9]+ \\([0-9.]+%\\), false plates: [0-9]+, ms/frame median [0-9.]+\n$");
    EXPECT_TRUE(std::regex_search(report, summary)) << report;
    EXPECT_EQ(Slurp(dir + "/fail/failures.tsv").compare(0, 4, "file"), 0);
    RunCommand(cmd + " eval " + dir + "/a --json-file " + dir + "/r.json", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(dir + "/r.json").compare(0, 9, "{\"table\":"), 0);

    const std::string json = RunCommand(cmd + " eval " + dir + "/a --json", status);
    EXPECT_NE(json.find("\"breakdown\":{\"preset\":{\"hard\""), std::string::npos) << json;
    RunCommand(cmd + " eval " + dir + "/missing", status);
    EXPECT_NE(status, 0);
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}
#endif
