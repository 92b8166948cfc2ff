// The hand-over of one candidate's reading to the selector's callback.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "interface/image_sel.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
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

void LPCandidates::DoLearnBits(TimerThread*, ImageSelClass*) {
    // Seam: saving the samples of an accepted reading (plate image, frame,
    // character samples) comes with the bitmap file output.
}
