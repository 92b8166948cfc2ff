// qorim read: the plates in image files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/image_io.h"
#include "common/image_operands.h"
#include "common/output_file.h"
#include "common/labels.h"
#include "common/ordered_work.h"
#include "common/reader.h"
#include "common/rect_option.h"
#include "common/report.h"
#include "common/sample_saving.h"
#include "verbs.h"

namespace {

// Turns the operands into a list of image files, reads each one and prints a line or JSON record
// for it. OrderedWork runs `readFile` for each index and hands its Outcome to a second function,
// which saves plate pictures, prints and sets the flags that later decide the exit status. The
// pattern package has to be loaded before sample saving starts and stay loaded until the images
// are done. Bad images are reported one by one and do not stop the others.
const char kReadHelp[] =
    "usage: qorim read [--patterns FILE] [--json] [--candidates N] [--min-confidence N]\n"
    "                  [--frames] [--adaptive-size N] [--second-reader on|off] [--save-plates DIR] [--save-samples DIR]\n"
    "                  [--save-lpr DIR] [--verbose] [--lenient] [--jobs N]\n"
    "                  [--images N] [--rect X,Y,W,H] [--] INPUT...\n"
    "\n"
    "Reads the licence plates in PNG, JPEG or BMP images and prints one line per\n"
    "plate: its text, confidence, average score, character height, the plate box\n"
    "in the image (x,y width x height, in pixels) and the division whose reading\n"
    "gave the box.\n"
    "\n"
    "Each INPUT is an image file; a folder, for its .jpg, .jpeg, .png and .bmp\n"
    "files (any case) in name order, not its subfolders or hidden files; or '-'\n"
    "for a list of image files or folders on standard input, one per line. An\n"
    "INPUT that cannot be used is reported and the others are still read. A\n"
    "JPEG is turned as its EXIF orientation says, so boxes are where the photo\n"
    "shows them.\n"
    "\n"
    "A still photo has no next frame, so each image is read under every\n"
    "grey-level division of the rotation (0, 88, 128, 168, 255, 48, 208); the\n"
    "readings are grouped by plate (boxes overlapping by at least half of the\n"
    "smaller one) and each plate gives one answer: first a text with the shape\n"
    "of a Taiwanese plate, then the longer text, then the higher score sum.\n"
    "\n"
    "Confidence, 0 to 100: how likely the text is the plate's exact text, from\n"
    "how many divisions agree, the plate shape, the character scores and the\n"
    "share of the plate's readings behind the text (README: how often a text\n"
    "above a threshold is right on real photos). Act on 50 or more.\n"
    "\n"
    "  --min-confidence N leave out plates whose confidence is below N (0 to\n"
    "                    100; default 25, where a plate is about as often\n"
    "                    wrong as right; 0 prints every plate read)\n"
    "  --candidates N    also print up to N-1 other texts of each plate, ranked,\n"
    "                    on lines beginning with two spaces (default 1: none;\n"
    "                    JSON always lists up to 5)\n"
    "  --frames          pass each image once through the camera-frame export,\n"
    "                    exactly as the phone app does with consecutive frames\n"
    "                    (one division per frame, taken from the rotation); the\n"
    "                    export gives no plate box or confidence, shown as '-'\n"
    "  --adaptive-size N the crowded-level size rule: N > 0 keeps only large\n"
    "                    glyphs in levels with many of them, as a phone pointed\n"
    "                    at a plate wants (default 0 for stills, 2 with --frames)\n"
    "  --patterns FILE   pattern package to read with (default: the bundled one,\n"
    "                    or $QORIM_PATTERNS)\n"
    QORIM_SECOND_READER_HELP
    "  --json            print one JSON object per image (schema 1):\n"
    "                    {\"schema\":1,\"file\",\"width\",\"height\",\"orientation\"\n"
    "                    (the EXIF one applied: width and height and every\n"
    "                    box are of the photo as displayed),\"ms\",\n"
    "                    \"plates\":[{\"text\",\"confidence\",\"score\",\"scoreSum\",\n"
    "                    \"charHeight\",\"corners\":[[x,y] x4] or null,\"box\":{\"x\",\n"
    "                    \"y\",\"w\",\"h\"} or null,\"division\",\"divisions\",\n"
    "                    \"plateFile\" or null,\"candidates\":[{\"text\",\n"
    "                    \"confidence\",\"score\",\"scoreSum\",\"divisions\",\n"
    "                    \"plateShape\"}]}]}; corners clockwise from the text's\n"
    "                    top left; confidence null with --frames. An image that\n"
    "                    cannot be read gives {\"schema\":1,\"file\",\"error\"}\n"
    "  --save-plates DIR write each cut plate image as DIR/IMAGE_TEXT.png (letters,\n"
    "                    digits and dashes only); an existing file is never\n"
    "                    replaced: a counter is added instead (IMAGE_TEXT-2.png)\n"
    "  --verbose         also say how many divisions read each plate\n"
    "  --jobs N          read an image's divisions on N threads (default: the\n"
    "                    number of cores; large photos use fewer, to bound\n"
    "                    memory); the colour-delta division's marking and\n"
    "                    glyph boxes also use them; the result is the same\n"
    "                    for any N\n"
    "  --images N        read N images side by side (default 1); output keeps\n"
    "                    the order of the files\n"
    "  --rect X,Y,W,H    read only this rectangle of each image (pixels of the\n"
    "                    photo as displayed; the part inside the image; boxes\n"
    "                    stay in image pixels); an image it misses is an error\n"
    QORIM_SAMPLE_SAVING_HELP
    "\n"
    "  --lenient         read a damaged image as far as it goes (the rest grey),\n"
    "                    with a warning; without it a damaged image is an error\n"
    "\n"
    "Exit status: 0 a plate was read, 1 no plate, 2 usage error or bad input\n"
    "(an INPUT or image that cannot be read, a --rect wholly outside an image,\n"
    "a --patterns FILE that does not load, an output folder that cannot be\n"
    "made),\n" QORIM_EXIT_FAILURE;

// Reserves a new file in `dir` (created exclusively, so nothing there is
// ever replaced) and writes the plate into it.
bool SavePlate(const std::string& dir, const std::string& image, const PlateResult& r, std::string& saved,
               std::string& error) {
    // The plate's text becomes part of a file name, so it is reduced to safe characters first; if
    // nothing is left, "plate" stands in.
    std::string text = SafeNamePart(r.text, false, 16);
    if (text.empty()) text = "plate";
    const std::string base = dir + "/" + SafeFileStem(image) + "_" + text;
    // The first try has no counter and the second ends in "-2": cam1_ABC-1234.png, then
    // cam1_ABC-1234-2.png. After 9999 taken names it gives up with an error.
    for (int n = 1; n < 10000; ++n) {
        const std::string path = base + (n > 1 ? "-" + std::to_string(n) : "") + ".png";
        // O_EXCL makes the test for an existing file and its creation one step, so two images read
        // side by side, or two runs, cannot both get the same name.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            // Only a taken name is worth another number; any other error, such as a folder without
            // write permission, ends the attempt at once.
            if (errno == EEXIST) continue;
            error = path + ": cannot create: " + std::strerror(errno);
            return false;
        }
        // The empty file now holds the name, and SavePNG writes to it by path.
        close(fd);
        if (!SavePNG(path, r.plate, error)) {
            // Removes the reserved file, so a failed save leaves no empty or partial picture
            // behind.
            unlink(path.c_str());
            return false;
        }
        saved = path;
        return true;
    }
    error = base + ".png: too many files of that name";
    return false;
}

