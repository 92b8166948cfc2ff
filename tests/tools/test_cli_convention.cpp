// One convention for every verb of the qorim command: exit statuses,
// option values, damaged images and files that are never replaced.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/image_io.h"
#include "common/labels.h"
#include "platform/log.h"
#include "test_card.h"
#include "tool_test_files.h"

namespace {

// Checks the command's conventions at two levels. The first tests call the image loader, the label
// reader and the guarded verb runner directly; the rest, built where QORIM_CMD is defined, run the
// real command through a shell and compare its exit status, its text and the files on disk. Those
// command tests share one folder of inputs that Fixture() builds on first use, so what one test
// writes there is still present for the next. The expected statuses are 0 for success, 1 for
// nothing found, 2 for bad usage or input and 3 for a failure of the tool itself.
std::string ConventionDir() { return SharedTempDir("qorim_convention"); }

// `image` cut after `keep` of its bytes.
std::string Truncated(const std::string& image, double keep, const std::string& name) {
    const std::string bytes = Slurp(image);
    const std::string path = ConventionDir() + "/" + name;
    // The cast drops the fraction: 1001 bytes at 0.6 keep 600. A `keep` of 1 or more gives the
    // whole file, as substr stops at the end.
    WriteFile(path, bytes.substr(0, size_t(double(bytes.size()) * keep)));
    return path;
}

// Compares the pixel bytes of one row. Unequal widths answer false before any iterator is formed,
// as the second range is taken to be as long as the first. `y` is not checked, so it must lie
// within both images; the callers settle that by asserting equal heights first.
bool SameRow(const Image& a, const Image& b, int y) {
    return a.width == b.width &&
           std::equal(a.bgra.begin() + size_t(y) * a.rowBytes(), a.bgra.begin() + size_t(y + 1) * a.rowBytes(),
                      b.bgra.begin() + size_t(y) * b.rowBytes());
}

}  // namespace

