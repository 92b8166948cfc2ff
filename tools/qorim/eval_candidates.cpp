// qorim eval --candidates: how many boxed plates the plate search finds,
// before any plate is read.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/cli.h"
#include "common/draw.h"
#include "common/eval_score.h"
#include "common/image_io.h"
#include "common/labels.h"
#include "common/output_file.h"
#include "common/report.h"
#include "common/plate_boxes.h"
#include "common/plate_search.h"
#include "common/reader.h"
#include "verbs.h"

namespace {

// Measures how many boxed plates the search hits. Worker threads claim frames through a shared
// atomic index, search each loaded image under every division and write only into that frame's own
// outcome slot. Once the threads are joined, a single pass in table order folds the outcomes into
// counts, the JSON report, the missed-plate table and the printed figures. Options and output
// places are checked and the pattern package is loaded before any thread starts; the package is
// unloaded only after the figures are printed.
const char kEvalCandidatesHelp[] =
    "usage: qorim eval --candidates DIR [--json] [--json-file FILE] [--failures DIR]\n"
    "                  [--jobs N] [--adaptive-size N] [--fixed-size] [--patterns FILE]\n"
    "                  [--lenient] [--force]\n"
    "\n"
    "Measures the plate search alone. Every image listed in DIR/boxes.tsv (or a\n"
    "table given by path) is searched under each of the seven divisions of the\n"
    "rotation; a plate counts as found when some candidate handed to reading,\n"
    "under any division, covers it: all its glyph boxes lie inside the plate box\n"
    "grown by 2 pixels or 5% of the box's width (sideways) and height (up and\n"
    "down), whichever is more, and together they span at least half the box's\n"
    "width. The table is either the synthetic sets' (plate outline corners\n"
    "x0 y0 ... x3 y3; the plate box is their bounding box) or one of file, x0,\n"
    "y0, x1, y1 rows (right and bottom exclusive). A labels.tsv beside it adds a\n"
    "breakdown by each of its condition columns. Plate height is y1 - y0 of the\n"
    "box. Images without a box are not searched. The last line is the summary:\n"
    "  plates found: F/N (P%)\n"
    "\n"
    "  --json           print the report as one JSON object on stdout\n"
    "  --json-file FILE also write that JSON object to FILE (a new file, or with\n"
    "                   --force an existing one; its folder must exist)\n"
    "  --failures DIR   for each missed plate, write DIR/missed.tsv and a picture\n"
    "                   (as 'qorim candidates' draws it, cut around the plate and\n"
    "                   enlarged) of the division that came closest; DIR must be\n"
    "                   new, empty or an earlier one (holding missed.tsv), and\n"
    "                   never the set's own folder\n"
    "  --lenient        search damaged PNG or JPEG images as far as they go (a\n"
    "                   warning each) instead of counting them unreadable\n"
    "  --patterns FILE  pattern package the search classifies narrow glyphs with\n"
    "                   (default: the bundled one, or $QORIM_PATTERNS)\n"
    "  --adaptive-size N the crowded-level size rule: N > 0 raises the minimum\n"
    "                   glyph size to 28 or 36 in levels with many glyphs, as the\n"
    "                   camera-frame road does (default 0, as stills are read)\n"
    "  --fixed-size     the same as --adaptive-size 0\n"
    "  --jobs N         images searched side by side (default: processors, at\n"
    "                   most 8); the figures do not depend on it\n"
    "\n"
    "Exit status: 0 evaluated, 2 usage error or bad input (an unreadable box table\n"
    "or --patterns FILE; an output refused; images that cannot be loaded are named\n"
    "and give 2 after the report),\n" QORIM_EXIT_FAILURE;

// One tally type serves a single plate, a frame, a height class, a tag value and the whole set, so
// partial counts can be rolled up with Add.
struct Count {
    int frames = 0;
    int plates = 0;
    int found = 0;
    // Plates for which PlateFound also held with its last argument true; `found` uses false. It is
    // reported as readableCut in the JSON.
    int readable = 0;

