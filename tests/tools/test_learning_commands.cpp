// qorim glyphs and qorim teach: the learning tool on the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "clean_plate_frame.h"
#include "common/image_io.h"
#include "synth/synth.h"
#include "tool_test_files.h"

#ifdef QORIM_CMD
namespace {

// The tests only read this package. They teach into a copy of it.
const std::string kPackage = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";

// Both fields stay 0 when no reading was found, so a code of 0 matches no real character.
struct Reading {
    char code = 0;
    double value = 0;
};

// The best character `qorim char` prints for one image ("FILE: C 0.1234 ...").
Reading TopReading(const std::string& out) {
    std::smatch m;
    Reading r;
    // The search stops at the first match, so only the top reading counts: "FILE: C 0.1234" gives
    // C and 0.1234.
    if (std::regex_search(out, m, std::regex(": (\\S) ([0-9.]+)"))) {
        r.code = m[1].str()[0];
        r.value = std::atof(m[2].str().c_str());
    }
    return r;
}

// Gives each test a folder of its own with a copy of the package and a drawn image, so that
// teaching cannot alter the default package or affect another test. When that package is absent
// the test is skipped before the folder is made. dir is then still empty, and TearDown removes
// nothing.
class LearningCommands : public ::testing::Test {
protected:
    std::string dir, package, image, cmd = QORIM_CMD;

    void SetUp() override {
        if (!Exists(kPackage)) GTEST_SKIP() << "no default package at " << kPackage;
        char tmpl[] = "/tmp/qorim_teach_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        package = dir + "/p.pkg";
        WriteFile(package, Slurp(kPackage));
        // A dark T on light paper: one character, drawn.
        Image t;
        t.width = 60;
        t.height = 80;
        // Fills all four channels with 230, so the paper's alpha is 230 as well, while the strokes
        // set theirs to 255.
        t.bgra.assign(static_cast<size_t>(t.width) * t.height * 4, 230);
        auto dark = [&](int x0, int y0, int x1, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    uint8_t* p = &t.bgra[(static_cast<size_t>(y) * t.width + x) * 4];
                    p[0] = p[1] = p[2] = 30;
                    p[3] = 255;
                }
        };
        // The bar covers rows 10 to 19 and the stem below starts at row 10 too, so the two overlap
        // and form one connected shape.
        dark(12, 10, 48, 20);
        dark(25, 10, 35, 70);
        image = dir + "/t.png";
        std::string error;
        ASSERT_TRUE(SavePNG(image, t, error)) << error;
    }
    void TearDown() override {
        if (!dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
        }
    }

    // RunCommand yields a raw process status, which ExitCode turns into the number that the tests
    // compare.
    std::string Run(const std::string& args, int& code) {
        int status = 0;
        const std::string out = RunCommand(cmd + " " + args, status);
        code = ExitCode(status);
        return out;
    }

    // The index of the largest dark glyph in `qorim glyphs` of the image.
    int DarkGlyph() {
        int code = 0;
        const std::string out = Run("glyphs " + image + " --patterns " + package, code);
        EXPECT_EQ(code, 0) << out;
        // best stays -1 when no line has plane 2, so callers check for a negative index. The
        // strict comparison keeps the first of several glyphs with equal counts.
        int best = -1, most = 0;
        std::istringstream lines(out);
        std::smatch m;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_search(line, m, std::regex("^id([0-9]+),.*count([0-9]+),.*plane 2,")) &&
                std::atoi(m[2].str().c_str()) > most) {
                best = std::atoi(m[1].str().c_str());
                most = std::atoi(m[2].str().c_str());
            }
        return best;
    }
};

