// qorim teach: teaches one glyph of an image to a pattern package as a
// given character, the way the learning tool does, and saves the package.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/reader.h"
#include "learning_level.h"
#include "ocr/ocr_match_pattern.h"
#include "verbs.h"

namespace {

const char kTeachHelp[] =
    "usage: qorim teach IMAGE --glyph INDEX --char C --patterns FILE [--division D]\n"
    "\n"
    "Segments the image and searches it as `qorim glyphs` does, selects glyph\n"
    "INDEX of that list, paints it as reading paints it and teaches it to the\n"
    "package FILE as the character C. A glyph the package already reads as C\n"
    "with a score above 0.99 is not taught again. The taught package is\n"
    "written to FILE.temp and then renamed over FILE, so FILE always holds a\n"
    "whole package: the old one until the new one is complete.\n"
    "\n"
    "  --glyph INDEX    the glyph's id in `qorim glyphs IMAGE` (same --division)\n"
    "  --char C         one character, '!' ... 'Z' (0-9, A-Z and the signs\n"
    "                   before them): what the package can hold\n"
    "  --patterns FILE  the binary pattern package to teach; it must exist\n"
    "  --division D     as for `qorim glyphs` (default: the division `qorim\n"
    "                   char` uses)\n"
    "\n"
    "Exit status: 0 taught and saved, 1 already known (nothing written),\n"
    "2 usage error, unreadable package or image, glyph out of range, a\n"
    "character the package cannot hold, or a failed save.\n";

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the package reads the painted glyph as `code` beyond the score
// learning asks for.
bool AlreadyKnown(OCRMatchPattern* pattern, const QorimBitmap& bits, char code) {
    MyBitMapClass glyph(bits.bits, bits.rowBytes, bits.width, bits.height, 0);
    const std::vector<CharScore> ranking = RankGlyph(pattern, glyph);
    return !ranking.empty() && ranking[0].code == code && ranking[0].value > 0.99f;
}

// Teaching and saving once the arguments are checked.
int Teach(const std::string& input, int index, char code, const std::string& patterns,
          int division) {
    std::string error;
    if (!LoadPatterns(patterns, error)) {
        std::fprintf(stderr, "qorim teach: %s\n", error.c_str());
        return 2;
    }
    // The package to teach is the tool's own, read from the same file.
    char status = 0;
    OCRMatchPattern* pattern = NewFontPatternPackage(&status, nullptr);
    if (pattern->package->loadFailed) {
        std::fprintf(stderr, "qorim teach: %s: cannot load the pattern package\n",
                     patterns.c_str());
        DeleteFontPatternPackage(pattern);
        return 2;
    }
    int rc = 0;
    InspectedLevel inspected;
    QorimBitmap bits{nullptr, 0, 0, 0, 0};
    float aspect = 0;
    int32_t tag = 0;
    if (!inspected.Open(input, division, error)) {
        std::fprintf(stderr, "qorim teach: %s\n", error.c_str());
        rc = 2;
    } else if (index >= inspected.glyphs) {
        std::fprintf(stderr,
                     "qorim teach: glyph %d out of range: %s has %d glyphs under division %d "
                     "(see qorim glyphs)\n",
                     index, input.c_str(), inspected.glyphs, inspected.division);
        rc = 2;
    } else {
        SelectByToggle(inspected.level, index);
        if (!GetBitsBlock(nullptr, &bits, inspected.level, index, 0, &aspect, &tag)) {
            std::fprintf(stderr, "qorim teach: glyph %d of %s has no pixels to teach\n", index,
                         input.c_str());
            rc = 2;
        }
    }
    if (rc == 0) {
        std::string name = input + "#" + std::to_string(index);
        const uint8_t owned = bits.ownsBits;
        char out = 0;
        const bool learnt = MyInsert1Char_Learn1Char(
            nullptr, pattern, code, &bits, 1,
            QorimFloatRect{0, 0, static_cast<float>(bits.width), static_cast<float>(bits.height)},
            aspect, &name[0], 0, &out);
        bits.ownsBits = owned;  // teaching leaves the pixels ours to free
        if (!learnt) {
            if (AlreadyKnown(pattern, bits, code)) {
                std::printf("glyph %d of %s not taught: %s already reads it as '%c'\n", index,
                            input.c_str(), patterns.c_str(), code);
                rc = 1;
            } else {
                std::fprintf(stderr, "qorim teach: glyph %d of %s could not be taught\n", index,
                             input.c_str());
                rc = 2;
            }
        } else if (SavePackageBinary(pattern, patterns.c_str()) == 0) {
            std::fprintf(stderr, "qorim teach: cannot write %s; the package there is unchanged\n",
                         patterns.c_str());
            rc = 2;
        } else {
            std::printf("taught glyph %d of %s (%dx%d) as '%c'; wrote %s (%d entries)\n", index,
                        input.c_str(), bits.width, bits.height, code, patterns.c_str(),
                        pattern->package->block.EntryCount());
        }
    }
    FreeBitmapBits(&bits);
    DeleteFontPatternPackage(pattern);
    UnloadPatterns();
    return rc;
}

}  // namespace

int RunTeach(int argc, char** argv) {
    std::string input, patterns, glyphText, charText;
    bool haveGlyph = false, haveChar = false;
    int division = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kTeachHelp, stdout);
            return 0;
        } else if (arg == "--glyph" || arg == "--char" || arg == "--patterns" ||
                   arg == "--division") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qorim teach: %s needs a value\n", arg.c_str());
                return 2;
            }
            const char* value = argv[++i];
            if (arg == "--glyph") {
                glyphText = value;
                haveGlyph = true;
            } else if (arg == "--char") {
                charText = value;
                haveChar = true;
            } else if (arg == "--patterns") {
                patterns = value;
            } else if (!ParseDivision(value, division)) {
                std::fprintf(stderr, "qorim teach: --division takes 0 ... 255, not '%s'\n", value);
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qorim teach: unknown option '%s'\n%s", arg.c_str(), kTeachHelp);
            return 2;
        } else if (input.empty()) {
            input = arg;
        } else {
            std::fprintf(stderr, "qorim teach: one image at a time\n");
            return 2;
        }
    }
    if (input.empty() || !haveGlyph || !haveChar || patterns.empty()) {
        std::fprintf(stderr, "qorim teach: IMAGE, --glyph, --char and --patterns are needed\n%s",
                     kTeachHelp);
        return 2;
    }
    char* end = nullptr;
    const long index = std::strtol(glyphText.c_str(), &end, 10);
    if (glyphText.empty() || *end != 0 || index < 0 || index > 0x7fffffff) {
        std::fprintf(stderr, "qorim teach: --glyph takes a glyph index 0, 1, ..., not '%s'\n",
                     glyphText.c_str());
        return 2;
    }
    if (charText.size() != 1 || charText[0] < '!' || charText[0] > 'Z') {
        std::fprintf(stderr,
                     "qorim teach: the package cannot hold '%s': --char takes one of 0-9, A-Z "
                     "and the signs '!' ... '@'\n",
                     charText.c_str());
        return 2;
    }
    if (!IsFile(patterns)) {
        std::fprintf(stderr, "qorim teach: %s: no such package file\n", patterns.c_str());
        return 2;
    }
    return Teach(input, static_cast<int>(index), charText[0], patterns, division);
}
