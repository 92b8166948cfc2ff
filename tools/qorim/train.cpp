// qorim train: teaches a pattern package plate characters rendered from
// fonts (and sample bitmaps), and writes it as a binary package file.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "char_glyph.h"
#include "ocr/ocr_match_pattern.h"
#include "qorim/qorim.h"
#include "verbs.h"

namespace {

const char kTrainHelp[] =
    "usage: qorim train --out FILE [--font FILE]... [--samples DIR]... [--seed S]\n"
    "                   [--per-height N] [--keep-below V]\n"
    "\n"
    "Renders the characters of Taiwanese plates (0-9, A-Z without I and O) from\n"
    "each font at heights 14 to 56 pixels with varied stroke weight, width,\n"
    "slant, rotation, blur and noise, segments each rendering the way reading\n"
    "does (grey division 128), and teaches the glyph to a new pattern package.\n"
    "Samples the package already reads with a score above 0.99 are skipped.\n"
    "The package is written as a binary package file (FILE.temp, then renamed\n"
    "over FILE).\n"
    "\n"
    "  --font FILE      a TrueType/OpenType font (repeatable; default: the fonts\n"
    "                   of the default package)\n"
    "  --samples DIR    also teach DIR/<char>/*.bmp (and .png, .jpg) as the\n"
    "                   sample saver lays them out (repeatable)\n"
    "  --seed S         seed of the variations (default 1)\n"
    "  --per-height N   renderings per character, font and height (default 24;\n"
    "                   one and a half times that up to 21 pixels, two thirds\n"
    "                   above 30)\n"
    "  --keep-below V   teach a rendering only when the package does not yet\n"
    "                   read it as its character with a score of at least V\n"
    "                   (default 0.6; 0 teaches every rendering)\n"
    "\n"
    "Exit status: 0 written, 2 usage error, unreadable font or failed save.\n";

// The fonts of the default package (Debian: fonts-opendin, fonts-dejavu-extra,
// fonts-roboto, fonts-freefont-ttf, fonts-urw-base35). Liberation Sans is held
// out for testing.
const char* const kDefaultFonts[] = {
    "/usr/share/fonts/truetype/opendin/OSP-DIN.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Regular.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Light.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Medium.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

const int kHeights[] = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30, 33, 36, 40, 44, 48, 56};

// Small characters vary most with their pixel phase: they get more
// renderings, large ones fewer.
int RenderingsAt(int height, int perHeight) {
    if (height <= 21) return perHeight + perHeight / 2;
    if (height <= 30) return perHeight;
    return std::max(1, perHeight * 2 / 3);
}

struct Teacher {
    OCRMatchPattern* pattern = nullptr;
    std::map<char, int> learnt;
    std::map<char, int> seen;
    int rejected = 0;  // renderings without a usable glyph
    int known = 0;     // renderings the package already read right
    float keepBelow = 0;  // teach only what reads worse than this (0: all)

    void Teach(char code, const Image& image, const std::string& name) {
        seen[code]++;
        MyBitMapClass glyph;
        // Fixed grey division 128, as the committed package was made.
        if (!GlyphBitmapOf(image, glyph, 128)) {
            rejected++;
            return;
        }
        if (keepBelow > 0) {
            const std::vector<CharScore> ranking = RankGlyph(pattern, glyph);
            if (!ranking.empty() && ranking[0].code == code && ranking[0].value >= keepBelow) {
                known++;
                return;
            }
        }
        QorimBitmap host{glyph.bits, glyph.rowBytes, glyph.width, glyph.height, 0};
        char out = 0;
        if (MyInsert1Char_Learn1Char(
                nullptr, pattern, code, &host, 1,
                QorimFloatRect{0, 0, static_cast<float>(glyph.width),
                               static_cast<float>(glyph.height)},
                0, const_cast<char*>(name.c_str()), 0, &out))
            learnt[code]++;
    }
};

bool IsPlateCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

bool HasImageSuffix(const std::string& name) {
    for (const char* s : {".bmp", ".png", ".jpg", ".jpeg", ".BMP", ".PNG", ".JPG"}) {
        const std::string suffix = s;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> SortedEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// DIR/<char>/*.bmp; lower-case folder names count as their capital.
int TeachSamples(Teacher& teacher, const std::string& dir) {
    int files = 0;
    for (const std::string& sub : SortedEntries(dir)) {
        if (sub.size() != 1) continue;
        const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(sub[0])));
        if (!IsPlateCharacter(code)) continue;
        for (const std::string& file : SortedEntries(dir + "/" + sub)) {
            if (!HasImageSuffix(file)) continue;
            Image image;
            std::string error;
            const std::string path = dir + "/" + sub + "/" + file;
            if (!LoadImage(path, image, error)) {
                std::fprintf(stderr, "qorim train: %s\n", error.c_str());
                continue;
            }
            teacher.Teach(code, image, path);
            files++;
        }
    }
    return files;
}

}  // namespace

