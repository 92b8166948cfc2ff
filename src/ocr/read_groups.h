// Reading a plate candidate: one text position per group member, with
// placeholders for gaps wide enough to hide a character.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/log.h"
#include "results/alpha_beta_lpr.h"
#include "segmentation/glink_info.h"

class TimerThread;
class OCRMatchPattern;

namespace readgroups {

constexpr int kMaxPositions = 8;

// Member is a group member chained through `next`, with its glyph in
// `newInfo` and the group's width-to-height ratio in `averageWHRatio`.
template <class Member>
float ReadGroup(TimerThread* job, OCRMatchPattern* pattern, Member* group, int32_t fussy,
                AlphaBetaLPR& text, int pairIndex) {
    text = "";
    text.score.value = 0;
    text.score.valid = 0;
    // Positions: a member's glyph, or null for a gap.
    GLinkInfo* positions[kMaxPositions + 3];
    int count = 0;
    bool tooMany = false;
    uint8_t fussySum = 0;
    float prevX = 0, prevWidth = 0;
    bool first = true;
    for (Member* m = group; m != nullptr; m = m->next) {
        GLinkInfo* g = m->newInfo;
        if (g == nullptr) continue;
        if (first) {
            prevX = g->rect.x;
            prevWidth = g->rect.width;
            first = false;
        }
        const float d = std::max({g->rect.height * m->averageWHRatio, g->rect.width, prevWidth});
        const float gap = d > 0 ? std::fabs(g->rect.x - prevX) / d : 0;
        const int empties = gap > 3.9f ? 2 : gap > 2.2f ? 1 : 0;
        for (int k = 0; k <= empties; k++) {
            if (count < kMaxPositions + 1)
                positions[count++] = k < empties ? nullptr : g;
            else
                tooMany = true;
        }
        prevX = g->rect.x;
        prevWidth = g->rect.width;
        g->DoOCRSingleChar(job, pattern, fussy, 0);
        fussySum = static_cast<uint8_t>(fussySum + g->ocrScore.fussy);
    }
    // More than eight positions is no plate.
    if (tooMany || count > kMaxPositions) return 0;

    char out[kMaxPositions + 1];
    int recognised = 0, weak = 0;
    float sum = 0;
    for (int i = 0; i < count; i++) {
        const GLinkInfo* g = positions[i];
        if (g == nullptr) {
            out[i] = '*';
        } else if (g->ocrScore.value >= 0.3f) {
            out[i] = g->ocrChar;
            sum += g->ocrScore.value;
            recognised++;
        } else {
            out[i] = '%';
            weak++;
        }
        if (pairIndex != 0 && g != nullptr)
            LogD("matchScore1 %c, %.4f， fussy = %d\n", out[i], g->ocrScore.value,
                 g->ocrScore.fussy);
    }
    out[count] = 0;
    const float ratio = count > 0 ? static_cast<float>(recognised) / static_cast<float>(count) : 0;
    const float plateScore = ratio >= 0.5f ? sum / static_cast<float>(recognised) : 0;
    if (pairIndex != 0) LogD("pairIndex3 %d, 信心水準 %.2f , %s \n", pairIndex, plateScore, out);
    if (recognised >= 1 && plateScore >= 0.3f) {
        text = out;
        text.score.value = plateScore;
        text.score.valid = plateScore > 0;
        text.score.fussy = fussySum;
        text.score.weakCount = static_cast<uint8_t>(weak);
        text.division = -1;
    }
    return ratio;
}

}  // namespace readgroups
