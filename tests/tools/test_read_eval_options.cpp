// qorim read --json / --save-plates, qorim eval --failures and stage times,
// and the negative synth preset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/labels.h"
#include "common/report.h"
#include "readable_frame.h"
#include "synth/synth.h"
#include "tool_test_files.h"

namespace {

// Callers check for an empty name before they use it, because it is the root of each path they
// write and of the final rm -rf.
std::string TempDir() { return MakeTempDir("qorim_opts"); }

}  // namespace

// Plate texts and image names become file names: nothing may climb out of
// the folder or name a hidden file.
TEST(SafeNames, NeverAPath) {
    // Without the underscore flag, unwanted characters are dropped. With it, a run of them becomes
    // one underscore, except at the start: in "my photo (1)" the space and the opening bracket
    // together give one, the closing bracket gives the last, and the leading slash of "/abs/x"
    // gives none.
    const struct {
        const char* in;
        bool underscore;
        const char* out;
    } cases[] = {
        {"ABC-1234", false, "ABC-1234"},
        {"../../etc/passwd", false, "etcpasswd"},
        {"A/B\\C.D E", false, "ABCDE"},
        {"..", false, ""},
        {"my photo (1)", true, "my_photo_1_"},
        {"/abs/x", true, "abs_x"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeNamePart(c.in, c.underscore, 80), c.out) << c.in;
    // Twenty letters go in and the limit of 16 cuts them.
    EXPECT_EQ(SafeNamePart("ABCDEFGHIJKLMNOPQRST", false, 16).size(), 16u);
    // Only the last path component counts. Its final extension goes and the dot left inside
    // becomes an underscore, so car.front.jpg gives car_front.
    EXPECT_EQ(SafeFileStem("/tmp/a b/../car.front.jpg"), "car_front");
    // Nothing usable is left of "..", so a fixed word stands in and the file name is not empty.
    EXPECT_EQ(SafeFileStem("dir/.."), "image");
    // The leading dot does not start an extension here; otherwise the whole name would be lost.
    EXPECT_EQ(SafeFileStem(".hidden"), "hidden");
}

// No plate is drawn, the clutter is, and a seed always gives the same frame.
TEST(SynthNegative, ClutterWithoutPlatesRepeatable) {
    SynthPreset preset;
    ASSERT_TRUE(ParseSynthPreset("negative", preset));
    EXPECT_STREQ(SynthPresetName(preset), "negative");
    for (uint64_t index = 0; index < 4; ++index) {
        SynthOptions o;
        o.width = 320;
        o.height = 200;
        o.preset = preset;
        o.seed = 20263;
        o.index = index;
        SynthFrame a, b;
        std::string error;
        ASSERT_TRUE(RenderSynthFrame(o, a, error)) << error;
        // The second rendering uses the same options object, so any state kept between calls would
        // show as a difference in the pixels.
        ASSERT_TRUE(RenderSynthFrame(o, b, error)) << error;
        EXPECT_TRUE(a.plates.empty()) << index;
        EXPECT_EQ(a.image.bgra, b.image.bgra) << index;
        // A scene, not a blank: many distinct grey values.
        std::vector<bool> seen(256, false);
        int distinct = 0;
        for (size_t p = 0; p < a.image.bgra.size(); p += 4)
            if (!seen[a.image.bgra[p + 1]]) seen[a.image.bgra[p + 1]] = true, ++distinct;
        EXPECT_GT(distinct, 40) << index;
        // Only the seed changes, which shows that the equality above does not come from a picture
        // that ignores its seed.
        o.seed = 20264;
        SynthFrame other;
        ASSERT_TRUE(RenderSynthFrame(o, other, error)) << error;
        EXPECT_NE(other.image.bgra, a.image.bgra);
    }
}

#ifdef QORIM_CMD
// A package that cannot load is no result, whatever the verb.
TEST(ReadCommand, BrokenDefaultPackageIsNotNoPlate) {
    // The assignment in front of the command sets the variable for that one run only, so the other
    // tests keep their patterns.
    const std::string cmd = QORIM_CMD, broken = "QORIM_PATTERNS=/nonexistent/none.pkg ";
    const std::string frame = std::string(QORIM_SOURCE_DIR) + "/data/samples/f00008.jpg";
    for (const std::string& verb : {" read " + frame, " watch " + std::string(QORIM_SOURCE_DIR) + "/data/samples"}) {
        int status = 0;
        const std::string out = RunCommand(broken + cmd + verb + " 2>&1", status);
        EXPECT_EQ(ExitCode(status), 3) << verb << "\n" << out;
        EXPECT_NE(out.find("no plate can be read without it"), std::string::npos) << out;
        // The expected message itself contains "no plate", so the search includes the colon and
        // space that stand before it in the line for an image without plates.
        EXPECT_EQ(out.find(": no plate"), std::string::npos) << out;
    }
}

TEST(SynthNegativeCommand, LabelsHaveNoPlates) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    int status = 0;
    RunCommand(cmd + " synth --count 5 --seed 20263 --size 320x200 --preset negative --out " + dir + "/n", status);
    ASSERT_EQ(ExitCode(status), 0);
    LabelSet set;
    std::string error;
    ASSERT_TRUE(ReadLabels(dir + "/n", set, error)) << error;
    ASSERT_EQ(set.frames.size(), 5u);
    for (const LabelledFrame& f : set.frames) {
        EXPECT_TRUE(f.plates.empty()) << f.file;
        EXPECT_TRUE(Exists(f.path)) << f.path;
    }
    // The same set is made again with one job. Frame 3 must come out byte for byte the same, so
    // the number of jobs may not influence the drawing.
    RunCommand(cmd + " synth --count 5 --seed 20263 --size 320x200 --preset negative --jobs 1 --out " + dir + "/m", status);
    EXPECT_EQ(Slurp(dir + "/n/f00003.png"), Slurp(dir + "/m/f00003.png"));
    EXPECT_NE(Slurp(dir + "/n/synth.txt").find("preset negative"), std::string::npos);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// A frame the engine reads: every field of --json, plate files named from
// image and text, and an existing file (ours or the user's) never replaced.
TEST(ReadCommand, JsonFieldsAndSavedPlates) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    const std::string image = dir + "/car 1.png";
    SynthFrame frame;
    std::string error;
    ASSERT_TRUE(SaveReadableFrame(image, frame, error)) << error;

    int status = 0;
    // The image name contains a space, hence the quotes around it for the shell.
    const std::string read = cmd + " read --json --save-plates " + dir + "/plates '" + image + "'";
    const std::string json = RunCommand(read, status);
    ASSERT_EQ(ExitCode(status), 0) << json;
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;  // one object per image
    // Fixes the order of the fields as well as their form. The groups used below are 1 for the
    // text, 2 for the confidence, 3 for the character height, 5 to 8 for the box and 11 for the
    // plate file; group 4 is the repeated corner. The back reference \1 demands that the first
    // candidate is the reported text. A new group in the middle would shift the later numbers.
    const std::regex plate(
        "^\\{\"schema\":1,\"file\":\"[^\"]+\",\"width\":640,\"height\":360,\"orientation\":1,\"ms\":[0-9.]+,\"plates\":\\["
        "\\{\"text\":\"([A-Z0-9-]+)\",\"confidence\":([0-9]+),\"score\":[0-9.]+,\"scoreSum\":[0-9.]+,"
        "\"charHeight\":([0-9]+),\"corners\":\\[(\\[-?[0-9.]+,-?[0-9.]+\\],?){4}\\],"
        "\"box\":\\{\"x\":(-?[0-9]+),\"y\":(-?[0-9]+),\"w\":([0-9]+),\"h\":([0-9]+)\\},\"division\":([0-9]+),"
        "\"divisions\":([1-7]),\"plateFile\":\"([^\"]+)\",\"candidates\":\\[\\{\"text\":\"\\1\",");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json, m, plate)) << json;
    const std::string text = m[1], saved = m[11];
    EXPECT_LE(std::stoi(m[2]), 100);
    EXPECT_GT(std::stoi(m[3]), 10);
    // The box lies on the drawn plate.
    const float cx = std::stof(m[5]) + std::stof(m[7]) / 2, cy = std::stof(m[6]) + std::stof(m[8]) / 2;
    // The limits start far outside the image, so the first corner replaces all four.
    float x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (const SynthPoint& p : frame.plates[0].quad) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    EXPECT_TRUE(cx > x0 && cx < x1 && cy > y0 && cy < y1) << json;
    // The space in "car 1" has become an underscore, and the text of the plate follows the stem.
    EXPECT_EQ(saved, dir + "/plates/car_1_" + text + ".png");
    Image cut;
    ASSERT_TRUE(LoadImage(saved, cut, error)) << error;
    EXPECT_GT(cut.width, cut.height);

    const std::string first = Slurp(saved);
    // The same command again finds its file name taken. It must leave that file alone and write
    // the same picture under the suffix -2.
    RunCommand(read, status);
    EXPECT_EQ(Slurp(saved), first);
    const std::string second = dir + "/plates/car_1_" + text + "-2.png";
    EXPECT_EQ(Slurp(second), first);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next command starts. With -3 taken by this file, the third run has to move on to -4.
    std::ofstream(dir + "/plates/car_1_" + text + "-3.png") << "user data";
    const std::string plain = RunCommand(cmd + " read --verbose --save-plates " + dir + "/plates '" + image + "'", status);
    EXPECT_EQ(ExitCode(status), 0) << plain;
    EXPECT_EQ(Slurp(dir + "/plates/car_1_" + text + "-3.png"), "user data");
    EXPECT_TRUE(Exists(dir + "/plates/car_1_" + text + "-4.png"));
    const std::regex line(text + " confidence [0-9]+ score [0-9.]+ height [0-9]+ box -?[0-9]+,-?[0-9]+ [0-9]+x[0-9]+ "
                                 "division [0-9]+ read by [1-7] divisions? plate ");
    EXPECT_TRUE(std::regex_search(plain, line)) << plain;

    // A folder that cannot be made is an error before anything is read.
    std::ofstream(dir + "/file") << "x";
    // The target exists as a plain file, so no folder can be made there; the file must keep its
    // content.
    RunCommand(cmd + " read --save-plates " + dir + "/file '" + image + "'", status);
    EXPECT_EQ(ExitCode(status), 2);
    EXPECT_EQ(Slurp(dir + "/file"), "x");
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// The demo's check: a plate that is not read makes eval fail and is named.
TEST(EvalCommand, RequireAllFailsOnAMissedPlate) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    SynthFrame frame;
    std::string error;
    ASSERT_TRUE(SaveReadableFrame(dir + "/car.png", frame, error)) << error;
    {
        // Both label files name the same picture. The bar separates the plates of one image, and
        // the second file adds ABC-1234, which the picture does not show, so exactly that plate
        // must be missed.
        std::ofstream(dir + "/read.tsv") << "file\tplates\ncar.png\tLZT-306\n";
        std::ofstream(dir + "/missed.tsv") << "file\tplates\ncar.png\tLZT-306|ABC-1234\n";
    }
    int status = 0;
    std::string out = RunCommand(cmd + " eval " + dir + "/read.tsv --require-all 2>&1", status);
    EXPECT_EQ(ExitCode(status), 0) << out;
    out = RunCommand(cmd + " eval " + dir + "/missed.tsv --require-all 2>&1", status);
    EXPECT_EQ(ExitCode(status), 1) << out;
    EXPECT_NE(out.find("car.png: ABC-1234 not read"), std::string::npos) << out;
    // The plate that was read may not be listed among the missed ones.
    EXPECT_EQ(out.find("LZT-306 not read"), std::string::npos) << out;
    // Without the option a miss is a figure, not a failure.
    RunCommand(cmd + " eval " + dir + "/missed.tsv", status);
    EXPECT_EQ(ExitCode(status), 0);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// --failures pictures every missed or false plate in a folder of its own,
