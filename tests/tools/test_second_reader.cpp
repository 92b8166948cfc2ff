// The second reader through 'qorim char': what the matcher reads alone stays
// exactly as it is, the plate typeface is read, and junk is not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "tool_test_files.h"

#ifdef QORIM_CMD
namespace {

const std::string kFace = std::string(QORIM_SOURCE_DIR) + "/data/plate-font/solid";
const std::string kReader = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.reader";

Image Blank(int w, int h) {
    Image im;
    im.width = w;
    im.height = h;
    im.bgra.assign(static_cast<size_t>(w) * h * 4, 255);
    return im;
}

void Ink(Image& im, int x, int y) {
    if (x < 0 || y < 0 || x >= im.width || y >= im.height) return;
    uint8_t* p = &im.bgra[(static_cast<size_t>(y) * im.width + x) * 4];
    p[0] = p[1] = p[2] = 20;
}

// The image shrunk by box averaging to `height` rows: a small character,
// which the matcher reads less surely.
Image Shrunk(const Image& in, int height) {
    const int width = std::max(1, in.width * height / in.height);
    Image out = Blank(width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++) {
                int sum = 0, n = 0;
                for (int sy = y * in.height / height; sy < (y + 1) * in.height / height; sy++)
                    for (int sx = x * in.width / width; sx < (x + 1) * in.width / width; sx++, n++)
                        sum += in.bgra[(static_cast<size_t>(sy) * in.width + sx) * 4 + c];
                out.bgra[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<uint8_t>(n ? sum / n : 255);
            }
    return out;
}

// Shapes of what lies around plates: a screw head, a grille, a rim's arc.
std::map<std::string, Image> Junk() {
    std::map<std::string, Image> out;
    Image screw = Blank(48, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++) {
            const int dx = x - 24, dy = y - 24, r2 = dx * dx + dy * dy;
            if (r2 < 18 * 18 && r2 > 12 * 12) Ink(screw, x, y);
            if (r2 < 18 * 18 && std::abs(dy) < 3) Ink(screw, x, y);  // the slot
        }
    out["screw"] = screw;
    Image grille = Blank(40, 60);
    for (int y = 6; y < 54; y++)
        for (int x = 6; x < 34; x++)
            if ((x - 6) % 9 < 3 || (y - 6) % 12 < 3) Ink(grille, x, y);
    out["grille"] = grille;
    Image arc = Blank(60, 60);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 60; x++) {
            const int dx = x - 60, dy = y - 60, r2 = dx * dx + dy * dy;
            if (r2 < 52 * 52 && r2 > 44 * 44) Ink(arc, x, y);
        }
    out["arc"] = arc;
    return out;
}

// "path: C 0.8123 D 0.3010" -> path -> the rest ("" when nothing was read).
std::map<std::string, std::string> Readings(const std::string& out) {
    std::map<std::string, std::string> r;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string rest = line.substr(colon + 2);
        // "not recognised", "no character found": no reading.
        r[line.substr(0, colon)] = rest.size() > 2 && rest[1] == ' ' ? rest : "";
    }
    return r;
}

float TopScore(const std::string& reading) {
    return reading.size() > 2 ? std::stof(reading.substr(2)) : 0.0f;
}

}  // namespace

TEST(SecondReaderCommand, KeepsTheMatcherReadsTheFaceRefusesJunk) {
    if (!Exists(kFace + "/A.jpg")) GTEST_SKIP() << "no plate face at " << kFace;
    if (!Exists(kReader)) GTEST_SKIP() << "no second reader at " << kReader;
    const std::string dir = MakeTempDir("qorim_reader");
    const std::string plate = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    std::map<std::string, char> truth;
    std::vector<std::string> junkFiles;
    std::string files, error;
    for (char c : plate) {
        Image face;
        ASSERT_TRUE(LoadImage(kFace + "/" + std::string(1, c) + ".jpg", face, error)) << error;
        for (int height : {48, 18}) {
            const std::string path = dir + "/" + std::string(1, c) + "-" + std::to_string(height) + ".png";
            ASSERT_TRUE(SavePNG(path, Shrunk(face, height), error)) << error;
            truth[path] = c;
            files += " " + path;
        }
    }
    for (const auto& j : Junk()) {
        const std::string path = dir + "/junk-" + j.first + ".png";
        ASSERT_TRUE(SavePNG(path, j.second, error)) << error;
        junkFiles.push_back(path);
        files += " " + path;
    }
    int status = 0;
    // Status 1: some image was not recognised, which junk should not be.
    const auto off = Readings(RunCommand(std::string(QORIM_CMD) + " char --second-reader off" + files, status));
    ASSERT_LE(ExitCode(status), 1);
    const auto on = Readings(RunCommand(std::string(QORIM_CMD) + " char --second-reader on" + files, status));
    ASSERT_LE(ExitCode(status), 1);
    int fellBack = 0;
    for (const auto& [path, reading] : off) {
        ASSERT_TRUE(on.count(path)) << path;
        // Sure matcher readings are the same, character and score alike.
        if (TopScore(reading) >= 0.3f) EXPECT_EQ(on.at(path), reading) << path;
        else fellBack++;
    }
    // The face is read right wherever it is read; a small one may stay
    // unread when neither reader is sure.
    int unread = 0;
    for (const auto& [path, c] : truth) {
        if (on.at(path).empty()) {
            unread++;
            continue;
        }
        EXPECT_EQ(on.at(path)[0], c) << path << ": " << on.at(path);
    }
    EXPECT_LE(unread, 3);
    for (const std::string& path : junkFiles) {
        if (TopScore(off.at(path)) < 0.3f) {
            EXPECT_LT(TopScore(on.at(path)), 0.3f) << path << ": " << on.at(path);
        }
    }
    // Some small characters need the reader, or the table shows nothing.
    EXPECT_GT(fellBack, 0);
}
#endif
