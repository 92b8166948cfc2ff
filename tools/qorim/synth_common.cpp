#include "synth_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

int ParseSynthCommonOption(int argc, char** argv, int& i, SynthCommonOptions& options, int& width, int& height,
                           std::string& error) {
    const std::string arg = argv[i];
    if (arg == "--force") {
        options.force = true;
        return 1;
    }
    if (i + 1 >= argc) return 0;
    if (arg == "--out") {
        options.out = argv[++i];
    } else if (arg == "--seed") {
        if (!ParseNumber(argv[++i], 0, (1ll << 62), options.seed)) {
            error = "--seed needs a non-negative number";
            return -1;
        }
    } else if (arg == "--size") {
        if (!ParseSize(argv[++i], width, height)) {
            error = "--size needs WxH, each 64 to 8192 (e.g. 1280x720)";
            return -1;
        }
    } else if (arg == "--jpeg") {
        if (!ParseNumber(argv[++i], 1, 100, options.quality)) {
            error = "--jpeg needs a quality from 1 to 100";
            return -1;
        }
    } else if (arg == "--plate-face") {
        options.faceDir = argv[++i];
    } else if (arg == "--jobs") {
        if (!ParseNumber(argv[++i], 1, 64, options.jobs)) {
            error = "--jobs needs a number from 1 to 64";
            return -1;
        }
    } else {
        return 0;
    }
    return 1;
}

int StartSynthSet(const SynthCommonOptions& options, const std::vector<std::string>& files, PlateFace& face) {
    std::string error;
    if (!face.Load(options.faceDir, error)) {
        std::fprintf(stderr, "qorim synth: cannot load the plate face: %s (--plate-face DIR names another)\n",
                     error.c_str());
        return 2;
    }
    // Checked here, not at the first plate that needs it, halfway through a set.
    const std::string missing = MissingPlateCharacters(face);
    if (!missing.empty()) {
        std::fprintf(stderr, "qorim synth: the plate face in %s has no image of %s\n", options.faceDir.c_str(),
                     missing.c_str());
        return 2;
    }
    if (!MakeFolders(options.out, error)) {
        std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
        return 1;
    }
    struct stat st;
    for (const std::string& file : files)
        if (!options.force && stat(file.c_str(), &st) == 0) {
            std::fprintf(stderr, "qorim synth: %s exists; pass --force to replace it\n", file.c_str());
            return 1;
        }
    return 0;
}

int FinishSynthSet(const std::string& out, const std::vector<std::pair<const char*, const std::string*>>& files,
                   const LabelSet& set) {
    std::string error;
    for (const auto& file : files)
        if (!WriteTextFile(out + file.first, *file.second, error)) {
            std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
            return 1;
        }
    // The table last: its presence means the set is complete.
    if (!WriteLabels(out + "/labels.tsv", set, error)) {
        std::fprintf(stderr, "qorim synth: %s\n", error.c_str());
        return 1;
    }
    return 0;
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
