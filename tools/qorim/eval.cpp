// qorim eval: how well a labelled folder of frames is read.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "char_glyph.h"
#include "common/char_samples.h"
#include "common/cli.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "common/eval_score.h"
#include "common/labels.h"
#include "common/ordered_work.h"
#include "common/plain_pass.h"
#include "common/plate_boxes.h"
#include "common/failures.h"
#include "common/report.h"
#include "common/reader.h"
#include "interface/paths.h"
#include "verbs.h"

namespace {

// Scores the plate reader against a labelled set of frames and reports the result as text or JSON.
// RunEval checks the options, labels and output places first, then passes the frames through
// OrderedWork: one callback loads, reads and times a frame, the other adds its outcome to the
// shared tallies. The small functions before it supply the parts of that second step and of the
// report: box lookup, nearest text, character heights, JSON pieces. The pattern package must stay
// loaded until the last frame has been tallied, because cutting character samples still ranks
// glyphs with it. The exit status is settled last, from what was counted on the way.
const char kEvalHelp[] =
    "usage: qorim eval DIR [--patterns FILE] [--second-reader on|off] [--frames] [--json]\n"
    "                      [--json-file FILE] [--failures DIR] [--save-chars DIR [--per-plate]]\n"
    "                      [--jobs N] [--images N]\n"
    "                      [--require-all] [--lenient] [--force]\n"
    "       qorim eval --candidates DIR [options]\n"
    "\n"
    "Reads every frame listed in DIR/labels.tsv (or a table given by path) the\n"
    "way 'qorim read' does and reports the exact plate-read rate (a plate's top\n"
    "text equals its label), character accuracy, false plates (top texts equal\n"
    "to no label), how many missed labels were among a plate's other\n"
    "candidates, a breakdown by each condition column, milliseconds per frame\n"
    "and peak memory. The last line is the summary:\n"
    "  plates read: R/N (P%), false plates: F, ms/frame median M\n"
    "\n"
    "  --patterns FILE  pattern package (default: the bundled one, or $QORIM_PATTERNS)\n"
    QORIM_SECOND_READER_HELP
    "  --frames         read each image once through the camera-frame export\n"
    "  --min-confidence N leave out plates below that confidence (default 25;\n"
    "                   see 'qorim read --help')\n"
    "  --adaptive-size N the crowded-level size rule (default 0 for stills, 2\n"
    "                   with --frames; see 'qorim read --help')\n"
    "  --json           print the report as one JSON object on stdout\n"
    "  --json-file FILE also write that JSON object to FILE\n"
    "  --failures DIR   for every missed or false plate, write a picture of the\n"
    "                   frame (cropped around the plate when its box is known)\n"
    "                   with the candidates of the division that came closest\n"
    "                   drawn, and list them with what was read in\n"
    "                   DIR/failures.tsv; DIR must be new, empty or an earlier\n"
    "                   failures folder, and never the set's own folder\n"
    "  --require-all    exit 1 unless every labelled plate is read exactly;\n"
    "                   the missed ones are named on stderr\n"
    "  --save-chars DIR for every labelled plate whose candidate has as many\n"
    "                   characters (dash left out) as its label, save each\n"
    "                   character cut from the frame, dark on light, named by\n"
    "                   the label's character whatever was read:\n"
    "                   DIR/<char>/<frame>-<plate>-<char>.png (counted from 0),\n"
    "                   the layout 'qorim train --samples' reads. A plate is\n"
    "                   found by its box in boxes.tsv beside the table, else by\n"
    "                   a reading close to its label. DIR is created when\n"
    "                   missing; existing files are kept and their samples\n"
    "                   skipped. Each frame with plates is read a second time\n"
    "                   for it, outside the times reported. A plate whose cut\n"
    "                   characters read (with --patterns) as its label moved\n"
    "                   by one place, as when the candidate holds a spurious\n"
    "                   member and lacks a character, is left out and named\n"
    "  --per-plate      with --save-chars, print a line per labelled plate: frame,\n"
    "                   label, the text read nearest it, characters saved and\n"
    "                   how many of them its candidate read right, then the\n"
    "                   totals (on stderr with --json)\n"
    "  --jobs N         read a frame's divisions on N threads (default: the\n"
    "                   number of cores); the figures are the same for any N;\n"
    "                   CPU times count every thread that worked on a frame\n"
    "  --images N       read N frames side by side (default 1: the times per\n"
    "                   frame are then each frame's own)\n"
    "  --candidates     measure the plate search alone over a table of plate\n"
    "                   boxes ('qorim eval --candidates --help')\n"
    "\n"
    "Per-stage times come from the named timers the engine's stages open on the\n"
    "job context: segmentation (with the driver: everything outside the plate\n"
    "search and the capture), plate search, cut (the capture less reading and\n"
    "completion), reading and completion; medians per frame in ms, summed over\n"
    "the divisions, with the CPU time of the threads that read them. They are\n"
    "not available with --frames, whose export keeps its job context to itself.\n"
    "\n"
    "A reading with a character it did not recognise is dropped before the\n"
    "results. Frames with a label not read are read a second time (outside the\n"
    "times) to count the labels one of whose readings had the label's length\n"
    "and differed from it only by characters not recognised: \"plates lost to\n"
    "unrecognised characters only\", and of those \"to one unrecognised\n"
    "character\".\n"
    "\n"
    "  --lenient        read damaged images as far as they go, with a warning;\n"
    "                   without it a damaged image counts as unreadable\n"
    "  --force          let --json-file replace an existing file\n"
    "\n"
    "Exit status: 0 evaluated, 1 with --require-all a labelled plate was not\n"
    "read, 2 usage error or bad input (an unreadable label table, frames that\n"
    "could not be loaded, a --patterns FILE that does not load, a --json-file\n"
    "that exists without --force, a --failures or --save-chars folder that\n"
    "cannot be used),\n" QORIM_EXIT_FAILURE;

// High-water mark of the whole process so far, not the memory in use at the call, so it is asked
// for after all frames are done. A value of 204800 comes back as 200.0; a failed call gives 0 and
// the report goes on.
double PeakMemoryMB() {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The labelled plate boxes of each frame, by file, from the boxes.tsv
// beside the table; empty when there is none.
std::map<std::string, std::vector<PixelBox>> BoxesBeside(const std::string& tablePath) {
    std::map<std::string, std::vector<PixelBox>> out;
    const size_t slash = tablePath.find_last_of('/');
    const std::string boxes = (slash == std::string::npos ? std::string(".") : tablePath.substr(0, slash)) + "/boxes.tsv";
    struct stat st;
    BoxSet set;
    std::string error;
    // A table that is absent is normal and passes silently; one that is there but does not parse
    // gets a warning below. Both end in an empty map, so the run goes on without boxes.
    if (stat(boxes.c_str(), &st) != 0) return out;
    if (!ReadPlateBoxes(boxes, set, error)) {
        std::fprintf(stderr, "qorim eval: warning: %s; plate boxes are not used\n", error.c_str());
        return out;
    }
    // Assigning rather than appending means that a file listed twice keeps the boxes of its last
    // entry.
    for (const BoxedFrame& f : set.frames) out[f.file] = f.plates;
    return out;
}

// Formats one value of a condition column; BreakdownJson receives this function and uses it for
// the tallies in byTag. It holds only numbers, so nothing needs escaping and the fixed buffer is
// enough.
std::string TallyJson(const Tally& t) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"frames\":%d,\"plates\":%d,\"read\":%d,\"readRate\":%.2f,\"charAccuracy\":%.2f,"
                  "\"falsePlates\":%d,\"lostToOneUnrecognised\":%d}",
                  t.frames, t.plates, t.read, t.ReadRate(), t.CharRate(), t.falsePlates, t.lostToOneUnrecognised);
    return buf;
}

