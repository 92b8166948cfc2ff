// What qorim synth and qorim synth --sequence share: the options both take,
// the steps before the first frame and after the last, and boxes.tsv.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/labels.h"
#include "face/plate_face.h"
#include "synth/synth.h"

// A whole number from lo to hi and nothing after it.
bool ParseNumber(const char* text, long long lo, long long hi, long long& value);

// "WxH", each 64 to 8192.
bool ParseSize(const std::string& text, int& w, int& h);

struct SynthCommonOptions {
    std::string out;
    long long seed = -1;
    long long quality = 0;  // 0: PNG frames, else the JPEG quality
    long long jobs = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::string faceDir = DefaultPlateFacePath();
    bool force = false;
};

// Takes argv[i] when it is one of --out, --seed, --size, --jpeg,
// --plate-face, --jobs and --force, with its value (i then points at the
// value; --size sets width and height): 1 taken, 0 not one of them (or its
// value is missing), -1 a bad value with the message in `error`.
int ParseSynthCommonOption(int argc, char** argv, int& i, SynthCommonOptions& options, int& width, int& height,
                           std::string& error);

// Before the first frame: loads the plate face and checks it has every
// plate character, makes the folder, and refuses to replace any of `files`
// without --force. 0 to go on, else the exit code after saying why on stderr.
int StartSynthSet(const SynthCommonOptions& options, const std::vector<std::string>& files, PlateFace& face);

// After the last frame: each file (a name in the folder and its text) in
// order, then labels.tsv. 0, or 1 after saying why on stderr.
int FinishSynthSet(const std::string& out, const std::vector<std::pair<const char*, const std::string*>>& files,
                   const LabelSet& set);

// The header line of boxes.tsv and the line of one plate in it.
constexpr char kBoxesHeader[] = "file\tplate\tcharHeight\tx0\ty0\tx1\ty1\tx2\ty2\tx3\ty3\tchars\n";
std::string BoxesLine(const std::string& file, const SynthPlate& p);