TEST_F(LearningCommands, GlyphsPrintsOneLinePerGlyphInTheLearningFormat) {
    int code = 0;
    std::string out = Run("glyphs " + image + " --patterns " + package, code);
    ASSERT_EQ(code, 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("^# .*t\\.png: division ([0-9]+), ([0-9]+) glyphs\n")))
        << out;
    // m points into out, so the count must be taken before out is assigned again.
    const int glyphs = std::atoi(m[2].str().c_str());
    // regex_match must cover the whole line, so a missing, added or reordered field fails the
    // test. Coordinates and flag may be negative, and the plane must lie between 0 and 4.
    const std::regex line(
        "id([0-9]+),flag-?[0-9]+,x-?[0-9]+\\(-?[0-9]+\\.[0-9], ?-?[0-9]+\\.[0-9]: [0-9]+\\.[0-9],"
        "[0-9]+\\.[0-9]\\)members[0-9]+,count[0-9]+,radius[0-9]+\\.[0-9]{2},plane [0-4],"
        "neighbor[0-9]+,linked[0-9]+");
    std::istringstream lines(out);
    int listed = 0;
    for (std::string l; std::getline(lines, l);) {
        // Lines that start with "# " are remarks and take no index.
        if (l.rfind("# ", 0) == 0) continue;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        EXPECT_EQ(std::atoi(m[1].str().c_str()), listed) << l;  // the id is the index
        ++listed;
    }
    EXPECT_EQ(listed, glyphs);
    EXPECT_GE(DarkGlyph(), 0);

    // A frame with a plate: the search on the level reads it under one of
    // the grey divisions.
    SynthFrame frame;
    std::string error;
    if (!RenderCleanPlateFrame(frame, error)) GTEST_SKIP() << error;
    const std::string framePath = dir + "/frame.png";
    ASSERT_TRUE(SavePNG(framePath, frame.image, error)) << error;
    // One of the three divisions is enough to read the plate, but the command must succeed for
    // each of them.
    bool read = false;
    for (const char* division : {"128", "88", "168"}) {
        out = Run("glyphs " + framePath + " --division " + division + " --patterns " + package,
                  code);
        ASSERT_EQ(code, 0) << out;
        // The leading newline makes sure that the remark starts a line of its own.
        read = read || out.find("\n# plate ABC-1234 ") != std::string::npos;
    }
    EXPECT_TRUE(read) << out;
}

TEST_F(LearningCommands, TeachChangesWhatCharReadsAndKeepsTheFileWhole) {
    int code = 0;
    std::string out = Run("char --patterns " + package + " " + image, code);
    // If the drawing already reads as Q, W is taught instead, because teaching a known character
    // would be refused.
    const Reading before = TopReading(out);
    // A character the package does not read this drawing as.
    const char target = before.code == 'Q' ? 'W' : 'Q';
    const int glyph = DarkGlyph();
    ASSERT_GE(glyph, 0);
    // --char stands last so that each call can append the character to teach.
    const std::string teach = "teach " + image + " --glyph " + std::to_string(glyph) +
                              " --patterns " + package + " --char ";

    out = Run(teach + target, code);
    ASSERT_EQ(code, 0) << out;
    // A finished save must leave no temporary file beside the package.
    EXPECT_FALSE(Exists(package + ".temp"));
    out = Run("char --patterns " + package + " " + image, code);
    ASSERT_EQ(code, 0) << out;
    const Reading after = TopReading(out);
    EXPECT_EQ(after.code, target) << out;
    // The taught drawing is the one read back, so the match has to be nearly perfect and not just
    // the best of a poor lot.
    EXPECT_GT(after.value, 0.99) << out;

    // Known now: not taught again, the file not rewritten.
    const std::string taught = Slurp(package);
    out = Run(teach + target, code);
    // Code 1 tells "already known" apart from bad arguments, code 2, and from a failed write, code
    // 3.
    EXPECT_EQ(code, 1) << out;
    EXPECT_EQ(Slurp(package), taught);

    // A save that cannot complete leaves the package as it was.
    ASSERT_EQ(mkdir((package + ".temp").c_str(), 0755), 0);
    // It has to differ from the character just taught, or the command would stop with code 1 and
    // never reach the save. The folder now standing at the .temp path is what makes that save
    // fail.
    const char other = target == 'Q' ? 'W' : 'Q';
    out = Run(teach + other, code);
    EXPECT_EQ(code, 3) << out;  // a write that failed after every check passed
    EXPECT_NE(out.find("unchanged"), std::string::npos) << out;
    EXPECT_EQ(Slurp(package), taught);
    ASSERT_EQ(rmdir((package + ".temp").c_str()), 0);
    // Root may write whatever the permission bits say, so for root the locked folder would not
    // make the command fail.
    if (geteuid() != 0) {
        // Where permissions hold: a folder that cannot take the new file.
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        out = Run(teach + other, code);
        // The locked folder gives code 2, not the 3 of the blocked .temp path above.
        EXPECT_EQ(code, 2) << out;
        // Write permission must come back before TearDown, whose rm could not empty the folder
        // otherwise.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        EXPECT_EQ(Slurp(package), taught);
    }
    // After the failed attempts the package must still load and still hold the first lesson.
    out = Run("char --patterns " + package + " " + image, code);
    EXPECT_EQ(TopReading(out).code, target) << out;
}

