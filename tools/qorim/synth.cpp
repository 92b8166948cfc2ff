// qorim synth: a folder of labelled synthetic frames.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/image_io.h"
#include "common/labels.h"
#include "face/plate_face.h"
#include "synth/synth.h"
#include "synth_common.h"
#include "synth_sequence_verb.h"
#include "verbs.h"

namespace {

// Renders a set of numbered frames on several threads and writes their labels, plate boxes and a
// stamp of the options beside them. RunSynth parses the options, has StartSynthSet load the plate
// face and make the checks, then lets the workers take frame numbers from one atomic counter. A
// worker stores its results in the slots of its own frame, so the tables come out in frame order
// however the threads ran. FinishSynthSet is reached only when the threads are joined and none has
// failed.
const char kSynthHelp[] =
    "usage: qorim synth --out DIR --count N --seed S [--size WxH]\n"
    "                   [--preset clean|realistic|hard|negative|closeup|far] [--jpeg QUALITY]\n"
    "                   [--first I] [--jobs J] [--plate-face DIR] [--force]\n\n"
    "Renders N frames (default size 1280x720, preset realistic) into DIR with\n"
    "DIR/labels.tsv and DIR/boxes.tsv (plate and character boxes). Frames are\n"
    "PNG, or JPEG with --jpeg. The same seed gives the same files. closeup draws\n"
    "one embossed plate 100 to 300 px tall turned up to 30 degrees a frame, far\n"
    "plates 12 to 24 px tall. Plates of\n"
    "the formats issued since 2012 are drawn in the plate typeface of\n"
    "--plate-face DIR (one image per character, A.jpg, 0.png, ...; default\n"
    "$QORIM_PLATE_FACE, else the bundled data/plate-font/solid). DIR is created\n"
    "when missing; a file of the set already in it (a frame, labels.tsv,\n"
    "boxes.tsv, synth.txt) is only replaced with --force, checked before the\n"
    "first frame. DIR/synth.txt records the renderer version and the options;\n"
    "--renderer-version prints the version.\n"
    "--first I starts at frame number I (fI.png ...): frame I of a set is the\n"
    "same whatever frames are drawn with it. --sequence N renders a moving\n"
    "sequence instead (qorim synth --sequence --help).\n"
    "\n"
    "Exit status: 0 written, 2 usage error or bad input (a file of the set that\n"
    "exists without --force; a --plate-face DIR that cannot be used; a DIR that is\n"
    "no folder), 3 internal failure: the default plate face missing or incomplete,\n"
    "out of memory, or a write that failed after its checks.\n";

}  // namespace