// `format` must take exactly one double, as in "%.4f", which turns 0.5 into "0.5000". Text beyond
// 63 characters would be cut.
std::string Number(double v, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// A negative confidence stands for none and becomes null, so a JSON consumer cannot take it for a
// low score.
std::string ConfidenceJson(int confidence) { return confidence < 0 ? "null" : std::to_string(confidence); }

// `saved` is the path of the plate's picture, or empty when none was written, which gives a null
// plateFile.
std::string PlateJson(const PlateResult& r, const std::string& saved) {
    std::string out = "{\"text\":" + JsonString(r.text) + ",\"confidence\":" + ConfidenceJson(r.confidence) +
                      ",\"score\":" + Number(r.averageScore, "%.4f") + ",\"scoreSum\":" + Number(r.scoreSum, "%.4f") +
                      ",\"charHeight\":" + Number(r.charHeight, "%.0f") + ",\"corners\":";
    // One flag governs both fields: corners and box are either both given or both null. Corners
    // keep one decimal, while the box is rounded to whole pixels.
    if (r.box.known) {
        out += "[";
        for (int k = 0; k < 4; ++k)
            out += std::string(k ? "," : "") + "[" + Number(r.corners[k].x, "%.1f") + "," + Number(r.corners[k].y, "%.1f") + "]";
        out += "],\"box\":{\"x\":" + Number(r.box.x, "%.0f") + ",\"y\":" + Number(r.box.y, "%.0f") +
               ",\"w\":" + Number(r.box.width, "%.0f") + ",\"h\":" + Number(r.box.height, "%.0f") + "}";
    } else {
        out += "null,\"box\":null";
    }
    out += ",\"division\":" + std::to_string(r.division) + ",\"divisions\":" + std::to_string(r.divisionCount) +
           ",\"plateFile\":" + (saved.empty() ? "null" : JsonString(saved)) + ",\"candidates\":[";
    // Lists every candidate the reader returned, whatever number was asked for in the text output.
    for (size_t k = 0; k < r.candidates.size(); ++k) {
        const PlateCandidate& c = r.candidates[k];
        out += std::string(k ? "," : "") + "{\"text\":" + JsonString(c.text) +
               ",\"confidence\":" + ConfidenceJson(c.confidence) + ",\"score\":" + Number(c.averageScore, "%.4f") +
               ",\"scoreSum\":" + Number(c.scoreSum, "%.4f") + ",\"divisions\":" + std::to_string(c.divisions) +
               ",\"plateShape\":" + (c.plateShape ? "true" : "false") + "}";
    }
    return out + "]}";
}

// The text output's counterpart of ConfidenceJson, with a dash for a missing value.
std::string ConfidenceText(int confidence) { return confidence < 0 ? "-" : std::to_string(confidence); }

}  // namespace