// Goes from exact to random damage: files cut short, one changed byte, then 240 mangled files. The
// strict load has to refuse the first two kinds, while the lenient load has to return a picture
// and a warning for the cut files.
TEST(DamagedImages, RefusedUnlessLenientWhichKeepsWhatIsThere) {
    std::string error, warning;
    const std::string png = ConventionDir() + "/card.png", jpg = ConventionDir() + "/card.jpg";
    ASSERT_TRUE(SavePNG(png, TestCard(160, 120), error)) << error;
    ASSERT_TRUE(SaveJPEG(jpg, TestCard(160, 120), 90, error)) << error;
    for (const std::string& good : {png, jpg}) {
        Image intact;
        // The whole file is loaded strictly with a warning string passed in, which shows that an
        // undamaged image gives no warning and provides the rows to compare with.
        ASSERT_TRUE(LoadImage(good, intact, error, false, warning)) << error;
        EXPECT_EQ(warning, "");
        // Only the part after the last slash is kept, so card.png becomes cut-card.png and the
        // extension survives.
        const std::string cut = Truncated(good, 0.6, "cut-" + good.substr(good.rfind('/') + 1));
        Image image;
        EXPECT_FALSE(LoadImage(cut, image, error)) << cut;
        // The message has to name the file at fault and, in the next check, the option that would
        // let it through.
        EXPECT_NE(error.find(cut + ": damaged"), std::string::npos) << error;
        EXPECT_NE(error.find("--lenient"), std::string::npos) << error;
        ASSERT_TRUE(LoadImage(cut, image, error, true, warning)) << error;
        EXPECT_NE(warning.find(cut + ": damaged"), std::string::npos) << warning;
        // These are ASSERTs because SameRow indexes both images by the same row; with unequal
        // heights the last row of one could lie past the end of the other.
        ASSERT_EQ(image.width, intact.width);
        ASSERT_EQ(image.height, intact.height);
        EXPECT_TRUE(SameRow(image, intact, 0)) << cut;  // decoded as far as the data goes
        // With 60% of the bytes the data ends before the last row, so that row cannot match. Were
        // it equal, the cut would not have damaged the picture and the checks above would prove
        // little.
        EXPECT_FALSE(SameRow(image, intact, image.height - 1)) << cut;
    }
    // A PNG whose compressed data fails its check is damaged too.
    std::string bytes = Slurp(png);
    ASSERT_NE(bytes.find("IDAT"), std::string::npos);
    // XOR with a non-zero constant changes the byte whatever it was (0x00 becomes 0x5a), and the
    // length stays the same. The loader therefore has to notice wrong content here, not a missing
    // end.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    const std::string flipped = ConventionDir() + "/flipped.png";
    WriteFile(flipped, bytes);
    Image image;
    EXPECT_FALSE(LoadImage(flipped, image, error));
    EXPECT_NE(error.find("damaged PNG"), std::string::npos) << error;
    EXPECT_TRUE(LoadImage(flipped, image, error, true, warning)) << error;

    // The lenient road decodes what the strict one refuses: random damage
    // never crashes it, and whatever it returns is sized right.
    uint32_t seed = 99;
    // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same damage on every
    // run, so a failing round can be repeated. The first draw is 99 * 1664525 + 1013904223 =
    // 1178692198.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const std::string& good : {png, jpg}) {
        const std::string original = Slurp(good);
        for (int round = 0; round < 120; ++round) {
            std::string damaged = original;
            // Changes one to six bytes: the first draw leaves 4 modulo 6, so round 0 changes 5.
            // Further draws pick the position and, from their top eight bits, the new value. A
            // position may come up twice or receive the value it already had.
            for (int k = 1 + int(next() % 6); k > 0; --k) damaged[next() % damaged.size()] = char(next() >> 24);
            // Even rounds are also cut, to between 0 and size - 1 bytes, so an empty file is
            // possible.
            if (round % 2 == 0) damaged.resize(next() % damaged.size());
            // One name without an extension serves every round, so the name says nothing about
            // whether the bytes began as PNG or JPEG.
            const std::string path = ConventionDir() + "/damaged";
            WriteFile(path, damaged);
            // Either outcome is accepted, as the damage may be slight or fatal. Success must come
            // with a buffer of four bytes per pixel, and refusal with a message naming the file.
            if (LoadImage(path, image, error, true, warning)) {
                EXPECT_EQ(image.bgra.size(), size_t(image.width) * image.height * 4);
            } else {
                EXPECT_NE(error.find(path), std::string::npos) << error;
            }
        }
    }
}

TEST(Labels, LineWithoutTabIsAnErrorNotAFileName) {
    const std::string path = ConventionDir() + "/spaces.tsv";
    LabelSet set;
    std::string error;
    // The header is sound and the second line has a space where the tab belongs. Read loosely,
    // "f1.png ABC-1234" would pass for a file name without plates.
    WriteFile(path, "file\tplates\nf1.png ABC-1234\n");
    EXPECT_FALSE(ReadLabels(path, set, error));
    EXPECT_NE(error.find(path + ": line 2: no tab"), std::string::npos) << error;
    // Now the header is the bad line and the row below it is sound, which shows that the header is
    // checked too and that lines count from 1.
    WriteFile(path, "file plates\nf1.png\tABC-1234\n");
    EXPECT_FALSE(ReadLabels(path, set, error));
    EXPECT_NE(error.find("line 1: no tab"), std::string::npos) << error;
}


// Memory that ran out inside the engine is only in its log; a verb that
// then finds nothing must not say "nothing found".
int VerbWhoseLevelRanOutOfMemory(int, char**) {
    LogD("error: glyph points malloc == 0\n");
    // Returns the status that would mislead, so the test can see RunGuarded replace it on the
    // strength of the log line alone.
    return cli::kNothingFound;
}
// The control case: the same status after a harmless log line, which RunGuarded must pass through
// unchanged.
int VerbWithAnOrdinaryLogLine(int, char**) {
    LogD("current iDebugPeakXY: 0\n");
    return cli::kNothingFound;
}