TEST_F(LearningCommands, BadArgumentsAreRefusedAndTheFileKept) {
    WriteFile(dir + "/notes.txt", "not an image\n");
    WriteFile(dir + "/notes.pkg", "not a package\n");
    // Appended to the rows that need a good package. The row that tests a missing --patterns and
    // the rows that name a package of their own leave it out.
    const std::string p = " --patterns " + package;
    struct Case {
        std::string args;
        std::string message;
    };
    // message is a fragment that shows which check refused the call. "one" and -1 are no glyph
    // index at all, while 9999 is a number but lies beyond the glyphs of the image. The quoted ''
    // reaches the command through the shell as an empty argument.
    const Case cases[] = {
        {"teach " + image + " --char Q" + p, "--glyph"},
        {"teach " + image + " --glyph 1" + p, "--char"},
        {"teach " + image + " --glyph 1 --char Q", "--patterns"},
        {"teach " + image + " --glyph one --char Q" + p, "glyph index"},
        {"teach " + image + " --glyph -1 --char Q" + p, "glyph index"},
        {"teach " + image + " --glyph 9999 --char Q" + p, "out of range"},
        {"teach " + image + " --glyph 1 --char a" + p, "cannot hold 'a'"},
        {"teach " + image + " --glyph 1 --char QW" + p, "cannot hold"},
        {"teach " + image + " --glyph 1 --char ''" + p, "--char needs a value"},
        {"teach " + image + " --glyph 1 --char Q --division 300" + p, "--division"},
        {"teach " + dir + "/none.png --glyph 1 --char Q" + p, "none.png"},
        {"teach " + dir + "/notes.txt --glyph 1 --char Q" + p, "notes.txt"},
        {"teach " + image + " --glyph 1 --char Q --patterns " + dir + "/none.pkg", "none.pkg"},
        {"teach " + image + " --glyph 1 --char Q --patterns " + dir + "/notes.pkg", "notes.pkg"},
        {"teach " + image + " --glyph 1 --char Q --bogus" + p, "unknown option"},
        {"glyphs" + p, "usage"},
        {"glyphs " + dir + "/notes.txt" + p, "notes.txt"},
        {"glyphs " + image + " --division x" + p, "--division"},
        {"glyphs " + image + " --patterns " + dir + "/none.pkg", "none.pkg"},
    };
    const std::string original = Slurp(package);
    for (const Case& c : cases) {
        int code = 0;
        const std::string out = Run(c.args, code);
        EXPECT_EQ(code, 2) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
    // Compared once after all the rows, so a write by any of them would show here.
    EXPECT_EQ(Slurp(package), original);
    EXPECT_EQ(Slurp(dir + "/notes.pkg"), "not a package\n");  // an unreadable package stays
    EXPECT_FALSE(Exists(package + ".temp"));
}

}  // namespace
#endif  // QORIM_CMD
