// Commands that write one named file never replace an existing one unless
// told to, and never their own input.
#include <gtest/gtest.h>

#include <string>

#include "tool_test_files.h"

#ifdef QORIM_CMD
// Refusals are checked by content as well as by exit code: each target holds known bytes first,
// and a refused command has to leave them as they were.
TEST(OutputFiles, ExistingFilesNeedForceAndInputsAreNeverReplaced) {
    const std::string dir = MakeTempDir("qorim_outputs"), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    int status = 0;
    RunCommand("cp " + std::string(QORIM_SOURCE_DIR) + "/data/samples/f00008.jpg " + dir + "/in.jpg && echo mine > " +
                   dir + "/old.png && echo mine > " + dir + "/old.pkg",
               status);
    ASSERT_EQ(ExitCode(status), 0);
    // Taken before the tool runs, so the comparison after the forced attempts covers every command
    // in between.
    const std::string photo = Slurp(dir + "/in.jpg");
    struct Case {
        std::string args, target;
    } cases[] = {
        {" segment " + dir + "/in.jpg -o " + dir + "/old.png", dir + "/old.png"},
        {" candidates " + dir + "/in.jpg --division 128 -o " + dir + "/old.png", dir + "/old.png"},
        {" train --font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --per-height 1 --out " + dir + "/old.pkg",
         dir + "/old.pkg"},
    };
    for (const Case& c : cases) {
        std::string out = RunCommand(cmd + c.args + " 2>&1", status);
        EXPECT_EQ(ExitCode(status), 2) << c.args << "\n" << out;
        EXPECT_NE(out.find("exists; --force replaces it"), std::string::npos) << out;
        // echo ends its text with a newline, so an untouched target reads back as mine and a line
        // end.
        EXPECT_EQ(Slurp(c.target), "mine\n") << c.args;
    }
    // The input itself, under another name too, stays even with --force.
    RunCommand("ln " + dir + "/in.jpg " + dir + "/same.png", status);
    // same.png is a hard link, a second name for the file behind in.jpg. Comparing path texts
    // would miss that, and writing through it would change the photo.
    for (const std::string& target : {dir + "/in.jpg", dir + "/same.png"}) {
        for (const char* verb : {" segment ", " candidates "}) {
            const std::string out =
                RunCommand(cmd + verb + dir + "/in.jpg --division 128 --force -o " + target + " 2>&1", status);
            EXPECT_EQ(ExitCode(status), 2) << verb << target << "\n" << out;
        }
    }
    EXPECT_EQ(Slurp(dir + "/in.jpg"), photo);
    // old.png exists but is not the input, so here --force has to work. Without this step a tool
    // that refused every command would pass.
    const std::string out = RunCommand(cmd + " segment " + dir + "/in.jpg --force -o " + dir + "/old.png", status);
    EXPECT_EQ(ExitCode(status), 0) << out;
    EXPECT_NE(Slurp(dir + "/old.png"), "mine\n");
    RunCommand("rm -rf " + dir, status);
}
#endif