TEST(Convention, MemoryThatRanOutInTheEngineIsAFailureNotNothingFound) {
    for (const char* line : {"error: glyph points malloc == 0\n", "error3:ptGroups malloc == 0,errno 12 \n",
                             "ProcessByColorDelta: no memory for the view 8x8", "apii_DoOCRImage: std::bad_alloc\n"})
        EXPECT_TRUE(cli::SaysOutOfMemory(line)) << line;
    EXPECT_FALSE(cli::SaysOutOfMemory("current iDebugPeakXY: 0\n"));
    // A null line is valid input and counts as no match.
    EXPECT_FALSE(cli::SaysOutOfMemory(nullptr));
    // argv holds non-const pointers, so the name is a writable array rather than a literal; the
    // closing null follows the layout main() receives.
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // The capture has to start before the run and is ended by GetCapturedStderr, so the text
    // checked below comes from this one run.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::RunGuarded("test", VerbWhoseLevelRanOutOfMemory, 1, argv), cli::kFailure);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("qorim test: the engine ran out of memory (1 time)"), std::string::npos) << said;
    EXPECT_EQ(cli::RunGuarded("test", VerbWithAnOrdinaryLogLine, 1, argv), cli::kNothingFound);
    // The next run starts counting afresh, and the sink is gone afterwards.
    EXPECT_EQ(cli::RunGuarded("test", VerbWithAnOrdinaryLogLine, 1, argv), cli::kNothingFound);
    // Logging may remain on only when QORIM_LOG is set in the environment of the test itself;
    // otherwise it must be off again once the runs are over.
    EXPECT_FALSE(LogEnabled() && std::getenv("QORIM_LOG") == nullptr);
}

#ifdef QORIM_CMD
namespace {

// Holds paths only. `boxes` and `labels` are folders, each with a copy of the card and its table;
// `blank`, `card` and `font` are files directly in `dir`.
struct Files {
    std::string dir, blank, card, font, boxes, labels;
};

// A blank frame (nothing to find in it), a test card, a font copy and a
// box table, in a folder of their own.
const Files& Fixture() {
    // A static local runs the lambda once, on the first call, and later calls return the same
    // paths. Tests must leave these inputs as they found them.
    static const Files files = [] {
        Files f;
        f.dir = SharedTempDir("qorim_convention_cmd");
        std::string error;
        // Too small for any glyph to count.
        Image blank = TestCard(4, 3);
        // Every fourth byte (3, 7, 11 ...) is alpha and becomes 255, the others 180: an opaque,
        // even grey. Only the 4x3 size of the card is kept.
        for (size_t i = 0; i < blank.bgra.size(); ++i) blank.bgra[i] = i % 4 == 3 ? 255 : 180;
        f.blank = f.dir + "/blank.png";
        f.card = f.dir + "/card.jpg";
        SavePNG(f.blank, blank, error);
        SaveJPEG(f.card, TestCard(320, 240), 90, error);
        f.font = f.dir + "/font.ttf";
        int status = 0;
        RunCommand("cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " + f.font, status);
        f.boxes = f.dir + "/set";
        RunCommand("mkdir -p " + f.boxes + " && cp " + f.card + " " + f.boxes + "/", status);
        WriteFile(f.boxes + "/boxes.tsv", "file\tx0\ty0\tx1\ty1\ncard.jpg\t10\t10\t60\t30\n");
        WriteFile(f.dir + "/notes.pkg", "not a package\n");
        f.labels = f.dir + "/labelled";
        RunCommand("mkdir -p " + f.labels + " && cp " + f.card + " " + f.labels + "/", status);
        // The tab with nothing after it lists the card as a picture without plates. The tab itself
        // has to stay, since a line without one is an error.
        WriteFile(f.labels + "/labels.tsv", "file\tplates\ncard.jpg\t\n");
        return f;
    }();
    return files;
}

}  // namespace