// never in the set's folder or among other files.
TEST(EvalCommand, FailuresFolderAndStageTimes) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    int status = 0;
    RunCommand(cmd + " synth --count 3 --seed 11 --size 320x240 --preset realistic --out " + dir + "/set", status);
    ASSERT_EQ(ExitCode(status), 0);
    // Kept to prove later that the refused runs did not touch the labels.
    const std::string labels = Slurp(dir + "/set/labels.tsv");
    // Three spellings of one folder. Comparing the paths as text would let the last two through,
    // so the command has to recognise the folder itself.
    for (const std::string& target : {dir + "/set", dir + "/set/", dir + "/set/../set"}) {
        const std::string out = RunCommand(cmd + " eval " + dir + "/set --failures " + target, status);
        EXPECT_EQ(ExitCode(status), 2) << target;
        EXPECT_NE(out.find("own folder"), std::string::npos) << out;
    }
    EXPECT_FALSE(Exists(dir + "/set/failures.tsv"));
    EXPECT_EQ(Slurp(dir + "/set/labels.tsv"), labels);
    // A folder that already holds a file of another origin is refused, even though it lies outside
    // the set.
    std::system(("mkdir " + dir + "/busy && touch " + dir + "/busy/mine.txt").c_str());
    RunCommand(cmd + " eval " + dir + "/set --failures " + dir + "/busy", status);
    EXPECT_EQ(ExitCode(status), 2);
    // Here the target is a file, and one of the set at that; it is refused and stays as it was.
    RunCommand(cmd + " eval " + dir + "/set --failures " + dir + "/set/labels.tsv", status);
    EXPECT_EQ(ExitCode(status), 2);
    EXPECT_EQ(Slurp(dir + "/set/labels.tsv"), labels);

    const std::string report = RunCommand(cmd + " eval " + dir + "/set --failures " + dir + "/fail", status);
    ASSERT_EQ(ExitCode(status), 0) << report;
    std::smatch figures;
    // The first figure counts the plates read, the second all labelled plates; both are compared
    // with the rows of failures.tsv below.
    ASSERT_TRUE(std::regex_search(report, figures, std::regex("plates read: ([0-9]+)/([0-9]+)"))) << report;
    EXPECT_NE(report.find("stage ms/frame median: segmentation "), std::string::npos) << report;
    LabelSet set;
    std::string error;
    ASSERT_TRUE(ReadLabels(dir + "/set", set, error)) << error;
    size_t plates = 0;
    for (const LabelledFrame& f : set.frames) plates += f.plates.size();
    // With no labelled plates the comparison of counts below would hold for an empty report too.
    ASSERT_GT(plates, 0u);
    std::istringstream rows(Slurp(dir + "/fail/failures.tsv"));
    std::string row;
    // The header is taken off first, so the loop sees only rows of failures.
    std::getline(rows, row);
    EXPECT_EQ(row, "file\tkind\texpected\treported\tdivision\tcloseness\tpicture");
    size_t missed = 0;
    while (std::getline(rows, row)) {
        const std::vector<std::string> cells = SplitTabs(row);
        ASSERT_EQ(cells.size(), 7u) << row;
        EXPECT_TRUE(cells[1] == "missed" || cells[1] == "false") << row;
        // The last cell is relative to the failures folder, and each row must point to a picture
        // that loads.
        Image picture;
        EXPECT_TRUE(LoadImage(dir + "/fail/" + cells[6], picture, error)) << error;
        if (cells[1] == "missed") ++missed;
    }
    // One row per labelled plate not read.
    EXPECT_EQ(std::to_string(plates), figures[2].str());
    // Rows of kind "false" are left out of this count. With 5 labelled plates and 3 of them read,
    // there must be 2 rows of kind "missed".
    EXPECT_EQ(missed, plates - std::stoul(figures[1]));
    // An earlier failures folder may be written again.
    RunCommand(cmd + " eval " + dir + "/set --failures " + dir + "/fail", status);
    EXPECT_EQ(ExitCode(status), 0);

    const std::string json = RunCommand(cmd + " eval " + dir + "/set --json", status);
    EXPECT_TRUE(std::regex_search(json, std::regex("\"stageMsMedian\":\\{\"segmentation\":[0-9.]+,\"plateSearch\":"
                                                   "[0-9.]+,\"cut\":[0-9.]+,\"reading\":[0-9.]+,\"completion\":[0-9.]+\\}")))
        << json;
    // In this mode the key stays in the output but holds null, so readers of the JSON must accept
    // both forms.
    const std::string frames = RunCommand(cmd + " eval " + dir + "/set --json --frames", status);
    EXPECT_NE(frames.find("\"stageMsMedian\":null"), std::string::npos) << frames;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
