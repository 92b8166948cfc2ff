// qorim read: the plates in image files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/reader.h"
#include "verbs.h"

namespace {

const char kReadHelp[] =
    "usage: qorim read [--patterns FILE] [--json] [--frames] IMAGE...\n"
    "\n"
    "Reads the licence plates in PNG, JPEG or BMP images and prints each plate\n"
    "text with its average score and character height.\n"
    "\n"
    "A still photo has no next frame, so by default each image is read under\n"
    "every grey-level division of the rotation (0, 88, 128, 168, 255, 48, 208)\n"
    "and the readings are merged by text, summing their scores.\n"
    "\n"
    "  --frames         pass each image once through the camera-frame export,\n"
    "                   exactly as the phone app does with consecutive frames\n"
    "                   (one division per frame, taken from the rotation)\n"
    "  --patterns FILE  pattern package to read with (default: the bundled one,\n"
    "                   or $QORIM_PATTERNS)\n"
    "  --json           print one JSON object per image\n"
    "\n"
    "Exit status: 0 a plate was read, 1 no plate, 2 usage error or unreadable file.\n";

void PrintJsonString(const std::string& s) {
    std::putchar('"');
    for (char c : s) {
        if (c == '"' || c == '\\') {
            std::putchar('\\');
            std::putchar(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            std::printf("\\u%04x", c);
        } else {
            std::putchar(c);
        }
    }
    std::putchar('"');
}

}  // namespace

int RunRead(int argc, char** argv) {
    std::string patterns;
    bool json = false, frames = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kReadHelp, stdout);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--frames") {
            frames = true;
        } else if (arg == "--patterns") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qorim read: --patterns needs a file\n");
                return 2;
            }
            patterns = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qorim read: unknown option '%s'\n%s", arg.c_str(), kReadHelp);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fputs(kReadHelp, stderr);
        return 2;
    }

    std::string error;
    if (!patterns.empty()) {
        if (!LoadPatterns(patterns, error)) {
            std::fprintf(stderr, "qorim read: %s\n", error.c_str());
            return 2;
        }
    } else if (!LoadPatterns(DefaultPatternPath(), error)) {
        std::fprintf(stderr, "qorim read: warning: %s; no plate can be read\n", error.c_str());
    }

    bool anyPlate = false, anyUnreadable = false;
    for (const std::string& file : files) {
        Image image;
        if (!LoadImage(file, image, error)) {
            std::fprintf(stderr, "qorim read: %s\n", error.c_str());
            anyUnreadable = true;
            continue;
        }
        const std::vector<PlateResult> results = ReadImage(image, frames);
        anyPlate = anyPlate || !results.empty();
        if (json) {
            std::printf("{\"file\":");
            PrintJsonString(file);
            std::printf(",\"plates\":[");
            for (size_t k = 0; k < results.size(); ++k) {
                const PlateResult& r = results[k];
                std::printf("%s{\"text\":", k ? "," : "");
                PrintJsonString(r.text);
                std::printf(",\"score\":%.4f,\"scoreSum\":%.4f,\"charHeight\":%.0f}",
                            r.averageScore, r.scoreSum, r.charHeight);
            }
            std::printf("]}\n");
        } else if (results.empty()) {
            std::printf("%s: no plate\n", file.c_str());
        } else {
            for (const PlateResult& r : results)
                std::printf("%s: %s score %.4f height %.0f\n", file.c_str(), r.text.c_str(),
                            r.averageScore, r.charHeight);
        }
    }
    UnloadPatterns();
    if (anyUnreadable) return 2;
    return anyPlate ? 0 : 1;
}
