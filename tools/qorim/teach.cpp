// qorim teach: teaches one glyph of an image to a pattern package as a
// given character, the way the learning tool does, and saves the package.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/reader.h"
#include "learning_level.h"
#include "ocr/ocr_match_pattern.h"
#include "verbs.h"

namespace {

// Validates the command line, the character and the package's folder, then teaches a single glyph
// and saves the result. RunTeach does the checks that need no image and passes plain values to
// Teach. Teach loads the package for the searching, makes a second copy to change, opens the
// image, paints the chosen glyph and hands its pixels to the learning call. AlreadyKnown is asked
// only after learning has refused, to tell a known glyph from a failed one. Once the teaching copy
// has loaded, errors are kept in one status so that the clean-up at the end still runs.
const char kTeachHelp[] =
    "usage: qorim teach IMAGE --glyph INDEX --char C --patterns FILE [--division D]\n"
    "                   [--lenient]\n"
    "\n"
    "Segments the image and searches it as `qorim glyphs` does, selects glyph\n"
    "INDEX of that list, paints it as reading paints it and teaches it to the\n"
    "package FILE as the character C. A glyph the package already reads as C\n"
    "with a score above 0.99 is not taught again. The taught package is\n"
    "written to FILE.temp and then renamed over FILE, so FILE always holds a\n"
    "whole package: the old one until the new one is complete. FILE is the\n"
    "one file this verb rewrites without --force: teaching it is the point.\n"
    "\n"
    "  --glyph INDEX    the glyph's id in `qorim glyphs IMAGE` (same --division)\n"
    "  --char C         one character, '!' ... 'Z' (0-9, A-Z and the signs\n"
    "                   before them): what the package can hold\n"
    "  --patterns FILE  the binary pattern package to teach; it must exist\n"
    "  --division D     as for `qorim glyphs` (default: the division `qorim\n"
    "                   char` uses)\n"
    "  --lenient        read a damaged PNG or JPEG as far as it goes (a warning\n"
    "                   on stderr) instead of refusing it\n"
    "\n"
    "Exit status: 0 taught and saved, 1 already known (nothing written),\n"
    "2 usage error or bad input (an unreadable or damaged IMAGE or package; a\n"
    "glyph out of range or without pixels; a character the package cannot hold; a\n"
    "package folder that cannot be written), 3 internal failure: out of memory,\n"
    "or a write that failed after its checks.\n";

// stat follows symbolic links, so a link to a regular file passes; a missing path, a folder or a
// device does not.
bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the package reads the painted glyph as `code` beyond the score
// learning asks for.
bool AlreadyKnown(OCRMatchPattern* pattern, const QorimBitmap& bits, char code) {
    MyBitMapClass glyph(bits.bits, bits.rowBytes, bits.width, bits.height, 0);
    const std::vector<CharScore> ranking = RankGlyph(pattern, glyph);
    // The comparison is strict and looks at the first entry only: '8' at 0.995 is known when
    // teaching '8', but 'B' at 0.995 is not. An empty ranking counts as not known.
    return !ranking.empty() && ranking[0].code == code && ranking[0].value > 0.99f;
}

// Teaching and saving once the arguments are checked.
int Teach(const cli::Parser& args, const std::string& input, int index, char code, const std::string& patterns,
          int division, bool lenient) {
    // This has to come first: NewFontPatternPackage below is given no path, so it depends on the
    // package file having been set up here.
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;
    std::string error, warning;
    // The package to teach is the tool's own, read from the same file.
    char status = 0;
    OCRMatchPattern* pattern = NewFontPatternPackage(&status, nullptr);
    if (pattern == nullptr) return args.Fail(cli::kFailure, "cannot make a pattern package");
    if (pattern->package->loadFailed) {
        DeleteFontPatternPackage(pattern);
        return args.Fail(cli::kBadInput, patterns + ": cannot load the pattern package");
    }
    // From here on a failure sets rc instead of returning, because the pattern, the loaded package
    // and perhaps the pixels have to be released below.
    int rc = cli::kDone;
    InspectedLevel inspected;
    QorimBitmap bits{nullptr, 0, 0, 0, 0};
    float aspect = 0;
    int32_t tag = 0;
    if (!inspected.Open(input, division, error, lenient, warning)) {
        rc = args.Fail(inspected.failed ? cli::kFailure : cli::kBadInput, error);
    } else if (index >= inspected.glyphs) {
        // The index can only be checked once segmentation has given the count. With 12 glyphs the
        // last valid index is 11.
        std::fprintf(stderr,
                     "qorim teach: glyph %d out of range: %s has %d glyphs under division %d "
                     "(see qorim glyphs)\n",
                     index, input.c_str(), inspected.glyphs, inspected.division);
        rc = cli::kBadInput;
    } else {
        // The status returned by Fail is dropped here, so the warning is printed and teaching goes
        // on.
        if (!warning.empty()) args.Fail(0, "warning: " + warning);
        // The selection is made before GetBitsBlock paints the glyph with that same index.
        SelectByToggle(inspected.level, index);
        if (!GetBitsBlock(nullptr, &bits, inspected.level, index, 0, &aspect, &tag)) {
            std::fprintf(stderr, "qorim teach: glyph %d of %s has no pixels to teach\n", index,
                         input.c_str());
            rc = cli::kBadInput;
        }
    }
    if (rc == 0) {
        // Names the entry after its source, such as car.png#3. It is a local, writable string
        // because the learning call takes a plain char pointer.
        std::string name = input + "#" + std::to_string(index);
        // bits goes to the learning call by pointer, so the ownership flag is kept aside for
        // FreeBitmapBits to find it unchanged.
        const uint8_t owned = bits.ownsBits;
        char out = 0;
        const bool learnt = MyInsert1Char_Learn1Char(
            nullptr, pattern, code, &bits, 1,
            QorimFloatRect{0, 0, static_cast<float>(bits.width), static_cast<float>(bits.height)},
            aspect, &name[0], 0, &out);
        bits.ownsBits = owned;  // teaching leaves the pixels ours to free
        if (!learnt) {
            // The learning call only says no, without a reason. Ranking the same pixels again
            // separates status 1, nothing to do, from status 2, a glyph that would not be taught.
            if (AlreadyKnown(pattern, bits, code)) {
                std::printf("glyph %d of %s not taught: %s already reads it as '%c'\n", index,
                            input.c_str(), patterns.c_str(), code);
                rc = cli::kNothingFound;
            } else {
                rc = args.Fail(cli::kBadInput, "glyph " + std::to_string(index) + " of " + input +
                                                   " could not be taught");
            }
        } else if (SavePackageBinary(pattern, patterns.c_str()) == 0) {
            rc = args.Fail(cli::kFailure, "cannot write " + patterns + "; the package there is unchanged");
        } else {
            std::printf("taught glyph %d of %s (%dx%d) as '%c'; wrote %s (%d entries)\n", index,
                        input.c_str(), bits.width, bits.height, code, patterns.c_str(),
                        pattern->package->block.EntryCount());
        }
    }
    // Also reached when the image did not open or the index was out of range; bits then still
    // holds the null pointer and zeros it started with.
    FreeBitmapBits(&bits);
    DeleteFontPatternPackage(pattern);
    UnloadPatterns();
    return rc;
}

}  // namespace

