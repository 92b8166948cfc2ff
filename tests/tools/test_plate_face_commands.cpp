// qorim train --glyphs and qorim char --eval-glyphs: teaching and measuring
// the plate typeface kept in data/plate-font/.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tool_test_files.h"

#ifdef QORIM_CMD
namespace {

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string TempDir() {
    char tmpl[] = "/tmp/qorim_face_XXXXXX";
    return mkdtemp(tmpl) != nullptr ? tmpl : "";
}

const std::string kFace = std::string(QORIM_SOURCE_DIR) + "/data/plate-font/solid";

double TopOne(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("top-1 ([0-9.]+)%"))) return -1;
    return std::atof(m[1].str().c_str());
}

}  // namespace

// The bundled package reads the plate face: the point of teaching it.
TEST(PlateFaceCommands, DefaultPackageReadsThePlateFace) {
    if (!Exists(kFace + "/A.jpg")) GTEST_SKIP() << "no plate face at " << kFace;
    int status = 0;
    const std::string out =
        RunCommand(std::string(QORIM_CMD) + " char --eval-glyphs " + kFace + " --per-height 1", status);
    ASSERT_EQ(ExitCode(status), 0) << out;
    // 34 characters at 17 heights, one rendering each.
    EXPECT_NE(out.find("of 578 read correctly"), std::string::npos) << out;
    EXPECT_GE(TopOne(out), 90.0) << out;
}

// A package taught two characters of the face reads them, and only the
// renderings it misreads land in the failures folder.
TEST(PlateFaceCommands, TaughtCharactersAreReadAndMissesPictured) {
    if (!Exists(kFace + "/A.jpg")) GTEST_SKIP() << "no plate face at " << kFace;
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/face " + dir + "/misses && cp " + kFace + "/A.jpg " +
                           kFace + "/7.jpg " + dir + "/face/").c_str()),
              0);
    int status = 0;
    std::string out = RunCommand(cmd + " train --out " + dir + "/two.pkg --glyphs " + dir +
                                     "/face --glyph-renderings 4",
                                 status);
    ASSERT_EQ(ExitCode(status), 0) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("7 +[1-9][0-9]*/80"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("A +[1-9][0-9]*/80"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("B +0/0"))) << out;

    out = RunCommand(cmd + " char --patterns " + dir + "/two.pkg --eval-glyphs " + dir +
                         "/face --per-height 1 --failures " + dir + "/misses",
                     status);
    ASSERT_EQ(ExitCode(status), 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("([0-9]+) of 34 read correctly"))) << out;
    const int right = std::atoi(m[1].str().c_str());
    EXPECT_GE(right, 17) << out;
    std::string listing = RunCommand("ls " + dir + "/misses | wc -l", status);
    EXPECT_EQ(std::atoi(listing.c_str()), 34 - right) << out;
    listing = RunCommand("ls " + dir + "/misses", status);
    EXPECT_TRUE(std::regex_search(listing, std::regex("^(A|7)-[0-9]+-0-.\\.png", std::regex::multiline)))
        << listing;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(PlateFaceCommands, BadFoldersAreUsageErrors) {
    const std::string cmd = QORIM_CMD;
    struct Case {
        std::string args, message;
    } cases[] = {
        {" char --eval-glyphs /nonexistent/face", "/nonexistent/face"},
        {" char --eval-glyphs " + kFace + " --failures /nonexistent/misses", "/nonexistent/misses"},
        {" train --out /tmp/never-written.pkg --glyphs /nonexistent/face", "/nonexistent/face"},
        {" train --out /tmp/never-written.pkg --glyphs", "needs"},
    };
    for (const Case& c : cases) {
        int status = 0;
        const std::string out = RunCommand(cmd + c.args, status);
        EXPECT_EQ(ExitCode(status), 2) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
    EXPECT_FALSE(Exists("/tmp/never-written.pkg"));
}
#endif
