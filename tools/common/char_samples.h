// Characters of labelled plates cut from their frames, laid out as the
// samples 'qorim train --samples' teaches (qorim eval --save-chars).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/labels.h"
#include "common/plate_search.h"

class GroupSorting;

// Frame boxes of a group's glyphs in chain order. The pieces of a split wide
// glyph all keep the segmented glyph: its box is divided as the split
// divides it, a ninth of its width between pieces.
std::vector<PixelBox> MemberBoxes(const GroupSorting* group);

// A candidate of the plate search that was handed to reading, with what its
// upright readings read.
struct ReadCandidate {
    std::vector<PixelBox> members;  // frame boxes of its glyphs in reading order, wide ones divided
    bool lightInk = false;           // letters brighter than the plate
    std::vector<std::string> texts;  // empty when nothing was read from it
    // Every upright reading once completed, those dropped after it included:
    // a character not recognised shows as a placeholder ('?', '%', '*').
    std::vector<std::string> completed;
};

// Every candidate handed to reading under each division of the rotation,
// read with the loaded package the way ReadImage reads the image.
std::vector<ReadCandidate> ReadCandidates(const Image& image);

// The members that can be characters: the dash, bolts and dirt are much
// shorter than the characters around them.
constexpr double kCharacterHeightShare = 0.6;  // of the members' median height
std::vector<PixelBox> CharacterMembers(const std::vector<PixelBox>& members);

// The letters and digits of a label, dash left out; empty when anything
// else is in it.
std::string LabelCharacters(const std::string& label);

enum class PlateOutcome {
    kMatched,       // glyphs hold one box per character of the label
    kNotFound,      // no candidate lies on the plate
    kCountDiffers,  // the candidate's characters do not number the label's
    kBadLabel,      // the label holds something other than letters, digits and a dash
};

struct PlateMatch {
    PlateOutcome outcome = PlateOutcome::kNotFound;
    std::string characters;       // the label's letters and digits
    std::vector<PixelBox> glyphs;  // with kMatched, one per character
    bool lightInk = false;
    int candidate = -1;  // the candidate paired with the label; -1 when none
};

// Pairs each label of a frame with a candidate. With its box (`boxes` in
// label order, or empty) only candidates covering the plate serve; without,
// a reading close to the label places it. Of those, the candidate whose
// reading (a dropped one included) is nearest the label is taken, else the
// one spanning most of the box; a candidate serves one label.
std::vector<PlateMatch> MatchPlates(const std::vector<ReadCandidate>& candidates,
                                    const std::vector<std::string>& labels, const std::vector<PixelBox>& boxes);

// The character in `glyph` with a margin of kCropMargin of its height on
// every side (inside the frame), dark on light: light ink is inverted. A
// crop taller than kMaxSampleHeight is shrunk to it: segmentation takes a
// glyph covering over a tenth of a taller image for no character, and the
// bold strokes of a close-up do.
constexpr double kCropMargin = 0.15;
constexpr int kMaxSampleHeight = 96;
Image CharacterCrop(const Image& frame, const PixelBox& glyph, bool lightInk);

// How many more of a plate's cut characters read as their label's
// neighbour than as their own when the cut holds one spurious member and
// lacks one character (the characters between the two then sit one label
// position off), at the best such pair; 0 when none does better. Each
// reading is a few characters, best first; a character counts as read when
// it is among them.
constexpr int kShiftedGain = 2;  // from this gain a plate's cut is taken as shifted
int LabelShiftGain(const std::string& characters, const std::vector<std::string>& readings);

// The samples of a whole evaluation: DIR/<char>/<frame>-<plate>-<char>.png,
// plate and character counted from 0.
class CharSampleWriter {
public:
    // `givesGlyph` tells whether a saved sample, read back, yields the glyph
    // teaching would take from it; `reads` (optional) the characters a crop
    // reads as, best first, for the shift check (LabelShiftGain).
    CharSampleWriter(std::string dir, std::function<bool(const Image&)> givesGlyph,
                     std::function<std::string(const Image&)> reads = nullptr);

    // Creates the folder when missing; false with a message.
    bool Prepare(std::string& error);
    // The samples of one frame; false with a message when a file cannot be
    // written (existing files are skipped and counted instead).
    // With `perPlate`, what became of each label: its match and the samples
    // written of it.
    bool WriteFrame(const LabelledFrame& frame, const Image& image, const std::vector<ReadCandidate>& candidates,
                    const std::vector<PixelBox>& boxes, std::string& error,
                    std::vector<std::pair<PlateMatch, int>>* perPlate = nullptr);
    // "saved N character samples of M plates to DIR" and the counts of what
    // was left out.
    std::string Summary() const;

    int saved = 0;        // sample files written
    int plates = 0;       // plates with at least one sample written
    int notFound = 0;     // labelled plates no candidate lay on
    int countDiffers = 0; // plates whose candidate had another number of characters
    int badLabels = 0;
    int shifted = 0;      // plates whose cut reads as the label shifted by one
    std::vector<std::string> shiftedPlates;  // "<frame> <label> read <readings>"
    std::vector<std::string> existingFiles;  // there already: kept, the sample skipped
    std::vector<std::string> noGlyphFiles;   // written, but read back they give no glyph

private:
    std::string dir_;
    std::function<bool(const Image&)> givesGlyph_;
    std::function<std::string(const Image&)> reads_;
};
