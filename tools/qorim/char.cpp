// qorim char: how one character image reads, for people teaching the
// engine; with --eval-font, the character accuracy on a font's renderings.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "char_glyph.h"
#include "common/char_eval.h"
#include "common/cli.h"
#include "common/output_file.h"
#include "common/reader.h"
#include "common/report.h"
#include "interface/paths.h"
#include "ocr/ocr_match_pattern.h"
#include "train/face_render.h"
#include "verbs.h"

namespace {

// Repeats values set in code: seed 7 and six renderings are the defaults in RunChar, heights 16 to
// 48 the loop in Evaluate, six ranked characters the limit in RankGlyph. They have to change
// together.
const char kCharHelp[] =
    "usage: qorim char [--patterns FILE] [--second-reader on|off] [--lenient] IMAGE...\n"
    "       qorim char [--patterns FILE] --eval-font FONT [--seed S] [--per-height N]\n"
    "                  [--failures DIR [--force]]\n"
    "       qorim char [--patterns FILE] --eval-glyphs DIR [--seed S] [--per-height N]\n"
    "                  [--failures DIR [--force]]\n"
    "       qorim char [--patterns FILE] --eval-samples DIR [--json] [--lenient]\n"
    "\n"
    "Segments each character image (dark ink on a light ground) under the grey\n"
    "division of the rotation nearest to midway between ink and paper, paints\n"
    "its largest glyph the way reading does and prints the ranking: up to six\n"
    "characters with their scores, best first.\n"
    "\n"
    "With --eval-font, renders 0-9 and A-Z without I and O from FONT at heights\n"
    "16 to 48 pixels with camera-like variations and prints the share read\n"
    "correctly as the best character (top-1) through the same glyph road.\n"
    "With --eval-glyphs, the same for a folder of character images named by\n"
    "their character (A.jpg, 0.png, ...; the plate typeface in data/plate-font/),\n"
    "drawn the way `qorim train --glyphs` teaches them: width 0.8 to 1.15,\n"
    "plates turned up to 30 degrees aside, softening, block quantisation,\n"
    "uneven light and both polarities.\n"
    "With --eval-samples, reads labelled character images as they lie in DIR,\n"
    "DIR/<char>/*.png (.bmp, .jpg), the layout 'qorim eval --save-chars' writes,\n"
    "each as 'qorim char IMAGE' reads it; the best of its ranking is its top-1,\n"
    "\"not recognised\" when the ranking is empty. Prints per character the\n"
    "share right and what the others were read as, the most frequent\n"
    "confusions and the overall top-1 and share not recognised.\n"
    "\n"
    "  --patterns FILE  pattern package (default: the bundled one, or\n"
    "                   $QORIM_PATTERNS)\n"
    QORIM_SECOND_READER_HELP
    "  --seed S         seed of the variations (default 7; training uses 1)\n"
    "  --per-height N   renderings per character and even height (default 6)\n"
    "  --failures DIR   write each rendering not read right as\n"
    "                   DIR/<char>-<height>-<n>-<reading>.png; DIR is created\n"
    "                   when missing and must be empty unless --force, which\n"
    "                   replaces the pictures of the same name\n"
    "  --json           with --eval-samples, print the figures as one JSON\n"
    "                   object on stdout (the overall line on stderr)\n"
    "  --lenient        read damaged PNG or JPEG images as far as they go (a\n"
    "                   warning each) instead of refusing them\n"
    "\n"
    "Exit status: 0 done, 1 an image had no readable character,\n"
    "2 usage error or bad input (an unreadable or damaged IMAGE, font, folder or\n"
    "--patterns FILE; a --failures DIR that holds files without --force; an\n"
    "--eval-samples DIR that cannot be listed or holds no samples, or a sample\n"
    "that cannot be read, after the figures of the others),\n" QORIM_EXIT_FAILURE;

// Evaluate walks this string up to its terminating zero and takes the distance from its start as
// the column number.
const char* const kEvalCharacters = kPlateCharacters;

// A folder that cannot be opened counts as not empty, so RunChar refuses it without --force. "."
// and ".." are skipped because readdir lists them in an empty folder too.
bool IsEmptyFolder(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

using RenderFn = std::function<bool(char, const CharStyle&, Image&)>;
using StyleFn = CharStyle (*)(std::mt19937_64&, float);

// Renders each plate character at 17 even heights, perHeight times each, reads the pictures
// through GlyphBitmapOf and RankGlyph and tallies the outcome. With the default of 6 that makes 34
// * 17 * 6 = 3468 pictures. The accuracy does not affect the returned status; failure pictures
// that could not be saved do.
int Evaluate(const std::string& name, const RenderFn& render, StyleFn randomStyle, uint64_t seed,
             int perHeight, const std::string& failures, bool force) {
    // One generator serves the whole run, so the same seed repeats the same styles. Whatever
    // changes the number of draws, such as another perHeight, shifts the styles of the pictures
    // after it.
    std::mt19937_64 rng(seed);
    int total = 0, right = 0, noGlyph = 0, unread = 0, unsaved = 0;
    std::string confusions;
    std::map<int, std::pair<int, int>> byHeight;  // right, total
    for (const char* c = kEvalCharacters; *c != 0; c++) {
        int mine = 0, myRight = 0;
        std::map<char, int> wrong;
        for (int height = 16; height <= 48; height += 2) {
            for (int k = 0; k < perHeight; k++) {
                const CharStyle style = randomStyle(rng, static_cast<float>(height));
                Image image;
                // A picture that could not be drawn enters no total. If that happens to all
                // pictures of a character, mine stays 0 and its share is shown as 0.0%.
                if (!render(*c, style, image)) continue;
                total++;
                mine++;
                byHeight[height].second++;
                MyBitMapClass glyph;
                char reading = '_';  // no glyph
                bool ok = false;
                // -1 lets the division follow the picture's own greys. The polarity has to be
                // passed along, as light ink is looked for in the bright plane and dark ink in the
                // dark one.
                if (!GlyphBitmapOf(image, glyph, -1, style.lightOnDark)) {
                    noGlyph++;
                } else {
                    const std::vector<CharScore> ranking = RankGlyph(font_learnedPattern, glyph);
                    reading = '~';  // not recognised
                    // A best score under 0.3 counts as unread even for the right character: B at
                    // 0.25 for a B leaves reading at '~'. From 0.3 up, a wrong character is stored
                    // in reading, for the file name, and counted in the same expression. A right
                    // one leaves '~' too, but no picture is written for it.
                    if (ranking.empty() || ranking[0].value < 0.3f) unread++;
                    else if (ranking[0].code != *c) wrong[reading = ranking[0].code]++;
                    ok = !ranking.empty() && ranking[0].code == *c && ranking[0].value >= 0.3f;
                }
                if (ok) {
                    right++;
                    myRight++;
                    byHeight[height].first++;
                } else if (!failures.empty()) {
                    // An 8 of height 24, fourth rendering, read as B becomes 8-24-3-B.png. k
                    // restarts at 0 for each height, so character, height and k together keep the
                    // names within one evaluation apart.
                    const std::string path = failures + "/" + *c + "-" + std::to_string(height) + "-" +
                                             std::to_string(k) + "-" + reading + ".png";
                    std::string error;
                    // A failed write is just counted, so the figures are completed and printed
                    // before the status reports it.
                    if (SaveImage(path, image, 0, force, error) != NewFile::kWritten) unsaved++;
                }
            }
        }
    char often = ' ';
        int most = 0;
        // The map is ordered by character and the comparison is strict, so a tie goes to the lower
        // code: 3 and B with four readings each show 3. Without a wrong reading the blank stays.
        for (auto& w : wrong)
            if (w.second > most) often = w.first, most = w.second;
        char line[64];
        std::snprintf(line, sizeof(line), "  %c %5.1f%% (%c)", *c,
                      mine ? 100.0 * myRight / mine : 0.0, often);
        confusions += line;
        // Six columns a row: 34 characters make five full rows and one of four, whose line break
        // comes from the format string below.
        if ((c - kEvalCharacters) % 6 == 5) confusions += "\n";
    }
    std::printf("per character (most frequent wrong reading):\n%s\nper height:", confusions.c_str());
    for (auto& h : byHeight)
        std::printf(" %d:%.1f%%", h.first, h.second.second ? 100.0 * h.second.first / h.second.second : 0.0);
    std::printf("\n");
    std::printf("%s: %d of %d read correctly (top-1 %.2f%%); %d not recognised, %d "
                "without a glyph\n",
                name.c_str(), right, total, total ? 100.0 * right / total : 0.0, unread, noGlyph);
    if (unsaved > 0) {
        std::fprintf(stderr, "qorim char: %d failure pictures not written to %s\n", unsaved,
                     failures.c_str());
        return cli::kFailure;
    }
    return cli::kDone;
}

// Each sample through the glyph road of `qorim char IMAGE`; damaged or
// unreadable ones are named and counted apart from the figures.
int EvaluateSamples(const cli::Parser& args, const std::string& dir, const std::vector<CharSample>& samples,
                    bool lenient, bool json) {
    std::string error;
    CharConfusion tally;
    int unreadable = 0;
    for (const CharSample& sample : samples) {
        Image image;
        std::string warning;
        if (!LoadImage(sample.path, image, error, lenient, warning)) {
            // Status 0 makes this a message without ending the run; the sample stays out of the
            // tally and is answered for by the final status.
            args.Fail(0, error);
            ++unreadable;
            continue;
        }
        if (!warning.empty()) args.Fail(0, "warning: " + warning);
        MyBitMapClass glyph;
        if (!GlyphBitmapOf(image, glyph)) {
            tally.Add(sample.truth, CharConfusion::kNoGlyph);
            continue;
        }
        // The 0.3 bound of Evaluate does not apply here: a best character at 0.25 is tallied as a
        // reading, together with its score.
        const std::vector<CharScore> ranking = RankGlyph(font_learnedPattern, glyph);
        if (ranking.empty())
            tally.Add(sample.truth, CharConfusion::kNotRecognised);
        else
            tally.Add(sample.truth, ranking[0].code, ranking[0].value);
    }
    char overall[160];
    // Samples that could not be loaded are not in the tally, so Samples() can be 0 here and is
    // tested before it divides.
    std::snprintf(overall, sizeof overall, "samples %s: top-1 %d of %d (%.2f%%), not recognised %d, unreadable %d",
                  dir.c_str(), tally.Right(), tally.Samples(),
                  tally.Samples() ? 100.0 * tally.Right() / tally.Samples() : 0.0, tally.NotRecognised(),
                  unreadable);
    if (json) {
        std::string out = tally.Json();
        // The two members go in front of the last character, so Json() has to end in its closing
        // brace with nothing after it, and the leading comma needs a member before it.
        out.insert(out.size() - 1, ",\"folder\":" + JsonString(dir) + ",\"unreadable\":" + std::to_string(unreadable));
        std::printf("%s\n", out.c_str());
        std::fprintf(stderr, "%s\n", overall);
    } else {
        std::printf("%s%s\n", tally.Report().c_str(), overall);
    }
    // Tested after printing, so the readable samples still give their figures.
    if (unreadable > 0)
        return args.Fail(cli::kBadInput, std::to_string(unreadable) + " samples could not be read");
    return cli::kDone;
}

}  // namespace

// Checks the options and loads typeface, font and sample list, then the pattern package, then runs
// the evaluations in a fixed order and reads the operand images last. After LoadPackage succeeds
// there is no return before the end, which lets one UnloadPatterns cover the whole run.
int RunChar(int argc, char** argv) {
    std::string patterns, evalFont, evalGlyphs, evalSamples, failures;
    std::vector<std::string> files;
    long long seed = 7;
    int perHeight = 6;
    bool force = false, lenient = false, json = false;
    cli::Parser args("char", kCharHelp);
    args.Text("--patterns", patterns);
    cli::SecondReaderOption(args);
    args.Text("--eval-font", evalFont);
    args.Text("--eval-glyphs", evalGlyphs);
    args.Text("--eval-samples", evalSamples);
    args.Flag("--json", json);
    args.Text("--failures", failures);
    args.Number("--seed", 0, cli::kMaxSeed, seed);
    args.Number("--per-height", 1, 10000, perHeight);
    args.Flag("--force", force);
    args.Flag("--lenient", lenient);
    args.Operands(files);
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (files.empty() && evalFont.empty() && evalGlyphs.empty() && evalSamples.empty()) return args.Help();
    if (json && evalSamples.empty()) return args.Usage("--json goes with --eval-samples");
    if (!failures.empty() && evalFont.empty() && evalGlyphs.empty())
        return args.Usage("--failures goes with --eval-font or --eval-glyphs");
    std::string error;
    if (!failures.empty()) {
        // This has to come before the test for emptiness, since IsEmptyFolder answers false for a
        // folder that does not exist yet.
        if (!PrepareOutputFolder(failures, error)) return args.Fail(cli::kBadInput, "--failures " + error);
        if (!force && !IsEmptyFolder(failures))
            return args.Fail(cli::kBadInput, "--failures " + failures + " holds files; --force replaces pictures there");
    }
    PlateFace face;
    if (!evalGlyphs.empty() && !face.Load(evalGlyphs, error)) return args.Fail(cli::kBadInput, error);
    std::unique_ptr<CharRenderer> font;
    if (!evalFont.empty()) {
        font = std::make_unique<CharRenderer>(evalFont);
        if (!font->Ok()) return args.Fail(cli::kBadInput, font->Error());
    }
    std::vector<CharSample> samples;
    if (!evalSamples.empty()) {
        if (!ListCharSamples(evalSamples, samples, error)) return args.Fail(cli::kBadInput, "--eval-samples " + error);
        if (samples.empty())
            return args.Fail(cli::kBadInput,
                             "--eval-samples " + evalSamples + ": no samples (DIR/<char>/*.png, .bmp, .jpg)");
    }
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;
    int rc = 0;
    if (font) {
        // The lambda captures a plain pointer because std::function needs a copyable callable,
        // which a captured unique_ptr would prevent; font owns the renderer until RunChar returns.
        CharRenderer* renderer = font.get();
        rc = Evaluate("font " + evalFont,
                      [renderer](char c, const CharStyle& s, Image& out) { return renderer->Render(c, s, out); },
                      RandomStyle, static_cast<uint64_t>(seed), perHeight, failures, force);
    }
    // Skipped when the font evaluation returned anything but 0. It starts a generator of its own
    // from the same seed. The operand images further down are read whatever rc holds.
    if (!evalGlyphs.empty() && rc == 0) {
        const FaceRenderer renderer(face);
        rc = Evaluate("glyphs " + evalGlyphs,
                      [&renderer](char c, const CharStyle& s, Image& out) { return renderer.Render(c, s, out); },
                      RandomFaceStyle, static_cast<uint64_t>(seed), perHeight, failures, force);
    }
    if (!evalSamples.empty() && rc == 0) rc = EvaluateSamples(args, evalSamples, samples, lenient, json);
    for (const std::string& file : files) {
        Image image;
        std::string warning;
        if (!LoadImage(file, image, error, lenient, warning)) {
            args.Fail(0, error);
            // The higher status wins: images that end in 1, 2 and 0 give 2, whatever their order.
            rc = std::max(rc, cli::kBadInput);
            continue;
        }
        if (!warning.empty()) args.Fail(0, "warning: " + warning);
        MyBitMapClass glyph;
        // Printed after loading, so a failed load leaves no half line on stdout; the branches
        // below finish the line.
        std::printf("%s:", file.c_str());
        // False covers an image that could not be segmented, one without a glyph of the wanted
        // polarity, and a glyph under 2 pixels wide or high.
        if (!GlyphBitmapOf(image, glyph)) {
            std::printf(" no character found\n");
            rc = std::max(rc, cli::kNothingFound);
            continue;
        }
        const std::vector<CharScore> ranking = RankGlyph(font_learnedPattern, glyph);
        if (ranking.empty()) {
            std::printf(" not recognised\n");
            rc = std::max(rc, cli::kNothingFound);
            continue;
        }
        // Low scores are printed as well, so a first entry under the 0.3 of Evaluate can appear
        // here.
        for (const CharScore& s : ranking) std::printf(" %c %.4f", s.code, s.value);
        std::printf("\n");
    }
    UnloadPatterns();
    return rc;
}
