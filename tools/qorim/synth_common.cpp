/*
 * Handles the parts of making a synthetic set that do not depend on how its frames are drawn. A
 * caller declares the shared options on its parser, parses, and passes the full list of files it
 * will write to StartSynthSet, which refuses the run before anything is created. Once the frames
 * are saved, FinishSynthSet writes the tables, with labels.tsv last. Functions that can fail the
 * run report through the parser's Fail and return its code, with 0 meaning go on. Frame names and
 * box lines are also built here.
 */
#include "synth_common.h"

#include <sys/stat.h>

#include "common/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Splits at the first x, so 1280x720 gives 1280 and 720. Both numbers are parsed into locals and
// range-checked first, which leaves w and h untouched when the text is refused.
bool ParseSize(const std::string& text, int& w, int& h) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long long a, b;
    if (!cli::ParseWhole(text.substr(0, x), a) || !cli::ParseWhole(text.substr(x + 1), b) || a < 64 || a > 8192 ||
        b < 64 || b > 8192)
        return false;
    w = int(a);
    h = int(b);
    return true;
}

// The parser is given references to options, width and height, so all three must still exist when
// the caller runs Parse. An option that is absent leaves its default in place.
void AddSynthCommonOptions(cli::Parser& args, SynthCommonOptions& options, int& width, int& height) {
    args.Flag("--force", options.force);
    args.Text("--out|-o", options.out);
    args.Number("--seed", 0, cli::kMaxSeed, options.seed);
    args.Custom("--size", [&width, &height](const std::string& v) {
        return ParseSize(v, width, height) ? std::string()
                                           : "takes WxH, each 64 to 8192 (e.g. 1280x720), not '" + v + "'";
    });
    args.Number("--jpeg", 1, 100, options.quality);
    args.Text("--plate-face", options.faceDir);
    args.Number("--jobs", 1, 64, options.jobs);
}

// The order matters: the face and the existing files are checked first and the folder is made
// last, so a refused run leaves no new folder behind.
int StartSynthSet(const cli::Parser& args, const SynthCommonOptions& options, const std::vector<std::string>& files,
                  PlateFace& face) {
    std::string error;
    const bool named = !options.faceDir.empty();
    const std::string faceDir = named ? options.faceDir : DefaultPlateFacePath();
    // A face named on the command line is the user's input; the default one
    // missing is the installation's fault.
    const int faceFault = named ? cli::kBadInput : cli::kFailure;
    if (!face.Load(faceDir, error))
        return args.Fail(faceFault, "cannot load the plate face: " + error + " (--plate-face DIR names another)");
    // Checked here, not at the first plate that needs it, halfway through a set.
    const std::string missing = MissingPlateCharacters(face);
    if (!missing.empty())
        return args.Fail(faceFault, "the plate face in " + faceDir + " has no image of " + missing);
    struct stat st;
    // stat follows links, so DIR may be a link to a folder. If nothing is found there, no file of
    // the set can be in the way and the loop is skipped.
    if (stat(options.out.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return args.Fail(cli::kBadInput, options.out + ": not a folder");
        // lstat looks at the entry itself, so a link counts as existing even when its target is
        // gone. With --force a link or a folder under one of these names is still refused, as only
        // regular files may be replaced.
        for (const std::string& file : files)
            if (lstat(file.c_str(), &st) == 0) {
                if (!options.force) return args.Fail(cli::kBadInput, file + " exists; pass --force to replace it");
                if (!S_ISREG(st.st_mode))
                    return args.Fail(cli::kBadInput, file + " exists and is not a regular file");
            }
    }
    if (!PrepareOutputFolder(options.out, error)) return args.Fail(cli::kBadInput, error);
    return 0;
}

// Only builds the paths; nothing is looked up on disk. The number format has to stay the same as
// the one the frame writers use.
std::vector<std::string> FrameFiles(const std::string& out, long long first, long long count, bool jpeg) {
    std::vector<std::string> files;
    files.reserve(size_t(count));
    char name[32];
    for (long long i = first; i < first + count; ++i) {
        std::snprintf(name, sizeof name, "/f%05lld.%s", i, jpeg ? "jpg" : "png");
        files.push_back(out + name);
    }
    return files;
}

// Turns the outcome of a save into an exit code: a file in the way is bad input, anything else
// that stops the write is a failure.
int SaveSynthFrame(const cli::Parser& args, const std::string& path, const Image& image,
                   const SynthCommonOptions& options) {
    std::string error;
    const NewFile written = SaveImage(path, image, options.quality, options.force, error);
    if (written == NewFile::kWritten) return 0;
    if (written == NewFile::kExists) return args.Fail(cli::kBadInput, path + " exists; pass --force to replace it");
    return args.Fail(cli::kFailure, error);
}

int FinishSynthSet(const cli::Parser& args, const std::string& out,
                   const std::vector<std::pair<const char*, const std::string*>>& files, const LabelSet& set) {
    std::string error;
    // Stops at the first file that cannot be written, before labels.tsv is reached.
    for (const auto& file : files)
        if (!WriteTextFile(out + file.first, *file.second, error)) return args.Fail(cli::kFailure, error);
    // The table last: its presence means the set is complete.
    if (!WriteLabels(out + "/labels.tsv", set, error)) return args.Fail(cli::kFailure, error);
    return 0;
}

// The fields follow the columns of kBoxesHeader, the four corners of the quad filling x0 to y3.
// Characters share the last column, separated by spaces, each as its letter and
// left,top,right,bottom, such as A:10,20,30,40.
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
