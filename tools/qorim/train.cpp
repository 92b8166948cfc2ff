// qorim train: teaches a pattern package plate characters rendered from
// fonts (and sample bitmaps), and writes it as a binary package file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "char_glyph.h"
#include "common/char_eval.h"
#include "common/cli.h"
#include "common/image_operands.h"
#include "common/output_file.h"
#include "ocr/ocr_match_pattern.h"
#include "qorim/qorim.h"
#include "train/face_render.h"
#include "verbs.h"

namespace {

// Teaches an empty pattern package the plate characters and saves it as one binary file. RunTrain
// checks the options, folders, fonts and output file first, then teaches in a fixed order:
// samples, character images, widened 1s, fonts. Each stage hands its images to Teacher::Teach,
// which segments them, drops unusable or already known glyphs and inserts the rest. One Teacher
// and one full flag run through the stages, so the entry limit cuts the later ones first. The
// package is saved under a temporary name and then moved into place.
const char kTrainHelp[] =
    "usage: qorim train --out FILE [--force] [--glyphs DIR]... [--font FILE]... [--samples DIR]...\n"
    "                   [--variations N] [--seed S] [--per-height N] [--glyph-renderings N]\n"
    "                   [--blocks N] [--keep-below V] [--max-entries N] [--division D]\n"
    "                   [--lenient]\n"
    "\n"
    "Renders the characters of Taiwanese plates (0-9, A-Z without I and O) from\n"
    "each font at heights 14 to 56 pixels with varied stroke weight, width,\n"
    "slant, rotation, blur and noise, segments each rendering the way reading\n"
    "does, and teaches the glyph to a new pattern package. Fonts take turns:\n"
    "each round renders every character of every font once per height.\n"
    "Samples (--samples: real characters) are taught first, then character\n"
    "images (--glyphs: the plate typeface), drawn the same way with more\n"
    "variation: width 0.8 to 1.15 of their own, plates\n"
    "turned up to 30 degrees aside, softening, block quantisation, uneven\n"
    "light and both polarities. Fonts then cover older plates and worn\n"
    "characters.\n"
    "Samples the package already reads with a score above 0.99 are skipped.\n"
    "The package is written as a binary package file through a temporary file\n"
    "beside FILE; an existing FILE is only replaced with --force, a font never.\n"
    "FILE's folder must exist; it is checked before any rendering starts.\n"
    "\n"
    "  --glyphs DIR     DIR/<char>.jpg (or .png, .bmp), one image per character,\n"
    "                   dark on light, as in data/plate-font/solid (repeatable)\n"
    "  --font FILE      a TrueType/OpenType font (repeatable; default: the fonts\n"
    "                   of the default package when neither --glyphs nor\n"
    "                   --samples is given)\n"
    "  --default-fonts  also teach the fonts of the default package\n"
    "  --samples DIR    also teach DIR/<char>/*.bmp (and .png, .jpg) as the\n"
    "                   sample saver lays them out: the 24 x 24 characters of\n"
    "                   'qorim read --save-samples DIR', or the crops of 'qorim\n"
    "                   eval --save-chars DIR' (repeatable)\n"
    "  --variations N   after every sample once, N rounds teaching each sample\n"
    "                   once more seen through the plate face's camera effects:\n"
    "                   0.3 to 1.05 of its size, width, slant, rotation, turn,\n"
    "                   softening, noise, block quantisation, light, both\n"
    "                   polarities (default 0)\n"
    "  --seed S         seed of the variations (default 1)\n"
    "  --per-height N   renderings per character, font and height (default 3;\n"
    "                   one and a half times that up to 21 pixels, two thirds\n"
    "                   above 30)\n"
    "  --glyph-renderings N\n"
    "                   renderings per character and height of each --glyphs\n"
    "                   folder (default 64)\n"
    "  --blocks N       after the --glyphs folders, N rounds over the heights of\n"
    "                   the first folder's 1 widened 1.2 to 8 times into a block,\n"
    "                   with up to twice the noise, taught as 1 (default 0).\n"
    "                   Normalised to the character square, a bar of any width\n"
    "                   is what a 1 looks like; taught so, a plate's frame\n"
    "                   stroke or a stray blob reads as a 1, which reading's\n"
    "                   tests for a 1 then judge by its real shape\n"
    "  --keep-below V   teach a rendering only when the package does not yet\n"
    "                   read it as its character with a score of at least V\n"
    "                   (default 0.35; 0 teaches every rendering)\n"
    "  --max-entries N  stop teaching once the package holds N entries\n"
    "                   (default 58000, which keeps the file under 2 MB; 0: no\n"
    "                   limit)\n"
    "  --division D     grey division of the segmentation, 0 to 255 (default:\n"
    "                   per rendering, the one nearest to midway between ink and\n"
    "                   paper)\n"
    "  --lenient        teach damaged PNG or JPEG samples as far as they go (a\n"
    "                   warning each) instead of skipping them\n"
    "\n"
    "Exit status: 0 written, 1 nothing could be taught (nothing written),\n"
    "2 usage error or bad input (an unreadable font or folder; a FILE that exists\n"
    "without --force or is a font; a sample that cannot be read is skipped, named,\n"
    "and gives 2 once the package is written), 3 internal failure: out of memory,\n"
    "or a write that failed after its checks.\n";

// The fonts of the default package, in teaching order (Debian packages in
// data/README.md and the Makefile). DejaVu, Cabin and Inter are held out:
// accuracy is measured on them.
const char* const kDefaultFonts[] = {
    "/usr/share/fonts/truetype/opendin/OSP-DIN.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Light.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Medium.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Light.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Regular.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf",
    "/usr/share/fonts/opentype/urw-base35/URWGothic-Book.otf",
    "/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf",
    "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Regular.otf",
    "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf",
    "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Book.otf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Light.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-CondLight.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-CondBold.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Regular.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Bold.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Medium.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Light.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Black.ttf",
    "/usr/share/fonts/truetype/clear-sans/ClearSans-Regular.ttf",
    "/usr/share/fonts/truetype/clear-sans/ClearSans-Bold.ttf",
    "/usr/share/fonts/truetype/clear-sans/ClearSans-Medium.ttf",
    "/usr/share/fonts/truetype/clear-sans/ClearSans-Light.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansDisplay-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansDisplay-Bold.ttf",
    "/usr/share/fonts/opentype/b612/B612-Regular.otf",
    "/usr/share/fonts/opentype/b612/B612-Bold.otf",
    "/usr/share/fonts/truetype/karla/Karla-Regular.otf",
    "/usr/share/fonts/truetype/karla/Karla-Bold.otf",
    "/usr/share/fonts/truetype/karla/Karla-Medium.otf",
    "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
    "/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
    "/usr/share/fonts/fonts-go/Go-Regular.ttf",
    "/usr/share/fonts/fonts-go/Go-Bold.ttf",
    "/usr/share/fonts/opentype/allerta/allerta_medium.otf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-Regular.otf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-Bold.otf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-Cond.otf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-BoldCond.otf",
    "/usr/share/fonts/truetype/adf/GilliusADF-Regular.otf",
    "/usr/share/fonts/truetype/adf/GilliusADF-Bold.otf",
    "/usr/share/fonts/truetype/adf/GilliusADF-Cond.otf",
    "/usr/share/fonts/opentype/national-park/NationalPark-Regular.otf",
    "/usr/share/fonts/opentype/national-park/NationalPark-Heavy.otf",
    "/usr/share/fonts/truetype/oxygen/Oxygen-Sans.ttf",
    "/usr/share/fonts/truetype/oxygen/Oxygen-Sans-Bold.ttf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Regular.otf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf",
    "/usr/share/fonts/truetype/manrope/Manrope-Regular.ttf",
    "/usr/share/fonts/truetype/manrope/Manrope-Bold.ttf",
    "/usr/share/fonts/opentype/jura/Jura-Regular.otf",
    "/usr/share/fonts/opentype/jura/Jura-Bold.otf",
    "/usr/share/fonts/opentype/mplus/Mplus1-Regular.otf",
    "/usr/share/fonts/opentype/mplus/Mplus1-Bold.otf",
    "/usr/share/fonts/opentype/mplus/Mplus2-Regular.otf",
    "/usr/share/fonts/opentype/mplus/Mplus2-Bold.otf",
    "/usr/share/fonts/truetype/andika/Andika-Regular.ttf",
    "/usr/share/fonts/truetype/andika/Andika-Bold.ttf",
    "/usr/share/fonts/truetype/quicksand/Quicksand-Regular.ttf",
    "/usr/share/fonts/truetype/quicksand/Quicksand-Bold.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Black.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Semibold.ttf",
    "/usr/share/fonts/truetype/lato/Lato-Heavy.ttf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-Light.otf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-Medium.otf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-LightCond.otf",
    "/usr/share/fonts/truetype/adf/SwitzeraADF-DmBdCond.otf",
    "/usr/share/fonts/truetype/adf/GilliusADFNo2-Regular.otf",
    "/usr/share/fonts/truetype/adf/GilliusADFNo2-Cond.otf",
    "/usr/share/fonts/truetype/karla/Karla-Light.otf",
    "/usr/share/fonts/truetype/karla/Karla-ExtraBold.otf",
    "/usr/share/fonts/opentype/cantarell/Cantarell-Light.otf",
    "/usr/share/fonts/opentype/cantarell/Cantarell-ExtraBold.otf",
    "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Light.otf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Light.otf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Black.otf",
    "/usr/share/fonts/truetype/manrope/Manrope-Light.ttf",
    "/usr/share/fonts/truetype/manrope/Manrope-ExtraBold.ttf",
    "/usr/share/fonts/opentype/jura/Jura-Light.otf",
    "/usr/share/fonts/fonts-go/Go-Medium.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-ExtraBold.ttf",
    "/usr/share/fonts/opentype/mplus/Mplus1-Light.otf",
    "/usr/share/fonts/opentype/mplus/Mplus2-Light.otf",
};

// The first height must be one that gets the most renderings: RunTrain takes its number of font
// rounds from kHeights[0].
const int kHeights[] = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30, 33, 36, 40, 44, 48, 56};

