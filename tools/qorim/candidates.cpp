// qorim candidates: what the plate search found in an image and what it
// threw away, drawn over it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "common/plate_search.h"
#include "common/reader.h"
#include "verbs.h"

namespace {

// The statuses listed here follow the end of RunCandidates and the file names follow PictureName,
// so a change there has to be carried over. QORIM_EXIT_FAILURE must expand to a string literal, as
// it is joined to the one before it.
const char kCandidatesHelp[] =
    "usage: qorim candidates IMAGE [--division D] [--json] [--fixed-size]\n"
    "                        [--patterns FILE] [--lenient] -o OUT.png [--force]\n"
    "\n"
    "Segments the whole image as one level, runs the plate search over it and\n"
    "draws every candidate the capture examined: its glyph boxes joined by a\n"
    "line through their centres, its ordinal in the search's list, its mean\n"
    "letter and background colours (two swatches after the ordinal, letter\n"
    "first) and, for a candidate handed to reading, the plate box of its cut\n"
    "record (a double frame). The colour says how far the candidate got:\n"
    "\n"
    "  grey     skipped: its glyphs belong to a larger accepted plate\n"
    "  red      dropped by the colour filter\n"
    "  orange   dropped by the plate-shape check\n"
    "  magenta  captured, then lost in re-levelling or as overflowing\n"
    "  blue     handed to reading, but the plate cut failed\n"
    "  green    handed to reading with a usable cut\n"
    "\n"
    "Without --division the image is searched under each of the seven divisions\n"
    "of the rotation, one picture each, named OUT-D.png (out.png gives out-0.png,\n"
    "out-88.png, ...).\n"
    "\n"
    "  --division D  0 or 1: colour-delta marking (mode 0 or 1); 2 ... 254:\n"
    "                grey threshold; 255: colour only\n"
    "  --json        print one JSON object per division on stdout: division,\n"
    "                glyphs (valid, and left to the search by its size rule),\n"
    "                and per candidate its ordinal, fate, glyph boxes\n"
    "                [x0,y0,x1,y1], flags, letter and base colours [r,g,b], and\n"
    "                when read its reading ordinal, glyphs as read and plate box\n"
    "                [x,y,width,height]\n"
    "  --adaptive-size N\n"
    "                the crowded-level size rule: N > 0 raises the minimum glyph\n"
    "                size to 28 or 36 in levels with many glyphs, as the camera-\n"
    "                frame road does (default 0, as stills are read)\n"
    "  --fixed-size  the same as --adaptive-size 0\n"
    "  --patterns FILE  pattern package the search classifies narrow glyphs\n"
    "                with (default: the bundled one, or $QORIM_PATTERNS)\n"
    "  -o, --out OUT.png\n"
    "                the picture to write (optional with --json): new files, or\n"
    "                with --force existing ones other than IMAGE; the folder\n"
    "                must exist\n"
    "  --lenient     read a damaged PNG or JPEG as far as it goes (a warning\n"
    "                on stderr) instead of refusing it\n"
    "\n"
    "The input image is never overwritten; pictures are written through a\n"
    "temporary file, and all of them are checked before the search starts.\n"
    "\n"
    "Exit status: 0 done, 1 no candidate was handed to reading under any division,\n"
    "2 usage error or bad input (an unreadable or damaged IMAGE or --patterns FILE;\n"
    "a picture that exists without --force, is IMAGE or has no folder),\n" QORIM_EXIT_FAILURE;

// Cuts a final .png, in upper or lower case, and appends the division: "Out.PNG" and 88 give
// "Out-88.png", while "out.jpg" keeps its ending and gives "out.jpg-88.png". A name of four
// characters or fewer is left whole, so ".png" does not shrink to an empty stem.
std::string PictureName(const std::string& out, int division) {
    std::string stem = out;
    if (stem.size() > 4) {
        std::string tail = stem.substr(stem.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".png") stem.erase(stem.size() - 4);
    }
    return stem + "-" + std::to_string(division) + ".png";
}

// Counts candidates per fate with the enumerator's value as index. This needs CandidateFate to
// have the values 0 to 5 in the order of the printed labels, repeat first and read last; a seventh
// value would write past the array.
std::string Summary(const DivisionSearch& s) {
    int fates[6] = {0, 0, 0, 0, 0, 0};
    for (const SearchCandidate& c : s.candidates) ++fates[static_cast<int>(c.Fate())];
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "division %d: %d glyphs (%d large enough to search), %zu candidates: %d repeat, "
                  "%d colour, %d shape, %d dropped, %d cut failed, %d read",
                  s.division, s.glyphs, s.searched, s.candidates.size(), fates[0], fates[1], fates[2], fates[3],
                  fates[4], fates[5]);
    return buf;
}

}  // namespace

