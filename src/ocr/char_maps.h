// The candidate score board of one character reading.
#pragma once

#include <cstdint>

#include "results/alpha_beta_lpr.h"

struct Letter3377;

constexpr int kBoardCodes = 128;  // one element per character code 0..127

// One scored entry of a lookup; the entry is not owned.
struct ScoreChain {
    ScoreChain* next = nullptr;
    float value = 0;
    int32_t valid = 0;
    char fussy = 0;
    Letter3377* entry = nullptr;
};

// One character on one board.
struct MatchPercentage {
    float value = 0;
    int32_t valid = 0;
    char fussy = 0;
    int32_t count = 0;
    int32_t tag = 0;
    ScoreChain* candidates = nullptr;  // owned, newest first

    // value / count, or 0 before the first contribution.
    float Current() const { return count > 0 ? value / static_cast<float>(count) : 0.0f; }
    // Notes the entry and keeps the best score seen for this character.
    void SetMax33(const LPRScore& score, int tag, Letter3377* entry);
    void ClearCandidates() {
        if (candidates != nullptr) FreeCandidates();
    }

private:
    void FreeCandidates();
};

class CharMaps {
public:
    struct MatchElement {
        char code = 0;
        float value = 0;
        int32_t valid = 0;
        char fussy = 0;
        MatchElement* next = nullptr;
    };

    struct CharMemBlocks {
        char topText[8] = {0};
        MatchElement* ranking = nullptr;  // owned, best first
        MatchPercentage* activeBoard = nullptr;
        MatchPercentage peakBoard[kBoardCodes];
        MatchPercentage averageBoard[kBoardCodes];

        CharMemBlocks() : activeBoard(peakBoard) {}
        ~CharMemBlocks();
        CharMemBlocks(const CharMemBlocks&) = delete;
        CharMemBlocks& operator=(const CharMemBlocks&) = delete;
        void FreeRanking();
    };

    CharMemBlocks* blocks;

    CharMaps() : blocks(new CharMemBlocks) {}
    ~CharMaps() { delete blocks; }
    CharMaps(const CharMaps&) = delete;
    CharMaps& operator=(const CharMaps&) = delete;

    // Back to a new board: no ranking, empty text, both boards zero.
    void Clear();
    // Ranks the active board by value (ties in ascending code order) into
    // `ranking` and the best six codes into `topText`.
    CharMemBlocks* DoSortText();

    const char* TopText() const { return blocks->topText; }
    MatchElement* Ranking() const { return blocks->ranking; }
    // The best code after DoSortText, 0 when the board is empty.
    char BestCode() const { return blocks->topText[0]; }
};