int RunTeach(int argc, char** argv) {
    std::string input, patterns, charText;
    // Wider than int so that a number such as 2147483648 is seen and refused by the range check
    // below instead of wrapping; the later cast to int then loses nothing.
    long long index = -1;
    // -1 means not given. The option accepts 0 to 255, so a user cannot enter it.
    int division = -1;
    bool lenient = false;
    cli::Parser args("teach", kTeachHelp);
    // The handler returns the error text, and an empty string means the value was accepted.
    args.Custom("--glyph", [&index](const std::string& v) {
        if (!cli::ParseWhole(v, index) || index < 0 || index > 0x7fffffff)
            return "takes a glyph index 0, 1, ..., not '" + v + "'";
        return std::string();
    });
    args.Text("--char", charText);
    args.Text("--patterns", patterns);
    args.Number("--division", 0, 255, division);
    args.Flag("--lenient", lenient);
    args.Operand(input, "image");
    // A negative result means carry on; zero or more is the exit status of a run that ends here.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (input.empty() || !args.Given("--glyph") || charText.empty() || patterns.empty()) {
        args.Fail(0, "IMAGE, --glyph, --char and --patterns are needed");
        return args.Help();
    }
    // The size is in bytes, so a character that takes several bytes in UTF-8 is refused, and so is
    // a lower-case letter, which lies beyond 'Z'.
    if (charText.size() != 1 || charText[0] < '!' || charText[0] > 'Z')
        return args.Usage("the package cannot hold '" + charText +
                          "': --char takes one of 0-9, A-Z and the signs '!' ... '@'");
    if (!IsFile(patterns)) return args.Fail(cli::kBadInput, patterns + ": no such package file");
    // The package is rewritten through a temporary file beside it: checked now,
    // not after the teaching.
    const size_t slash = patterns.find_last_of('/');
    // "p.bin" gives ".", "/p.bin" gives "/" and "data/p.bin" gives "data".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : patterns.substr(0, slash);
    // Creating and renaming a file needs both write and search permission on the folder, whatever
    // the permissions of the package itself.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return args.Fail(cli::kBadInput, patterns + ": the folder " + folder + " cannot be written: " + std::strerror(errno));
    return Teach(args, input, static_cast<int>(index), charText[0], patterns, division, lenient);
}
