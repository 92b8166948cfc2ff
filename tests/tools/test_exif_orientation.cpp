// A JPEG's EXIF Orientation: found in either byte order, applied for all
// eight values, and ignored when the block is broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/exif_orientation.h"
#include "common/image_io.h"
#include "exif_test_block.h"
#include "tool_test_files.h"

namespace {

using namespace exif_test;

constexpr int kBlock = 8, kCols = 4, kRows = 2;

// Each block of the stored photo in its own colour, so that every turn and
// mirror of it looks different.
uint8_t BlockColour(int col, int row, int channel) {
    const int id = row * kCols + col;
    return uint8_t(channel == 0 ? 30 * id + 10 : channel == 1 ? 230 - 25 * id : (id % 2 ? 220 : 40));
}

Image Pattern() {
    Image image;
    image.width = kCols * kBlock;
    image.height = kRows * kBlock;
    image.bgra.resize(size_t(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 4; ++c)
                image.bgra[(size_t(y) * image.width + x) * 4 + c] = c == 3 ? 255 : BlockColour(x / kBlock, y / kBlock, c);
    return image;
}

// A JPEG of the pattern with `segments` put in after its JFIF header.
std::vector<uint8_t> JpegWith(const std::vector<uint8_t>& segments) {
    const std::string path = SharedTempDir("qorim_exif") + "/plain.jpg";
    std::string error;
    EXPECT_TRUE(SaveJPEG(path, Pattern(), 95, error)) << error;
    const std::string text = Slurp(path);
    return WithSegments(std::vector<uint8_t>(text.begin(), text.end()), segments);
}

Image Load(const std::vector<uint8_t>& bytes, const char* name) {
    const std::string path = SharedTempDir("qorim_exif") + "/" + name + ".jpg";
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    Image image;
    std::string error;
    EXPECT_TRUE(LoadImage(path, image, error)) << name << ": " << error;
    return image;
}

// The pattern's blocks as displayed, built from the three plain moves the
// EXIF values stand for (transpose first, then the mirrors).
struct Moves {
    bool transpose, mirrorX, mirrorY;
};

void ExpectDisplayed(const Image& image, const Moves& m, int orientation) {
    const int cols = m.transpose ? kRows : kCols, rows = m.transpose ? kCols : kRows;
    ASSERT_EQ(image.width, cols * kBlock) << orientation;
    ASSERT_EQ(image.height, rows * kBlock) << orientation;
    EXPECT_EQ(image.orientation, orientation);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            int c = m.mirrorX ? cols - 1 - col : col, r = m.mirrorY ? rows - 1 - row : row;
            if (m.transpose) std::swap(c, r);
            const size_t at = (size_t(row * kBlock + kBlock / 2) * image.width + col * kBlock + kBlock / 2) * 4;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(image.bgra[at + ch], BlockColour(c, r, ch), 6)
                    << "orientation " << orientation << " block " << col << "," << row << " channel " << ch;
        }
}

const Moves kMoves[9] = {
    {}, {false, false, false}, {false, true, false}, {false, true, true}, {false, false, true},
    {true, false, false}, {true, true, false}, {true, true, true}, {true, false, true},
};

}  // namespace

TEST(ExifOrientation, EveryValueTurnsThePhotoAsDisplayed) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const bool little = orientation % 2 == 1;
        const std::string name = "o" + std::to_string(orientation);
        ExpectDisplayed(Load(JpegWith(App1(ExifBlock(little, uint32_t(orientation)))), name.c_str()),
                        kMoves[orientation], orientation);
    }
    // A LONG instead of a SHORT, and an XMP block before the EXIF one.
    ExpectDisplayed(Load(JpegWith(App1(ExifBlock(false, 6, 4))), "long"), kMoves[6], 6);
    std::vector<uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, 'x'};
    std::vector<uint8_t> both = App1(xmp), exif = App1(ExifBlock(true, 8));
    both.insert(both.end(), exif.begin(), exif.end());
    ExpectDisplayed(Load(JpegWith(both), "xmp"), kMoves[8], 8);
}

// A broken block is as none: the photo loads as stored.
TEST(ExifOrientation, BrokenBlocksLoadAsStored) {
    const std::vector<uint8_t> good = ExifBlock(true, 6);
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> block;
    } cases[] = {
        {"cut-in-ifd", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"cut-in-value", std::vector<uint8_t>(good.begin(), good.begin() + 6 + 8 + 2 + 12 + 9)},
        {"header-only", std::vector<uint8_t>(good.begin(), good.begin() + 6)},
        {"byte-order", with(6, {'I', 'M'})},
        {"magic", with(8, {43, 0})},
        {"ifd-past-end", with(10, {0xf0, 0xff, 0xff, 0xff})},
        {"ifd-at-header", with(10, {0, 0, 0, 0})},
        {"count-past-end", with(14, {0xff, 0xff})},
        {"value-0", ExifBlock(true, 0)},
        {"value-9", ExifBlock(false, 9)},
        {"value-huge", ExifBlock(true, 0x10006, 4)},
        {"two-values", with(6 + 8 + 2 + 12 + 4, {2, 0, 0, 0})},
        {"type-ascii", with(6 + 8 + 2 + 12 + 2, {2, 0})},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> jpeg = JpegWith(App1(c.block));
        EXPECT_EQ(JpegOrientation(jpeg.data(), jpeg.size()), 1) << c.name;
        ExpectDisplayed(Load(jpeg, c.name), kMoves[1], 1);
    }
    // Segment lengths that lie, and files that end inside the markers:
    // only the tag reader sees these, libjpeg refuses most of them.
    std::vector<uint8_t> jpeg = JpegWith(App1(good));
    const size_t app1 = std::string(jpeg.begin(), jpeg.end()).find("\xff\xe1");
    ASSERT_NE(app1, std::string::npos);
    const size_t segmentEnd = app1 + 4 + good.size();
    for (size_t end = 0; end <= segmentEnd; ++end)
        EXPECT_EQ(JpegOrientation(jpeg.data(), end), end == segmentEnd ? 6 : 1) << end;
    for (uint32_t length : {0u, 1u, 0xffffu}) {
        std::vector<uint8_t> lying = jpeg;
        lying[app1 + 2] = uint8_t(length >> 8);
        lying[app1 + 3] = uint8_t(length);
        EXPECT_EQ(JpegOrientation(lying.data(), lying.size()), 1) << length;
    }
    EXPECT_EQ(JpegOrientation(nullptr, 0), 1);
}

// Random damage to the block never reads outside it (the sanitizer build
// sees that) and never gives a value outside 1 to 8.
TEST(ExifOrientation, DamagedBlocksNeverCrash) {
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> block = ExifBlock(round % 2 == 0, 1 + round % 8);
        const int flips = 1 + int(rng() % 6);
        for (int i = 0; i < flips; ++i) block[6 + rng() % (block.size() - 6)] = uint8_t(rng());
        if (round % 3 == 0) block.resize(6 + rng() % (block.size() - 6));
        std::vector<uint8_t> file = {0xff, 0xd8};
        const std::vector<uint8_t> seg = App1(block);
        file.insert(file.end(), seg.begin(), seg.end());
        // Exactly as long as the segment: any read past it is out of bounds.
        const int found = JpegOrientation(file.data(), file.size());
        EXPECT_GE(found, 1);
        EXPECT_LE(found, 8);
    }
}
