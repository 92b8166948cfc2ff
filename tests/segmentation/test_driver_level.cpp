// The driver's level step: segment, count, then hand back, chain or destroy.
#include <gtest/gtest.h>

#include "results/reconition_confidence.h"
#include "seg_fixture.h"

namespace {

// Five bars, 6 wide and 30 tall, start at x = 10, 35, 60, 85 and 110. The gaps of 19 pixels keep
// them apart, so they give five separate dark glyphs.
Frame PlateLikeFrame() {
    Frame frame(160, 60);
    for (int i = 0; i < 5; ++i) frame.Fill(10 + i * 25, 15, 6, 30, kBlack);
    return frame;
}

// With no collection to count into, the level goes back to the caller, who has to delete it. It
// carries a fixed name, not the one passed in.
TEST(DriverLevel, WithoutCollectionTheSegmentedLevelIsReturned) {
    Frame frame = PlateLikeFrame();
    ImageSelClass sel = MakeSelector(128);
    Contours* level = sel.SeparateLevel(nullptr, "ignored", &frame.bits, IntRect{0, 0, 160, 60},
                                        nullptr, nullptr, 0, 1, 0, 0);
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->name, "ImageSelClass::SeparateLevel");
    EXPECT_EQ(level->keepFlag, 1);
    ASSERT_NE(level->cluster, nullptr);
    EXPECT_EQ(ValidGlyphs(*level->cluster, 2).size(), 5u);
    delete level;
}

// The oversized rectangle is cut down to the 160 x 60 frame. The one starting at x = 500 has
// nothing left inside it, so no level is made and null comes back.
TEST(DriverLevel, RectangleIsKeptInsideTheFrame) {
    Frame frame = PlateLikeFrame();
    ImageSelClass sel = MakeSelector(128);
    Contours* level = sel.SeparateLevel(nullptr, "x", &frame.bits, IntRect{-20, -5, 400, 400},
                                        nullptr, nullptr, 0, 1, 0, 0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->rect.x, 0);
    EXPECT_EQ(level->rect.width, 160);
    EXPECT_EQ(level->rect.height, 60);
    delete level;
    EXPECT_EQ(sel.SeparateLevel(nullptr, "x", &frame.bits, IntRect{500, 0, 10, 10}, nullptr,
                                nullptr, 0, 1, 0, 0),
              nullptr);
}

// With a collection the call returns null even when it succeeds: the level's glyphs are added to
// collection.total, and the mode, the eighth argument, decides whether the level lives on in the
// kept chain.
TEST(DriverLevel, CollectionCountsGlyphsAndModeTwoChainsTheLevel) {
    Frame frame = PlateLikeFrame();
    ReconitionConfidence collection;
    ImageSelClass sel = MakeSelector(128);
    EXPECT_EQ(sel.SeparateLevel(nullptr, "level", &frame.bits, IntRect{0, 0, 160, 60},
                                &collection, nullptr, 0, 1, 0, 0),
              nullptr);
    const int first = collection.total;
    EXPECT_GE(first, 6);  // five bars, the ground and whatever merges left listed

    // Mode 2 with a kept level: the new level goes right behind it.
    IntRect rect{0, 0, 160, 60};
    // The chain needs a second member, since with kept alone, inserting behind it and appending at
    // the end would look the same.
    Contours kept(nullptr, "kept", &frame.bits, rect, nullptr, 1);
    Contours* later = new Contours(nullptr, "later", &frame.bits, rect, nullptr, 1);
    kept.next = later;
    sel.keptLevels = &kept;
    EXPECT_EQ(sel.SeparateLevel(nullptr, "chained", &frame.bits, rect, &collection, nullptr, 0,
                                2, 0, 0),
              nullptr);
    // The total adds up over calls, and the same frame gives the same count each time, hence twice
    // and later three times the first value.
    EXPECT_EQ(collection.total, 2 * first);
    ASSERT_NE(kept.next, nullptr);
    EXPECT_STREQ(kept.next->name, "chained");
    EXPECT_EQ(kept.next->next, later);
    ASSERT_NE(kept.next->cluster, nullptr);
    // Mode 1 destroys the level even with a kept chain.
    sel.SeparateLevel(nullptr, "gone", &frame.bits, rect, &collection, nullptr, 0, 1, 0, 0);
    EXPECT_STREQ(kept.next->name, "chained");
    EXPECT_EQ(collection.total, 3 * first);
}

}  // namespace