// Returns the exit status. Checks that can fail for the whole run come first; after them, trouble
// with a single image is only noted in a flag.
int RunRead(int argc, char** argv) {
    std::string patterns, platesDir;
    bool json = false, frames = false, verbose = false;
    // -1 marks an adaptive size that was not given, since 0 is a valid choice; `minConfidence`
    // below works the same way. Both are passed on as they are in ReadOptions.
    int jobs = DefaultJobs(), imagesAtOnce = 1, shown = 1, adaptiveSize = -1;
    std::vector<std::string> operands;
    std::optional<RectOption> rectOfInterest;
    SampleSavingOptions samples;
    bool lenient = false;
    cli::Parser args("read", kReadHelp);
    args.Text("--patterns", patterns);
    cli::SecondReaderOption(args);
    args.Text("--save-plates", platesDir);
    args.Text("--save-samples", samples.samplesDir);
    args.Text("--save-lpr", samples.lprDir);
    args.Flag("--json", json);
    args.Flag("--frames", frames);
    args.Flag("--verbose|-v", verbose);
    args.Flag("--lenient", lenient);
    args.Number("--jobs", 1, kMaxJobs, jobs);
    args.Number("--images", 1, kMaxJobs, imagesAtOnce);
    args.Number("--candidates", 1, 16, shown);
    args.Number("--adaptive-size", 0, 65535, adaptiveSize);
    int minConfidence = -1;
    args.Number("--min-confidence", 0, 100, minConfidence);
    // The returned text is the parser's error message, and an empty one means accepted. The
    // rectangle is stored only then, so `rectOfInterest` is either unset or well formed.
    args.Custom("--rect", [&](const std::string& value) {
        RectOption rect;
        const std::string wrong = ParseRectOption(value, rect);
        if (wrong.empty()) rectOfInterest = rect;
        return wrong;
    });
    args.Operands(operands);
    // Zero or more is a finished exit status; a negative result means go on.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (operands.empty()) return args.Help();
    // An input that gives no image keeps its place and gets an error record.
    const std::vector<ImageOperand> inputs = ExpandImageOperands(operands, std::cin);
    // Runs parallel to `inputs`, entries with an error included, so one index serves both lists.
    std::vector<std::string> files;
    for (const ImageOperand& input : inputs) files.push_back(input.path);

    std::string error;
    // Done before the package is loaded, so this early return has nothing to unload.
    if (!platesDir.empty() && !PrepareOutputFolder(platesDir, error)) return args.Fail(cli::kBadInput, error);
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;

    if (!StartSampleSaving(samples, error)) {
        // The package is already loaded at this point, so this way out has to release it.
        UnloadPatterns();
        return args.Fail(cli::kBadInput, error);
    }

    // Set while results are handed over and read after the last one. They are plain bools, so the
    // function that prints must not run for two images at once.
    bool anyPlate = false, anyUnreadable = false, saveFailed = false, lookFailed = false;
    // `loaded` says the image and its rectangle were usable, `looked` that the engine really
    // examined it. Not loaded is bad input; loaded but not looked at is a failure on our side.
    struct Outcome {
        bool loaded = false, looked = false;
        std::string error, warning;
        int width = 0, height = 0, orientation = 1;
        double ms = 0;
        std::vector<PlateResult> results;
    };
    ReadOptions options;
    options.asFrame = frames;
    options.jobs = jobs;
    options.adaptiveSize = adaptiveSize;
    // JSON lists up to five texts even though the text output shows one by default, so at least
    // five are requested; `--candidates 10` raises it to 10.
    options.maxCandidates = std::max(shown, 5);
    options.minConfidence = minConfidence;
    // May run on several threads with --images, so it only reads the captured lists and options
    // and puts its findings in a local Outcome.
    auto readFile = [&](size_t i) {
        Outcome out;
        // This operand failed when the list was expanded. Returning with `loaded` still false
        // sends it down the same path as an unreadable file.
        if (!inputs[i].error.empty()) {
            out.error = inputs[i].error;
            return out;
        }
        Image image;
        out.loaded = LoadImage(files[i], image, out.error, lenient, out.warning);
        if (!out.loaded) return out;
        // A copy for this image, because the clipped rectangle depends on the image's size and the
        // shared options must not change under other threads.
        ReadOptions area = options;
        if (rectOfInterest) {
            RectOption inside;
            // Keeps the part inside the image: 1800,1000,400,300 on a 1920x1080 photo leaves
            // 1800,1000,120,80.
            if (!ClipRect(*rectOfInterest, image.width, image.height, inside)) {
                // The caller's rectangle, so bad input like an unreadable file.
                out.loaded = false;
                out.error = files[i] + ": --rect " + RectText(*rectOfInterest) + " lies outside the image (" +
                            std::to_string(image.width) + "x" + std::to_string(image.height) + ")";
                return out;
            }
            area.rectX = inside.x;
            area.rectY = inside.y;
            area.rectW = inside.width;
            area.rectH = inside.height;
        }
        out.width = image.width;
        out.orientation = image.orientation;
        out.height = image.height;
        // Starts after loading and clipping, so `ms` is the reading time alone.
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        out.results = ReadImage(image, area, nullptr, &why);
        out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // An empty `why` means the engine did its work, even if it found nothing. Empty results
        // alone cannot tell "no plate" from a failure.
        out.looked = why.empty();
        if (!out.looked) out.error = files[i] + ": " + why;
        return out;
    };
    // Frames through the export take the rotation's next division each, so
    // they keep the files' order.
    OrderedWork<Outcome>(files.size(), frames ? 1 : imagesAtOnce, readFile, [&](size_t i, Outcome out) {
        const std::string& file = files[i];
        // Comes before the error check, so a warning is shown even if the image then turns out
        // unusable.
        if (!out.warning.empty()) std::fprintf(stderr, "qorim read: warning: %s\n", out.warning.c_str());
        if (!out.loaded || !out.looked) {
            std::fprintf(stderr, "qorim read: %s\n", out.error.c_str());
            // An image we could not look at is never "no plate".
            (out.loaded ? lookFailed : anyUnreadable) = true;
            // A failed image still gets its record, so JSON readers see one line for each input.
            if (json)
                std::printf("{\"schema\":1,\"file\":%s,\"error\":%s}\n", JsonString(file).c_str(),
                            JsonString(out.error).c_str());
            return;
        }
        const std::vector<PlateResult>& results = out.results;
        anyPlate = anyPlate || !results.empty();
        // Parallel to `results`; an entry stays empty if no picture was asked for, the plate has
        // no pixels or saving failed.
        std::vector<std::string> saved(results.size());
        if (!platesDir.empty())
            for (size_t k = 0; k < results.size(); ++k)
                if (!results[k].plate.bgra.empty() && !SavePlate(platesDir, file, results[k], saved[k], error)) {
                    // The plate was still read, so it is printed below as usual; only the exit
                    // status remembers the failed save.
                    std::fprintf(stderr, "qorim read: %s\n", error.c_str());
                    saveFailed = true;
                }
        if (json) {
            std::string line = "{\"schema\":1,\"file\":" + JsonString(file) + ",\"width\":" + std::to_string(out.width) +
                               ",\"height\":" + std::to_string(out.height) +
                               ",\"orientation\":" + std::to_string(out.orientation) + ",\"ms\":" + Number(out.ms, "%.1f") +
                               ",\"plates\":[";
            for (size_t k = 0; k < results.size(); ++k) line += (k ? "," : "") + PlateJson(results[k], saved[k]);
            // The record goes in as an argument and not as the format, so a percent sign in a file
            // name stays harmless.
            std::printf("%s]}\n", line.c_str());
            return;
        }
        if (results.empty()) {
            std::printf("%s: no plate\n", file.c_str());
            return;
        }
        for (size_t k = 0; k < results.size(); ++k) {
            const PlateResult& r = results[k];
            // Stays "-" when the reading gave no box, as with --frames, so the line keeps the same
            // fields.
            char box[96] = "-";
            if (r.box.known)
                std::snprintf(box, sizeof box, "%.0f,%.0f %.0fx%.0f", r.box.x, r.box.y, r.box.width, r.box.height);
            std::printf("%s: %s confidence %s score %.4f height %.0f box %s division %d", file.c_str(), r.text.c_str(),
                        ConfidenceText(r.confidence).c_str(), r.averageScore, r.charHeight, box, r.division);
            if (verbose) std::printf(" read by %d division%s", r.divisionCount, r.divisionCount == 1 ? "" : "s");
            if (!saved[k].empty()) std::printf(" plate %s", saved[k].c_str());
            std::printf("\n");
            // Entry 0 is passed over, because the line above already gives the plate's answer.
            // `--candidates 3` prints entries 1 and 2 if there are that many, and the default of 1
            // prints none.
            for (size_t c = 1; c < r.candidates.size() && static_cast<int>(c) < shown; ++c)
                std::printf("  candidate %s confidence %s score %.4f divisions %d\n", r.candidates[c].text.c_str(),
                            ConfidenceText(r.candidates[c].confidence).c_str(), r.candidates[c].averageScore,
                            r.candidates[c].divisions);
        }
    });
    // Nothing below reads an image, so the package can go before sample saving is wound up.
    UnloadPatterns();
    std::string summary;
    // A failure here counts like a plate picture that could not be saved. The summary, if there is
    // one, goes to stderr and so never mixes with the JSON on stdout.
    if (!FinishSampleSaving(samples, summary)) saveFailed = true;
    if (!summary.empty()) std::fprintf(stderr, "qorim read: %s\n", summary.c_str());
    // A file written wrong after every check passed is ours, and so is an
    // image the engine could not look at; an image that cannot be read is
    // the caller's.
    const int status = saveFailed || lookFailed ? cli::kFailure
                       : anyUnreadable          ? cli::kBadInput
                       : anyPlate               ? cli::kDone
                                                : cli::kNothingFound;
    // The order above means the worst event wins: nine images read and one unreadable end in
    // kBadInput although plates were printed, and a failed save on top makes it kFailure.
    return cli::FinishOutput(args, status);
}
