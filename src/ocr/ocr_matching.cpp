/*
 * Keeps a table of matching methods, loads and saves their patterns, and runs every
 * single-character read or lesson through them. Process1CharWithDelete scales the glyph to the
 * learning size, then branches: LearnCharacter teaches the methods that do not yet know it,
 * ReadCharacter merges their proposals on the caller's board. The loops rely on the first
 * maxMethods slots of binRoot being filled, which the constructor does before any file is read.
 * Learning sets modified, without which WritePattern saves nothing.
 */
#include "ocr/ocr_matching.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/globals.h"
#include "interface/paths.h"
#include "platform/log.h"

namespace {
constexpr int iPatternFontSize = 24;
}

// Leaves loadFailed at its initial 1 unless the binary file was opened and read to the end. With
// readFile false the package is therefore empty and still marked as not loaded, and the caller
// must know that it asked for this.
OCRMatching::OCRMatching(const char* packageName, char, UseWhichPattern, bool readFile) {
    SetName("LearningPackage");
    if (packageName != nullptr) {
        const int n = std::snprintf(textPath, sizeof(textPath), "%s.txt", packageName);
        // A cut path would name a different file, so it is emptied instead, and WritePattern then
        // refuses to save.
        if (n < 0 || n >= static_cast<int>(sizeof(textPath))) textPath[0] = 0;
    }
    // The slot borrows the address of a member of this same object, so it must never be deleted
    // through the table.
    binRoot[0].method = &block;
    maxMethods = 1;
    LogD("current iDebugPeakXY: %d\n", 0);
    LogD("pattern_path, 來自 setFlutterPaths()  = <%s>\n", pattern_path_bin);
    if (!readFile) return;
    const int fd = open(pattern_path_bin, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool done = PReadBinPattern(fd);
    close(fd);
    if (done) {
        loadFailed = 0;
        return;
    }
    // The file stays: it may be the user's only copy. The caller discards
    // the package, so initialisation fails.
    LogD("pattern package <%s> failed to load; file kept\n", pattern_path_bin);
    // A read that broke off may already have added entries; they are dropped so that no
    // half-loaded set is matched against.
    block.ClearEntries();
}

bool OCRMatching::PReadBinPattern(int fd) {
    // The sections follow each other without an index, each method reading on from where the last
    // one stopped. The slot order must therefore match the one used by WriteBinPattern.
    for (int i = 0; i < maxMethods; i++)
        if (!binRoot[i].method->PReadBinPattern(fd)) return false;
    return true;
}

bool OCRMatching::PWritePattern(FILE* fref) {
    // These eight fields are read back in the same order by PReadTxtPattern, which compares them
    // with the current settings. Any change here needs the same change there.
    std::fprintf(fref, "%s %d %s %d %d %d %.4f %d \n", name, maxMethods, iPackagePatternVersion,
                 iBlackWhitePatternThreshold, maxMethods, iPatternFontSize,
                 static_cast<double>(iMinScoreToLearn), iOCRKeyBytes3377);
    for (int i = 0; i < maxMethods; i++) {
        if (!binRoot[i].method->PWritePattern(fref)) return false;
        std::fprintf(fref, "\n");
    }
    // Catches a failed write that none of the fprintf calls above was checked for.
    return std::ferror(fref) == 0;
}

bool OCRMatching::PReadTxtPattern(FILE* fref) {
    char fileName[64] = {0}, version[64] = {0};
    int methodCount = 0, threshold = 0, methods = 0, fontSize = 0, keyBytes = 0;
    float score = 0;
    // The width 63 leaves room for the terminator in the 64-byte buffers, and anything but eight
    // converted fields means a foreign or damaged header.
    if (std::fscanf(fref, "%63s %d %63s %d %d %d %f %d\n", fileName, &methodCount, version,
                    &threshold, &methods, &fontSize, &score, &keyBytes) != 8) {
        LogD("fileMatchOK == false\n");
        return false;
    }
    if (threshold != iBlackWhitePatternThreshold) {
        LogD("patternThreshold != iBlackWhitePatternThreshold\n");
        return false;
    }
    // The score was written with four decimals, so it is compared with a tolerance: 0.9900 passes,
    // 0.9500 is off by 0.04 and fails.
    if (std::fabs(score - 0.99) > 0.01) {
        LogD("abs(learnScore - iMinScoreToLearn) > 0.01\n");
        return false;
    }
    if (methods != maxMethods) {
        LogD("maxMethod != maxMethods\n");
        return false;
    }
    if (fontSize != iPatternFontSize) {
        LogD("intfontSizeLearn != iFontSizeForLearning\n");
        return false;
    }
    if (keyBytes != iOCRKeyBytes3377) {
        LogD("ocrKeySize != iOCRKeyBytes3377\n");
        return false;
    }
    if (std::strcmp(fileName, "LearningPackage") != 0 || methodCount != methods ||
        std::strcmp(version, iPackagePatternVersion) != 0) {
        LogD("fileMatchOK == false\n");
        return false;
    }
    for (int i = 0; i < maxMethods; i++) {
        if (!binRoot[i].method->PReadTxtPattern(fref)) {
            LogD("done = binRoot[i].method->PReadTxtPattern(fref) == false\n");
            return false;
        }
        // A newline in a scanf format skips any run of white space, including the blank line
        // written after each method.
        std::fscanf(fref, "\n");
    }
    return true;
}

bool OCRMatching::WritePattern() {
    if (textPath[0] == 0 || !modified) return false;
    const std::string temp = std::string(textPath) + ".temp";
    bool done = false;
    FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        LogD("fopen write error %d\n", errno);
    } else {
        done = PWritePattern(f);
        // fclose stands first so that the file is closed even after a failed write; it also
        // flushes, so its own failure counts as a failed save.
        done = (std::fclose(f) == 0) && done;
        // rename replaces the old text file in one step; on failure the old
        // one stays as it was.
        if (done) done = std::rename(temp.c_str(), textPath) == 0;
        if (!done) std::remove(temp.c_str());
    }
    modified = 0;
    return done;
}