    void Add(const Count& c) {
        frames += c.frames;
        plates += c.plates;
        found += c.found;
        readable += c.readable;
    }
    // With no plates the rate is 0.0 instead of a division by zero. The leading 100.0 keeps the
    // arithmetic in double: 3 found of 4 gives 75.0.
    double Rate() const { return plates ? 100.0 * found / plates : 0.0; }
};

// Plate height classes, by y1 - y0 of the box.
const char* const kHeightNames[3] = {"under 16 px", "16 to 24 px", "over 24 px"};
// Indexed by HeightClass in step with kHeightNames, so the three must keep the same order; these
// are the JSON spellings.
const char* const kHeightKeys[3] = {"under16", "16to24", "over24"};

// Both ends of the middle class belong to it: 15 gives 0, 16 and 24 give 1, 25 gives 2.
int HeightClass(const PixelBox& b) {
    const int h = b.Height();
    return h < 16 ? 0 : h <= 24 ? 1 : 2;
}

// The defaults describe a plate never searched for: not found, no division. Closeness starts below
// zero so that even a first value of 0 replaces it and records its division.
struct PlateOutcome {
    bool found = false;
    bool readable = false;
    int bestDivision = -1;
    double closeness = -1;
};

// Written by the one worker that claimed the frame and read after the join, which is why it
// carries messages instead of printing them.
struct FrameOutcome {
    bool loaded = false;
    std::string error, warning;
    std::vector<PlateOutcome> plates;
    double ms = 0;
};

// Also passed to BreakdownJson as its formatter, so height classes and tag values come out with
// the same fields.
std::string CountJson(const Count& c) {
    char buf[192];
    std::snprintf(buf, sizeof buf, "{\"frames\":%d,\"plates\":%d,\"found\":%d,\"foundRate\":%.2f,\"readableCut\":%d}",
                  c.frames, c.plates, c.found, c.Rate(), c.readable);
    return buf;
}

// Compares device and inode numbers, so a relative path, an absolute one and a symbolic link to
// one folder all match. If either path cannot be examined the answer is false, which lets a folder
// that does not exist yet through.
bool SameFolder(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// --failures DIR: new, empty, or an earlier one of these (its missed.tsv).
std::string FailuresFolderRefusal(const std::string& dir) {
    struct stat st;
    // A path that cannot be examined is not refused here; the caller goes on to
    // PrepareOutputFolder, which reports its own error.
    if (stat(dir.c_str(), &st) != 0) return "";
    if (!S_ISDIR(st.st_mode)) return dir + ": --failures needs a folder, and this is a file";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return dir + ": cannot open folder: " + std::strerror(errno);
    bool empty = true, earlier = false;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Every folder lists these two, so counting them would make an empty folder look used.
        if (name == "." || name == "..") continue;
        empty = false;
        // Once seen, the mark stays set, since readdir gives names in no particular order.
        earlier = earlier || name == "missed.tsv";
    }
    closedir(d);
    if (!empty && !earlier) return dir + ": holds other files; give --failures a new or empty folder";
    return "";
}

// A picture name from the table's file name: folders flattened, extension off.
std::string PictureStem(const std::string& file) {
    std::string stem = file;
    const size_t dot = stem.find_last_of('.');
    // The dot must come after the last slash to start an extension: "night/cam1.jpg" loses ".jpg",
    // while in "set.v2/cam1" the only dot belongs to the folder and stays. A name whose only dot
    // is its first character is kept too.
    if (dot != std::string::npos && dot > 0 && stem.find('/', dot) == std::string::npos) stem.erase(dot);
    for (char& c : stem)
        if (c == '/' || c == '\\') c = '_';
    return stem;
}

// Used both when a worker saves the picture and when missed.tsv names it, so the two agree. Plate
// 0 of "night/cam1.jpg" under division 88 becomes "night_cam1-0-d88.png".
std::string MissPicture(const std::string& file, size_t plate, int division) {
    return PictureStem(file) + "-" + std::to_string(plate) + "-d" + std::to_string(division) + ".png";
}

// The picture around a plate: the box and half its width on either side,
// enlarged so small plates can be seen.
Image PlateCrop(const Image& picture, const PixelBox& plate) {
    // The floors of 40 and 30 pixels give tiny plates some surroundings: a 60x20 box gets 40 on
    // each side and 30 above and below, a crop of 140x80.
    const int mx = std::max(plate.Width() / 2, 40), my = std::max(plate.Height(), 30);
    // Clamping to the picture keeps the copy loop inside the source; a plate near an edge just
    // gets a smaller margin there.
    const int x0 = std::max(0, plate.x0 - mx), y0 = std::max(0, plate.y0 - my);
    const int x1 = std::min(picture.width, plate.x1 + mx), y1 = std::min(picture.height, plate.y1 + my);
    Image out;
    // A box lying wholly outside the picture leaves nothing to cut, so the full picture is
    // returned. This also keeps the division by the crop width below from being by zero.
    if (x1 <= x0 || y1 <= y0) return picture;
    // Whole factors only, from 1 to 6, aiming at no more than 800 pixels across. A crop 140 wide
    // gives 800 / 140 = 5 and so 700 pixels; one wider than 800 divides to 0 and is raised to 1.
    const int scale = std::max(1, std::min(6, 800 / (x1 - x0)));
    out.width = (x1 - x0) * scale;
    out.height = (y1 - y0) * scale;
    // Four bytes per pixel with no padding between rows; the cast makes the product a size_t
    // before it can overflow an int.
    out.bgra.resize(size_t(out.width) * out.height * 4);
    // Dividing the output position by the scale repeats each source pixel in a square block, so
    // edges stay sharp and no colours are blended.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(&out.bgra[(size_t(y) * out.width + x) * 4],
                        &picture.bgra[(size_t(y0 + y / scale) * picture.width + x0 + x / scale) * 4], 4);
    return out;
}

}  // namespace

