// The qorim command itself: version and help.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tool_test_files.h"

#ifdef QORIM_CMD
// Runs the built command through a shell and checks its version line, the help of several verbs
// and the refusal of an unknown one.
TEST(Command, VersionAndHelpOfOneVerb) {
    const std::string cmd = QORIM_CMD;
    int status = 0;
    const std::string version = RunCommand(cmd + " --version", status);
    EXPECT_EQ(ExitCode(status), 0);
    EXPECT_TRUE(std::regex_match(version, std::regex("qorim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version;
    for (const char* verb : {"read", "watch", "train", "eval"}) {
        const std::string help = RunCommand(cmd + " help " + verb, status);
        EXPECT_EQ(ExitCode(status), 0) << verb;
        // Both ways of asking must give identical text, so help cannot drift apart between them.
        EXPECT_EQ(help, RunCommand(cmd + " " + verb + " --help", status)) << verb;
        // rfind with position 0 can match only at the start, making this a prefix test.
        EXPECT_EQ(help.rfind(std::string("usage: qorim ") + verb, 0), 0u) << help;
    }
    const std::string unknown = RunCommand(cmd + " help nope 2>&1", status);
    EXPECT_EQ(ExitCode(status), 2);
    EXPECT_NE(unknown.find("unknown verb 'nope'"), std::string::npos) << unknown;
}
#endif
