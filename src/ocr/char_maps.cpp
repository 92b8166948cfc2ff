/*
 * Collects scores per character code and ranks the codes on request. SetMax33 chains each score,
 * newest first, and tracks the best; DoSortText then turns the active board into a descending list
 * and a short text. Chain and ranking nodes are heap-allocated and released here.
 */
#include "ocr/char_maps.h"

#include <new>

void MatchPercentage::SetMax33(const LPRScore& score, int newTag, Letter3377* entry) {
    const float cur = Current();
    ScoreChain* node = new ScoreChain;
    node->value = score.value;
    node->valid = score.valid;
    node->fussy = static_cast<char>(score.fussy);
    node->entry = entry;
    node->next = candidates;
    candidates = node;
    // A score equal to Current() joins the chain but leaves the earlier winner's value and tag.
    if (cur < score.value) {
        value = score.value;
        valid = score.valid;
        fussy = static_cast<char>(score.fussy);
        count = 1;
        tag = newTag;
    }
}

void MatchPercentage::FreeCandidates() {
    while (candidates != nullptr) {
        ScoreChain* next = candidates->next;
        delete candidates;
        candidates = next;
    }
}

CharMaps::CharMemBlocks::~CharMemBlocks() {
    FreeRanking();
    for (int i = 0; i < kBoardCodes; i++) {
        peakBoard[i].ClearCandidates();
        averageBoard[i].ClearCandidates();
    }
}

void CharMaps::CharMemBlocks::FreeRanking() {
    while (ranking != nullptr) {
        MatchElement* next = ranking->next;
        delete ranking;
        ranking = next;
    }
}

void CharMaps::Clear() {
    // Rebuilding in place keeps the address in blocks unchanged, but earlier ranking and candidate
    // pointers dangle.
    blocks->~CharMemBlocks();
    new (blocks) CharMemBlocks;
}

CharMaps::CharMemBlocks* CharMaps::DoSortText() {
    CharMemBlocks& b = *blocks;
    b.FreeRanking();
    MatchPercentage* board = b.activeBoard;
    for (int code = 0; code < kBoardCodes; code++) {
        const MatchPercentage& p = board[code];
        // The negated test also skips NaN, which would break the ordering.
        if (!(p.value > 0)) continue;
        MatchElement* e = new MatchElement;
        e->code = static_cast<char>(code);
        e->value = p.value;
        e->valid = p.valid;
        e->fussy = p.fussy;
        // Before the first strictly smaller value: equal values keep code order.
        MatchElement** at = &b.ranking;
        while (*at != nullptr && !((*at)->value < e->value)) at = &(*at)->next;
        // Values 5, 7, 5 for codes 1, 2, 3 rank as 2, 1, 3.
        e->next = *at;
        *at = e;
    }
    int n = 0;
    for (MatchElement* e = b.ranking; e != nullptr && n < 6; e = e->next) b.topText[n++] = e->code;
    b.topText[n] = 0;
    return blocks;
}
