// qorim synth: a folder of labelled synthetic frames.
#include <atomic>
#include <cstdio>
#include <cstring>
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

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: qorim synth --out DIR --count N --seed S [--size WxH]\n"
                 "                   [--preset clean|realistic|hard|negative] [--jpeg QUALITY] [--first I]\n"
                 "                   [--jobs J] [--plate-face DIR] [--force]\n\n"
                 "Renders N frames (default size 1280x720, preset realistic) into DIR with\n"
                 "DIR/labels.tsv and DIR/boxes.tsv (plate and character boxes). Frames are\n"
                 "PNG, or JPEG with --jpeg. The same seed gives the same files. Plates of\n"
                 "the formats issued since 2012 are drawn in the plate typeface of\n"
                 "--plate-face DIR (one image per character, A.jpg, 0.png, ...; default\n"
                 "$QORIM_PLATE_FACE, else the bundled data/plate-font/solid). An existing\n"
                 "DIR/labels.tsv is only replaced with --force. DIR/synth.txt records the\n"
                 "renderer version and the options; --renderer-version prints the version.\n"
                 "--first I starts at frame number I (fI.png ...): frame I of a set is the\n"
                 "same whatever frames are drawn with it. --sequence N renders a moving\n"
                 "sequence instead (qorim synth --sequence --help).\n");
}

}  // namespace

int RunSynth(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--sequence") == 0) return RunSynthSequence(argc, argv);
    SynthCommonOptions common;
    long long count = -1, first = 0;
    SynthOptions base;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        std::string optionError;
        const int taken = ParseSynthCommonOption(argc, argv, i, common, base.width, base.height, optionError);
        if (taken < 0) {
            std::fprintf(stderr, "qorim synth: %s\n", optionError.c_str());
            return 2;
        }
        if (taken > 0) {
            continue;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--renderer-version") {
            std::printf("%d\n", kSynthRendererVersion);
            return 0;
        } else if (arg == "--count" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 1000000, count)) {
                std::fprintf(stderr, "qorim synth: --count needs a number from 0 to 1000000\n");
                return 2;
            }
        } else if (arg == "--preset" && hasValue) {
            if (!ParseSynthPreset(argv[++i], base.preset)) {
                std::fprintf(stderr, "qorim synth: --preset is clean, realistic, hard or negative\n");
                return 2;
            }
        } else if (arg == "--first" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 99999, first)) {
                std::fprintf(stderr, "qorim synth: --first needs a frame number from 0 to 99999\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "qorim synth: unknown or incomplete option '%s'\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    const std::string& out = common.out;
    const long long seed = common.seed, quality = common.quality, jobs = common.jobs;
    if (out.empty() || count < 0 || seed < 0) {
        std::fprintf(stderr, "qorim synth: --out, --count and --seed are required\n");
        Usage(stderr);
        return 2;
    }
    base.seed = uint64_t(seed);
    // Loaded once and shared by every worker. No font stands in for it:
    // the labels of a set would change meaning.
    PlateFace face;
    if (const int rc = StartSynthSet(common, {out + "/labels.tsv"}, face)) return rc;
    base.plateFace = &face;
    std::string error;

    LabelSet set;
    set.tagColumns = {"preset", "light", "blur", "angle", "size"};
    set.frames.resize(size_t(count));
    std::vector<std::string> boxes(static_cast<size_t>(count));
    std::atomic<long long> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    auto work = [&] {
        for (;;) {
            const long long i = next++;
            if (i >= count || failed) return;
            SynthOptions options = base;
            options.index = uint64_t(first + i);
            SynthFrame frame;
            std::string why;
            char name[32];
            std::snprintf(name, sizeof name, "f%05lld.%s", first + i, quality ? "jpg" : "png");
            const std::string path = out + "/" + name;
            bool ok = RenderSynthFrame(options, frame, why);
            if (ok) ok = quality ? SaveJPEG(path, frame.image, int(quality), why) : SavePNG(path, frame.image, why);
            if (!ok) {
                std::lock_guard<std::mutex> hold(errorLock);
                if (!failed) error = why;
                failed = true;
                return;
            }
            LabelledFrame& row = set.frames[size_t(i)];
            row.file = name;
            row.tags.push_back(SynthPresetName(base.preset));
            for (const auto& tag : frame.tags) row.tags.push_back(tag.second);
            for (const SynthPlate& p : frame.plates) {
                row.plates.push_back(p.text);
                boxes[size_t(i)] += BoxesLine(name, p);
            }
        }
    };
    std::vector<std::thread> threads;
    for (long long t = 0; t < std::min(jobs, std::max(1ll, count)); ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    if (failed) {
        std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
        return 1;
    }

    std::string boxText = kBoxesHeader;
    for (const std::string& b : boxes) boxText += b;
    char stamp[256];
    std::snprintf(stamp, sizeof stamp, "renderer %d\nseed %lld count %lld preset %s size %dx%d jpeg %lld%s\n",
                  kSynthRendererVersion, seed, count, SynthPresetName(base.preset), base.width, base.height,
                  quality, first ? (" first " + std::to_string(first)).c_str() : "");
    const std::string stampText = stamp;
    if (const int rc = FinishSynthSet(out, {{"/boxes.tsv", &boxText}, {"/synth.txt", &stampText}}, set)) return rc;
    size_t plates = 0;
    for (const LabelledFrame& row : set.frames) plates += row.plates.size();
    std::printf("wrote %lld frames with %zu plates to %s\n", count, plates, out.c_str());
    return 0;
}
