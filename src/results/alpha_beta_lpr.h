// One plate reading: the text read from one candidate with its score,
// character geometry and the images it came from.
#pragma once

#include <cstdint>

#include "foundation/geometry.h"

class PhotoBits;
class GroupSorting;

// What the plate-format test demands: 1 a Taiwanese plate shape; 0 neither
// a dash nor a letter.
enum NeedEnglish : int { kEnglishOptional = 0, kEnglishNeeded = 1 };

// Placeholders of plate texts: no character found, or one read too weakly.
inline bool IsPlatePlaceholder(char c) { return c == '*' || c == '%'; }

struct LPRScore {
    float value = 0;      // mean character score; in merged readings a sum
    int32_t valid = 0;    // 1 when value > 0; in merged readings a count
    uint8_t fussy = 0;    // matcher strictness; in plates the sum of kinds
    uint8_t weakCount = 0;  // "%" characters of a plate reading
};

class AlphaBetaLPR {
public:
    char text[16];
    int16_t textSize;
    int16_t charHeight;
    int16_t division;
    LPRScore score;
    PhotoBits* bits;       // counted: the cut plate image
    PhotoBits* photoBits;  // counted: the level's frame image
    IntRect plateRect;
    int32_t ordinal;
    float averageCharWidth;
    float charPitch;
    char format[16];
    double launchTime;
    char plateFile[300];
    int8_t classes[16];
    char photoId[64];
    uint8_t numericOK;
    uint8_t giveUp;
    char lprFile[300];
    char photoFile[300];

    AlphaBetaLPR();
    AlphaBetaLPR(const AlphaBetaLPR& other);
    ~AlphaBetaLPR();
    AlphaBetaLPR& operator=(const AlphaBetaLPR& other);
    // Sets the text (at most 12 characters kept) and clears giveUp.
    AlphaBetaLPR& operator=(const char* newText);

    const char* operator()() const { return textSize > 0 ? text : ""; }
    bool operator==(const AlphaBetaLPR& other) const;
    bool operator==(const char* other) const;

    // "AA" followed by five more characters: a plate of its own format.
    bool MiniAuto() const;
    // The plate-format test; fills `classes` and sets numericOK on success.
    bool AlphaBetaNumericOK(NeedEnglish need, int unused = 0);
    // Wildcard match: equal texts, or texts that agree through their
    // placeholders; two complete texts that differ never match. `out` (64
    // characters) receives the longer text with its gaps filled from the
    // shorter, or "" when nothing was filled.
    bool MatchAny(const AlphaBetaLPR& other, char* out) const;
    // Merges another reading of the same plate into this one.
    bool Merge2By1(const AlphaBetaLPR& other);
    // Text, pattern and character geometry of a group; the member count,
    // or 0 when the plate must be given up.
    int GetAverageCharWidth(GroupSorting* head);
    // Completes a letter/digit pattern of n characters ("A" a letter).
    static bool ArrangeFormat(char* format, int n);
};