bool OCRMatching::WriteBinPattern(const char* path) const {
    if (path == nullptr || path[0] == 0) return false;
    const std::string temp = std::string(path) + ".temp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        LogD("fopen write error %d\n", errno);
        return false;
    }
    bool done = true;
    for (int i = 0; i < maxMethods && done; i++) {
        // Only the matcher block has a binary section.
        const Block3377* b = binRoot[i].method == &block ? &block : nullptr;
        done = b != nullptr && b->WriteBinSection(f);
    }
    // The order matters: fflush hands the buffered data to the system, fsync forces it to storage,
    // and only then may rename replace the old file. Each call stands before "&& done" so that it
    // still runs after an earlier failure and the file is always closed.
    done = std::fflush(f) == 0 && done;
    done = fsync(fileno(f)) == 0 && done;
    done = std::fclose(f) == 0 && done;
    if (done) done = std::rename(temp.c_str(), path) == 0;
    if (!done) {
        LogD("binary package save to <%s> failed\n", path);
        std::remove(temp.c_str());
    }
    return done;
}

bool OCRMatching::Process1CharWithDelete(TimerThread* job, short code, CharMaps* board,
                                         MyBitMapClass& bitmap, WithFussy fussy, FloatRect area,
                                         float aspect, BitInfo* info, char* out) {
    // Zero means the caller has no ratio, so it is taken from the bitmap: 12 wide by 24 high gives
    // 0.5.
    if (aspect == 0 && bitmap.height > 0)
        aspect = static_cast<float>(bitmap.width) / static_cast<float>(bitmap.height);
    if (out != nullptr) *out = 0;
    if (bitmap.bits == nullptr || bitmap.width <= 0 || bitmap.height <= 0) return false;
    MyBitMapClass normalised;
    if (area.width == iFontSizeForLearning && area.height == iFontSizeForLearning)
        normalised = bitmap;
    else
        Fix64WithPushSlope(bitmap, area, 1, iFontSizeForLearning, iFontSizeForLearning,
                           normalised);
    // Learning branches off before the width test, so a glyph with a ratio above 0.9 can be taught
    // but is refused when read.
    if (code > 0) return LearnCharacter(job, code, board, normalised, fussy, aspect, info);
    if (aspect > 0.9f) return false;  // too wide to be a character
    if (board == nullptr) return false;
    return ReadCharacter(job, board, normalised, fussy, aspect, info);
}

