// qorim read: the plates in image files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "common/labels.h"
#include "common/ordered_work.h"
#include "common/reader.h"
#include "common/report.h"
#include "common/sample_saving.h"
#include "verbs.h"

namespace {

const char kReadHelp[] =
    "usage: qorim read [--patterns FILE] [--json] [--frames] [--save-plates DIR]\n"
    "                  [--save-samples DIR] [--save-lpr DIR] [--verbose] [--lenient]\n"
    "                  [--jobs N] [--images N] [--] IMAGE...\n"
    "\n"
    "Reads the licence plates in PNG, JPEG or BMP images and prints one line per\n"
    "plate: its text, average score, character height, the plate box in the\n"
    "frame (x,y width x height, in pixels) and the division that read it best.\n"
    "\n"
    "A still photo has no next frame, so by default each image is read under\n"
    "every grey-level division of the rotation (0, 88, 128, 168, 255, 48, 208)\n"
    "and the readings are merged by text, summing their scores.\n"
    "\n"
    "  --frames          pass each image once through the camera-frame export,\n"
    "                    exactly as the phone app does with consecutive frames\n"
    "                    (one division per frame, taken from the rotation); the\n"
    "                    export gives no plate box, so it is shown as '-'\n"
    "  --patterns FILE   pattern package to read with (default: the bundled one,\n"
    "                    or $QORIM_PATTERNS)\n"
    "  --json            print one JSON object per image:\n"
    "                    {\"file\":..,\"plates\":[{\"text\",\"score\",\"scoreSum\",\n"
    "                    \"charHeight\",\"box\":{\"x\",\"y\",\"w\",\"h\"} or null,\n"
    "                    \"division\",\"divisions\",\"plateFile\" or null}]}\n"
    "  --save-plates DIR write each cut plate image as DIR/IMAGE_TEXT.png (letters,\n"
    "                    digits and dashes only); an existing file is never\n"
    "                    replaced: a counter is added instead (IMAGE_TEXT-2.png)\n"
    "  --verbose         also say which divisions found each plate\n"
    "  --jobs N          read an image's divisions on N threads (default: the\n"
    "                    number of cores; large photos use fewer, to bound\n"
    "                    memory); the colour-delta division's marking and\n"
    "                    glyph boxes also use them; the result is the same\n"
    "                    for any N\n"
    "  --images N        read N images side by side (default 1); output keeps\n"
    "                    the order of the files\n"
    QORIM_SAMPLE_SAVING_HELP
    "\n"
    "  --lenient         read a damaged image as far as it goes (the rest grey),\n"
    "                    with a warning; without it a damaged image is an error\n"
    "\n"
    "Exit status: 0 a plate was read, 1 no plate, 2 usage error or bad input\n"
    "(an image that cannot be read, a --patterns FILE that does not load, an\n"
    "output folder that cannot be made),\n" QORIM_EXIT_FAILURE;

// Reserves a new file in `dir` (created exclusively, so nothing there is
// ever replaced) and writes the plate into it.
bool SavePlate(const std::string& dir, const std::string& image, const PlateResult& r, std::string& saved,
               std::string& error) {
    std::string text = SafeNamePart(r.text, false, 16);
    if (text.empty()) text = "plate";
    const std::string base = dir + "/" + SafeFileStem(image) + "_" + text;
    for (int n = 1; n < 10000; ++n) {
        const std::string path = base + (n > 1 ? "-" + std::to_string(n) : "") + ".png";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = path + ": cannot create: " + std::strerror(errno);
            return false;
        }
        close(fd);
        if (!SavePNG(path, r.plate, error)) {
            unlink(path.c_str());
            return false;
        }
        saved = path;
        return true;
    }
    error = base + ".png: too many files of that name";
    return false;
}

std::string DivisionList(const std::vector<int>& divisions) {
    std::string out;
    for (size_t i = 0; i < divisions.size(); ++i) out += (i ? "," : "") + std::to_string(divisions[i]);
    return out;
}

}  // namespace