// Small characters vary most with their pixel phase: they get more
// renderings, large ones fewer.
int RenderingsAt(int height, int perHeight) {
    // Integer arithmetic: with perHeight 3 this gives 4 renderings up to 21 pixels, 3 up to 30 and
    // 2 above. Over the 20 heights that is 8 x 4 + 6 x 3 + 6 x 2 = 62 for a character of one font.
    // With perHeight 1 the last case would come to 0, hence the lower bound of 1.
    if (height <= 21) return perHeight + perHeight / 2;
    if (height <= 30) return perHeight;
    return std::max(1, perHeight * 2 / 3);
}

// The package being taught and the counts of what became of the renderings. The counts run on
// through the stages; taught is also what the entry limit is compared with.
struct Teacher {
    // Not owned: RunTrain makes the package and deletes it, and Teacher has no destructor that
    // would.
    OCRMatchPattern* pattern = nullptr;
    std::map<char, int> learnt;
    // Counts the calls of Teach for a character, whether or not an entry came of them, so it is at
    // least as large as learnt.
    std::map<char, int> seen;
    int rejected = 0;  // renderings without a usable glyph
    int known = 0;     // renderings the package already read right
    int taught = 0;    // entries added
    float keepBelow = 0;  // teach only what reads worse than this (0: all)
    int division = -1;    // grey division of the segmentation (negative: per image)