TEST(Convention, EveryVerbSameStatusesAndMessages) {
    const Files& f = Fixture();
    // With an empty folder name the paths below would start at the root of the file system, so the
    // test stops here.
    ASSERT_FALSE(f.dir.empty());
    // Goes in front of the command line, so the variable holds for that run alone. It makes the
    // default package unloadable, whereas --patterns names a bad one explicitly: the same file
    // gives status 3 one way and 2 the other.
    const std::string broken = "env QORIM_PATTERNS=" + f.dir + "/notes.pkg ";
    const std::string out = " -o " + f.dir + "/never.png";
    const struct {
        std::string args;
        int code;
        // `env` has a default so that rows needing no variable can leave it out.
        std::string message, env = "";
    } cases[] = {
        // An option without its value never takes the next option.
        {"segment " + f.card + " --out --force", 2, "--out needs a value, not the option '--force'"},
        {"train --out --force", 2, "--out needs a value, not the option '--force'"},
        {"read --patterns --json " + f.card, 2, "--patterns needs a value, not the option '--json'"},
        {"read --save-samples --json " + f.card, 2, "--save-samples needs a value, not the option '--json'"},
        {"eval --failures --json " + f.labels, 2, "--failures needs a value, not the option '--json'"},
        {"read " + f.card + " --jobs 0", 2, "--jobs takes 1 ... 64, not '0'"},
        {"eval " + f.labels + " --images -2", 2, "--images takes 1 ... 64, not '-2'"},
        {"read " + f.dir + "/nosuch.png", 2, "nosuch.png"},
        {"read " + f.card + " --patterns " + f.dir + "/notes.pkg", 2, "notes.pkg"},
        {"eval " + f.labels + " --patterns " + f.dir + "/notes.pkg", 2, "notes.pkg"},
        {"read " + f.card, 3, "$QORIM_PATTERNS", broken},
        {"eval " + f.labels, 3, "$QORIM_PATTERNS", broken},
        {"read " + f.blank, 1, "no plate"},
        {"candidates " + f.card + " --patterns --json", 2, "--patterns needs a value, not the option '--json'"},
        {"synth --seed 1 --count 1 --out", 2, "--out needs a value"},
        {"segment " + f.card + " --force=yes" + out, 2, "--force takes no value"},
        {"segment " + f.card + " --json" + out, 2, "unknown option '--json'"},
        {"glyphs " + f.card + " " + f.blank, 2, "one image at a time"},
        // Negative seeds and counts: refused alike, by the option's range.
        {"train --seed -1 --out " + f.dir + "/x.pkg", 2, "--seed takes a whole number from 0, not '-1'"},
        {"char --seed -1 " + f.card, 2, "--seed takes a whole number from 0, not '-1'"},
        {"synth --seed -1 --count 1 --out " + f.dir + "/s", 2, "--seed takes a whole number from 0, not '-1'"},
        {"synth --sequence 30 --seed -1 --out " + f.dir + "/s", 2, "--seed takes a whole number from 0, not '-1'"},
        {"synth --seed 1 --count -3 --out " + f.dir + "/s", 2, "--count takes 0 ... 1000000, not '-3'"},
        {"train --per-height -2 --out " + f.dir + "/x.pkg", 2, "--per-height takes 1 ... 10000, not '-2'"},
        {"char --per-height -2 --eval-font " + f.font, 2, "--per-height takes 1 ... 10000, not '-2'"},
        {"candidates " + f.card + " --division -1" + out, 2, "--division takes 0 ... 255, not '-1'"},
        {"glyphs " + f.card + " --division=300", 2, "--division takes 0 ... 255, not '300'"},
        {"eval --candidates " + f.boxes + " --jobs -1", 2, "--jobs takes 1 ... 64, not '-1'"},
        {"synth --seed 1 --sequence 30 --jobs 0 --out " + f.dir + "/s", 2, "--jobs takes 1 ... 64, not '0'"},
        {"teach " + f.card + " --glyph -1 --char A --patterns " + f.dir + "/notes.pkg", 2, "glyph index"},
        // Outputs are refused before the work starts.
        {"segment " + f.card + " -o " + f.dir + "/no/such.png", 2, "does not exist"},
        {"synth --seed 1 --count 1 --out " + f.card, 2, "not a folder"},
        {"eval --candidates " + f.boxes + " --failures " + f.boxes, 2, "the set's own folder"},
        // A package named with --patterns is bad input; the default one
        // ($QORIM_PATTERNS) failing is the tool's failure, never "nothing found".
        {"glyphs " + f.card + " --patterns " + f.dir + "/notes.pkg", 2, "notes.pkg"},
        {"glyphs " + f.card, 3, "$QORIM_PATTERNS", broken},
        {"candidates " + f.card + " --json", 3, "$QORIM_PATTERNS", broken},
        {"char " + f.card, 3, "$QORIM_PATTERNS", broken},
        {"eval --candidates " + f.boxes, 3, "$QORIM_PATTERNS", broken},
        // A sample folder is looked at before the package is loaded.
        {"char --eval-samples " + f.dir + "/nosuch", 2, "--eval-samples " + f.dir + "/nosuch: not a readable folder"},
        {"char --eval-samples " + f.boxes, 2, "--eval-samples " + f.boxes + ": no samples", broken},
        {"char --json " + f.card, 2, "--json goes with --eval-samples"},
        {"eval " + f.labels + " --per-plate", 2, "--per-plate goes with --save-chars"},
        // Looked, found nothing.
        {"char " + f.blank, 1, "no character found"},
        {"glyphs " + f.blank, 1, "0 glyphs"},
        {"candidates " + f.blank + " --division 128 --json", 1, "0 candidates"},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a status left unset cannot pass for a match.
        int code = -1;
        const std::string text = RunForExitCode(c.env + QORIM_CMD + " " + c.args, code);
        EXPECT_EQ(code, c.code) << c.args << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.args << "\n" << text;
    }
    // Checked once after the loop, because several rows name the same outputs: had any refused run
    // created one, it would still be here.
    EXPECT_FALSE(Exists(f.dir + "/never.png"));
    EXPECT_FALSE(Exists(f.dir + "/s"));
    EXPECT_FALSE(Exists(f.dir + "/x.pkg"));

    // "--" ends the options: a file whose name starts with '-'.
    int code = -1;
    // The `cd` lets the file be named with a bare leading dash, and "./" keeps cp itself from
    // reading that name as an option.
    std::string text = RunForExitCode("cd " + f.dir + " && cp blank.png ./-blank.png && " + QORIM_CMD +
                                          " segment -o dash.png -- -blank.png",
                                      code);
    EXPECT_EQ(code, 1) << text;  // written, but a blank frame has no glyph
    EXPECT_TRUE(Exists(f.dir + "/dash.png")) << text;
    // Every verb's help names its exit statuses.
    for (const char* verb : {"read", "eval", "segment", "candidates", "train", "char", "glyphs", "teach", "synth"}) {
        text = RunForExitCode(std::string(QORIM_CMD) + " help " + verb, code);
        EXPECT_EQ(code, 0) << verb;
        EXPECT_NE(text.find("Exit status: 0 "), std::string::npos) << verb << "\n" << text;
        EXPECT_NE(text.find("2 usage error or bad input"), std::string::npos) << verb << "\n" << text;
    }
}