int RunRead(int argc, char** argv) {
    std::string patterns, platesDir;
    bool json = false, frames = false, verbose = false;
    int jobs = DefaultJobs(), imagesAtOnce = 1;
    std::vector<std::string> files;
    SampleSavingOptions samples;
    bool lenient = false;
    cli::Parser args("read", kReadHelp);
    args.Text("--patterns", patterns);
    args.Text("--save-plates", platesDir);
    args.Text("--save-samples", samples.samplesDir);
    args.Text("--save-lpr", samples.lprDir);
    args.Flag("--json", json);
    args.Flag("--frames", frames);
    args.Flag("--verbose|-v", verbose);
    args.Flag("--lenient", lenient);
    args.Number("--jobs", 1, kMaxJobs, jobs);
    args.Number("--images", 1, kMaxJobs, imagesAtOnce);
    args.Operands(files);
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (files.empty()) return args.Help();

    std::string error;
    if (!platesDir.empty() && !PrepareOutputFolder(platesDir, error)) return args.Fail(cli::kBadInput, error);
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;

    if (!StartSampleSaving(samples, error)) {
        UnloadPatterns();
        return args.Fail(cli::kBadInput, error);
    }

    bool anyPlate = false, anyUnreadable = false, saveFailed = false;
    struct Outcome {
        bool loaded = false;
        std::string error, warning;
        std::vector<PlateResult> results;
    };
    const ReadOptions options{frames, jobs};
    auto readFile = [&](size_t i) {
        Outcome out;
        Image image;
        out.loaded = LoadImage(files[i], image, out.error, lenient, out.warning);
        if (out.loaded) out.results = ReadImage(image, options);
        return out;
    };
    // Frames through the export take the rotation's next division each, so
    // they keep the files' order.
    OrderedWork<Outcome>(files.size(), frames ? 1 : imagesAtOnce, readFile, [&](size_t i, Outcome out) {
        const std::string& file = files[i];
        if (!out.warning.empty()) std::fprintf(stderr, "qorim read: warning: %s\n", out.warning.c_str());
        if (!out.loaded) {
            std::fprintf(stderr, "qorim read: %s\n", out.error.c_str());
            anyUnreadable = true;
            return;
        }
        const std::vector<PlateResult>& results = out.results;
        anyPlate = anyPlate || !results.empty();
        std::vector<std::string> saved(results.size());
        if (!platesDir.empty())
            for (size_t k = 0; k < results.size(); ++k)
                if (!results[k].plate.bgra.empty() && !SavePlate(platesDir, file, results[k], saved[k], error)) {
                    std::fprintf(stderr, "qorim read: %s\n", error.c_str());
                    saveFailed = true;
                }
        if (json) {
            std::string line = "{\"file\":" + JsonString(file) + ",\"plates\":[";
            for (size_t k = 0; k < results.size(); ++k) {
                const PlateResult& r = results[k];
                char buf[256];
                std::snprintf(buf, sizeof buf, ",\"score\":%.4f,\"scoreSum\":%.4f,\"charHeight\":%.0f,\"box\":", r.averageScore,
                              r.scoreSum, r.charHeight);
                line += std::string(k ? "," : "") + "{\"text\":" + JsonString(r.text) + buf;
                if (r.box.known) {
                    std::snprintf(buf, sizeof buf, "{\"x\":%.0f,\"y\":%.0f,\"w\":%.0f,\"h\":%.0f}", r.box.x, r.box.y,
                                  r.box.width, r.box.height);
                    line += buf;
                } else {
                    line += "null";
                }
                line += ",\"division\":" + std::to_string(r.division) + ",\"divisions\":[" + DivisionList(r.divisions) +
                        "],\"plateFile\":" + (saved[k].empty() ? "null" : JsonString(saved[k])) + "}";
            }
            std::printf("%s]}\n", line.c_str());
        } else if (results.empty()) {
            std::printf("%s: no plate\n", file.c_str());
        } else {
            for (size_t k = 0; k < results.size(); ++k) {
                const PlateResult& r = results[k];
                char box[96] = "-";
                if (r.box.known)
                    std::snprintf(box, sizeof box, "%.0f,%.0f %.0fx%.0f", r.box.x, r.box.y, r.box.width, r.box.height);
                std::printf("%s: %s score %.4f height %.0f box %s division %d", file.c_str(), r.text.c_str(),
                            r.averageScore, r.charHeight, box, r.division);
                if (verbose) std::printf(" found by %s", DivisionList(r.divisions).c_str());
                if (!saved[k].empty()) std::printf(" plate %s", saved[k].c_str());
                std::printf("\n");
            }
        }
    });
    UnloadPatterns();
    std::string summary;
    if (!FinishSampleSaving(samples, summary)) saveFailed = true;
    if (!summary.empty()) std::fprintf(stderr, "qorim read: %s\n", summary.c_str());
    // A file written wrong after every check passed is ours; an image that
    // cannot be read is the caller's.
    if (saveFailed) return cli::kFailure;
    if (anyUnreadable) return cli::kBadInput;
    return anyPlate ? cli::kDone : cli::kNothingFound;
}