// Of the texts read in a frame, the label itself or the one nearest it;
// "-" for none.
std::string NearestText(const std::string& label, const std::vector<std::string>& texts) {
    std::string nearest = "-";
    size_t best = 0;
    for (const std::string& t : texts) {
        const size_t d = EditDistance(t, label);
        // The "-" also serves as the mark that nothing was taken yet, so the first text is
        // accepted at whatever distance. After that only a strictly smaller distance replaces it,
        // and of two equally near texts the earlier one stays.
        if (nearest == "-" || d < best) nearest = t, best = d;
    }
    return nearest;
}

// The fewest unrecognised characters by which a completed reading of the
// frame differs from the label alone; 0 when none does.
int FewestUnrecognised(const std::string& label, const std::vector<ReadCandidate>& candidates) {
    int fewest = 0;
    for (const ReadCandidate& c : candidates)
        for (const std::string& text : c.completed) {
            const int n = UnrecognisedOnly(text, label);
            // Zero is kept for "no such reading", so a result of 0 or less never enters the
            // minimum. Readings that give 2, 0 and 1 in turn end with 1.
            if (n > 0 && (fewest == 0 || n < fewest)) fewest = n;
        }
    return fewest;
}

// Character height over the height of a plate's box, the median of the
// reading's height over the box of the real plates read in train-real (their
// boxes leave a margin; a tight synthetic box gives about 0.6). The box is
// known for every labelled plate, read or not, where a reading's height is
// known only for plates something was found on.
constexpr double kCharPerPlateBoxHeight = 0.4;

// Where the heights of the breakdown came from.
struct HeightSources {
    // These count labels, not frames. LabelCharHeights puts each label into exactly one of the
    // three, so their sum is the number of labels it was given over the run.
    int box = 0, reading = 0, none = 0;
};