    // Adds at most one entry per call. An image goes through segmentation, the test for a solid
    // glyph and, unless keepBelow is 0, a reading by the package as taught so far. Since that
    // reading depends on the entries already in, the order of teaching decides which later
    // renderings are kept. lightInk is passed on to the segmentation and stands for light ink on a
    // dark ground.
    void Teach(char code, const Image& image, const std::string& name, bool lightInk = false) {
        seen[code]++;
        MyBitMapClass glyph;
        // A character drawn into a blob would teach the shape of a 1.
        if (!GlyphBitmapOf(image, glyph, division, lightInk) ||
            (code != '1' && code != 'I' && IsSolidGlyph(glyph))) {
            // Counts a failed segmentation and a solid glyph alike. '1' and 'I' are exempt from
            // the solid test, and the --blocks renderings depend on that: they are bars taught as
            // '1'.
            rejected++;
            return;
        }
        if (keepBelow > 0) {
            const std::vector<CharScore> ranking = RankGlyph(pattern, glyph);
            // Known means the right character in first place and a sufficient score. With
            // keepBelow 0.35 an 8 read as 8 at 0.50 is skipped; an 8 read as 8 at 0.20, or as B at
            // 0.90, is taught.
            if (!ranking.empty() && ranking[0].code == code && ranking[0].value >= keepBelow) {
                known++;
                return;
            }
        }
        // The bitmap goes in together with a rectangle from 0,0 to its full width and height, so
        // the whole glyph is taught.
        QorimBitmap host{glyph.bits, glyph.rowBytes, glyph.width, glyph.height, 0};
        char out = 0;
        // When the call does not succeed, the rendering shows up in seen alone: not in learnt,
        // taught, known or rejected.
        if (MyInsert1Char_Learn1Char(
                nullptr, pattern, code, &host, 1,
                QorimFloatRect{0, 0, static_cast<float>(glyph.width),
                               static_cast<float>(glyph.height)},
                0, const_cast<char*>(name.c_str()), 0, &out))
        {
            learnt[code]++;
            taught++;
        }
    }
};

