/*
 * Wraps one OCRMatching package and decides how it starts: from the binary package on disk, or as
 * a learning package named after a base string. Reading and learning both end in the package's
 * Process1CharWithDelete, where the character code picks between them. The second reader stands
 * apart from that path: it is loaded only after a clean binary load, and it is consulted only
 * through SecondReading.
 */
#include "ocr/ocr_match_pattern.h"

#include <cstdio>
#include <string>

#include "foundation/globals.h"
#include "interface/paths.h"
#include "platform/log.h"
#include "qorim/qorim.h"

namespace {
constexpr int kPackageNameCapacity = 300;
}

OCRMatchPattern::OCRMatchPattern(const char* base)
    : package(std::make_unique<OCRMatching>(base, 0, kUseLearnedPattern)) {
    loadStatus = package->loadFailed;
    // Stays null when the package failed or no usable reader file lies beside it; SecondReading
    // then returns false.
    if (loadStatus == 0) secondReader = LoadSecondReader(pattern_path_bin);
}

OCRMatchPattern::OCRMatchPattern(const char* base, char, UseWhichPattern) {
    if (base == nullptr) {
        LogD("alphaPattern = new OCRMatching 3\n");
        package = std::make_unique<OCRMatching>(nullptr, 0, kUseLearnedPattern);
        return;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "-%s-%d-%d", iPackagePatternVersion, 6, 16);
    const std::string packageName = std::string(base) + suffix + "_lpr";
    // 299 characters plus the terminator just fit the capacity of 300, so 300 and up are refused.
    if (packageName.size() >= static_cast<size_t>(kPackageNameCapacity)) {
        // A cut name would save over some other file: no text path at all.
        LogD("package name of %zu characters refused\n", packageName.size());
        package = std::make_unique<OCRMatching>(nullptr, 0, kUseLearnedPattern, false);
        loadStatus |= 2;
        return;
    }
    LogD("alphaPattern = new OCRMatching 1\n");
    package = std::make_unique<OCRMatching>(packageName.c_str(), 0, kUseLearnedPattern);
    if (package->loadFailed) {
        LogD("alphaPattern = new OCRMatching 2\n");
        // The unreadable file is kept on disk, so the fresh package must
        // not read it again.
        package = std::make_unique<OCRMatching>(packageName.c_str(), 0, kUseLearnedPattern, false);
        loadStatus |= 2;
    }
}

void OCRMatchPattern::GetVectorSize() { vEntrySize = 68; }

bool OCRMatchPattern::WritePatterns() {
    const bool done = package->WritePattern();
    // Cleared whatever WritePattern returned, so only the return value tells whether the save
    // worked.
    loadStatus = 0;
    return done;
}

// Writes code and score only when it returns true; on false the caller's values stand.
bool OCRMatchPattern::SecondReading(const MyBitMapClass& painted, char& code, float& score) const {
    if (secondReader == nullptr || !SecondReaderOn()) return false;
    uint8_t darkness[kReaderInputs];
    const FloatRect whole{0, 0, static_cast<float>(painted.width), static_cast<float>(painted.height)};
    if (!NormalisedDarkness(painted, whole, darkness)) return false;
    const SecondReader::Reading r = secondReader->Read(darkness);
    if (r.code == 0) return false;
    code = r.code;
    score = secondReader->ScoreOf(r.margin);
    return true;
}

bool OCRMatchPattern::PatternDoOCR1Char(TimerThread* job, CharMaps* board, MyBitMapClass& bitmap,
                                        WithFussy fussy, FloatRect area, float aspect, short) {
    // Code 0 below selects reading. The character written to out is dropped, so callers get the
    // result through board and the return value.
    if (area.width < 2 || area.height < 2) return false;
    char out = 0;
    return package->Process1CharWithDelete(job, 0, board, bitmap, fussy, area, aspect, nullptr,
                                           &out);
}

// A code above 0 learns the glyph under that code; 0 or less reads it and needs a board.
bool OCRMatchPattern::Process2Char(TimerThread* job, short code, CharMaps* board,
                                   MyBitMapClass& bitmap, WithFussy fussy, FloatRect area,
                                   float aspect, BitInfo* info, char, char* out) {
    package->loadFailed = 0;
    return package->Process1CharWithDelete(job, code, board, bitmap, fussy, area, aspect, info,
                                           out);
}

// Also frees the package and second reader, which the object owns; null is allowed.
extern "C" QORIM_API void DeleteFontPatternPackage(OCRMatchPattern* pattern) { delete pattern; }
