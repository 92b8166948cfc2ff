// qorim synth: a folder of labelled synthetic frames.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/image_io.h"
#include "common/labels.h"
#include "face/plate_face.h"
#include "synth/synth.h"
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

bool ParseNumber(const char* text, long long lo, long long hi, long long& value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) return false;
    value = v;
    return true;
}

bool ParseSize(const std::string& text, int& w, int& h) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long long a, b;
    if (!ParseNumber(text.substr(0, x).c_str(), 64, 8192, a) || !ParseNumber(text.substr(x + 1).c_str(), 64, 8192, b))
        return false;
    w = int(a);
    h = int(b);
    return true;
}

std::string BoxesLine(const std::string& file, const SynthPlate& p) {
    char buf[256];
    std::string line = file + "\t" + p.text;
    std::snprintf(buf, sizeof buf, "\t%.1f", p.charHeight);
    line += buf;
    for (const SynthPoint& q : p.quad) {
        std::snprintf(buf, sizeof buf, "\t%.2f\t%.2f", q.x, q.y);
        line += buf;
    }
    line += "\t";
    for (size_t i = 0; i < p.chars.size(); ++i) {
        const SynthChar& c = p.chars[i];
        std::snprintf(buf, sizeof buf, "%s%c:%d,%d,%d,%d", i ? " " : "", c.ch, c.left, c.top, c.right, c.bottom);
        line += buf;
    }
    return line + "\n";
}

}  // namespace

int RunSynth(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--sequence") == 0) return RunSynthSequence(argc, argv);
    std::string out;
    long long count = -1, seed = -1, quality = 0, first = 0;
    long long jobs = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    SynthOptions base;
    std::string faceDir = DefaultPlateFacePath();
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--renderer-version") {
            std::printf("%d\n", kSynthRendererVersion);
            return 0;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (arg == "--count" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 1000000, count)) {
                std::fprintf(stderr, "qorim synth: --count needs a number from 0 to 1000000\n");
                return 2;
            }
        } else if (arg == "--seed" && hasValue) {
            if (!ParseNumber(argv[++i], 0, (1ll << 62), seed)) {
                std::fprintf(stderr, "qorim synth: --seed needs a non-negative number\n");
                return 2;
            }
        } else if (arg == "--size" && hasValue) {
            if (!ParseSize(argv[++i], base.width, base.height)) {
                std::fprintf(stderr, "qorim synth: --size needs WxH, each 64 to 8192 (e.g. 1280x720)\n");
                return 2;
            }
        } else if (arg == "--preset" && hasValue) {
            if (!ParseSynthPreset(argv[++i], base.preset)) {
                std::fprintf(stderr, "qorim synth: --preset is clean, realistic, hard or negative\n");
                return 2;
            }
        } else if (arg == "--jpeg" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 100, quality)) {
                std::fprintf(stderr, "qorim synth: --jpeg needs a quality from 1 to 100\n");
                return 2;
            }
        } else if (arg == "--first" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 99999, first)) {
                std::fprintf(stderr, "qorim synth: --first needs a frame number from 0 to 99999\n");
                return 2;
            }
        } else if (arg == "--plate-face" && hasValue) {
            faceDir = argv[++i];
        } else if (arg == "--jobs" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 64, jobs)) {
                std::fprintf(stderr, "qorim synth: --jobs needs a number from 1 to 64\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "qorim synth: unknown or incomplete option '%s'\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (out.empty() || count < 0 || seed < 0) {
        std::fprintf(stderr, "qorim synth: --out, --count and --seed are required\n");
        Usage(stderr);
        return 2;
    }
    base.seed = uint64_t(seed);
    std::string error;
    // Loaded once and shared by every worker. No font stands in for it:
    // the labels of a set would change meaning.
    PlateFace face;
    if (!face.Load(faceDir, error)) {
        std::fprintf(stderr, "qorim synth: cannot load the plate face: %s (--plate-face DIR names another)\n",
                     error.c_str());
        return 2;
    }
    // Checked here, not at the first plate that needs it, halfway through a set.
    const std::string missing = MissingPlateCharacters(face);
    if (!missing.empty()) {
        std::fprintf(stderr, "qorim synth: the plate face in %s has no image of %s\n", faceDir.c_str(),
                     missing.c_str());
        return 2;
    }
    base.plateFace = &face;
    if (!MakeFolders(out, error)) {
        std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
        return 1;
    }
    const std::string table = out + "/labels.tsv";
    struct stat st;
    if (!force && stat(table.c_str(), &st) == 0) {
        std::fprintf(stderr, "qorim synth: %s exists; pass --force to replace it\n", table.c_str());
        return 1;
    }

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

    std::string boxText = "file\tplate\tcharHeight\tx0\ty0\tx1\ty1\tx2\ty2\tx3\ty3\tchars\n";
    for (const std::string& b : boxes) boxText += b;
    if (!WriteTextFile(out + "/boxes.tsv", boxText, error)) {
        std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
        return 1;
    }
    char stamp[256];
    std::snprintf(stamp, sizeof stamp, "renderer %d\nseed %lld count %lld preset %s size %dx%d jpeg %lld%s\n",
                  kSynthRendererVersion, seed, count, SynthPresetName(base.preset), base.width, base.height,
                  quality, first ? (" first " + std::to_string(first)).c_str() : "");
    if (!WriteTextFile(out + "/synth.txt", stamp, error)) {
        std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
        return 1;
    }
    // The table last: its presence means the set is complete.
    if (!WriteLabels(table, set, error)) {
        std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
        return 1;
    }
    size_t plates = 0;
    for (const LabelledFrame& row : set.frames) plates += row.plates.size();
    std::printf("wrote %lld frames with %zu plates to %s\n", count, plates, out.c_str());
    return 0;
}
