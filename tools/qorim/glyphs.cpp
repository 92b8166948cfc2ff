// qorim glyphs: the glyphs of one image's level as the learning tool lists
// them, and the plates the search on that level read.
#include <cstdio>
#include <string>

#include "common/reader.h"
#include "learning_level.h"
#include "verbs.h"

namespace {

const char kGlyphsHelp[] =
    "usage: qorim glyphs IMAGE [--division D] [--patterns FILE]\n"
    "\n"
    "Segments the whole image as one level, runs the plate search on it and\n"
    "prints one line per glyph the search kept:\n"
    "  id<index>,flag<status>,x<group tag>(<x>,<y>: <width>,<height>)members<n>,\n"
    "  count<pixels>,radius<r>,plane <p>,neighbor<relations held>,linked<relations>\n"
    "The id is the index `qorim teach --glyph` takes. Planes: 0 colour only,\n"
    "1 bright, 2 dark, 3 bright or ambiguous, 4 dark or ambiguous. A first line\n"
    "\"# IMAGE: division D, N glyphs\" and a line \"# plate TEXT SCORE\" per plate\n"
    "read frame the list.\n"
    "\n"
    "  --division D     0 or 1: colour-delta marking; 2 ... 254: grey threshold;\n"
    "                   255: colour only (default: the grey division `qorim\n"
    "                   char` uses, nearest to midway between ink and paper)\n"
    "  --patterns FILE  pattern package (default: the bundled one, or\n"
    "                   $QORIM_PATTERNS); listing needs one that holds entries\n"
    "\n"
    "Exit status: 0 done, 2 usage error, unreadable package or image.\n";

void PrintPlate(intptr_t, const QorimResult* result, float averageScore, float, intptr_t) {
    std::printf("# plate %s %.2f\n", result->text, averageScore);
}

}  // namespace

int RunGlyphs(int argc, char** argv) {
    std::string input, patterns = DefaultPatternPath();
    int division = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kGlyphsHelp, stdout);
            return 0;
        } else if (arg == "--division" || arg == "--patterns") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qorim glyphs: %s needs a value\n", arg.c_str());
                return 2;
            }
            const char* value = argv[++i];
            if (arg == "--patterns") {
                patterns = value;
            } else if (!ParseDivision(value, division)) {
                std::fprintf(stderr, "qorim glyphs: --division takes 0 ... 255, not '%s'\n", value);
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qorim glyphs: unknown option '%s'\n%s", arg.c_str(), kGlyphsHelp);
            return 2;
        } else if (input.empty()) {
            input = arg;
        } else {
            std::fprintf(stderr, "qorim glyphs: one image at a time\n");
            return 2;
        }
    }
    if (input.empty()) {
        std::fputs(kGlyphsHelp, stderr);
        return 2;
    }
    std::string error;
    if (!LoadPatterns(patterns, error)) {
        std::fprintf(stderr, "qorim glyphs: %s\n", error.c_str());
        return 2;
    }
    int rc = 0;
    {
        InspectedLevel inspected;
        if (!inspected.Open(input, division, error)) {
            std::fprintf(stderr, "qorim glyphs: %s\n", error.c_str());
            rc = 2;
        } else {
            std::printf("# %s: division %d, %d glyphs\n", input.c_str(), inspected.division,
                        inspected.glyphs);
            for (int i = 0; i < inspected.glyphs; ++i)
                std::fputs(GetRectListItemsByIndex(inspected.level, i), stdout);
            GetLearningResults(inspected.selector, PrintPlate, 0);
        }
    }
    UnloadPatterns();
    return rc;
}
