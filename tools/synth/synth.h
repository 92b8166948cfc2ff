// Labelled synthetic camera frames with Taiwanese plates.
//
// A frame is a street-like scene: a cluttered background, zero or more car
// bodies each carrying one white plate with a dark border and black
// condensed characters, seen in perspective, under uneven light, then
// blurred, noised and JPEG-compressed as the preset asks. Every plate comes
// back with its text, the quadrilateral of its outline and the box of each
// character, all in frame pixels.
//
// Typical use in a test:
//
//     SynthOptions options;
//     options.preset = SynthPreset::Clean;
//     options.fixedTexts = true;
//     options.texts = {"ABC-1234"};
//     options.charHeight = 30;
//     SynthFrame frame;
//     std::string error;
//     if (!RenderSynthFrame(options, frame, error)) ...;
//     // frame.image: b,g,r,a rows; frame.plates[0].chars[i].left/top/...
//
// The same options (seed, index, preset, size) always give the same frame.
// Plates of the formats issued since 2012 (three letters with three or four
// digits) are drawn in the plate typeface of data/plate-font/solid; the
// older ones in fonts found at run time in /usr/share/fonts (Debian packages
// fonts-roboto, fonts-opendin, fonts-dejavu-extra, fonts-liberation2,
// fonts-freefont-ttf; fonts-droid-fallback adds the city names of old
// plates). Rendering is thread-safe: each thread keeps its own fonts, and
// all share the plate face read-only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/image_io.h"

class PlateFace;

enum class SynthPreset {
    Clean,      // frontal, sharp, daylight: for tests of single stages
    Realistic,  // what a phone camera sees on an ordinary day (some night)
    Hard,       // small, steep, dark, blurred, noisy and compressed
    Negative,   // realistic scenes and camera, no plate: for counting false plates
    Closeup,    // one plate 100 to 300 px tall, turned up to 30 degrees, embossed, rim and screws
    Far,        // plates 12 to 24 px tall in realistic scenes
};

// Raised whenever the same options start giving different pixels or
// labels, so that stored sets can tell they are stale.
constexpr int kSynthRendererVersion = 6;

bool ParseSynthPreset(const std::string& name, SynthPreset& preset);
const char* SynthPresetName(SynthPreset preset);

struct SynthPoint {
    float x = 0;
    float y = 0;
};

struct SynthChar {
    char ch = 0;
    SynthPoint quad[4];  // ink box corners: top-left, top-right, bottom-right, bottom-left
    // Axis-aligned box of the ink: the frame pixels whose centres the
    // character covers; right and bottom exclusive, clipped to the frame.
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct SynthPlate {
    std::string text;    // e.g. "ABC-1234"
    SynthPoint quad[4];  // plate outline corners: top-left, top-right, bottom-right, bottom-left
    std::vector<SynthChar> chars;  // letters and digits, left to right (no dash)
    float charHeight = 0;          // character height in frame pixels, before perspective
    float plateHeight = 0;         // mean length of the outline's left and right edges
    float yaw = 0, pitch = 0, roll = 0;  // degrees
    bool header = false;                 // a small city name above the characters
};

struct SynthFrame {
    Image image;
    std::vector<SynthPlate> plates;
    // Condition tags for the breakdown of an evaluation, in a fixed order:
    // light (day, shadow, night), blur (none, defocus, motion),
    // angle (frontal, oblique, steep, -), size (small, medium, large, -).
    std::vector<std::pair<std::string, std::string>> tags;
};

struct SynthOptions {
    int width = 1280;
    int height = 720;
    SynthPreset preset = SynthPreset::Realistic;
    uint64_t seed = 1;
    uint64_t index = 0;  // frame number within the set
    // With fixedTexts, exactly these plates are drawn (none when empty);
    // otherwise the preset picks zero to three random plate texts (none
    // for Negative). Texts may hold A-Z, 0-9 and one dash, at most 12
    // characters.
    bool fixedTexts = false;
    std::vector<std::string> texts;
    float charHeight = 0;          // > 0: every plate has this character height
    bool plainBackground = false;  // flat grey scene, no car bodies, no clutter
    // The typeface of new-format plates; null: DefaultPlateFace(). It is
    // only read, so one face may serve many threads.
    const PlateFace* plateFace = nullptr;
};

// Renders one frame; false with a message (bad options, no usable font, no
// plate face).
bool RenderSynthFrame(const SynthOptions& options, SynthFrame& frame, std::string& error);

// $QORIM_PLATE_FACE, else data/plate-font/solid of the source tree.
std::string DefaultPlateFacePath();
// The face at DefaultPlateFacePath(), loaded on first use for the whole
// process; null with a message when it cannot be loaded.
const PlateFace* DefaultPlateFace(std::string& error);

// True for the layouts issued since 2012, drawn in the plate face: one
// group of three letters and one of three or four digits, either group
// first, with or without the dash between them ("ABC-1234", "123-ABC").
bool NewFormatPlateText(const std::string& text);
// The letters and digits of random plate texts that `face` has no image of.
std::string MissingPlateCharacters(const PlateFace& face);

// A random plate text in one of the formats: "ABC-1234", "AB-1234",
// "1234-AB", "ABC-123", "123-ABC". Letters never include I or O.
std::string RandomPlateText(uint64_t seed);

// The font files the plates are drawn with, best first; empty when none of
// the known fonts is installed.
std::vector<std::string> FindPlateFonts();
