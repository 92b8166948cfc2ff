// The process-wide pattern object: owns the learning package.
#pragma once

#include <cstdint>
#include <memory>

#include "ocr/ocr_matching.h"
#include "ocr/read_groups.h"
#include "ocr/second_reader.h"


class OCRMatchPattern : public _BaseLearning {
public:
    std::unique_ptr<OCRMatching> package;
    // 0 loaded; 1 the file failed to load (single-argument constructor);
    // bit 1 an empty package was started (learning constructor).
    uint8_t loadStatus = 0;
    // Beside a loaded package file, when there is one; never for learning.
    std::unique_ptr<SecondReader> secondReader;

    // Reads the binary package from pattern_path_bin.
    explicit OCRMatchPattern(const char* base);
    // Learning constructor: the package is named after base.
    OCRMatchPattern(const char* base, char, UseWhichPattern);
    ~OCRMatchPattern() override = default;

    // Sets the matcher's key-node storage size.
    void GetVectorSize();
    // Saves the text form; clears loadStatus.
    bool WritePatterns();

    // Reads a plate candidate, a chain of group members, into `text`; the
    // share of recognised positions, 0 for more than eight positions.
    template <class Group>
    float DoOCRGroups(TimerThread* job, Group* group, WithFussy fussy, AlphaBetaLPR& text,
                      int pairIndex) {
        return readgroups::ReadGroup(job, this, group, fussy, text, pairIndex);
    }

    // The second reader's reading of a painted glyph the matcher left unread
    // or unsure: false when the reader is off, absent or not sure.
    bool SecondReading(const MyBitMapClass& painted, char& code, float& score) const;

    bool PatternDoOCR1Char(TimerThread* job, CharMaps* board, MyBitMapClass& bitmap,
                           WithFussy fussy, FloatRect area, float aspect, short);
    bool Process2Char(TimerThread* job, short code, CharMaps* board, MyBitMapClass& bitmap,
                      WithFussy fussy, FloatRect area, float aspect, BitInfo* info, char,
                      char* out);
};

extern BitInfo fontRoot;

extern "C" void DeleteFontPatternPackage(OCRMatchPattern* pattern);