TEST(Convention, DamagedImageRefusedUnlessLenient) {
    const Files& f = Fixture();
    ASSERT_FALSE(f.dir.empty());
    const std::string cut = Truncated(f.card, 0.5, "cut.jpg");
    // Both runs use this same line, so --lenient is the only difference between them.
    const std::string cmd = std::string(QORIM_CMD) + " segment " + cut + " -o " + f.dir + "/cut.png";
    int code = -1;
    std::string text = RunForExitCode(cmd, code);
    EXPECT_EQ(code, 2) << text;
    EXPECT_NE(text.find("damaged JPEG"), std::string::npos) << text;
    // The refusal must leave no output. It also matters for the next run, which has no --force and
    // would be stopped by an existing file.
    EXPECT_FALSE(Exists(f.dir + "/cut.png"));
    text = RunForExitCode(cmd + " --lenient", code);
    // 0 and 1 are both fine: whether half a card still yields a glyph is not the point, only that
    // the image was accepted.
    EXPECT_LE(code, 1) << text;
    EXPECT_NE(text.find("warning: " + cut + ": damaged JPEG"), std::string::npos) << text;
    EXPECT_TRUE(Exists(f.dir + "/cut.png"));
}

TEST(Convention, NoVerbReplacesAFileWithoutForceNorAnInputEver) {
    const Files& f = Fixture();
    ASSERT_FALSE(f.dir.empty());
    const std::string d = f.dir + "/kept";
    int status = 0;
    // Sets up a file in the way of each kind of output: a frame under the name synth gives its
    // first one, a report, a foreign file in a failures folder, and a font that will be both input
    // and output of train.
    RunCommand("mkdir -p " + d + "/set " + d + "/misses && echo mine > " + d + "/old && echo mine > " + d +
                   "/set/f00000.png && echo mine > " + d + "/misses/mine.png && cp " + f.font + " " + d + "/font.ttf",
               status);
    const std::string font = Slurp(d + "/font.ttf");
    // `target` is the file that must survive, which need not be the path given on the command
    // line: for a folder it is a file inside it. The last two rows pass --force and must still be
    // refused, because their output is their own input.
    const struct {
        std::string args, target, message;
    } cases[] = {
        {"synth --seed 1 --count 1 --size 64x64 --out " + d + "/set", d + "/set/f00000.png", "exists"},
        {"eval --candidates " + f.boxes + " --json-file " + d + "/old", d + "/old", "exists; --force"},
        {"eval " + f.labels + " --json-file " + d + "/old", d + "/old", "exists; --force"},
        {"char --eval-font " + f.font + " --per-height 1 --failures " + d + "/misses", d + "/misses/mine.png",
         "--force"},
        {"train --font " + d + "/font.ttf --per-height 1 --force --out " + d + "/font.ttf", d + "/font.ttf",
         "would overwrite the input"},
        {"segment " + f.blank + " --force -o " + f.blank, f.blank, "would overwrite the input"},
    };
    for (const auto& c : cases) {
        // Taken anew for each row, so the comparison after the run covers the full content and not
        // just the file's existence.
        const std::string before = Slurp(c.target);
        int code = -1;
        const std::string text = RunForExitCode(std::string(QORIM_CMD) + " " + c.args, code);
        EXPECT_EQ(code, 2) << c.args << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.args << "\n" << text;
        EXPECT_EQ(Slurp(c.target), before) << c.args;
    }
    // Compared with a copy read before the first row, so a change made by any of the runs would
    // show.
    EXPECT_EQ(Slurp(d + "/font.ttf"), font);
    EXPECT_FALSE(Exists(d + "/set/labels.tsv"));  // refused before the first frame
    // No temporary file is left behind by a refusal.
    const std::string hidden = RunCommand("find " + d + " -name '.*' | wc -l", status);
    EXPECT_EQ(std::atoi(hidden.c_str()), 0) << RunCommand("find " + d, status);
    // With --force the old file goes, through a temporary one.
    const std::string text = RunForExitCode(std::string(QORIM_CMD) + " eval --candidates " + f.boxes +
                                                " --force --json --json-file " + d + "/old",
                                            status);
    EXPECT_EQ(status, 0) << text;
    // The nine characters of {"table": must open the file, which shows that the old "mine" is gone
    // and a JSON report stands in its place.
    EXPECT_EQ(Slurp(d + "/old").compare(0, 9, "{\"table\":"), 0);
}
#endif
