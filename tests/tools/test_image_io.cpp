/*
 * Checks loading and saving of PNG, JPEG and BMP images with files made on the spot in one
 * temporary folder. The files come from SavePNG and SaveJPEG, from MakeBMP, from libjpeg directly,
 * or from patching the bytes of a good file, and are read back through LoadImage. Pixels are
 * compared as four bytes each, in the order blue, green, red, alpha. Refusals are checked by the
 * false return and mostly also by the file's name in the error text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/image_io.h"
#include "test_card.h"

namespace {

// The folder is made once, on the first call, and shared by the tests of the process, so their
// file names must not clash. mkdtemp writes into its argument, hence the local array. If it fails,
// /tmp itself is used.
std::string TempDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qorim_image_io_XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Skips alpha, which is every fourth byte. The loop runs over the bytes of a and uses the same
// index in b, so the caller must have checked that the sizes agree.
int MaxChannelDifference(const Image& a, const Image& b) {
    int worst = 0;
    for (size_t i = 0; i < a.bgra.size(); ++i) {
        if (i % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(a.bgra[i]) - int(b.bgra[i])));
    }
    return worst;
}

// BMP header fields are little-endian, so the low byte goes first.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// An uncompressed BMP with a 40-byte header; pixel rows come from `row`,
// which writes `stride` bytes of row y (in file order) into dst.
std::vector<uint8_t> MakeBMP(int w, int h, int bpp, const std::vector<uint8_t>& palette,
                             const std::vector<std::vector<uint8_t>>& rows) {
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // = 3 words, so 12 bytes.
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    const size_t offset = 14 + 40 + palette.size();
    // The size follows the rows given and not h, so a caller can build a file shorter than its
    // header promises. Header fields not set below stay 0, among them the compression at offset
    // 30, where 0 means uncompressed.
    std::vector<uint8_t> b(offset + stride * rows.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(w));
    Put32(b, 22, uint32_t(h));
    Put16(b, 26, 1);
    Put16(b, 28, uint32_t(bpp));
    // The palette has four bytes per entry, so this is the number of colours.
    Put32(b, 46, uint32_t(palette.size() / 4));
    if (!palette.empty()) std::memcpy(&b[54], palette.data(), palette.size());
    // A row shorter than the stride keeps its zero padding, and a longer one is cut so that it
    // cannot run into the next.
    for (size_t y = 0; y < rows.size(); ++y)
        std::memcpy(&b[offset + y * stride], rows[y].data(), std::min(stride, rows[y].size()));
    return b;
}

// The CRC-32 that PNG chunks carry, computed bit by bit: start with all ones, shift right, invert
// at the end. 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial
// is mixed in without a branch.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Does no range check, so x and y must lie inside the image.
const uint8_t* Pixel(const Image& image, int x, int y) {
    return &image.bgra[(size_t(y) * image.width + x) * 4];
}

}  // namespace

TEST(ImageIO, PngRoundTripIsExactAndJpegIsClose) {
    const Image card = TestCard(67, 41);  // odd sizes catch stride mistakes
    std::string error;
    const std::string png = TempDir() + "/card.png";
    ASSERT_TRUE(SavePNG(png, card, error)) << error;
    Image back;
    ASSERT_TRUE(LoadImage(png, back, error)) << error;
    ASSERT_EQ(back.width, 67);
    ASSERT_EQ(back.height, 41);
    EXPECT_EQ(MaxChannelDifference(card, back), 0);
    EXPECT_EQ(back.bgra[3], 255);

    const std::string jpg = TempDir() + "/card.jpg";
    ASSERT_TRUE(SaveJPEG(jpg, card, 95, error)) << error;
    ASSERT_TRUE(LoadImage(jpg, back, error)) << error;
    ASSERT_EQ(back.width, 67);
    ASSERT_EQ(back.height, 41);
    // Mean error stays small though the checkerboard rings at its edges; a
    // swapped channel or shifted row would be off by far more.
    double sum = 0;
    for (size_t i = 0; i < card.bgra.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(card.bgra[i]) - int(back.bgra[i]));
    // Only the colour bytes count in the mean: 67 * 41 * 4 = 10988 bytes in all, three quarters of
    // which are 8241.
    EXPECT_LT(sum / (card.bgra.size() * 3 / 4), 12.0);
}

TEST(ImageIO, BmpLayouts) {
    std::string error;
    Image image;
    // 24-bit bottom-up 3 x 2: the first file row is the bottom image row.
    {
        std::vector<std::vector<uint8_t>> rows = {
            {1, 2, 3, 4, 5, 6, 7, 8, 9},
            {10, 11, 12, 13, 14, 15, 16, 17, 18},
        };
        const std::string path = TempDir() + "/b24.bmp";
        WriteBytes(path, MakeBMP(3, 2, 24, {}, rows));
        ASSERT_TRUE(LoadImage(path, image, error)) << error;
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        // Image row 0 is the second file row, so its first blue is 10. Pixel (1, 1) below is the
        // second one of the first file row, bytes 4, 5, 6, with green 5.
        EXPECT_EQ(Pixel(image, 0, 0)[0], 10);
        EXPECT_EQ(Pixel(image, 2, 0)[2], 18);
        EXPECT_EQ(Pixel(image, 1, 1)[1], 5);
        // The file has no alpha, so the loader must fill in opaque.
        EXPECT_EQ(Pixel(image, 1, 1)[3], 255);
    }
    // 8-bit palette, top-down (negative height).
    {
        std::vector<uint8_t> palette = {0, 0, 0, 0, 50, 60, 70, 0, 200, 210, 220, 0};
        std::vector<std::vector<uint8_t>> rows = {{0, 1}, {2, 1}};
        std::vector<uint8_t> file = MakeBMP(2, 2, 8, palette, rows);
        // The height field is signed, and a negative value marks rows stored from the top down.
        // MakeBMP is given 2 and the field is patched afterwards.
        Put32(file, 22, uint32_t(-2));
        const std::string path = TempDir() + "/b8.bmp";
        WriteBytes(path, file);
        ASSERT_TRUE(LoadImage(path, image, error)) << error;
        // Pixel (1, 0) has index 1, the entry 50, 60, 70. Pixel (0, 1) has index 2, whose red is
        // 220.
        EXPECT_EQ(Pixel(image, 1, 0)[0], 50);
        EXPECT_EQ(Pixel(image, 0, 1)[2], 220);
        EXPECT_EQ(Pixel(image, 0, 0)[1], 0);
    }
    // 1-bit: bits are read from the high end of each byte.
    {
        std::vector<uint8_t> palette = {0, 0, 0, 0, 255, 255, 255, 0};
        std::vector<std::vector<uint8_t>> rows = {{0xa0}};  // 1 0 1 0 ...
        const std::string path = TempDir() + "/b1.bmp";
        WriteBytes(path, MakeBMP(4, 1, 1, palette, rows));
        ASSERT_TRUE(LoadImage(path, image, error)) << error;
        EXPECT_EQ(Pixel(image, 0, 0)[0], 255);
        EXPECT_EQ(Pixel(image, 1, 0)[0], 0);
        EXPECT_EQ(Pixel(image, 2, 0)[0], 255);
        EXPECT_EQ(Pixel(image, 3, 0)[0], 0);
    }
    // 32-bit plain: b, g, r, unused.
    {
        std::vector<std::vector<uint8_t>> rows = {{9, 8, 7, 0}};
        const std::string path = TempDir() + "/b32.bmp";
        WriteBytes(path, MakeBMP(1, 1, 32, {}, rows));
        ASSERT_TRUE(LoadImage(path, image, error)) << error;
        EXPECT_EQ(Pixel(image, 0, 0)[0], 9);
        EXPECT_EQ(Pixel(image, 0, 0)[2], 7);
        // The unused fourth byte is 0 in the file and must not be taken for alpha, or the pixel
        // would turn transparent.
        EXPECT_EQ(Pixel(image, 0, 0)[3], 255);
    }
}

// Every broken file is refused with a message that names it; none crashes.
TEST(ImageIO, BadFilesAreRefusedWithTheirName) {
    const Image card = TestCard(64, 48);
    std::string error;
    const std::string png = TempDir() + "/good.png";
    const std::string jpg = TempDir() + "/good.jpg";
    ASSERT_TRUE(SavePNG(png, card, error)) << error;
    ASSERT_TRUE(SaveJPEG(jpg, card, 90, error)) << error;
    const std::vector<uint8_t> pngBytes = ReadBytes(png);
    const std::vector<uint8_t> jpgBytes = ReadBytes(jpg);

    std::vector<uint8_t> hugePng = pngBytes;  // IHDR: width at 16, height at 20
    // PNG numbers are big-endian: 100000 is 0x000186a0, stored as 00 01 86 a0.
    for (int i = 0; i < 4; ++i) hugePng[16 + i] = uint8_t(100000u >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) hugePng[20 + i] = uint8_t(100000u >> (24 - 8 * i));
    // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12, and is
    // stored at 29. Without a fresh one the file could be refused for its checksum and the size
    // would go untested.
    const uint32_t crc = Crc32(&hugePng[12], 17);
    for (int i = 0; i < 4; ++i) hugePng[29 + i] = uint8_t(crc >> (24 - 8 * i));

    std::vector<uint8_t> hugeJpg = jpgBytes;  // SOF0: FF C0, len, precision, h, w
    // Starts after the two SOI bytes. The bound i + 9 < size keeps the writes, which reach i + 8,
    // inside the file.
    for (size_t i = 2; i + 9 < hugeJpg.size(); ++i)
        if (hugeJpg[i] == 0xff && hugeJpg[i + 1] == 0xc0) {
            // 0xfde8 is 65000, high byte first, written to both height and width.
            hugeJpg[i + 5] = hugeJpg[i + 7] = 0xfd;
            hugeJpg[i + 6] = hugeJpg[i + 8] = 0xe8;  // 65000 x 65000
            break;
        }

    std::vector<uint8_t> hugeBmp = MakeBMP(1, 1, 24, {}, {{1, 2, 3}});
    // Only the header claims 100000 x 100000 here. The pixel data stays that of a single pixel.
    Put32(hugeBmp, 18, 100000);
    Put32(hugeBmp, 22, 100000);
    std::vector<uint8_t> shortBmp = MakeBMP(16, 16, 24, {}, {{1, 2, 3}});  // one row of 16
    std::vector<uint8_t> badOffsetBmp = MakeBMP(1, 1, 24, {}, {{1, 2, 3}});
    // So close to the top of 32 bits that adding a row size to it in 32-bit arithmetic would wrap
    // round to a small offset.
    Put32(badOffsetBmp, 10, 0xfffffff0u);
    std::vector<uint8_t> rleBmp = MakeBMP(1, 1, 8, {0, 0, 0, 0}, {{0}});
    // Compression 1 at offset 30 marks run-length coded pixels.
    Put32(rleBmp, 30, 1);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"png-header-only", std::vector<uint8_t>(pngBytes.begin(), pngBytes.begin() + 8)},
        {"png-truncated", std::vector<uint8_t>(pngBytes.begin(), pngBytes.begin() + pngBytes.size() / 2)},
        {"png-huge", hugePng},
        {"jpg-soi-only", {0xff, 0xd8, 0xff}},
        {"jpg-huge", hugeJpg},
        {"bmp-short-header", {'B', 'M', 0, 0, 0, 0}},
        {"bmp-huge", hugeBmp},
        {"bmp-short-pixels", shortBmp},
        {"bmp-bad-offset", badOffsetBmp},
        {"bmp-rle", rleBmp},
    };
    for (const auto& c : cases) {
        const std::string path = TempDir() + "/bad-" + c.name;
        WriteBytes(path, c.bytes);
        Image image;
        error.clear();
        EXPECT_FALSE(LoadImage(path, image, error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    }
    Image image;
    EXPECT_FALSE(LoadImage(TempDir() + "/missing.png", image, error));
    EXPECT_NE(error.find("missing.png"), std::string::npos);
    // A folder can exist and still not be an image file, so it has a message of its own.
    EXPECT_FALSE(LoadImage(TempDir(), image, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// Random damage to good files must never crash or read out of bounds (run
// under the sanitizer build to see the latter); whatever decodes is sized right.
TEST(ImageIO, DamagedFilesNeverCrash) {
    const Image card = TestCard(40, 30);
    std::string error;
    const std::string png = TempDir() + "/fuzz.png";
    const std::string jpg = TempDir() + "/fuzz.jpg";
    const std::string bmp = TempDir() + "/fuzz.bmp";
    ASSERT_TRUE(SavePNG(png, card, error));
    ASSERT_TRUE(SaveJPEG(jpg, card, 80, error));
    // 40 pixels of 3 bytes are 120 bytes, already a multiple of four, so these rows need no
    // padding.
    std::vector<std::vector<uint8_t>> rows(30, std::vector<uint8_t>(120, 77));
    WriteBytes(bmp, MakeBMP(40, 30, 24, {}, rows));
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 rng(7);
    for (const std::string& good : {png, jpg, bmp}) {
        const std::vector<uint8_t> bytes = ReadBytes(good);
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> damaged = bytes;
            const int flips = 1 + int(rng() % 8);
            // A flip may hit the same byte twice or write the value already there, so a round can
            // leave the file intact. This is one reason why both outcomes are accepted below.
            for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] = uint8_t(rng());
            // One round in three also cuts the file, possibly down to nothing.
            if (round % 3 == 0) damaged.resize(rng() % damaged.size());
            const std::string path = TempDir() + "/damaged";
            WriteBytes(path, damaged);
            Image image;
            if (LoadImage(path, image, error)) {
                EXPECT_EQ(image.bgra.size(), size_t(image.width) * image.height * 4);
            } else {
                EXPECT_NE(error.find(path), std::string::npos);
            }
        }
    }
}

TEST(ImageIO, FailedSaveKeepsTheOldFile) {
    std::string error;
    const std::string path = TempDir() + "/keep.png";
    ASSERT_TRUE(SavePNG(path, TestCard(8, 8), error));
    const std::vector<uint8_t> before = ReadBytes(path);

    Image broken;
    broken.width = 10;
    broken.height = 10;
    broken.bgra.resize(12);  // far fewer bytes than 10 x 10 pixels
    EXPECT_FALSE(SavePNG(path, broken, error));
    EXPECT_NE(error.find(path), std::string::npos);
    EXPECT_FALSE(SaveJPEG(path, broken, 90, error));
    // Both failed saves above aimed at this same path, so neither may have touched the file.
    EXPECT_EQ(ReadBytes(path), before);

    EXPECT_FALSE(SavePNG(TempDir() + "/no/such/dir/x.png", TestCard(8, 8), error));
    EXPECT_NE(error.find("x.png"), std::string::npos);
    EXPECT_FALSE(SaveJPEG(TempDir() + "/no/such/dir/x.jpg", TestCard(8, 8), 90, error));
    EXPECT_NE(error.find("x.jpg"), std::string::npos);
}

// Print workflows leave CMYK JPEGs (Adobe-inverted inks); they decode to
// their colours instead of being refused.
TEST(ImageIO, CmykJpegDecodesToColour) {
    const std::string path = TempDir() + "/cmyk.jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal libjpeg error. It must be installed before
    // jpeg_create_compress, and err must live as long as info.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that is set first, and the quality comes after
    // because the defaults would overwrite it. For CMYK they also turn on the Adobe marker.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(16 * 4);
    for (int x = 0; x < 16; ++x) {  // stored inverted: no cyan, full magenta and yellow, no black
        row[x * 4 + 0] = 255;
        row[x * 4 + 1] = 0;
        row[x * 4 + 2] = 0;
        row[x * 4 + 3] = 255;
    }
    // jpeg_write_scanlines moves next_scanline on, which ends the loop. The one row is written 16
    // times, so the picture is a single colour.
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Finishing writes out the remaining data, so it must come before the file is closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);

    Image image;
    std::string error;
    ASSERT_TRUE(LoadImage(path, image, error)) << error;
    // Full magenta removes green and full yellow removes blue, which leaves red. The margins of 30
    // allow for JPEG loss, and inks read the wrong way round would fall far outside them.
    const uint8_t* p = Pixel(image, 8, 8);
    EXPECT_LT(p[0], 30);   // blue
    EXPECT_LT(p[1], 30);   // green
    EXPECT_GT(p[2], 225);  // red
    EXPECT_EQ(p[3], 255);
}