// The median height of the members that can be characters; 0 for none.
double MemberHeight(const std::vector<PixelBox>& members) {
    std::vector<double> heights;
    // Filtering comes first so that members which cannot be characters do not pull the median away
    // from the character height.
    for (const PixelBox& b : CharacterMembers(members)) heights.push_back(b.Height());
    return Percentile(heights, 0.5);
}

// The character height of each label of a frame: from its box when the
// table beside has as many as there are labels (in label order), else from
// the result that read it, else from the candidate a reading close to it
// places; 0 when none tells.
std::vector<double> LabelCharHeights(const std::vector<std::string>& labels, const std::vector<PlateResult>& results,
                                     const std::vector<ReadCandidate>& candidates, const std::vector<PixelBox>* boxes,
                                     HeightSources& sources) {
    std::vector<double> heights(labels.size(), 0);
    // Boxes and labels are paired by position alone, so the counts must agree. With three boxes
    // for two labels nothing tells which box belongs to which label, and the whole frame falls
    // back to the heights of its readings.
    if (boxes && boxes->size() == labels.size()) {
        // A box 50 pixels high stands for characters of 50 x 0.4 = 20 pixels.
        for (size_t i = 0; i < labels.size(); ++i) heights[i] = (*boxes)[i].Height() * kCharPerPlateBoxHeight;
        sources.box += int(labels.size());
        return heights;
    }
    // Marks results already claimed, so that a label standing twice in a frame takes its heights
    // from two different results instead of the same one twice.
    std::vector<bool> used(results.size(), false);
    std::vector<PlateMatch> matches;
    for (size_t i = 0; i < labels.size(); ++i) {
        // The height test in the loop condition ends the search at the first fit. A result with
        // the right text but no height is passed over and stays unclaimed.
        for (size_t k = 0; k < results.size() && heights[i] <= 0; ++k)
            if (!used[k] && results[k].text == labels[i] && results[k].charHeight > 0) {
                used[k] = true;
                heights[i] = results[k].charHeight;
            }
        if (heights[i] <= 0 && !candidates.empty()) {
            // Matching covers all labels of the frame at once, so it is put off until a label
            // needs it and its result is kept for the labels after. No boxes are passed, as this
            // branch is reached only when they are absent or do not pair with the labels.
            if (matches.empty()) matches = MatchPlates(candidates, labels, {});
            if (i < matches.size() && matches[i].candidate >= 0)
                heights[i] = MemberHeight(candidates[size_t(matches[i].candidate)].members);
        }
        // The conditional picks the counter itself, and the increment applies to the one picked.
        ++(heights[i] > 0 ? sources.reading : sources.none);
    }
    return heights;
}

std::string HeightBandsJson(const HeightBands& bands, const HeightSources& sources) {
    std::string out = "{";
    char buf[192];
    for (int b = 0; b < HeightBands::kBands; ++b) {
        // The comma at the end of each band is always right, because the "from" object follows the
        // last one. A band without plates reports a rate of 0 instead of dividing by zero; 3 read
        // of 4 gives 75.00.
        std::snprintf(buf, sizeof buf, "\"%s\":{\"plates\":%d,\"read\":%d,\"readRate\":%.2f},",
                      HeightBands::Name(b), bands.plates[b], bands.read[b],
                      bands.plates[b] ? 100.0 * bands.read[b] / bands.plates[b] : 0.0);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, "\"from\":{\"box\":%d,\"reading\":%d,\"none\":%d}}", sources.box,
                  sources.reading, sources.none);
    return out + buf;
}

// The notes start with a space because they are appended straight to the end of a per-plate line.
// RunEval asks for one only when no character of the plate was saved. The final return covers a
// value outside the listed cases.
const char* OutcomeNote(PlateOutcome outcome) {
    switch (outcome) {
        case PlateOutcome::kMatched: return "";
        case PlateOutcome::kNotFound: return " (no candidate on it)";
        case PlateOutcome::kCountDiffers: return " (its candidate's characters not as many)";
        case PlateOutcome::kBadLabel: return " (label not of letters and digits)";
    }
    return "";
}

}  // namespace

