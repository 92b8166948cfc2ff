// Labelled synthetic frame sequences: a fixed street scene with cars that
// drive across it in one or two lanes, each carrying one plate, entering at
// one side and leaving at the other.
//
//     SynthSequenceOptions options;
//     options.frames = 300;
//     SynthSequence sequence;
//     if (!sequence.Plan(options, error)) ...;
//     for (int i = 0; i < sequence.Frames(); ++i) sequence.Render(i, frame, error);
//
// The same options always give the same frames and labels. Every car enters
// and leaves within the sequence; plate texts are distinct, so a plate's
// text names it. Cars move a little up or down as they cross (the road is
// not level in the picture). Plates stay upright and unblurred with characters of
// about 7.5 % of the frame height in the near lane (54 pixels at 720) and
// four fifths of that in the far lane; no car ever hides a plate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synth/synth.h"

// Raised whenever the same options start giving different frames or labels.
constexpr int kSynthSequenceVersion = 2;

struct SynthSequenceOptions {
    int width = 1280;
    int height = 720;
    uint64_t seed = 1;
    int frames = 300;  // at least kMinSequenceFrames
    // The typeface of new-format plates; null: DefaultPlateFace().
    const PlateFace* plateFace = nullptr;
};

constexpr int kMinSequenceFrames = 20;

// One plate in one frame.
struct SequencePlate {
    int id = 0;          // 1, 2, ... in the order the cars enter
    bool whole = false;  // the whole plate outline lies inside the frame
    // The part of the outline inside the frame, right and bottom exclusive.
    int left = 0, top = 0, right = 0, bottom = 0;
    // Text, outline corners in frame pixels (beyond the frame for a plate
    // cut by its edge) and character boxes clipped to the frame; a
    // character wholly outside the frame is left out.
    SynthPlate plate;
};

struct SequenceFrame {
    Image image;
    std::vector<SequencePlate> plates;  // every plate with a part in the frame, by id
};

// A car's passage, in frame numbers (-1 where the plate is never whole).
struct SequenceCar {
    int id = 0;
    std::string text;
    int lane = 0;  // 0 near, 1 far
    float charHeight = 0;
    int enters = 0, leaves = 0;          // first and last frame with a part of the plate in view
    int firstWhole = -1, lastWhole = -1;  // first and last frame with all of it
};

class SynthSequence {
public:
    SynthSequence();
    ~SynthSequence();
    SynthSequence(const SynthSequence&) = delete;
    SynthSequence& operator=(const SynthSequence&) = delete;

    // Draws the scene and the cars and sets their timetable; false with a
    // message for bad options or a missing font or plate face.
    bool Plan(const SynthSequenceOptions& options, std::string& error);

    int Frames() const;
    int Width() const;
    int Height() const;
    const std::vector<SequenceCar>& Cars() const;

    // The plates of frame `index` without drawing it.
    std::vector<SequencePlate> Labels(int index) const;
    // Frame `index` and its plates. Safe to call from many threads at once
    // after Plan.
    bool Render(int index, SequenceFrame& frame, std::string& error) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
