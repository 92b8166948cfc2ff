// qorim glyphs: the glyphs of one image's level as the learning tool lists
// them, and the plates the search on that level read.
#include <cstdio>
#include <string>

#include "common/cli.h"
#include "common/reader.h"
#include "learning_level.h"
#include "verbs.h"

namespace {

const char kGlyphsHelp[] =
    "usage: qorim glyphs IMAGE [--division D] [--patterns FILE] [--lenient]\n"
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
    "  --lenient        read a damaged PNG or JPEG as far as it goes (a warning\n"
    "                   on stderr) instead of refusing it\n"
    "\n"
    "Exit status: 0 listed, 1 no glyph in the image, 2 usage error or bad input\n"
    "(an unreadable or damaged IMAGE or --patterns FILE),\n" QORIM_EXIT_FAILURE;

// Callback for GetLearningResults, whose signature it has to keep; it uses the text and the first
// of the two floats. The leading # sets plates apart from glyph lines.
void PrintPlate(intptr_t, const QorimResult* result, float averageScore, float, intptr_t) {
    std::printf("# plate %s %.2f\n", result->text, averageScore);
}

}  // namespace

int RunGlyphs(int argc, char** argv) {
    std::string input, patterns;
    // Stands for "not given": Open then picks the division with DivisionFor.
    int division = -1;
    bool lenient = false;
    cli::Parser args("glyphs", kGlyphsHelp);
    args.Number("--division", 0, 255, division);
    args.Text("--patterns", patterns);
    args.Flag("--lenient", lenient);
    args.Operand(input, "image");
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (input.empty()) return args.Help();
    // Must come before Open, which needs a loaded package.
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;
    int rc = cli::kDone;
    {
        // The block around this object matters: its destructor frees the selector and the level at
        // the closing brace, while the package is still loaded. Without it they would outlive
        // UnloadPatterns.
        InspectedLevel inspected;
        std::string error, warning;
        if (!inspected.Open(input, division, error, lenient, warning)) {
            // Kept in rc instead of returned, so that the package is still unloaded. The failed
            // flag tells a segmentation failure from an unusable file.
            rc = args.Fail(inspected.failed ? cli::kFailure : cli::kBadInput, error);
        } else {
            // Used for its message alone; the result is dropped and the listing goes on with rc
            // unchanged.
            if (!warning.empty()) args.Fail(0, "warning: " + warning);
            std::printf("# %s: division %d, %d glyphs\n", input.c_str(), inspected.division,
                        inspected.glyphs);
            for (int i = 0; i < inspected.glyphs; ++i)
                std::fputs(GetRectListItemsByIndex(inspected.level, i), stdout);
            GetLearningResults(inspected.selector, PrintPlate, 0);
            // Judged by glyphs, not plates: an image with glyphs but no plate read still ends with
            // kDone.
            if (inspected.glyphs <= 0) rc = cli::kNothingFound;
        }
    }
    UnloadPatterns();
    return rc;
}
