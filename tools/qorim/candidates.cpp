// qorim candidates: what the plate search found in an image and what it
// threw away, drawn over it.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/output_file.h"
#include "common/plate_search.h"
#include "common/reader.h"
#include "verbs.h"

namespace {

const char kCandidatesHelp[] =
    "usage: qorim candidates IMAGE [--division D] [--json] [--fixed-size]\n"
    "                        [--patterns FILE] -o OUT.png [--force]\n"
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
    "  --fixed-size  keep the minimum glyph size fixed (diagonal 9) where\n"
    "                recognition raises it to 28 or 36 in levels with many glyphs\n"
    "  --patterns FILE  pattern package the search classifies narrow glyphs\n"
    "                with (default: the bundled one, or $QORIM_PATTERNS)\n"
    "  -o OUT.png    the picture to write (optional with --json): new files, or\n"
    "                with --force existing ones other than IMAGE\n"
    "\n"
    "The input image is never overwritten; pictures are written through a\n"
    "temporary file.\n"
    "\n"
    "Exit status: 0 done, 2 usage error or unreadable or unwritable file.\n";

bool SameFile(const struct stat& a, const std::string& path) {
    struct stat b;
    return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string PictureName(const std::string& out, int division) {
    std::string stem = out;
    if (stem.size() > 4) {
        std::string tail = stem.substr(stem.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".png") stem.erase(stem.size() - 4);
    }
    return stem + "-" + std::to_string(division) + ".png";
}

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

int RunCandidates(int argc, char** argv) {
    std::string input, output, patterns;
    int division = -1;
    bool json = false, fixedSize = false, force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kCandidatesHelp, stdout);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--fixed-size") {
            fixedSize = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--division" || arg == "-o" || arg == "--patterns") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qorim candidates: %s needs a value\n", arg.c_str());
                return 2;
            }
            const std::string value = argv[++i];
            if (arg == "--patterns") {
                patterns = value;
                continue;
            }
            if (arg == "-o") {
                if (value.empty()) {
                    std::fprintf(stderr, "qorim candidates: -o needs a file name\n");
                    return 2;
                }
                output = value;
                continue;
            }
            char* end = nullptr;
            const long d = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || d < 0 || d > 255) {
                std::fprintf(stderr, "qorim candidates: --division takes 0 ... 255, not '%s'\n",
                             value.c_str());
                return 2;
            }
            division = static_cast<int>(d);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qorim candidates: unknown option '%s'\n%s", arg.c_str(),
                         kCandidatesHelp);
            return 2;
        } else if (input.empty()) {
            input = arg;
        } else {
            std::fprintf(stderr, "qorim candidates: one image at a time\n");
            return 2;
        }
    }
    if (input.empty() || (output.empty() && !json)) {
        std::fputs(kCandidatesHelp, stderr);
        return 2;
    }

    // The search reads glyphs to tell a "1" from wider characters: without
    // the package its plate geometry would not be the engine's.
    std::string error;
    if (!LoadPatterns(patterns.empty() ? DefaultPatternPath() : patterns, error)) {
        std::fprintf(stderr, "qorim candidates: %s\n", error.c_str());
        return 2;
    }
    const std::vector<int> divisions =
        division >= 0 ? std::vector<int>{division} : RotationDivisions();
    std::vector<std::string> pictures;
    if (!output.empty()) {
        for (int d : divisions) pictures.push_back(division >= 0 ? output : PictureName(output, d));
        struct stat in;
        if (stat(input.c_str(), &in) == 0) {
            for (const std::string& p : pictures)
                if (SameFile(in, p) || SameFile(in, p + ".part")) {
                    std::fprintf(stderr, "qorim candidates: %s would overwrite the input image\n",
                                 p.c_str());
                    return 2;
                }
        }
        for (const std::string& p : pictures)
            if (!OutputAllowed(p, {input}, force, error)) {
                std::fprintf(stderr, "qorim candidates: %s\n", error.c_str());
                return 2;
            }
    }

    Image image;
    if (!LoadImage(input, image, error)) {
        std::fprintf(stderr, "qorim candidates: %s\n", error.c_str());
        return 2;
    }
    // With --json, stdout carries only the JSON lines.
    FILE* notes = json ? stderr : stdout;
    for (size_t k = 0; k < divisions.size(); ++k) {
        const DivisionSearch search = SearchPlates(image, divisions[k], fixedSize);
        if (!search.segmented)
            std::fprintf(stderr, "qorim candidates: %s could not be segmented under division %d\n",
                         input.c_str(), divisions[k]);
        if (json) {
            std::printf("%s\n", SearchJson(search).c_str());
            std::fflush(stdout);
        }
        std::fprintf(notes, "%s\n", Summary(search).c_str());
        if (pictures.empty()) continue;
        if (!SavePNG(pictures[k], DrawSearch(image, search, {}), error)) {
            std::fprintf(stderr, "qorim candidates: %s\n", error.c_str());
            return 2;
        }
        std::fprintf(notes, "wrote %s\n", pictures[k].c_str());
    }
    return 0;
}