int RunEvalCandidates(int argc, char** argv) {
    std::string dir, jsonPath, failuresDir, patterns;
    bool json = false, fixedSize = false, candidates = false, lenient = false, force = false;
    // hardware_concurrency may return 0 when the number is unknown; the outer max turns that into
    // one worker. Sixteen processors give 8.
    int jobs = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    cli::Parser args("eval", kEvalCandidatesHelp);
    args.Flag("--candidates", candidates);
    args.Flag("--json", json);
    args.Flag("--fixed-size", fixedSize);
    // -1 means the option was not given. The parser's range starts at 0, so a user's explicit 0
    // stays distinct from it.
    int adaptiveSize = -1;
    args.Number("--adaptive-size", 0, 65535, adaptiveSize);
    args.Flag("--lenient", lenient);
    args.Flag("--force", force);
    args.Text("--json-file", jsonPath);
    args.Text("--failures", failuresDir);
    args.Text("--patterns", patterns);
    args.Number("--jobs", 1, 64, jobs);
    args.Operand(dir, "folder");
    // Looked for in the raw arguments ahead of Parse, so someone mixing in an option for reading
    // is told why it does not fit here.
    for (const char* reading : {"--frames", "--save-chars", "--require-all"})
        if (cli::HasOption(argc, argv, reading))
            return args.Usage(std::string(reading) + " does not apply with --candidates (nothing is read)");
    // A result of 0 or more is a finished exit status; a negative one means carry on. LoadPackage
    // below differs: there 0 means carry on.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    // Set before the workers start, and left untouched when the option is absent.
    if (adaptiveSize >= 0) SetStillAdaptiveSize(adaptiveSize);
    if (dir.empty()) return args.Help();

    std::string error;
    BoxSet set;
    if (!ReadPlateBoxes(dir, set, error)) return args.Fail(cli::kBadInput, error);
    // Outputs are checked ahead of the search, so a refusal comes before the long work instead of
    // after it.
    if (!jsonPath.empty() && !CheckOutputFile(jsonPath, {set.tablePath}, force, error))
        return args.Fail(cli::kBadInput, error);
    if (!failuresDir.empty()) {
        const size_t slash = set.tablePath.find_last_of('/');
        // The table path may be a bare name, whose folder is the current one;
        // "sets/night/boxes.tsv" gives "sets/night".
        const std::string tableFolder = slash == std::string::npos ? "." : set.tablePath.substr(0, slash);
        // Pictures and the list go into a folder of their own, never among the set's files.
        if (SameFolder(failuresDir, tableFolder))
            return args.Fail(cli::kBadInput,
                             "--failures " + failuresDir + " is the set's own folder; give another");
        const std::string refused = FailuresFolderRefusal(failuresDir);
        if (!refused.empty()) return args.Fail(cli::kBadInput, refused);
        // Comes after both refusals, so a folder that was turned down is not touched.
        if (!PrepareOutputFolder(failuresDir, error)) return args.Fail(cli::kBadInput, error);
    }
    // The search reads glyphs to tell a "1" from wider characters: without
    // the package its plate geometry would not be the engine's.
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;

    const std::vector<int> divisions = RotationDivisions();
    // Sized once for all frames. Workers keep references into it without a lock, so it must not
    // grow or shrink while they run.
    std::vector<FrameOutcome> outcomes(set.frames.size());
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> unsaved{false};
    std::mutex progressLock;
    // The bar is drawn only on a terminal, which keeps it out of redirected logs.
    const bool bar = isatty(STDERR_FILENO) != 0;
    auto work = [&] {
        for (;;) {
            // The atomic increment gives each index to exactly one worker. Running past the end is
            // the stop signal, so `next` finishes above the number of frames.
            const size_t i = next++;
            if (i >= set.frames.size()) return;
            const BoxedFrame& frame = set.frames[i];
            FrameOutcome& out = outcomes[i];
            // Done before loading, so an unreadable frame still has an outcome for each plate and
            // those plates count as missed.
            out.plates.resize(frame.plates.size());
            Image image;
            out.loaded = LoadImage(frame.path, image, out.error, lenient, out.warning);
            std::vector<DivisionSearch> closest(frame.plates.size());
            // Started after the image is loaded, so the time covers searching and matching but not
            // decoding.
            const auto start = std::chrono::steady_clock::now();
            // An image that failed to load gets an empty list and skips the search, yet still
            // passes through the progress count below.
            for (int division : out.loaded ? divisions : std::vector<int>{}) {
                DivisionSearch search = SearchPlates(image, division, fixedSize);
                for (size_t p = 0; p < frame.plates.size(); ++p) {
                    PlateOutcome& plate = out.plates[p];
                    // One division is enough, and a later miss cannot undo it; once true,
                    // PlateFound is not called again for this plate.
                    plate.found = plate.found || PlateFound(search, frame.plates[p], false);
                    plate.readable = plate.readable || PlateFound(search, frame.plates[p], true);
                    const double near = Closeness(search, frame.plates[p]);
                    // Strictly greater, so on a tie the earlier division in the rotation is kept.
                    if (near > plate.closeness) {
                        plate.closeness = near;
                        plate.bestDivision = division;
                        // Copies the whole search result, so it is done only when a picture may
                        // have to be drawn from it.
                        if (!failuresDir.empty()) closest[p] = search;
                    }
                }
            }
            out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // Drawn here while the image is still in memory; by then all divisions have been
            // tried, so `found` is final.
            if (!failuresDir.empty() && out.loaded) {
                for (size_t p = 0; p < frame.plates.size(); ++p) {
                    if (out.plates[p].found) continue;
                    const std::string name =
                        failuresDir + "/" + MissPicture(frame.file, p, out.plates[p].bestDivision);
                    const Image picture = DrawSearch(image, closest[p], {frame.plates[p]});
                    std::string why;
                    if (!SavePNG(name, PlateCrop(picture, frame.plates[p]), why)) {
                        // Shares the lock with the progress bar so the two do not mix on stderr;
                        // the leading newline moves off the bar's line. A failed picture does not
                        // stop the run but decides the exit status.
                        std::lock_guard<std::mutex> hold(progressLock);
                        std::fprintf(stderr, "\nqorim eval: %s\n", why.c_str());
                        unsaved = true;
                    }
                }
            }
            const size_t finished = ++done;
            if (bar) {
                std::lock_guard<std::mutex> hold(progressLock);
                ProgressBar(finished, set.frames.size());
            }
        }
    };
    std::vector<std::thread> threads;
    // No more threads than frames, but at least one: 8 jobs for 3 frames start 3, and an empty set
    // starts one that returns at once.
    const size_t workers = std::min<size_t>(size_t(jobs), std::max<size_t>(1, set.frames.size()));
    for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);
    // The outcomes are read without a lock from here on, which is sound only because every worker
    // has ended.
    for (std::thread& t : threads) t.join();
    if (bar) std::fputc('\n', stderr);

    Count total, byHeight[3];
    // One map per tag column, from the column's value to its tally.
    std::vector<std::map<std::string, Count>> byTag(set.tagColumns.size());
    std::vector<double> times;
    int unreadable = 0;
    // The nine columns must match the row built below: the file name, the seven fields in `buf`,
    // then the picture name.
    std::string missed = "file\tx0\ty0\tx1\ty1\theight\tclosestDivision\tcloseness\tpicture\n";
    for (size_t i = 0; i < set.frames.size(); ++i) {
        const BoxedFrame& frame = set.frames[i];
        const FrameOutcome& out = outcomes[i];
        // Messages wait until this loop so that they follow the table's order and not the timing
        // of the threads.
        if (!out.warning.empty()) std::fprintf(stderr, "qorim eval: warning: %s\n", out.warning.c_str());
        if (!out.loaded) {
            std::fprintf(stderr, "qorim eval: %s\n", out.error.c_str());
            ++unreadable;
        } else {
            // Unloaded frames are left out, as their near-zero times would pull the median down.
            times.push_back(out.ms);
        }
        Count frameCount;
        frameCount.frames = 1;
        for (size_t p = 0; p < frame.plates.size(); ++p) {
            // Its `frames` stays 0, because a plate is not a frame; otherwise an image with two
            // plates would count more than once.
            Count c;
            c.plates = 1;
            c.found = out.plates[p].found ? 1 : 0;
            c.readable = out.plates[p].readable ? 1 : 0;
            frameCount.Add(c);
            byHeight[HeightClass(frame.plates[p])].Add(c);
            if (!c.found) {
                const PixelBox& b = frame.plates[p];
                char buf[160];
                // A plate of an unloaded frame has closeness -1 and is written as 0.00, with
                // division -1.
                std::snprintf(buf, sizeof buf, "\t%d\t%d\t%d\t%d\t%d\t%d\t%.2f\t", b.x0, b.y0, b.x1, b.y1,
                              b.Height(), out.plates[p].bestDivision, std::max(0.0, out.plates[p].closeness));
                missed += frame.file + buf;
                // No picture was drawn for an unloaded frame, so its last column stays empty.
                if (out.loaded) missed += MissPicture(frame.file, p, out.plates[p].bestDivision);
                missed += "\n";
            }
        }
        total.Add(frameCount);
        for (size_t c = 0; c < set.tagColumns.size(); ++c) byTag[c][frame.tags[c]].Add(frameCount);
    }
    // Each height class counts the frames with a plate of that height.
    for (size_t i = 0; i < set.frames.size(); ++i) {
        // Two plates of 20 pixels in one frame add one to the middle class, while plates of 12 and
        // 30 pixels add one to each outer class. The classes' frame counts therefore need not sum
        // to the total.
        bool seen[3] = {false, false, false};
        for (const PixelBox& b : set.frames[i].plates) seen[HeightClass(b)] = true;
        for (int h = 0; h < 3; ++h) byHeight[h].frames += seen[h] ? 1 : 0;
    }

    const double median = Percentile(times, 0.5);
    char summary[128];
    std::snprintf(summary, sizeof summary, "plates found: %d/%d (%.1f%%)", total.found, total.plates, total.Rate());

    std::string report = "{\"table\":" + JsonString(set.tablePath);
    {
        char buf[384];
        std::snprintf(buf, sizeof buf,
                      ",\"divisions\":%zu,\"frames\":%d,\"plates\":%d,\"found\":%d,\"foundRate\":%.2f,"
                      "\"readableCut\":%d,\"msMedian\":%.2f,\"unreadable\":%d,\"fixedSize\":%s",
                      divisions.size(), total.frames, total.plates, total.found, total.Rate(), total.readable,
                      median, unreadable, fixedSize ? "true" : "false");
        report += buf;
    }
    report += ",\"byHeight\":{";
    for (int h = 0; h < 3; ++h) report += std::string(h ? "," : "") + "\"" + kHeightKeys[h] + "\":" + CountJson(byHeight[h]);
    report += "},\"breakdown\":{" + BreakdownJson(set.tagColumns, byTag, CountJson) + "}}\n";

    // The summary moves to stderr here, leaving stdout with nothing but the JSON object.
    if (json) {
        std::fputs(report.c_str(), stdout);
        std::fprintf(stderr, "%s\n", summary);
    } else {
        std::printf("%s: %d frames, %d boxed plates, %zu divisions each%s\n", set.tablePath.c_str(), total.frames,
                    total.plates, divisions.size(), fixedSize ? ", fixed minimum glyph size" : "");
        std::printf("by plate height:\n");
        for (int h = 0; h < 3; ++h)
            std::printf("  %-40s frames %4d  found %4d/%-4d (%5.1f%%)\n", kHeightNames[h], byHeight[h].frames,
                        byHeight[h].found, byHeight[h].plates, byHeight[h].Rate());
        for (size_t c = 0; c < set.tagColumns.size(); ++c) {
            // Free-text columns would list every frame: the most common values only.
            std::vector<std::pair<std::string, Count>> values(byTag[c].begin(), byTag[c].end());
            // The map hands the values over in text order, and a stable sort keeps that order
            // among values with equally many frames, so the listing is repeatable.
            std::stable_sort(values.begin(), values.end(),
                             [](const auto& a, const auto& b) { return a.second.frames > b.second.frames; });
            const size_t shown = std::min<size_t>(values.size(), 12);
            std::printf("by %s:\n", set.tagColumns[c].c_str());
            for (size_t v = 0; v < shown; ++v) {
                const Count& t = values[v].second;
                // Cut to 40 bytes, the width of the printed column, so long values do not push the
                // figures out of line.
                const std::string name = values[v].first.empty() ? "(empty)" : values[v].first.substr(0, 40);
                std::printf("  %-40s frames %4d  found %4d/%-4d (%5.1f%%)\n", name.c_str(), t.frames, t.found,
                            t.plates, t.Rate());
            }
            if (shown < values.size()) std::printf("  ... %zu more values\n", values.size() - shown);
        }
        std::printf("found with a usable cut: %d/%d, ms/image median %.1f (all divisions)\n", total.readable,
                    total.plates, median);
        if (unreadable) std::printf("unreadable images: %d\n", unreadable);
        std::printf("%s\n", summary);
    }
    UnloadPatterns();
    // Written after printing, so a failed write does not cost the user the figures.
    if (!jsonPath.empty() && !WriteTextFile(jsonPath, report, error)) return args.Fail(cli::kFailure, error);
    if (!failuresDir.empty() && !WriteTextFile(failuresDir + "/missed.tsv", missed, error))
        return args.Fail(cli::kFailure, error);
    // A picture that could not be saved outranks unreadable images: with both, the status is
    // kFailure.
    return cli::FinishOutput(args, unsaved ? cli::kFailure : unreadable ? cli::kBadInput : cli::kDone);
}
