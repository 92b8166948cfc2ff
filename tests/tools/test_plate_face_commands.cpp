// qorim train --glyphs and qorim char --eval-glyphs: teaching and measuring
// the plate typeface kept in data/plate-font/.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "common/image_io.h"
#include "tool_test_files.h"

#ifdef QORIM_CMD
namespace {

std::string TempDir() { return MakeTempDir("qorim_face"); }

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
    // A character without a picture in the folder is still listed, with nothing out of nothing.
    EXPECT_TRUE(std::regex_search(out, std::regex("B +0/0"))) << out;

    out = RunCommand(cmd + " char --patterns " + dir + "/two.pkg --eval-glyphs " + dir +
                         "/face --per-height 1 --failures " + dir + "/misses",
                     status);
    ASSERT_EQ(ExitCode(status), 0) << out;
    std::smatch m;
    // Two characters at 17 heights with one rendering each make 34.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("([0-9]+) of 34 read correctly"))) << out;
    const int right = std::atoi(m[1].str().c_str());
    EXPECT_GE(right, 17) << out;
    std::string listing = RunCommand("ls " + dir + "/misses | wc -l", status);
    // One picture per miss: with 30 of 34 right the folder has to hold 4 files. It was created
    // empty above, so nothing else is counted.
    EXPECT_EQ(std::atoi(listing.c_str()), 34 - right) << out;
    listing = RunCommand("ls " + dir + "/misses", status);
    // multiline lets ^ match at the start of each line, so one name of this form anywhere in the
    // listing is enough.
    EXPECT_TRUE(std::regex_search(listing, std::regex("^(A|7)-[0-9]+-0-.\\.png", std::regex::multiline)))
        << listing;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// A ragged dark block, like a plate's frame stroke or a lit window, reads
// as a 1 once blocks are taught as 1, and as nothing without them.
TEST(PlateFaceCommands, BlocksAreTaughtAsOne) {
    if (!Exists(kFace + "/1.jpg")) GTEST_SKIP() << "no plate face at " << kFace;
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/face && cp " + kFace + "/A.jpg " + kFace + "/1.jpg " + dir +
                           "/face/").c_str()),
              0);
    Image block;
    block.width = block.height = 80;
    block.bgra.resize(80 * 80 * 4);
    uint32_t seed = 12345;
    auto noise = [&] {  // grey noise of about 12 levels, the same every run
        int sum = 0;
        for (int k = 0; k < 4; ++k) {
            // Unsigned arithmetic wraps, so the sequence is the same on every platform. The top
            // byte is used below because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 1664525u + 1013904223u;
            sum += static_cast<int>(seed >> 24) - 128;
        }
        // Four terms of -128 to 127 sum to between -512 and 508, so the result stays within -42
        // and 42.
        return sum / 12;
    };
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            const bool ink = x >= 25 && x < 45 && y >= 20 && y < 54;
            // With noise of at most 42 either way, ink stays within 18 to 102 and background
            // within 108 to 192, so the two do not overlap and the clamp is not reached.
            const int grey = std::min(255, std::max(0, (ink ? 60 : 150) + noise()));
            uint8_t* p = &block.bgra[(y * 80 + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(grey);
            p[3] = 255;
        }
    std::string error;
    ASSERT_TRUE(SavePNG(dir + "/block.png", block, error)) << error;

    int status = 0;
    // The two packages differ only in --blocks, so a different reading of the same picture comes
    // from the taught blocks. Each gets its own file because train does not replace an existing
    // one without --force.
    for (const char* blocks : {"0", "8"}) {
        const std::string pkg = dir + "/b" + blocks + ".pkg";
        std::string out = RunCommand(cmd + " train --out " + pkg + " --glyphs " + dir +
                                         "/face --glyph-renderings 2 --blocks " + blocks,
                                     status);
        ASSERT_EQ(ExitCode(status), 0) << out;
        out = RunCommand(cmd + " char --patterns " + pkg + " " + dir + "/block.png", status);
        // The colon and the spaces keep a 1 inside a path or a longer number from matching.
        if (std::string(blocks) == "0")
            EXPECT_EQ(out.find(": 1 "), std::string::npos) << out;
        else
            EXPECT_NE(out.find(": 1 "), std::string::npos) << out;
    }
    // x.pkg does not exist yet, so the refusal comes from the missing --glyphs and not from an
    // output in the way.
    const std::string out = RunCommand(cmd + " train --out " + dir + "/x.pkg --blocks 4", status);
    EXPECT_EQ(ExitCode(status), 2) << out;
    EXPECT_NE(out.find("--blocks needs a --glyphs folder"), std::string::npos) << out;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// Each case pairs its arguments with a part of the message that points at the fault, since the
// exit code alone would not tell which check refused the command.
TEST(PlateFaceCommands, BadFoldersAreUsageErrors) {
    const std::string cmd = QORIM_CMD;
    struct Case {
        std::string args, message;
    } cases[] = {
        {" char --eval-glyphs /nonexistent/face", "/nonexistent/face"},
        {" char --eval-glyphs " + kFace + " --failures " + kFace + "/A.jpg/misses", "A.jpg/misses"},
        {" train --out /tmp/never-written.pkg --glyphs /nonexistent/face", "/nonexistent/face"},
        {" train --out /tmp/never-written.pkg --glyphs", "needs"},
        {" train --out /tmp/never-written.pkg --samples /nonexistent/samples", "/nonexistent/samples"},
        {" train --out /tmp/never-written.pkg --samples " + kFace + "/A.jpg", "not a readable folder"},
    };
    for (const Case& c : cases) {
        int status = 0;
        const std::string out = RunCommand(cmd + c.args, status);
        EXPECT_EQ(ExitCode(status), 2) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
    // The train cases share this output path, and none of them may create it. A package left there
    // by something else would fail the check as well.
    EXPECT_FALSE(Exists("/tmp/never-written.pkg"));
}
#endif
