// What qorim synth and qorim synth --sequence share: the options both take,
// the steps before the first frame and after the last, and boxes.tsv.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/cli.h"
#include "common/image_io.h"
#include "common/labels.h"
#include "face/plate_face.h"
#include "synth/synth.h"

// "WxH", each 64 to 8192.
bool ParseSize(const std::string& text, int& w, int& h);

struct SynthCommonOptions {
    std::string out;
    long long seed = -1;
    int quality = 0;  // 0: PNG frames, else the JPEG quality
    int jobs = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    std::string faceDir;  // --plate-face; empty: $QORIM_PLATE_FACE or the bundled face
    bool force = false;
};

// Declares --out, --seed, --size (into width and height), --jpeg,
// --plate-face, --jobs and --force.
void AddSynthCommonOptions(cli::Parser& args, SynthCommonOptions& options, int& width, int& height);

// Before the first frame: loads the plate face and checks it has every
// plate character (a --plate-face that cannot be used is bad input, the
// default face the tool's failure), refuses to replace any of `files`
// without --force, and makes the folder. 0 to go on, else the exit code
// after saying why on stderr.
int StartSynthSet(const cli::Parser& args, const SynthCommonOptions& options, const std::vector<std::string>& files,
                  PlateFace& face);

// The frame files of a set: DIR/fNNNNN.png (or .jpg) for the numbers given.
std::vector<std::string> FrameFiles(const std::string& out, long long first, long long count, bool jpeg);

// Writes a frame: a new file, or with --force over an old one. 0, or the
// exit code after saying why.
int SaveSynthFrame(const cli::Parser& args, const std::string& path, const Image& image,
                   const SynthCommonOptions& options);

// After the last frame: each file (a name in the folder and its text) in
// order, then labels.tsv. 0, or 3 after saying why on stderr.
int FinishSynthSet(const cli::Parser& args, const std::string& out,
                   const std::vector<std::pair<const char*, const std::string*>>& files, const LabelSet& set);

// The header line of boxes.tsv and the line of one plate in it.
constexpr char kBoxesHeader[] = "file\tplate\tcharHeight\tx0\ty0\tx1\ty1\tx2\ty2\tx3\ty3\tchars\n";
std::string BoxesLine(const std::string& file, const SynthPlate& p);
