// The learning package: the method table (one Block3377), its files and
// the single entry for reading and learning one character.
#pragma once

#include <cstdint>

#include "ocr/base_learning.h"
#include "ocr/block3377.h"

constexpr int kMethodSlots = 16;
constexpr int kTextPathCapacity = 350;
constexpr int iBlackWhitePatternThreshold = 128;
constexpr float iMinScoreToLearn = 0.99f;

class OCRMatching : public _BaseLearning {
public:
    struct MethodSlot {
        _BaseLearning* method = nullptr;  // not owned: the embedded block
    };

    uint8_t modified = 0;
    uint8_t loadFailed = 1;
    char textPath[kTextPathCapacity] = {0};
    MethodSlot binRoot[kMethodSlots];
    int32_t maxMethods = 1;
    Block3377 block;

    // Reads the binary package at pattern_path_bin unless readFile is false.
    OCRMatching(const char* packageName, char, UseWhichPattern, bool readFile = true);
    ~OCRMatching() override = default;

    bool PReadBinPattern(int fd) override;
    bool PReadTxtPattern(FILE* fref) override;
    bool PWritePattern(FILE* fref) override;

    // Saves the text form through textPath + ".temp"; nothing unless a
    // name was given and something was learnt.
    bool WritePattern();
    // Writes every method's binary section to path + ".temp", then renames
    // it over path. False (and the old file untouched) on any failure.
    bool WriteBinPattern(const char* path) const;

    // Reads (code <= 0, board required) or learns (code > 0) one character.
    bool Process1CharWithDelete(TimerThread* job, short code, CharMaps* board,
                                MyBitMapClass& bitmap, WithFussy fussy, FloatRect area,
                                float aspect, BitInfo* info, char* out);
    bool LocalDoOCR1Char(TimerThread* job, CharMaps* board, MyBitMapClass& bitmap,
                         WithFussy fussy, FloatRect area, float aspect, short, char* out);

private:
    bool ReadCharacter(TimerThread* job, CharMaps* board, MyBitMapClass& normalised,
                       WithFussy fussy, float aspect, BitInfo* info);
    bool LearnCharacter(TimerThread* job, short code, CharMaps* board,
                        MyBitMapClass& normalised, WithFussy fussy, float aspect,
                        BitInfo* info);
};