// Lets each method fill a board of its own, adds its five best characters to the caller's board,
// and accepts the result if the final best was also the first choice of at least one method. The
// sums add to whatever the board already holds, so it should come in fresh.
bool OCRMatching::ReadCharacter(TimerThread* job, CharMaps* board, MyBitMapClass& normalised,
                                WithFussy fussy, float aspect, BitInfo* info) {
    const FloatRect whole{0, 0, static_cast<float>(normalised.width),
                          static_cast<float>(normalised.height)};
    CharMaps::CharMemBlocks& mine = *board->blocks;
    char bestOf[kMethodSlots] = {0};
    for (int i = 0; i < maxMethods; i++) {
        CharMaps methodBoard;
        binRoot[i].method->Process1Char(job, 0, 1, &methodBoard, normalised, fussy, whole, aspect,
                                        info);
        methodBoard.DoSortText();
        bestOf[i] = methodBoard.BestCode();
        const CharMaps::CharMemBlocks& theirs = *methodBoard.blocks;
        for (int k = 0; k < 5 && theirs.topText[k] != 0; k++) {
            const int x = static_cast<uint8_t>(theirs.topText[k]);
            const MatchPercentage& from = theirs.activeBoard[x];
            MatchPercentage& to = mine.activeBoard[x];
            to.value += from.value;
            to.valid += from.valid;
            if (from.fussy != 0) to.fussy = from.fussy;
            to.count += 1;
        }
    }
    // Only characters every method proposed survive.
    for (MatchPercentage& p : mine.peakBoard)
        if (p.count != maxMethods) p.value = 0, p.valid = 0;
    board->DoSortText();
    const char best = board->BestCode();
    for (int i = 0; i < maxMethods; i++)
        if (best == bestOf[i]) return true;
    return false;
}

// Tries a read with each method first and teaches only those that do not already score the
// character above iMinScoreToLearn. True means that every method learnt it, so false may simply
// mean that one knew it already.
bool OCRMatching::LearnCharacter(TimerThread* job, short code, CharMaps* board,
                                 MyBitMapClass& normalised, WithFussy fussy, float aspect,
                                 BitInfo* info) {
    const FloatRect whole{0, 0, static_cast<float>(normalised.width),
                          static_cast<float>(normalised.height)};
    modified = 1;
    bool all = true;
    for (int i = 0; i < maxMethods; i++) {
        _BaseLearning* method = binRoot[i].method;
        float s = 0;
        {
            CharMaps check;
            if (!method->Process1Char(job, 0, 0, &check, normalised, fussy, whole, aspect, info)) {
                LogD("exist error\n");
            } else {
                check.DoSortText();
                // The score stays 0 unless the best guess is the character being taught, so a
                // confident wrong guess never blocks the lesson. The bound on code keeps the index
                // inside the board.
                if (check.BestCode() == static_cast<char>(code) && code < kBoardCodes)
                    s = check.blocks->peakBoard[code].Current();
            }
        }
        if (s > iMinScoreToLearn) {
            all = false;
            continue;
        }
        if (!method->Process1Char(job, code, 1, board, normalised, fussy, whole, aspect, info))
            all = false;
    }
    return all;
}

bool OCRMatching::LocalDoOCR1Char(TimerThread* job, CharMaps* board, MyBitMapClass& bitmap,
                                  WithFussy fussy, FloatRect area, float aspect, short,
                                  char* out) {
    if (area.width < 2 || area.height < 2) return false;
    return Process1CharWithDelete(job, 0, board, bitmap, fussy, area, aspect, nullptr, out);
}
