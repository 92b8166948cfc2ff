// qorim read --save-samples / --save-lpr on real frames, and qorim train
// --samples teaching from what they wrote.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "folder_entries.h"
#include "results/alpha_beta_lpr.h"
#include "tool_test_files.h"

#ifdef QORIM_CMD
namespace {

// Readings are saved as they are made; a partial one that the merge of
// readings then let a whole one absorb is saved but not reported.
bool ReportedOrAbsorbed(const std::set<std::string>& reported, const std::string& text) {
    if (reported.count(text)) return true;
    AlphaBetaLPR partial;
    partial = text.c_str();
    for (const std::string& r : reported) {
        AlphaBetaLPR whole;
        whole = r.c_str();
        if (whole.textSize != partial.textSize && whole.Merge2By1(partial)) return true;
    }
    return false;
}

std::string TempDir() { return MakeTempDir("qorim_savesamples"); }

const std::string kFrames = std::string(QORIM_SOURCE_DIR) + "/data/samples/";

}  // namespace

// The samples of two frames lie in their characters' folders under the
// saver's names, and teach a package every one of them: read as stills
// (own selectors, every division) and as camera frames (the export).
class SaveSamplesCommand : public ::testing::TestWithParam<const char*> {};

TEST_P(SaveSamplesCommand, ReadWritesWhatTrainTeaches) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    const std::string chars = dir + "/chars", lpr = dir + "/lpr";
    int status = 0;
    // Every text read, alternatives too: the engine saves each reading.
    const std::string out = RunCommand(cmd + " read --candidates 16" + GetParam() + " --save-samples " + chars + " --save-lpr " +
                                           lpr + " " + kFrames + "f00008.jpg " + kFrames + "f00011.jpg",
                                       status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> plates;
    const std::regex plateLine("(?:: |candidate )([0-9A-Z-]+) confidence ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), plateLine); it != std::sregex_iterator(); ++it)
        plates.insert((*it)[1]);
    ASSERT_FALSE(plates.empty()) << out;
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(out, saved, std::regex("qorim read: saved ([0-9]+) sample images\n"))) << out;

    // Plate and frame of every plate read, and of no other reading.
    const std::vector<std::string> lprFiles = VisibleEntries(lpr);
    std::vector<std::string> expectedLpr;
    for (const std::string& p : plates) {
        expectedLpr.push_back("lpr_" + p + ".bmp");
        expectedLpr.push_back("photo_" + p + ".bmp");
    }
    for (const std::string& f : expectedLpr)
        EXPECT_TRUE(std::binary_search(lprFiles.begin(), lprFiles.end(), f)) << f;
    const std::regex lprName("(lpr|photo)_([0-9A-Z-]+)\\.bmp");
    for (const std::string& f : lprFiles) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(f, m, lprName)) << f;
        EXPECT_TRUE(ReportedOrAbsorbed(plates, m[2])) << f;
        EXPECT_TRUE(std::binary_search(lprFiles.begin(), lprFiles.end(),
                                       (m[1] == "lpr" ? "photo_" : "lpr_") + m[2].str() + ".bmp"))
            << f;
    }
    Image photo;
    std::string error;
    ASSERT_TRUE(LoadImage(lpr + "/photo_" + *plates.begin() + ".bmp", photo, error)) << error;
    EXPECT_EQ(photo.width, 1280);
    EXPECT_EQ(photo.height, 720);

    // Each sample: its folder's character at its place in a plate read.
    const std::regex name("([0-9A-Z])-(0\\.[0-9]{4})-([0-9A-Z-]+)-x=([0-9]+)_d=([0-9]+)_gh=([0-9]+)_ch=([0-9]+)_f=([0-9]+)\\.bmp");
    std::map<std::string, int> perFolder;
    for (const std::string& folder : VisibleEntries(chars)) {
        for (const std::string& file : VisibleEntries(chars + "/" + folder)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(file, m, name)) << folder << "/" << file;
            EXPECT_EQ(m[1].str(), folder) << file;
            EXPECT_GE(std::stod(m[2]), 0.3) << file;
            const std::string plate = m[3];
            EXPECT_TRUE(ReportedOrAbsorbed(plates, plate)) << file;
            const size_t x = std::stoul(m[4]);
            ASSERT_GE(x, 1u) << file;
            ASSERT_LE(x, plate.size()) << file;
            EXPECT_EQ(plate[x - 1], folder[0]) << file;
            Image sample;
            ASSERT_TRUE(LoadImage(chars + "/" + folder + "/" + file, sample, error)) << error;
            EXPECT_EQ(sample.width, 24);
            EXPECT_EQ(sample.height, 24);
            ++perFolder[folder];
        }
    }
    ASSERT_FALSE(perFolder.empty());

    // Taught alone, every sample gives a glyph and an entry.
    const std::string taught =
        RunCommand(cmd + " train --keep-below 0 --samples " + chars + " --out " + dir + "/p.pkg", status);
    ASSERT_EQ(status, 0) << taught;
    int total = 0;
    for (const auto& f : perFolder) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(taught, m, std::regex(" " + f.first + " +([0-9]+)/([0-9]+)"))) << taught;
        EXPECT_EQ(std::stoi(m[2]), f.second) << f.first;
        EXPECT_GT(std::stoi(m[1]), 0) << f.first;
        total += f.second;
    }
    EXPECT_NE(taught.find(" 0 without a usable glyph"), std::string::npos) << taught;
    EXPECT_GE(std::stoi(saved[1]), total + int(lprFiles.size()));
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, SaveSamplesCommand, ::testing::Values("", " --frames"));

// Plates and frames alone put no character into their folder; a missing
// folder name is a usage error.
TEST(SaveLprCommand, LprAloneAndUsage) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    int status = 0;
    const std::string out = RunCommand(cmd + " read --save-lpr " + dir + "/lpr " + kFrames + "f00008.jpg", status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> files = VisibleEntries(dir + "/lpr");
    ASSERT_EQ(files.size(), 2u) << out;
    EXPECT_EQ(files[0].rfind("lpr_", 0), 0u);
    EXPECT_EQ(files[1].rfind("photo_", 0), 0u);

    // Images that cannot be written make the run fail (the tool's failure,
    // once every check passed), and say so.
    for (const std::string& f : files) {
        const std::string path = dir + "/lpr/" + f;
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    }
    const std::string failed = RunCommand(cmd + " read --save-lpr " + dir + "/lpr " + kFrames + "f00008.jpg", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << failed;
    EXPECT_NE(failed.find("could not be written"), std::string::npos) << failed;
    EXPECT_EQ(VisibleEntries(dir + "/lpr"), files);

    for (const char* bad : {" read --save-samples", " read --save-lpr \"\" x.jpg"}) {
        const std::string usage = RunCommand(cmd + bad, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad << ": " << usage;
        EXPECT_NE(usage.find("needs a value"), std::string::npos) << usage;
    }
    // A folder path the engine cannot hold is refused before any reading.
    const std::string tooLong = RunCommand(cmd + " read --save-samples " + dir + "/" + std::string(300, 'a') +
                                               " " + kFrames + "f00008.jpg",
                                           status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << tooLong;
    EXPECT_NE(tooLong.find("300 characters or more"), std::string::npos) << tooLong;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
#endif