#endif

// The crowded-level size rule of the camera-frame road: busy frames whose
// plates the rule leaves out of their levels are read with it off, in
// every division of the rotation (each frame read eight times).
TEST(ReadCommand, AdaptiveSizeZeroKeepsTheSmallGlyphsOfCrowdedFrames) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    int status = 0;
    RunCommand(cmd + " synth --count 9 --seed 20261 --preset realistic --size 1280x720 --jobs 2 --out " + dir + "/set",
               status);
    ASSERT_EQ(ExitCode(status), 0);
    auto texts = [&](const std::string& frame, int rule) {
        std::string files;
        // One path given eight times makes a sequence of equal frames.
        for (int k = 0; k < 8; ++k) files += " " + dir + "/set/" + frame;
        std::set<std::string> out;
        const std::string printed = RunCommand(
            cmd + " read --frames --adaptive-size " + std::to_string(rule) + files + " 2>/dev/null", status);
        // The iterator below keeps pointers to the text and to the expression, so both need names
        // that outlive the loop.
        const std::regex plate(": ([0-9A-Z-]+) confidence ");
        for (auto it = std::sregex_iterator(printed.begin(), printed.end(), plate); it != std::sregex_iterator(); ++it)
            out.insert((*it)[1]);
        // A set, because one plate may be reported for several of the eight frames and should
        // count once.
        return out;
    };
    int gained = 0;
    for (const char* frame : {"f00002.png", "f00005.png", "f00007.png", "f00008.png"}) {
        const std::set<std::string> off = texts(frame, 0), on = texts(frame, 2);
        // Counts texts found with the rule off (0) and not with it on (2). Texts that only the
        // rule finds are not counted and do not lower the sum.
        for (const std::string& t : off) gained += on.count(t) == 0 ? 1 : 0;
    }
    // The sum over the four pictures has to be positive; a single picture may gain nothing.
    EXPECT_GT(gained, 0);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
