// The hand-over of one candidate's reading to the selector's callback, and the
// samples an accepted reading leaves for learning.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/bitmap_file.h"
#include "interface/image_sel.h"
#include "interface/paths.h"
#include "ocr/normalise.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// The grey value of a mean colour, kept fractional for the description.
double GreyOf(const MyRGB& c) { return 0.114 * c.b + 0.587 * c.g + 0.299 * c.r; }

// Gives a member whose reading glyph carries the segmented glyph's
// identifier an identity of its own in the level's first bank.
void OwnIdentity(PointCluster* cluster, GroupSorting* m) {
    if (cluster == nullptr || cluster->bankCount <= 0 || !cluster->banks) return;
    if (m->newInfo == m->oldInfo) {
        GLinkInfo* clone = m->oldInfo->CloneGInfo();
        if (clone == nullptr) return;
        m->newInfo->ReleaseGInfo(m, 0);
        m->newInfo = clone;
    }
    // Listing a glyph twice would free it twice with the bank.
    if (m->newInfo->holdInLists) return;
    const int position = cluster->AddGroup2(m->newInfo, 0);
    if (m->newInfo->holdInLists) m->newInfo->gInfoID = position - 1;
}

}  // namespace

void LPCandidates::ShowToCallBack(TimerThread* job, ImageSelClass* selector, int ordinal,
                                  int debugIndex) {
    if (selector == nullptr || selector->callback == nullptr) return;

    char text1[96];
    const MyRGB& letter = letterColorMean;
    const MyRGB& base = baseColorMean;
    const double delta = 0.114 * std::abs(letter.b - base.b) + 0.587 * std::abs(letter.g - base.g) +
                         0.299 * std::abs(letter.r - base.r);
    std::snprintf(text1, sizeof text1, "letter %.2f,background %.2f, DeltaGray %.2f",
                  GreyOf(letter), GreyOf(base), delta);

    // Bank 0 grows while the identities are given, so this and the callback
    // run under the level's callback lock, as on reader threads they must.
    std::unique_lock<std::mutex> guard;
    if (cluster != nullptr) guard = std::unique_lock<std::mutex>(cluster->callbackLock);

    std::string text2;
    for (GroupSorting* m = memberResult; m != nullptr; m = m->next) {
        if (m->oldInfo != nullptr && m->newInfo != nullptr &&
            m->oldInfo->gInfoID == m->newInfo->gInfoID)
            OwnIdentity(cluster, m);
        char pair[32];
        std::snprintf(pair, sizeof pair, "%d,%d", m->oldInfo != nullptr ? m->oldInfo->gInfoID : 0,
                      m->newInfo != nullptr ? m->newInfo->gInfoID : 0);
        if (!text2.empty()) text2 += ',';
        text2 += pair;
    }

    selector->callback(job, selector, reading.plateRect, ordinal, text1, text2.data(), debugIndex,
                       this);
}

void LPCandidates::DoLearnBits(TimerThread* job, ImageSelClass* selector) {
    if (charbits_path[0] == '\0' || reading.score.valid <= 0) return;
    if (reading.score.value / static_cast<float>(reading.score.valid) < 0.3f) return;
    if (!reading.AlphaBetaNumericOK(kEnglishNeeded)) return;
    if ((selector != nullptr && selector->learnFlag != 0) || myLearnCharBits.load() != 0)
        DoLearn1CharBits(job, selector);
    if (lpr_temp_path[0] != '\0') Save1LprByLocal(reading, reading());
    if (reading.photoBits == nullptr && cluster != nullptr && cluster->owner != nullptr)
        reading.photoBits = cluster->owner->GetPhotoBitsHandle();
    std::snprintf(reading.photoId, sizeof reading.photoId, "%s", reading());
    Save1PhotoLocal(reading);
}

void LPCandidates::DoLearn1CharBits(TimerThread* job, ImageSelClass*) {
    const int division = cluster != nullptr ? cluster->division : reading.division;
    int x = 0;
    for (GroupSorting* m = memberResult; m != nullptr; m = m->next) {
        x++;
        GLinkInfo* glyph = m->newInfo;
        if (glyph == nullptr) continue;
        const float score = glyph->ocrScore.value;
        // A perfect score teaches nothing the package does not know.
        if (!(score >= 0.3f && score < 1.0f)) continue;
        MyBitMapClass painted;
        if (!glyph->GetBits1Buff(job, &painted, 0, iFontSizeForLearning, nullptr, 0)) continue;
        FloatRect area{0, 0, static_cast<float>(painted.width), static_cast<float>(painted.height)};
        MyBitMapClass sample;
        Fix64WithPushSlope(painted, area, 1, iFontSizeForLearning, iFontSizeForLearning, sample);
        if (sample.bits == nullptr) continue;
        char description[96];
        std::snprintf(description, sizeof description, "x=%d_d=%d_gh=%d_ch=%d_f=%d", x, division,
                      static_cast<int>(catchedHeight), static_cast<int>(glyph->rect.height),
                      static_cast<int>(glyph->ocrScore.fussy));
        Save1CharBitsLocal("", sample, glyph->ocrChar, reading(), 0, score, "", "", description);
    }
}
