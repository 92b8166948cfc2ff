/*
 * Supplies the fallback behaviour of a package class that overrides nothing: each read, write and
 * per-character call reports failure, and the two text forms also log the object's name.
 */
#include "ocr/base_learning.h"

#include <cstdlib>
#include <cstring>

#include "foundation/owned_chain.h"
#include "platform/log.h"

bool _BaseLearning::PReadBinPattern(int) { return false; }

bool _BaseLearning::PReadTxtPattern(FILE*) {
    LogD("%s, ReadPattern not implemented error !\n", name);
    return false;
}

bool _BaseLearning::PWritePattern(FILE*) {
    LogD("%s,WritePattern not implemented error !\n", name);
    return false;
}

bool _BaseLearning::Process1Char(TimerThread*, short, int, CharMaps*, MyBitMapClass&, WithFussy,
                                 FloatRect, float, BitInfo*) {
    return false;
}

void _BaseLearning::SetName(const char* text) {
    std::strncpy(name, text != nullptr ? text : "", sizeof(name) - 1);
    // strncpy adds no terminator when the text fills all 31 bytes it may copy.
    name[sizeof(name) - 1] = 0;
}

BitInfo::BitInfo(const char* sampleName) {
    // strdup allocates with malloc, so the destructor releases the name with free.
    if (sampleName != nullptr) name = strdup(sampleName);
}

BitInfo::~BitInfo() {
    std::free(name);
    DeleteOwnedChain(next, &BitInfo::next);
}
