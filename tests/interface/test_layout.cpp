// The records a host reads must sit where the public header says.
#include <gtest/gtest.h>

#include <cstddef>

#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "segmentation/photo_bits.h"

namespace {

// These tests compare the byte offset of each field read by a host in the internal records with
// offsetof on the matching public struct. OffsetIn measures the distance on a live object, because
// offsetof is only conditionally supported for types that are not standard layout. A field moved
// on one side alone fails here.
template <typename T, typename F>
size_t OffsetIn(const T& object, const F& field) {
    return static_cast<size_t>(reinterpret_cast<const char*>(&field) -
                               reinterpret_cast<const char*>(&object));
}

TEST(HostLayout, PlateImageMatchesHeader) {
    PhotoBits photo;
    EXPECT_EQ(OffsetIn(photo, photo.bits), offsetof(QorimPhotoBits, bits));
    EXPECT_EQ(OffsetIn(photo, photo.rowBytes), offsetof(QorimPhotoBits, rowBytes));
    EXPECT_EQ(OffsetIn(photo, photo.width), offsetof(QorimPhotoBits, width));
    EXPECT_EQ(OffsetIn(photo, photo.height), offsetof(QorimPhotoBits, height));
    EXPECT_EQ(OffsetIn(photo, photo.ownsBits), offsetof(QorimPhotoBits, ownsBits));
    EXPECT_EQ(OffsetIn(photo, photo.retainCount), offsetof(QorimPhotoBits, retainCount));
    MyBitMapClass bitmap;
    EXPECT_EQ(OffsetIn(bitmap, bitmap.ownsBits), offsetof(QorimBitmap, ownsBits));
}

TEST(HostLayout, ResultRecordStartsWithTheReading) {
    AlphaBetaLPR reading;
    ScoreTreeCandidate node(reading);
    const AlphaBetaLPR& base = node;
    // The upcast would shift the address if the base did not sit at offset zero.
    EXPECT_EQ(static_cast<const void*>(&base), static_cast<const void*>(&node));
    EXPECT_EQ(OffsetIn(node, node.text), offsetof(QorimResult, text));
    EXPECT_EQ(OffsetIn(node, node.textSize), offsetof(QorimResult, textSize));
    EXPECT_EQ(OffsetIn(node, node.charHeight), offsetof(QorimResult, charHeight));
    EXPECT_EQ(OffsetIn(node, node.division), offsetof(QorimResult, division));
    // score is a nested struct, so the public offset is the sum of its own place and the member's.
    EXPECT_EQ(OffsetIn(node, node.score.value), offsetof(QorimResult, score) + offsetof(QorimScore, value));
    EXPECT_EQ(OffsetIn(node, node.score.valid), offsetof(QorimResult, score) + offsetof(QorimScore, valid));
}

}  // namespace