int RunSynth(int argc, char** argv) {
    // Looked for before the parser below is built, as that parser does not declare --sequence.
    if (cli::HasOption(argc, argv, "--sequence")) return RunSynthSequence(argc, argv);
    SynthCommonOptions common;
    // -1 marks a --count that was not given: 0 is an accepted count and makes a set without
    // frames.
    long long count = -1, first = 0;
    bool rendererVersion = false;
    SynthOptions base;
    cli::Parser args("synth", kSynthHelp);
    AddSynthCommonOptions(args, common, base.width, base.height);
    args.Number("--count", 0, 1000000, count);
    args.Number("--first", 0, 99999, first);
    args.Custom("--preset", [&base](const std::string& v) {
        return ParseSynthPreset(v, base.preset) ? std::string()
                                                        : "is clean, realistic, hard, negative, closeup or far, not '" + v + "'";
    });
    args.Flag("--renderer-version", rendererVersion);
    // Parse gives a negative value to go on, else the exit code. The version is printed before the
    // required options are tested, so it needs none of them.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (rendererVersion) {
        std::printf("%d\n", kSynthRendererVersion);
        return 0;
    }
    const std::string& out = common.out;
    const long long seed = common.seed, quality = common.quality, jobs = common.jobs;
    if (out.empty() || count < 0 || seed < 0) {
        args.Fail(0, "--out, --count and --seed are required");
        return args.Help();
    }
    base.seed = uint64_t(seed);
    // Loaded once and shared by every worker. No font stands in for it:
    // the labels of a set would change meaning.
    PlateFace face;
    // These names must match the ones the workers build below, or the check before the first frame
    // looks for the wrong files.
    std::vector<std::string> files = FrameFiles(out, first, count, quality > 0);
    for (const char* name : {"/labels.tsv", "/boxes.tsv", "/synth.txt"}) files.push_back(out + name);
    if (const int rc = StartSynthSet(args, common, files, face)) return rc;
    files.clear();
    // The workers copy this pointer along with base; face stays alive until they are joined.
    base.plateFace = &face;
    std::string error;
    int failure = 0;

    LabelSet set;
    set.tagColumns = {"preset", "light", "blur", "angle", "size"};
    // Sized before the threads start, like boxes: a worker writes only to slot i, so the rows need
    // no lock and do not move under another thread.
    set.frames.resize(size_t(count));
    std::vector<std::string> boxes(static_cast<size_t>(count));
    std::atomic<long long> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    auto work = [&] {
        for (;;) {
            // The atomic increment gives an index to one worker only. After a failure the others
            // stop before their next frame; one already being drawn is still finished.
            const long long i = next++;
            if (i >= count || failed) return;
            SynthOptions options = base;
            options.index = uint64_t(first + i);
            SynthFrame frame;
            std::string why;
            char name[32];
            // Five digits at least: frame 7 is f00007.png, frame 100000 is f100000.png.
            std::snprintf(name, sizeof name, "f%05lld.%s", first + i, quality ? "jpg" : "png");
            const std::string path = out + "/" + name;
            int code = cli::kFailure;
            bool ok = RenderSynthFrame(options, frame, why);
            if (ok) {
                const NewFile written = SaveImage(path, frame.image, int(quality), common.force, why);
                ok = written == NewFile::kWritten;
                // The file appeared after the check in StartSynthSet, which makes it bad input and
                // not an internal failure.
                if (written == NewFile::kExists) {
                    code = cli::kBadInput;
                    why = path + " exists; pass --force to replace it";
                }
            }
            if (!ok) {
                std::lock_guard<std::mutex> hold(errorLock);
                // The first failure keeps its message and exit code; later ones are dropped. Both
                // are read after the join.
                if (!failed) error = why, failure = code;
                failed = true;
                return;
            }
            LabelledFrame& row = set.frames[size_t(i)];
            row.file = name;
            row.tags.push_back(SynthPresetName(base.preset));
            // Only the values are taken, so frame.tags must follow the order of tagColumns after
            // preset.
            for (const auto& tag : frame.tags) row.tags.push_back(tag.second);
            for (const SynthPlate& p : frame.plates) {
                row.plates.push_back(p.text);
                boxes[size_t(i)] += BoxesLine(name, p);
            }
        }
    };
    std::vector<std::thread> threads;
    // No more threads than frames: 3 frames with 8 jobs start 3. A count of 0 starts one, which
    // returns at once.
    for (long long t = 0; t < std::min(jobs, std::max(1ll, count)); ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    if (failed) return args.Fail(failure, error);

    std::string boxText = kBoxesHeader;
    for (const std::string& b : boxes) boxText += b;
    char stamp[256];
    // The start number is stamped only when it is not 0, as in "jpeg 0 first 7".
    std::snprintf(stamp, sizeof stamp, "renderer %d\nseed %lld count %lld preset %s size %dx%d jpeg %lld%s\n",
                  kSynthRendererVersion, seed, count, SynthPresetName(base.preset), base.width, base.height,
                  quality, first ? (" first " + std::to_string(first)).c_str() : "");
    const std::string stampText = stamp;
    if (const int rc = FinishSynthSet(args, out, {{"/boxes.tsv", &boxText}, {"/synth.txt", &stampText}}, set))
        return rc;
    size_t plates = 0;
    for (const LabelledFrame& row : set.frames) plates += row.plates.size();
    std::printf("wrote %lld frames with %zu plates to %s\n", count, plates, out.c_str());
    return 0;
}
