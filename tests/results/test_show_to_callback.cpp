/*
 * Follows a plate candidate from its report to the host application. ShowToCallBack gives the
 * glyphs of the candidate their identities under the cluster's callback lock, describes colours
 * and identities in two texts and calls the function held by the selector. The first tests plug in
 * a recorder; the later ones plug in the collecting callback, which stores readings in a tree that
 * DeliverResults hands to the host. Candidates must be destroyed before their level, while
 * collected readings have to outlive both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interface/recognition.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/photo_bits.h"
#include "segmentation/point_cluster.h"

namespace {

// A level of a small grey frame with its cluster (one bank, empty).
struct Level {
    std::vector<uint8_t> frame = std::vector<uint8_t>(16 * 8 * 4, 128);
    // Members are built in declaration order, so the frame must stay above this view, which takes
    // its pixel pointer; the contours below are built from the view and destroyed before it.
    MyBitMapClass view{frame.data(), 16 * 4, 16, 8, 0};
    IntRect rect{0, 0, 16, 8};
    std::unique_ptr<Contours> contours;
    Level() {
        contours.reset(new Contours(nullptr, "level", &view, rect, nullptr, 0));
        contours->cluster = new PointCluster(nullptr, 16, 8, contours.get());
    }
    PointCluster* cluster() { return contours->cluster; }
};

GLinkInfo* GlyphWithId(int id) {
    GLinkInfo* g = new GLinkInfo();
    g->gInfoID = id;
    return g;
}

// Member 1 reads its segmented glyph itself; member 2 reads a copy that
// has its own identifier.
GroupSorting* TwoMembers() {
    GroupSorting* a = new GroupSorting();
    a->oldInfo = GlyphWithId(4);
    // Both pointers now name one glyph. ShowToCallBack has to replace newInfo with a clone here,
    // or the segmented and the read glyph could not carry different identities.
    a->newInfo = a->oldInfo->RetainGInfo(a);
    GroupSorting* b = new GroupSorting();
    b->oldInfo = GlyphWithId(7);
    b->newInfo = GlyphWithId(9);
    a->next = b;
    a->lastGroup = b;
    return a;
}

struct Seen {
    std::string text1, text2;
    IntRect rect;
    int ordinal = 0, debugIndex = 0;
    LPCandidates* candidate = nullptr;
    bool lockHeld = false;
    int calls = 0;
};
// Global because the callback is a plain function pointer and cannot capture; each test resets it
// before its call.
Seen seen;

void Recording(TimerThread*, ImageSelClass*, IntRect rect, int ordinal, char* text1, char* text2,
               int debugIndex, LPCandidates* candidate) {
    seen.calls++;
    seen.text1 = text1;
    seen.text2 = text2;
    seen.rect = rect;
    seen.ordinal = ordinal;
    seen.debugIndex = debugIndex;
    seen.candidate = candidate;
    std::mutex& lock = candidate->cluster->callbackLock;
    seen.lockHeld = !lock.try_lock();
    if (!seen.lockHeld) lock.unlock();
}

TEST(ShowToCallBack, DescribesColoursAndGlyphIdentities) {
    Level level;
    auto candidate = std::make_unique<LPCandidates>("c", level.cluster(), nullptr, TwoMembers());
    // The first component weighs 0.114, the second 0.587 and the third 0.299: 1.14 + 11.74 + 8.97
    // gives the 21.85 expected below. The background gives 211.85 the same way, hence the
    // difference of 190.
    candidate->letterColorMean = MyRGB{10, 20, 30, 255};
    candidate->baseColorMean = MyRGB{200, 210, 220, 255};
    candidate->reading.plateRect = IntRect{3, 4, 50, 12};
    ImageSelClass sel(nullptr, Recording, nullptr, 0);
    seen = Seen();
    const int bankBefore = level.cluster()->banks[0].count;

    candidate->ShowToCallBack(nullptr, &sel, 5, 2);

    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.text1, "letter 21.85,background 211.85, DeltaGray 190.00");
    // The first member's reading glyph became a clone listed in bank 0.
    GroupSorting* first = candidate->memberResult;
    ASSERT_NE(first->newInfo, first->oldInfo);
    EXPECT_EQ(level.cluster()->banks[0].count, bankBefore + 1);
    // The identity is the clone's index in bank 0, which equals the count before it was appended.
    EXPECT_EQ(first->newInfo->gInfoID, bankBefore);
    // The text holds the segmented and then the read identity of each member in list order. Member
    // 2 already has two glyphs, so its 7 and 9 stay and the bank grows by one only.
    EXPECT_EQ(seen.text2, "4," + std::to_string(bankBefore) + ",7,9");
    EXPECT_EQ(seen.rect.x, 3);
    EXPECT_EQ(seen.rect.width, 50);
    EXPECT_EQ(seen.ordinal, 5);
    EXPECT_EQ(seen.debugIndex, 2);
    EXPECT_EQ(seen.candidate, candidate.get());
    EXPECT_TRUE(seen.lockHeld);
    candidate.reset();  // before the level, whose bank owns the clone
}

TEST(ShowToCallBack, GivesIdentitiesOnlyUnderTheCallbackLock) {
    Level level;
    auto candidate = std::make_unique<LPCandidates>("c", level.cluster(), nullptr, TwoMembers());
    ImageSelClass sel(nullptr, Recording, nullptr, 0);
    seen = Seen();
    const int bankBefore = level.cluster()->banks[0].count;
    level.cluster()->callbackLock.lock();
    std::thread reader([&] { candidate->ShowToCallBack(nullptr, &sel, 1, 0); });
    // Gives the reader time to reach the lock. If it starts late the check below still passes, so
    // a slow machine makes the test weaker but does not make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(level.cluster()->banks[0].count, bankBefore);  // bank 0 untouched while locked
    level.cluster()->callbackLock.unlock();
    reader.join();
    EXPECT_EQ(level.cluster()->banks[0].count, bankBefore + 1);
    EXPECT_EQ(seen.calls, 1);
    candidate.reset();
}

// A cut plate image owning its pixels, one reference.
PhotoBits* Plate(uint8_t value) {
    auto* pixels = static_cast<uint8_t*>(std::malloc(8 * 4 * 4));
    std::memset(pixels, value, 8 * 4 * 4);
    return new PhotoBits(pixels, 8 * 4, 8, 4, 1);
}

struct Host {
    std::string text;
    intptr_t image;
    int firstByte;
};
std::vector<Host> host;
void HostCallback(intptr_t, const QorimResult* r, float, float, intptr_t image) {
    // Reads the image the way a host copies it, inside the callback.
    const auto* p = reinterpret_cast<const QorimPhotoBits*>(image);
    // For the 8 x 4 plate this is offset 32 * 3 + 31 = 127, the last of its 128 bytes. A missing
    // image gives -1, which no byte value can equal.
    host.push_back({r->text, image, p != nullptr ? p->bits[p->rowBytes * 3 + 31] : -1});
}

TEST(ReadingCallback, CollectsTheReadingWithItsLevelAndOrdinal) {
    Level level;
    ReconitionConfidence collection;
    collection.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, &collection, 0);
    auto candidate = std::make_unique<LPCandidates>("c", level.cluster(), nullptr, TwoMembers());
    candidate->reading = "BBH-6303";
    candidate->reading.score.value = 0.9f;
    candidate->reading.score.valid = 1;

    char error[] = "error";
    flutter_async_ios_ShowImageInList1(nullptr, &collection.selector, IntRect{0, 0, 1, 1}, 1,
                                       nullptr, error, 0, candidate.get());
    EXPECT_EQ(collection.tree, nullptr);  // a missing package collects nothing

    candidate->ShowToCallBack(nullptr, &collection.selector, 6, 0);
    ASSERT_NE(collection.tree, nullptr);
    EXPECT_STREQ(collection.tree->text, "BBH-6303");
    EXPECT_EQ(collection.tree->ordinal, 6);
    EXPECT_STREQ(collection.tree->photoId, level.contours->GetPhotoId());
    // Without this check two empty identities would pass the comparison above; the launch time is
    // held above 0 for the same reason.
    EXPECT_NE(collection.tree->photoId[0], 0);
    EXPECT_DOUBLE_EQ(collection.tree->launchTime, level.cluster()->GetLaunchTime());
    EXPECT_GT(collection.tree->launchTime, 0);
    candidate.reset();
}

TEST(ReadingCallback, HostGetsLivePlateImagesAfterTheLevelIsGone) {
    ReconitionConfidence collection;
    collection.selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, &collection, 0);
    {
        // Declared before the candidates, so it is destroyed after them when the scope ends.
        Level level;
        auto withImage =
            std::make_unique<LPCandidates>("c", level.cluster(), nullptr, TwoMembers());
        withImage->reading = "BBH-6303";
        withImage->reading.score.value = 0.9f;
        withImage->reading.score.valid = 1;
        withImage->reading.bits = Plate(77);
        auto noCut = std::make_unique<LPCandidates>("c", level.cluster(), nullptr, TwoMembers());
        noCut->reading = "AKZ-1234";
        noCut->reading.score.value = 0.5f;
        noCut->reading.score.valid = 1;
        withImage->ShowToCallBack(nullptr, &collection.selector, 1, 0);
        noCut->ShowToCallBack(nullptr, &collection.selector, 2, 0);
        // The level and its candidates go as soon as their readings are in.
    }
    host.clear();
    // The expected order agrees with both the scores, 0.9 before 0.5, and the ordinals, 1 before
    // 2, so this test does not tell which of them decides.
    EXPECT_EQ(DeliverResults(collection, HostCallback, 0), 2);
    ASSERT_EQ(host.size(), 2u);
    EXPECT_EQ(host[0].text, "BBH-6303");
    EXPECT_NE(host[0].image, 0);
    // The candidate that brought the plate is gone by now, so the pixel can be read only if the
    // collected reading kept a reference of its own.
    EXPECT_EQ(host[0].firstByte, 77);
    EXPECT_EQ(host[1].text, "AKZ-1234");
    EXPECT_EQ(host[1].image, 0);
}

}  // namespace