// Runs the whole command and returns its exit status. Problems with the options, the labels, the
// package or the output folders return early, before a frame is read. Once LoadPackage has
// succeeded, every way out has to pass through UnloadPatterns.
int RunEval(int argc, char** argv) {
    // Tested before the parser is set up, since the plate search evaluation has options of its own
    // and this parser does not register --candidates.
    if (cli::HasOption(argc, argv, "--candidates")) return RunEvalCandidates(argc, argv);
    std::string dir, patterns, failuresPath, jsonPath, charsPath;
    bool json = false, frames = false, requireAll = false, lenient = false, force = false, perPlate = false;
    // The -1 of adaptiveSize, like that of minConfidence below, means "not given". It lies outside
    // the ranges the options accept, 0 to 65535 and 0 to 100, so a typed 0 remains a real choice.
    int jobs = DefaultJobs(), imagesAtOnce = 1, adaptiveSize = -1;
    cli::Parser args("eval", kEvalHelp);
    args.Flag("--json", json);
    args.Flag("--frames", frames);
    args.Flag("--require-all", requireAll);
    args.Flag("--lenient", lenient);
    args.Flag("--force", force);
    args.Flag("--per-plate", perPlate);
    args.Text("--patterns", patterns);
    cli::SecondReaderOption(args);
    args.Text("--failures", failuresPath);
    args.Text("--json-file", jsonPath);
    args.Text("--save-chars", charsPath);
    args.Number("--jobs", 1, kMaxJobs, jobs);
    args.Number("--images", 1, kMaxJobs, imagesAtOnce);
    args.Number("--adaptive-size", 0, 65535, adaptiveSize);
    int minConfidence = -1;
    args.Number("--min-confidence", 0, 100, minConfidence);
    args.Operand(dir, "folder");
    // A negative result means carry on; zero or more is already the exit status to return.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (dir.empty()) return args.Help();
    if (perPlate && charsPath.empty()) return args.Usage("--per-plate goes with --save-chars");

    LabelSet set;
    std::string error;
    if (!ReadLabels(dir, set, error)) return args.Fail(cli::kBadInput, error);
    // The report is checked before the run, not after minutes of it.
    if (!jsonPath.empty() && !CheckOutputFile(jsonPath, {set.tablePath}, force, error))
        return args.Fail(cli::kBadInput, error);
    // Serves only to name the package in the reports. LoadPackage gets the option as typed, empty
    // when it was left out.
    const std::string patternsUsed = patterns.empty() ? DefaultPatternPath() : patterns;
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;

    std::map<std::string, std::vector<PixelBox>> boxes;
    if (!failuresPath.empty()) {
        // The package is loaded by now, so this return and the one for --save-chars below unload
        // it before reporting the error.
        if (!PrepareFailuresFolder(failuresPath, set.tablePath, error)) {
            UnloadPatterns();
            return args.Fail(cli::kBadInput, error);
        }
    }
    // Built even without --save-chars, with an empty path; Prepare, WriteFrame and Summary are
    // then never called. The first callback tells whether an image yields a glyph, the second what
    // that glyph reads as.
    CharSampleWriter samples(
        charsPath,
        [](const Image& sample) {
            MyBitMapClass glyph;
            return GlyphBitmapOf(sample, glyph);
        },
        [](const Image& crop) {
            // The three best readings: a weak package often has the right
            // character second.
            MyBitMapClass glyph;
            std::string codes;
            if (!GlyphBitmapOf(crop, glyph)) return codes;
            // RankGlyph gives its best reading first, so keeping the first three codes keeps the
            // best three: 8, B, 3, S becomes "8B3". A crop without a glyph has returned an empty
            // string before this.
            for (const CharScore& s : RankGlyph(font_learnedPattern, glyph))
                if (codes.size() < 3) codes += s.code;
            return codes;
        });
    if (!charsPath.empty() && !samples.Prepare(error)) {
        UnloadPatterns();
        return args.Fail(cli::kBadInput, "--save-chars: " + error);
    }
    boxes = BoxesBeside(set.tablePath);

    // The progress bar is drawn only on a terminal. While it is shown, each message first ends the
    // bar's line with a newline so that the two do not run together.
    const bool bar = isatty(STDERR_FILENO) != 0;
    Tally total;
    // One map per tag column, at the same index as set.tagColumns, from the value in that column
    // to its tally.
    std::vector<std::map<std::string, Tally>> byTag(set.tagColumns.size());
    HeightBands byHeight;
    HeightSources heightSources;
    std::vector<double> times;
    int unreadable = 0;
    // Collected in memory and written as failures.tsv after the last frame. It starts with the
    // header, so a run without a miss still leaves a valid table.
    std::string failures = kFailuresHeader;
    // Both are switches that the first failed write turns off: a full disk then gives one message
    // instead of one per frame, and the scoring goes on. samplesWritten starts off when
    // --save-chars was not given.
    bool failuresWritten = true, samplesWritten = !charsPath.empty();
    // Per frame, ms: segmentation, plate search, cut, reading, completion.
    std::vector<double> stageTimes[5];
    std::vector<double> cpuTimes;
    bool timed = false;
    std::vector<std::string> missed;  // with --require-all
    std::string plateLines;            // with --per-plate
    int platesListed = 0, charsSaved = 0, charsRight = 0;
    // Carries one frame from the reading callback to the tallying one. The image travels along
    // because the second reading, the failure pictures and the samples need its pixels. `loaded`
    // is false when the file could not be read; `looked` is false when it loaded but the engine
    // gave a reason for not examining it.
    struct Outcome {
        Image image;
        bool loaded = false, looked = true;
        std::string error, warning;
        std::vector<PlateResult> results;
        double ms = 0;
        StageSeconds stages;
    };
    ReadOptions options;
    options.asFrame = frames;
    options.jobs = jobs;
    options.adaptiveSize = adaptiveSize;
    options.minConfidence = minConfidence;
    // Skipped for -1, so the setting for stills stays as it is unless the option was given.
    if (adaptiveSize >= 0) SetStillAdaptiveSize(adaptiveSize);
    int notLooked = 0;
    // With --images above 1 several of these run side by side. It therefore only reads the shared
    // set and options and writes to its own Outcome; tallies and messages belong to the second
    // callback.
    auto readFrame = [&](size_t i) {
        Outcome out;
        out.loaded = LoadImage(set.frames[i].path, out.image, out.error, lenient, out.warning);
        if (out.loaded) {
            // The clock starts after LoadImage, so reading and decoding the file do not count
            // towards ms per frame. A steady clock is used because it does not jump when the
            // system time is adjusted.
            const auto start = std::chrono::steady_clock::now();
            std::string why;
            out.results = ReadImage(out.image, options, &out.stages, &why);
            out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // A reason given here separates "could not be examined" from "examined, no plate
            // found". The first leads to a failure status at the end, the second is an ordinary
            // miss.
            if (!why.empty()) {
                out.looked = false;
                out.error = set.frames[i].path + ": " + why;
            }
        }
        return out;
    };
    // The export's frames take the rotation's next division each: in order.
    OrderedWork<Outcome>(set.frames.size(), frames ? 1 : imagesAtOnce, readFrame, [&](size_t i, Outcome out) {
        const LabelledFrame& frame = set.frames[i];
        if (bar) ProgressBar(i, set.frames.size());
        const Image& image = out.image;
        const std::vector<PlateResult>& results = out.results;
        // Stays empty for a frame that did not load or was not examined. Its labels are still
        // scored, against no texts, so such a frame lowers the read rate instead of dropping out
        // of it. It adds nothing to the times.
        std::vector<std::string> reported;
        if (!out.warning.empty()) {
            if (bar) std::fputc('\n', stderr);
            std::fprintf(stderr, "qorim eval: warning: %s\n", out.warning.c_str());
        }
        if (!out.loaded || !out.looked) {
            if (bar) std::fputc('\n', stderr);
            std::fprintf(stderr, "qorim eval: %s\n", out.error.c_str());
            ++(out.loaded ? notLooked : unreadable);
        } else {
            times.push_back(out.ms);
            const StageSeconds& stages = out.stages;
            if (stages.timed) {
                timed = true;
                // The order here must match stageNames and the text report further down; the index
                // is the only link between them.
                const double seconds[5] = {stages.segmentation, stages.plateSearch, stages.cut, stages.reading,
                                           stages.completion};
                for (int k = 0; k < 5; ++k) stageTimes[k].push_back(1000 * seconds[k]);
                cpuTimes.push_back(1000 * stages.cpu);
            }
            for (const PlateResult& r : results) reported.push_back(r.text);
        }
        // Scores top texts only. The counts added to `t` below, for alternatives and unrecognised
        // characters, explain misses and do not alter the number read.
        Tally t = ScoreFrame(frame.plates, reported);
        // A label missed as the top text but among a plate's other texts.
        for (const std::string& plate : frame.plates)
            if (std::find(reported.begin(), reported.end(), plate) == reported.end() &&
                std::any_of(results.begin(), results.end(), [&](const PlateResult& r) {
                    return std::any_of(r.candidates.begin(), r.candidates.end(),
                                       [&](const PlateCandidate& c) { return c.text == plate; });
                }))
                ++t.alternatives;
        std::vector<std::string> notRead;
        for (const std::string& plate : frame.plates)
            if (std::find(reported.begin(), reported.end(), plate) == reported.end()) notRead.push_back(plate);
        const bool wantSamples = samplesWritten && !image.bgra.empty() && !frame.plates.empty();
        std::vector<ReadCandidate> candidates;
        // The second reading happens only when something needs it: a label not read, or samples to
        // cut. A frame whose labels were all read, without --save-chars, is read once. It runs
        // after out.ms was taken, so it does not show in the times.
        if (!image.bgra.empty() && out.looked && (wantSamples || !notRead.empty()))
            candidates = ReadCandidates(image);
        for (const std::string& plate : notRead) {
            const int fewest = FewestUnrecognised(plate, candidates);
            // The comparisons add 0 or 1. A fewest count of 1 raises both counters, 2 raises only
            // the first, 0 neither, so the "to one" figure is always part of the other.
            t.lostToUnrecognised += fewest > 0;
            t.lostToOneUnrecognised += fewest == 1;
        }
        // `t` must be complete by here, since it is added to the total now and to the tag columns
        // further down.
        total.Add(t);
        {
            // Looked up with find, not with brackets, which would insert an empty entry for a
            // frame without boxes. The null pointer then tells LabelCharHeights that there are
            // none.
            const auto found = boxes.find(frame.file);
            const std::vector<double> heights = LabelCharHeights(
                frame.plates, results, candidates, found == boxes.end() ? nullptr : &found->second, heightSources);
            // As ScoreFrame counts: each reported text reads one label.
            std::vector<std::string> left = reported;
            for (size_t p = 0; p < frame.plates.size(); ++p) {
                // Each hit is removed from the copy. With the same label twice in a frame and its
                // text reported once, the first counts as read and the second as missed in its
                // height band.
                const auto hit = std::find(left.begin(), left.end(), frame.plates[p]);
                const bool wasRead = hit != left.end();
                if (wasRead) left.erase(hit);
                byHeight.Add(heights[p], wasRead);
            }
        }
        if (requireAll)
            for (const std::string& plate : frame.plates)
                if (std::find(reported.begin(), reported.end(), plate) == reported.end())
                    missed.push_back(frame.file + ": " + plate + " not read");
        // Each column receives the same tally, so the values of one column add up to the total. A
        // value seen for the first time starts from an empty tally, and frame.tags is expected to
        // have an entry for each column.
        for (size_t c = 0; c < set.tagColumns.size(); ++c) byTag[c][frame.tags[c]].Add(t);
        if (!failuresPath.empty() && failuresWritten && !image.bgra.empty() && (t.read < t.plates || t.falsePlates > 0)) {
            const auto found = boxes.find(frame.file);
            // A named constant vector lets the choice below pass a reference in both cases,
            // without copying the boxes.
            const std::vector<PixelBox> none;
            if (!WriteFrameFailures(failuresPath, frame, image, results, found == boxes.end() ? none : found->second,
                                    failures, error)) {
                if (bar) std::fputc('\n', stderr);
                std::fprintf(stderr, "qorim eval: %s; no more failure pictures\n", error.c_str());
                failuresWritten = false;
            }
        }
        if (wantSamples) {
            const auto found = boxes.find(frame.file);
            // One pair per labelled plate, in label order: how it was matched and how many
            // characters were saved. Filled only with --per-plate; otherwise it stays empty and
            // the loop below does nothing.
            std::vector<std::pair<PlateMatch, int>> plates;
            if (!samples.WriteFrame(frame, image, candidates,
                                    found == boxes.end() ? std::vector<PixelBox>() : found->second, error,
                                    perPlate ? &plates : nullptr)) {
                if (bar) std::fputc('\n', stderr);
                std::fprintf(stderr, "qorim eval: %s; no more character samples\n", error.c_str());
                samplesWritten = false;
            }
            for (size_t p = 0; p < plates.size() && p < frame.plates.size(); ++p) {
                const std::string& label = frame.plates[p];
                const PlateMatch& m = plates[p].first;
                const int saved = plates[p].second;
                // As the candidate read the plate: the reading of it nearest
                // the label, a dropped one included.
                int right = 0;
                if (m.candidate >= 0 && saved > 0) {
                    const ReadCandidate& c = candidates[size_t(m.candidate)];
                    // Readings with unrecognised characters are joined to the accepted texts, so a
                    // plate whose reading was dropped can still show how many characters were
                    // right.
                    std::vector<std::string> readings = c.texts;
                    readings.insert(readings.end(), c.completed.begin(), c.completed.end());
                    const std::string nearest = NearestText(label, readings);
                    // Limited to the number saved, which keeps the share at 100% or below: six
                    // characters right with five saved counts as five.
                    right = nearest == "-" ? 0 : std::min(saved, CharactersReadRight(nearest, label));
                }
                char line[512];
                // The text shown is the nearest among the frame's reported results, while the
                // count of right characters comes from the matched candidate. A line can therefore
                // say "read -" and still list characters read right.
                std::snprintf(line, sizeof line, "plate %s %s: read %s, saved %d, read right %d/%d%s\n",
                              frame.file.c_str(), label.c_str(), NearestText(label, reported).c_str(), saved, right,
                              saved, saved > 0 ? "" : OutcomeNote(m.outcome));
                plateLines += line;
                ++platesListed;
                charsSaved += saved;
                charsRight += right;
            }
        }
    });
    if (bar) {
        // The callback draws the bar before it handles a frame, so the full bar appears only
        // through this last call.
        ProgressBar(set.frames.size(), set.frames.size());
        std::fputc('\n', stderr);
    }
    UnloadPatterns();
    std::string samplesLine;
    if (!charsPath.empty()) {
        // A few names are enough to look at; the summary has the counts.
        auto list = [](const char* what, const std::vector<std::string>& files) {
            // Seven files print five names and then "... and 2 more".
            for (size_t k = 0; k < files.size() && k < 5; ++k)
                std::fprintf(stderr, "qorim eval: warning: %s %s\n", files[k].c_str(), what);
            if (files.size() > 5) std::fprintf(stderr, "qorim eval: warning: ... and %zu more\n", files.size() - 5);
        };
        list("exists; kept, its sample skipped", samples.existingFiles);
        list("gives no glyph when read back for teaching", samples.noGlyphFiles);
        for (const std::string& plate : samples.shiftedPlates)
            std::fprintf(stderr, "qorim eval: left out, read as its label shifted by one: %s\n", plate.c_str());
        samplesLine = samples.Summary();
    }

    const double median = Percentile(times, 0.5), p90 = Percentile(times, 0.9);
    const char* const stageNames[5] = {"segmentation", "plateSearch", "cut", "reading", "completion"};
    double stageMedian[5];
    for (int k = 0; k < 5; ++k) stageMedian[k] = Percentile(stageTimes[k], 0.5);
    const double cpuMedian = Percentile(cpuTimes, 0.5);
    const double memory = PeakMemoryMB();
    // Times as plain passes over a 1280x720 frame, measured here and now, so
    // figures from different machines compare.
    std::vector<uint8_t> plainFrame(size_t(1280) * 720 * 4);
    // Fills the frame with varied bytes that are the same in every run, so the yardstick is
    // measured over equal content each time. The cast keeps the low byte after the shift: k = 0
    // gives 0, k = 1 gives 158, k = 2 gives 60.
    for (size_t k = 0; k < plainFrame.size(); ++k) plainFrame[k] = static_cast<uint8_t>(k * 2654435761u >> 24);
    const double plainMs = 1000 * PlainPassSeconds(plainFrame.data(), 1280 * 4, 1280, 720);
    // With a plain pass of 0.5 ms, a median of 50 ms becomes 100 passes. A pass too short to
    // measure gives 0 instead of a division by zero.
    const auto passes = [&](double ms) { return plainMs > 0 ? ms / plainMs : 0.0; };
    const double falsePerFrame = total.frames ? double(total.falsePlates) / total.frames : 0;
    char summary[256];
    std::snprintf(summary, sizeof summary, "plates read: %d/%d (%.1f%%), false plates: %d, ms/frame median %.1f",
                  total.read, total.plates, total.ReadRate(), total.falsePlates, median);

    std::string out;
    {
        out = "{\"table\":" + JsonString(set.tablePath) + ",\"patterns\":" + JsonString(patternsUsed);
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      ",\"frames\":%d,\"plates\":%d,\"read\":%d,\"readRate\":%.2f,\"charAccuracy\":%.2f,"
                      "\"falsePlates\":%d,\"falsePerFrame\":%.4f,\"msMedian\":%.2f,\"msP90\":%.2f,"
                      "\"peakMemoryMB\":%.1f,\"unreadable\":%d,\"notLooked\":%d,\"plainPassMs\":%.4f,"
                      "\"msMedianPlainPasses\":%.1f,\"alternatives\":%d,\"lostToUnrecognised\":%d,"
                      "\"lostToOneUnrecognised\":%d",
                      total.frames, total.plates, total.read, total.ReadRate(), total.CharRate(), total.falsePlates,
                      falsePerFrame, median, p90, memory, unreadable, notLooked, plainMs, passes(median),
                      total.alternatives, total.lostToUnrecognised, total.lostToOneUnrecognised);
        out += buf;
        out += ",\"stageMsMedian\":";
        // Without timings the fields are null, not 0, so that a consumer of the JSON can tell "not
        // measured" from "took no time".
        if (timed) {
            for (int k = 0; k < 5; ++k) {
                // The first stage writes the opening brace where the later ones write a comma.
                std::snprintf(buf, sizeof buf, "%s\"%s\":%.3f", k ? "," : "{", stageNames[k], stageMedian[k]);
                out += buf;
            }
            out += "}";
            std::snprintf(buf, sizeof buf, ",\"cpuMsMedian\":%.2f,\"cpuMsMedianPlainPasses\":%.1f", cpuMedian,
                          passes(cpuMedian));
            out += buf;
        } else {
            out += "null,\"cpuMsMedian\":null,\"cpuMsMedianPlainPasses\":null";
        }
        out += ",\"breakdown\":{" + BreakdownJson(set.tagColumns, byTag, TallyJson) + "}";
        out += ",\"byCharHeight\":" + HeightBandsJson(byHeight, heightSources) + "}\n";
    }
    if (perPlate) {
        char line[256];
        std::snprintf(line, sizeof line, "per plate: %d plates, %d characters saved, %d read right (%.1f%%)\n",
                      platesListed, charsSaved, charsRight, charsSaved ? 100.0 * charsRight / charsSaved : 0.0);
        // The totals become the last of the plate lines, so they follow them to whichever stream
        // is chosen below.
        plateLines += line;
    }
    char lostLine[160];
    std::snprintf(lostLine, sizeof lostLine,
                  "plates lost to one unrecognised character: %d (to unrecognised characters only: %d)",
                  total.lostToOneUnrecognised, total.lostToUnrecognised);
    // With --json, stdout carries the JSON object and nothing else, so it can be piped into a
    // parser; the plate lines and both summaries go to stderr.
    if (json) {
        std::fputs(out.c_str(), stdout);
        std::fputs(plateLines.c_str(), stderr);
        if (!samplesLine.empty()) std::fprintf(stderr, "%s\n", samplesLine.c_str());
        std::fprintf(stderr, "%s\n", summary);
    } else {
        std::printf("%s: %d frames, %d labelled plates, patterns %s\n", set.tablePath.c_str(), total.frames,
                    total.plates, patternsUsed.empty() ? "none" : patternsUsed.c_str());
        for (size_t c = 0; c < set.tagColumns.size(); ++c) {
            // Free-text columns (notes) would list every frame: show the
            // most common values only.
            std::vector<std::pair<std::string, Tally>> values(byTag[c].begin(), byTag[c].end());
            // The map hands over its values in sorted order and the stable sort keeps that order
            // among equal frame counts, so the listing is the same from run to run.
            std::stable_sort(values.begin(), values.end(),
                             [](const auto& a, const auto& b) { return a.second.frames > b.second.frames; });
            const size_t shown = std::min<size_t>(values.size(), 12);
            std::printf("by %s:\n", set.tagColumns[c].c_str());
            for (size_t v = 0; v < shown; ++v) {
                const Tally& t = values[v].second;
                const std::string name = values[v].first.empty() ? "(empty)" : values[v].first.substr(0, 40);
                std::printf("  %-40s frames %4d  read %4d/%-4d (%5.1f%%)  chars %5.1f%%  false %d\n", name.c_str(),
                            t.frames, t.read, t.plates, t.ReadRate(), t.CharRate(), t.falsePlates);
            }
            if (shown < values.size()) std::printf("  ... %zu more values\n", values.size() - shown);
        }
        std::printf("by character height (px; plate box height x %.1f from boxes.tsv: %d plates, the reading's: %d, "
                    "unknown: %d):\n",
                    kCharPerPlateBoxHeight, heightSources.box, heightSources.reading, heightSources.none);
        // Bands without plates are left out here, which also keeps the division below from meeting
        // a zero. The JSON form lists every band.
        for (int b = 0; b < HeightBands::kBands; ++b)
            if (byHeight.plates[b])
                std::printf("  %-40s read %4d/%-4d (%5.1f%%)\n", HeightBands::Name(b), byHeight.read[b],
                            byHeight.plates[b], 100.0 * byHeight.read[b] / byHeight.plates[b]);
        std::printf("character accuracy %.1f%%, false plates per frame %.3f, ms/frame p90 %.1f, peak memory %.0f MB\n",
                    total.CharRate(), falsePerFrame, p90, memory);
        std::printf("a plain pass over a 1280x720 frame: %.3f ms here; ms/frame median %.0f plain passes\n", plainMs,
                    passes(median));
        if (timed)
            std::printf("stage ms/frame median: segmentation %.2f, plate search %.2f, cut %.2f, reading %.2f, "
                        "completion %.2f; CPU ms/frame median %.1f (%.0f plain passes)\n",
                        stageMedian[0], stageMedian[1], stageMedian[2], stageMedian[3], stageMedian[4], cpuMedian,
                        passes(cpuMedian));
        else
            std::printf("stage times: not available with --frames\n");
        if (unreadable) std::printf("unreadable frames: %d\n", unreadable);
        if (notLooked) std::printf("frames the engine could not look at: %d\n", notLooked);
        std::printf("labels not read but among a plate's other candidates: %d\n", total.alternatives);
        std::printf("%s\n", lostLine);
        std::fputs(plateLines.c_str(), stdout);
        if (!samplesLine.empty()) std::printf("%s\n", samplesLine.c_str());
        std::printf("%s\n", summary);
    }
    // Written only now: a write that fails after the checks is ours (3).
    int status = cli::kDone;
    if (!jsonPath.empty() && !WriteTextFile(jsonPath, out, error)) {
        std::fprintf(stderr, "qorim eval: %s\n", error.c_str());
        status = cli::kFailure;
    }
    // Written even when a failed picture stopped the pictures earlier, so what was gathered up to
    // then is kept.
    if (!failuresPath.empty() && !WriteTextFile(failuresPath + "/failures.tsv", failures, error)) {
        std::fprintf(stderr, "qorim eval: %s\n", error.c_str());
        status = cli::kFailure;
    }
    for (const std::string& m : missed) std::fprintf(stderr, "qorim eval: %s\n", m.c_str());
    if (notLooked) status = cli::kFailure;
    if (status == cli::kDone && unreadable) status = cli::kBadInput;
    // `missed` is filled only with --require-all; without it, labels not read leave the status
    // alone.
    if (status == cli::kDone && !missed.empty()) status = cli::kNothingFound;
    return cli::FinishOutput(args, status);
}