// Round 0 teaches every sample as it is, each later round one variation of
// every sample, so that a full package still holds every sample alike.
// The variations take their own random sequence: the plate face and fonts
// taught after them are drawn as without samples.
void TeachSamples(Teacher& teacher, const std::vector<CharSample>& samples, int variations, long long seed,
                  bool lenient, int maxEntries, bool terminal, int& unreadable, bool& full) {
    // Seeded anew on each call, and RunTrain calls once per folder with the same seed, so what a
    // folder draws does not depend on the folders before it.
    std::mt19937_64 rng(static_cast<uint64_t>(seed) ^ 0x5a3c9e1d7b2f4a68ull);
    // A sample that failed to load is left out of later rounds, so it is named and counted in
    // unreadable once, not once per round.
    std::vector<bool> bad(samples.size(), false);
    // Variations 0 leaves the single round 0; variations 2 makes three passes over the samples.
    for (int round = 0; round <= variations && !full; round++) {
        if (terminal)
            std::fprintf(stderr, "\rsamples round %d/%d  entries %d   ", round + 1, variations + 1, teacher.taught);
        for (size_t k = 0; k < samples.size() && !full; k++) {
            if (bad[k]) continue;
            Image image;
            std::string error, warning;
            // The file is read again in each round, so only one sample image is held in memory at
            // a time.
            if (!LoadImage(samples[k].path, image, error, lenient, warning)) {
                std::fprintf(stderr, "qorim train: %s\n", error.c_str());
                unreadable++;
                bad[k] = true;
                continue;
            }
            // Loading repeats in later rounds and would repeat the warning too; round 0 alone
            // prints it.
            if (round == 0 && !warning.empty())
                std::fprintf(stderr, "qorim train: warning: %s\n", warning.c_str());
            if (round == 0) {
                teacher.Teach(samples[k].truth, image, samples[k].path);
            } else {
                // Smaller down to 0.3 of the crop's own ink height (the
                // cutter's margin left out), never below a readable 12 pixels.
                const float own = image.height / 1.3f;
                // A crop 52 pixels high has about 40 of ink and is drawn at 12 to 42 pixels. One
                // 26 high has 20, and a draw of 0.3 would give 6, which is raised to 12.
                const float height =
                    std::max(12.0f, own * std::uniform_real_distribution<float>(0.3f, 1.05f)(rng));
                // The height is drawn before the style from the same generator. Another order, or
                // one more draw, changes the later variations of a given seed.
                const CharStyle style = RandomFaceStyle(rng, height);
                Image varied;
                // A variation that cannot be made is passed over without a count. The style may
                // have swapped ink and paper, so the polarity goes along to Teach.
                if (VarySample(image, style, varied))
                    teacher.Teach(samples[k].truth, varied, samples[k].path, style.lightOnDark);
            }
            // Tested after each sample: as Teach adds at most one entry, the package stops exactly
            // at the limit. With maxEntries 0 it is never full. The flag is the caller's, so it
            // ends the later stages as well.
            if (maxEntries > 0 && teacher.taught >= maxEntries) full = true;
        }
    }
}

