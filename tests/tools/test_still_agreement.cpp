/*
 * Reads the same photos twice, through the still export in this process and through `qorim read
 * --json`, and demands equal answers. ExportSays and CommandSays bring both sides into one text
 * form, so a string comparison covers the order of plates and candidates as well as their values.
 * The patterns must be loaded before the export is called. Answers are paired by position, so the
 * command has to print one line per photo in argument order.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/reader.h"
#include "qorim/qorim.h"
#include "tool_test_files.h"

namespace {

// "TEXT/confidence" of every plate and candidate, in order.
std::string ExportSays(const Image& image) {
    QorimStill* still = nullptr;
    // A failed call returns a text that CommandSays cannot produce, so it shows as a mismatch and
    // does not pass for a photo without plates.
    if (qorim_read_still(image.data(), image.rowBytes(), image.width, image.height, 0, 0, image.width,
                         image.height, nullptr, &still) != QORIM_OK)
        return "not looked at";
    std::string out;
    for (int32_t k = 0; k < qorim_still_plate_count(still); ++k) {
        const QorimPlate& p = *qorim_still_plate(still, k);
        out += "[";
        for (int32_t c = 0; c < p.candidateCount; ++c)
            out += std::string(p.candidates[c].text) + "/" + std::to_string(p.candidates[c].confidence) + " ";
        out += "]";
    }
    qorim_free_still(still);
    return out;
}

// Rebuilds the form of ExportSays from one JSON line: ABC-1234 at 87 and ABC-1284 at 40 become
// "[ABC-1234/87 ABC-1284/40 ]". A line without a candidate list gives an empty string, like a
// still without plates.
std::string CommandSays(const std::string& json) {
    std::string out;
    // A list ends at the first closing bracket, so a candidate object must not hold an array.
    const std::regex plate("\"candidates\":\\[([^\\]]*)\\]");
    const std::regex candidate("\\{\"text\":\"([^\"]+)\",\"confidence\":([0-9]+),");
    for (auto p = std::sregex_iterator(json.begin(), json.end(), plate); p != std::sregex_iterator(); ++p) {
        // The inner iterator points into this string, which therefore has to outlive the loop.
        const std::string list = (*p)[1];
        out += "[";
        for (auto c = std::sregex_iterator(list.begin(), list.end(), candidate); c != std::sregex_iterator(); ++c)
            out += (*c)[1].str() + "/" + (*c)[2].str() + " ";
        out += "]";
    }
    return out;
}

// A folder that cannot be opened gives an empty list, which lets the caller treat a set of photos
// as optional.
std::vector<std::string> Photos(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg") out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A host calling the still export and a user of `qorim read` get the same
// plates, the same ranked texts and the same confidences.
TEST(StillAgreement, LibraryAndCommandGiveTheSameAnswers) {
    std::vector<std::string> photos = Photos(std::string(QORIM_SOURCE_DIR) + "/data/samples");
    ASSERT_FALSE(photos.empty());
    const std::vector<std::string> real = Photos(std::string(QORIM_SOURCE_DIR) + "/../shared/eval-dev");
    if (real.empty())
        std::fprintf(stderr, "../shared/eval-dev not found: the bundled samples only\n");
    photos.insert(photos.end(), real.begin(), real.end());

    std::string error;
    ASSERT_TRUE(LoadPatterns(DefaultPatternPath(), error)) << error;
    std::vector<std::string> library;
    for (const std::string& photo : photos) {
        Image image;
        ASSERT_TRUE(LoadImage(photo, image, error)) << error;
        library.push_back(ExportSays(image));
    }
    UnloadPatterns();

    std::string files;
    for (const std::string& photo : photos) files += " '" + photo + "'";
    int status = 0;
    // The candidate limit must agree with what the export returns, as a longer or shorter list
    // makes the strings differ.
    const std::string out =
        RunCommand(std::string(QORIM_CMD) + " read --json --candidates 5 --images 4" + files + " 2>/dev/null", status);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    ASSERT_EQ(lines.size(), photos.size()) << out;
    int plates = 0;
    for (size_t k = 0; k < photos.size(); ++k) {
        EXPECT_EQ(CommandSays(lines[k]), library[k]) << photos[k];
        plates += static_cast<int>(std::count(library[k].begin(), library[k].end(), '['));
    }
    EXPECT_GT(plates, 0) << "the comparison needs photos with plates";
}

}  // namespace