// Checks options and output paths first, then loads the image and the pattern package, then
// searches once per division. Once the package is loaded, a return has to call UnloadPatterns
// first, as the two error exits in the loop do.
int RunCandidates(int argc, char** argv) {
    std::string input, output, patterns;
    int division = -1;
    bool json = false, fixedSize = false, force = false, lenient = false;
    cli::Parser args("candidates", kCandidatesHelp);
    args.Text("-o|--out", output);
    args.Text("--patterns", patterns);
    args.Number("--division", 0, 255, division);
    args.Flag("--json", json);
    args.Flag("--fixed-size", fixedSize);
    // -1 means not given; 0 is a legal value and must still reach SetStillAdaptiveSize.
    int adaptiveSize = -1;
    args.Number("--adaptive-size", 0, 65535, adaptiveSize);
    args.Flag("--force", force);
    args.Flag("--lenient", lenient);
    args.Operand(input, "image");
    // A result of 0 or more is an exit status that ends the command; a negative one means go on.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (adaptiveSize >= 0) SetStillAdaptiveSize(adaptiveSize);
    if (input.empty() || (output.empty() && !json)) return args.Help();

    const std::vector<int> divisions =
        division >= 0 ? std::vector<int>{division} : RotationDivisions();
    std::vector<std::string> pictures;
    std::string error, warning;
    if (!output.empty()) {
        // pictures[k] belongs to divisions[k]. A division chosen with --division writes to the
        // name exactly as given, without a number added.
        for (int d : divisions) pictures.push_back(division >= 0 ? output : PictureName(output, d));
        // All names are tested before the search, so a clash on the last picture is found before
        // the first one is written.
        for (const std::string& p : pictures)
            if (!CheckOutputFile(p, {input}, force, error)) return args.Fail(cli::kBadInput, error);
    }
    Image image;
    if (!LoadImage(input, image, error, lenient, warning)) return args.Fail(cli::kBadInput, error);
    if (!warning.empty()) args.Fail(0, "warning: " + warning);
    // The search reads glyphs to tell a "1" from wider characters: without
    // the package its plate geometry would not be the engine's.
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;

    // With --json, stdout carries only the JSON lines.
    FILE* notes = json ? stderr : stdout;
    bool handed = false, failed = false;
    for (size_t k = 0; k < divisions.size(); ++k) {
        const DivisionSearch search = SearchPlates(image, divisions[k], fixedSize);
        // The loop goes on after a division that cannot be segmented, and its JSON line, summary
        // and picture are still put out; the failure shows in the exit status.
        if (!search.segmented) {
            args.Fail(0, input + " could not be segmented under division " + std::to_string(divisions[k]));
            failed = true;
        }
        // A failed cut counts as handed to reading too: an image whose one candidate ends in
        // kCutFailed exits with kDone, not kNothingFound.
        for (const SearchCandidate& c : search.candidates)
            handed = handed || c.Fate() == CandidateFate::kCutFailed || c.Fate() == CandidateFate::kRead;
        if (json) {
            std::printf("%s\n", SearchJson(search).c_str());
            // A piped stdout is buffered in blocks; the flush passes each line on as soon as its
            // division is done.
            std::fflush(stdout);
        }
        std::fprintf(notes, "%s\n", Summary(search).c_str());
        if (pictures.empty()) continue;
        // A file can appear between the check above and this write, so kExists is handled here
        // again, as bad input. Pictures of earlier divisions stay on disk when a later one fails.
        const NewFile written = SaveImage(pictures[k], DrawSearch(image, search, {}), 0, force, error);
        if (written == NewFile::kExists) {
            UnloadPatterns();
            return args.Fail(cli::kBadInput, pictures[k] + " exists; --force replaces it");
        }
        if (written != NewFile::kWritten) {
            UnloadPatterns();
            return args.Fail(cli::kFailure, error);
        }
        std::fprintf(notes, "wrote %s\n", pictures[k].c_str());
    }
    UnloadPatterns();
    // One failed division outweighs the others: if 0 cannot be segmented and 88 hands a plate to
    // reading, the status is still kFailure.
    if (failed) return cli::kFailure;
    return handed ? cli::kDone : cli::kNothingFound;
}