// False also when stat fails, as for a missing path. stat follows symbolic links, so a link to a
// folder counts as one.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Returns the exit code. What can be refused is tested before the first rendering, because
// teaching is the long part. Once the package exists, each way out has to delete it.
int RunTrain(int argc, char** argv) {
    std::string out;
    std::vector<std::string> fonts, sampleDirs, glyphDirs;
    // The defaults here are also written out in kTrainHelp; change both together.
    int glyphRenderings = 64;
    int blockRounds = 0;
    int variations = 0;
    bool force = false, lenient = false;
    bool defaultFonts = false;
    long long seed = 1;
    int perHeight = 3;
    double keepBelow = 0.35;
    // The option accepts 0 to 255, so a negative value can only mean that --division was not
    // given; the segmentation then picks a division per image.
    int division = -1;
    int maxEntries = 58000;
    cli::Parser args("train", kTrainHelp);
    args.Text("--out|-o", out);
    args.Flag("--force", force);
    args.Flag("--lenient", lenient);
    args.Texts("--font", fonts);
    args.Flag("--default-fonts", defaultFonts);
    args.Texts("--glyphs", glyphDirs);
    args.Texts("--samples", sampleDirs);
    args.Real("--keep-below", 0, 1, keepBelow);
    args.Number("--max-entries", 0, 100000000, maxEntries);
    args.Number("--division", 0, 255, division);
    args.Number("--seed", 0, cli::kMaxSeed, seed);
    args.Number("--per-height", 1, 10000, perHeight);
    args.Number("--glyph-renderings", 1, 10000, glyphRenderings);
    args.Number("--blocks", 0, 10000, blockRounds);
    args.Number("--variations", 0, 10000, variations);
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (out.empty()) return args.Help();
    // A mistyped folder would otherwise teach nothing without a word.
    for (const std::string& dir : sampleDirs)
        if (!IsFolder(dir) || access(dir.c_str(), R_OK | X_OK) != 0)
            return args.Fail(cli::kBadInput, "--samples " + dir + ": not a readable folder");
    std::string refused;
    // Tested again when the file is moved into place, since FILE may appear while the package is
    // being taught.
    if (!CheckOutputFile(out, fonts, force, refused)) return args.Fail(cli::kBadInput, refused);
    // The block rounds draw from faces[0], which exists only when a --glyphs folder was given.
    if (blockRounds > 0 && glyphDirs.empty())
        return args.Usage("--blocks needs a --glyphs folder to draw its 1");
    // The default fonts come after those of --font. With --samples or --glyphs alone no font is
    // taught unless --default-fonts asks for it.
    if (defaultFonts || (fonts.empty() && sampleDirs.empty() && glyphDirs.empty()))
        fonts.insert(fonts.end(), std::begin(kDefaultFonts), std::end(kDefaultFonts));

    // faces[f] belongs to glyphDirs[f]; the teaching loop uses the same index for the renderer and
    // for the name of the entry.
    std::vector<std::unique_ptr<PlateFace>> faces;
    for (const std::string& dir : glyphDirs) {
        faces.push_back(std::make_unique<PlateFace>());
        std::string error;
        if (!faces.back()->Load(dir, error)) return args.Fail(cli::kBadInput, error);
    }

    // In step with fonts, index for index. Every font is opened here, so that an unusable one ends
    // the run before anything is taught.
    std::vector<std::unique_ptr<CharRenderer>> renderers;
    for (const std::string& f : fonts) {
        renderers.push_back(std::make_unique<CharRenderer>(f));
        if (!renderers.back()->Ok()) return args.Fail(cli::kBadInput, renderers.back()->Error());
    }

    // The package starts empty: nothing is read from any package path.
    init_pattern_path("");
    char status = 0;
    Teacher teacher;
    // Owned by this function from here on. The returns below delete it: when nothing was taught,
    // when no temporary file can be made, and right after saving.
    teacher.pattern = NewFontPatternPackage(&status, nullptr);
    if (teacher.pattern == nullptr) return args.Fail(cli::kFailure, "cannot make a new pattern package");
    teacher.keepBelow = static_cast<float>(keepBelow);
    teacher.division = division;
    // The progress lines overwrite themselves with a carriage return, which is of use on a
    // terminal only; redirected output goes without them.
    const bool terminal = isatty(fileno(stderr)) != 0;
    // Shared by the character images, the blocks and the fonts in that order. More glyph or block
    // rounds therefore change how the fonts are drawn for the same seed, while samples leave this
    // sequence alone.
    std::mt19937_64 rng(static_cast<uint64_t>(seed));
    bool full = false;
    int unreadable = 0;
    // Real characters first: they are what the package must read, and the
    // entry limit then cuts the fonts, not them.
    for (const std::string& dir : sampleDirs) {
        std::vector<CharSample> samples;
        std::string listError;
        ListCharSamples(dir, samples, listError);  // the folders were checked above
        TeachSamples(teacher, samples, variations, seed, lenient, maxEntries, terminal, unreadable, full);
        // The entry count runs on from folder to folder: 300 entries from the first and 200 from
        // the second print as 300 and 500.
        std::printf("%s: %zu samples, %d entries\n", dir.c_str(), samples.size(), teacher.taught);
    }
    // Marks where the samples end, so that the count printed after the block rounds leaves them
    // out.
    const int faceFrom = teacher.taught;
    // Then the plate face, in rounds over its heights, so that every height
    // is taught alike.
    for (int round = 0; round < glyphRenderings && !full; round++) {
        for (size_t f = 0; f < faces.size() && !full; f++) {
            if (terminal)
                std::fprintf(stderr, "\rglyphs round %d/%d  folder %zu/%zu  entries %d   ", round + 1,
                             glyphRenderings, f + 1, faces.size(), teacher.taught);
            const FaceRenderer renderer(*faces[f]);
            for (const char* c = kPlateCharacters; *c != 0 && !full; c++) {
                for (int height : kHeights) {
                    // Drawn before it is known whether the character renders, so a character
                    // without an image still uses up its random numbers.
                    const CharStyle style = RandomFaceStyle(rng, static_cast<float>(height));
                    Image image;
                    if (!renderer.Render(*c, style, image)) continue;
                    teacher.Teach(*c, image, glyphDirs[f], style.lightOnDark);
                    if (maxEntries > 0 && teacher.taught >= maxEntries) {
                        // The height loop does not test full itself: the break leaves it, and the
                        // conditions of the loops around it end the stage.
                        full = true;
                        break;
                    }
                }
            }
        }
    }
    const int blocksFrom = teacher.taught;
    // A round adds at most one entry per height, so 10 rounds give no more than 200. These bars
    // are solid glyphs, which Teach lets through because they are taught as '1'.
    for (int round = 0; round < blockRounds && !full; round++) {
        const FaceRenderer renderer(*faces[0]);
        for (int height : kHeights) {
            CharStyle style = RandomFaceStyle(rng, static_cast<float>(height));
            // Width and noise are replaced after the ordinary style is drawn; slant, turn, light
            // and the rest stay as for a plate character. A condense of 1.2 to 8 widens the 1 into
            // a bar or block.
            style.condense = std::uniform_real_distribution<float>(1.2f, 8.0f)(rng);
            style.noise = std::uniform_real_distribution<float>(0, 25.0f)(rng);
            Image image;
            if (!renderer.Render('1', style, image)) continue;
            teacher.Teach('1', image, glyphDirs[0], style.lightOnDark);
            if (maxEntries > 0 && teacher.taught >= maxEntries) {
                full = true;
                break;
            }
        }
    }
    if (blockRounds > 0) std::printf("blocks taught as 1: %d entries\n", teacher.taught - blocksFrom);
    // Counted from the end of the samples, so the block entries are included: 900 from the folders
    // and 100 from the blocks print as 1000.
    if (!faces.empty()) std::printf("character images: %d entries\n", teacher.taught - faceFrom);
    // Rounds over all fonts, so that a full package (--max-entries) still
    // holds every font alike.
    const int rounds = RenderingsAt(kHeights[0], perHeight);
    for (int round = 0; round < rounds && !full; round++) {
        for (size_t f = 0; f < renderers.size() && !full; f++) {
            if (terminal)
                std::fprintf(stderr, "\rround %d/%d  font %zu/%zu  entries %d   ", round + 1, rounds,
                             f + 1, renderers.size(), teacher.taught);
            for (const char* c = kPlateCharacters; *c != 0 && !full; c++) {
                for (int height : kHeights) {
                    // Larger heights drop out of the later rounds. With perHeight 3, rounds 0 and
                    // 1 draw every height, round 2 those up to 30 pixels and round 3 those up to
                    // 21.
                    if (round >= RenderingsAt(height, perHeight)) continue;
                    const CharStyle style = RandomStyle(rng, static_cast<float>(height));
                    Image image;
                    if (!renderers[f]->Render(*c, style, image)) continue;
                    // No polarity is passed, unlike for the character images: font renderings are
                    // segmented with lightInk false.
                    teacher.Teach(*c, image, fonts[f]);
                    if (maxEntries > 0 && teacher.taught >= maxEntries) {
                        full = true;
                        break;
                    }
                }
            }
        }
    }
    // Ends the progress line, which had no newline of its own, before the summary follows.
    if (terminal) std::fprintf(stderr, "\n");

    // Sums the plate characters only, so a sample labelled with another character is in
    // teacher.taught but not here.
    int total = 0;
    std::printf("entries per character (learnt of seen):\n");
    int column = 0;
    for (const char* c = kPlateCharacters; *c != 0; c++) {
        // Looking up a character that was never taught adds it to the map with 0, so it still gets
        // its place in the table.
        std::printf("  %c %5d/%-6d", *c, teacher.learnt[*c], teacher.seen[*c]);
        total += teacher.learnt[*c];
        if (++column % 6 == 0) std::printf("\n");
    }
    // Closes a last row of fewer than six. The 34 characters named in the help fill five rows and
    // leave four over.
    if (column % 6 != 0) std::printf("\n");
    std::printf("%d entries; %d renderings already read right; %d without a usable glyph\n",
                total, teacher.known, teacher.rejected);

    if (total == 0) {
        DeleteFontPatternPackage(teacher.pattern);
        // Fail is called for its message; the exit code is chosen on the next line. Unreadable
        // samples make it bad input, otherwise nothing was found to teach.
        args.Fail(0, "nothing was taught; " + out + " is not written");
        return unreadable > 0 ? cli::kBadInput : cli::kNothingFound;
    }
    // Saved under a temporary name, then moved to FILE: over an existing
    // one only with --force, even if one appeared while the package was taught.
    std::string temp, error;
    // Creating the file reserves the name beside FILE. The handle is closed again because
    // SavePackageBinary takes a path and not an open file.
    FILE* reserved = CreateTemporary(out, temp, error);
    if (reserved == nullptr) {
        DeleteFontPatternPackage(teacher.pattern);
        return args.Fail(cli::kFailure, error);
    }
    std::fclose(reserved);
    const int32_t saved = SavePackageBinary(teacher.pattern, temp.c_str());
    // Deleted before the result is tested, so that a failed save releases the package as well.
    DeleteFontPatternPackage(teacher.pattern);
    if (saved == 0) {
        // Without this a failed save would leave its temporary file in the folder of FILE.
        unlink(temp.c_str());
        return args.Fail(cli::kFailure, "cannot write " + out);
    }
    bool exists = false;
    // exists separates the two ways to fail: a FILE that is there and may not be replaced is bad
    // input, anything else an internal failure.
    if (!CommitTemporary(temp, out, force, error, &exists))
        return args.Fail(exists ? cli::kBadInput : cli::kFailure, error);
    std::printf("wrote %s\n", out.c_str());
    // The package is already in place here. The exit code still tells a script that some samples
    // are not in it.
    if (unreadable > 0) return args.Fail(cli::kBadInput, std::to_string(unreadable) + " samples could not be read");
    return cli::kDone;
}
