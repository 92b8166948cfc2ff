// The abstract base of the pattern package objects and of the matcher block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/geometry.h"

class TimerThread;
class MyBitMapClass;
class CharMaps;
struct BitInfo;

// Reading mode: 0 normal, any other value the fussy fallback.
using WithFussy = int32_t;

// Which pattern a package constructor should use; no choice is made on it.
enum UseWhichPattern : int32_t { kUseLearnedPattern = 0 };

class _BaseLearning {
public:
    char name[32] = {0};
    int32_t learnedCount = 0;

    _BaseLearning() = default;
    _BaseLearning(const _BaseLearning&) = delete;
    _BaseLearning& operator=(const _BaseLearning&) = delete;
    virtual ~_BaseLearning() = default;

    virtual bool PReadBinPattern(int fd);
    virtual bool PReadTxtPattern(FILE* fref);
    virtual bool PWritePattern(FILE* fref);
    // Reads (code <= 0) or learns (code > 0) one normalised character.
    virtual bool Process1Char(TimerThread* job, short code, int mode, CharMaps* board,
                              MyBitMapClass& bitmap, WithFussy fussy, FloatRect area,
                              float aspect, BitInfo* info);

    void SetName(const char* text);
};

// The name record of one learnt sample; owns the records behind it.
struct BitInfo {
    BitInfo* next = nullptr;
    char* name = nullptr;

    explicit BitInfo(const char* sampleName);
    ~BitInfo();
    BitInfo(const BitInfo&) = delete;
    BitInfo& operator=(const BitInfo&) = delete;
};