int RunTrain(int argc, char** argv) {
    std::string out;
    std::vector<std::string> fonts, sampleDirs;
    uint64_t seed = 1;
    int perHeight = 24;
    float keepBelow = 0.6f;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qorim train: %s needs %s\n", arg.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kTrainHelp, stdout);
            return 0;
        } else if (arg == "--out") {
            const char* v = value("a file");
            if (v == nullptr) return 2;
            out = v;
        } else if (arg == "--font") {
            const char* v = value("a file");
            if (v == nullptr) return 2;
            fonts.push_back(v);
        } else if (arg == "--samples") {
            const char* v = value("a folder");
            if (v == nullptr) return 2;
            sampleDirs.push_back(v);
        } else if (arg == "--keep-below") {
            const char* v = value("a score");
            if (v == nullptr) return 2;
            char* end = nullptr;
            keepBelow = std::strtof(v, &end);
            if (end == v || *end != 0 || !(keepBelow >= 0 && keepBelow <= 1)) {
                std::fprintf(stderr, "qorim train: bad --keep-below '%s'\n", v);
                return 2;
            }
        } else if (arg == "--seed" || arg == "--per-height") {
            const char* v = value("a number");
            if (v == nullptr) return 2;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v, &end, 10);
            if (end == v || *end != 0 || (arg == "--per-height" && (n < 1 || n > 10000))) {
                std::fprintf(stderr, "qorim train: bad %s '%s'\n", arg.c_str(), v);
                return 2;
            }
            if (arg == "--seed") seed = n;
            else perHeight = static_cast<int>(n);
        } else {
            std::fprintf(stderr, "qorim train: unknown argument '%s'\n%s", arg.c_str(), kTrainHelp);
            return 2;
        }
    }
    if (out.empty()) {
        std::fputs(kTrainHelp, stderr);
        return 2;
    }
    if (fonts.empty() && sampleDirs.empty())
        fonts.assign(std::begin(kDefaultFonts), std::end(kDefaultFonts));

    std::vector<std::unique_ptr<CharRenderer>> renderers;
    for (const std::string& f : fonts) {
        renderers.push_back(std::make_unique<CharRenderer>(f));
        if (!renderers.back()->Ok()) {
            std::fprintf(stderr, "qorim train: %s\n", renderers.back()->Error().c_str());
            return 2;
        }
    }

    // The package starts empty: nothing is read from any package path.
    init_pattern_path("");
    char status = 0;
    Teacher teacher;
    teacher.pattern = NewFontPatternPackage(&status, nullptr);
    teacher.keepBelow = keepBelow;
    const bool terminal = isatty(fileno(stderr)) != 0;
    std::mt19937_64 rng(seed);
    for (size_t f = 0; f < renderers.size(); f++) {
        for (const char* c = kPlateCharacters; *c != 0; c++) {
            if (terminal)
                std::fprintf(stderr, "\rfont %zu/%zu  character %c  entries %d   ", f + 1,
                             renderers.size(), *c, teacher.pattern->package->block.EntryCount());
            for (int height : kHeights) {
                for (int k = 0; k < RenderingsAt(height, perHeight); k++) {
                    const CharStyle style = RandomStyle(rng, static_cast<float>(height));
                    Image image;
                    if (!renderers[f]->Render(*c, style, image)) continue;
                    teacher.Teach(*c, image, fonts[f]);
                }
            }
        }
    }
    for (const std::string& dir : sampleDirs) {
        const int n = TeachSamples(teacher, dir);
        if (terminal) std::fprintf(stderr, "\r%s: %d samples            ", dir.c_str(), n);
    }
    if (terminal) std::fprintf(stderr, "\n");

    int total = 0;
    std::printf("entries per character (learnt of seen):\n");
    int column = 0;
    for (const char* c = kPlateCharacters; *c != 0; c++) {
        std::printf("  %c %5d/%-6d", *c, teacher.learnt[*c], teacher.seen[*c]);
        total += teacher.learnt[*c];
        if (++column % 6 == 0) std::printf("\n");
    }
    if (column % 6 != 0) std::printf("\n");
    std::printf("%d entries; %d renderings already read right; %d without a usable glyph\n",
                total, teacher.known, teacher.rejected);

    const int32_t saved = SavePackageBinary(teacher.pattern, out.c_str());
    DeleteFontPatternPackage(teacher.pattern);
    if (saved == 0) {
        std::fprintf(stderr, "qorim train: cannot write %s\n", out.c_str());
        return 2;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
