// The committed default package loads and holds only plate characters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ocr/ocr_match_pattern.h"
#include "ocr_fixtures.h"

using namespace ocrtest;

// Loads the package through OCRMatchPattern, checks the template count of each character code,
// then ties the total to the file size; without the file it skips.
TEST(DefaultPackage, LoadsWithPlateCharactersOnly) {
    const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << "no default package at " << path;
    EXPECT_LT(st.st_size, 2 * 1024 * 1024);
    SetPatternPath(path);
    OCRMatchPattern p(nullptr);
    ASSERT_EQ(p.loadStatus, 0);
    const Block3377& b = p.package->block;
    const std::string plate = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    int total = 0;
    for (int code = 0; code < kCharLists; code++) {
        const int n = b.CountOf(code);
        total += n;
        if (plate.find(static_cast<char>(code)) != std::string::npos)
            EXPECT_GT(n, 100) << static_cast<char>(code);
        else
            EXPECT_EQ(n, 0) << code;
    }
    // Each template adds 36 bytes to a fixed 388: 10000 templates would need exactly 360388 bytes.
    EXPECT_EQ(static_cast<int64_t>(total) * 36 + 388, st.st_size);
}
