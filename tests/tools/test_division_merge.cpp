/*
 * Feeds hand-built plate readings of several divisions through a DivisionMerge and checks the
 * ranked result. Each test fills one ReconitionConfidence per division and hands it to Add with
 * that division's number. Ranked then gives the merged list, with a callback that supplies a
 * default box for any plate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/reader.h"
#include "results/reconition_confidence.h"

namespace {

// The fields are set after the text assignment, so they hold whatever that assignment does to
// them.
AlphaBetaLPR Reading(const char* text, float score, int division, double launch = 0) {
    AlphaBetaLPR r;
    r = text;
    r.score.value = score;
    r.score.valid = 1;
    r.division = static_cast<int16_t>(division);
    r.launchTime = launch;
    return r;
}

FrameBox NoBox(const char*) { return FrameBox{}; }

std::vector<std::string> Texts(const std::vector<PlateResult>& results) {
    std::vector<std::string> out;
    for (const PlateResult& r : results) out.push_back(r.text);
    return out;
}

TEST(DivisionMerge, APartialReadingOfOneDivisionJoinsTheWholeOneOfAnother) {
    DivisionMerge merge;
    {
        ReconitionConfidence first;
        first.InsertCandidate(nullptr, Reading("ZD-885", 0.40f, 88));
        first.InsertCandidate(nullptr, Reading("AKZ-1234", 0.50f, 88));
        merge.Add(88, first);
    }
    {
        ReconitionConfidence second;
        second.InsertCandidate(nullptr, Reading("ZD-1885", 0.45f, 128));
        second.InsertCandidate(nullptr, Reading("AKZ-1234", 0.30f, 128));
        merge.Add(128, second);
    }
    const std::vector<PlateResult> results = merge.Ranked(NoBox);
    // Each plate once; the whole reading carries both divisions' scores.
    ASSERT_EQ(Texts(results), (std::vector<std::string>{"ZD-1885", "AKZ-1234"}));
    // 0.40 for ZD-885 in division 88 plus 0.45 for ZD-1885 in 128 gives 0.85. That beats AKZ-1234
    // with 0.50 + 0.30 = 0.80, although AKZ-1234 has the highest single score.
    EXPECT_NEAR(results[0].scoreSum, 0.85f, 1e-5);
    EXPECT_EQ(results[0].readings, 2);
    EXPECT_EQ(results[0].divisions, (std::vector<int>{88, 128}));
    EXPECT_NEAR(results[1].scoreSum, 0.80f, 1e-5);
    EXPECT_EQ(results[1].divisions, (std::vector<int>{88, 128}));
}

TEST(DivisionMerge, EarlyDivisionsOfASlowPhotoDoNotGoStale) {
    DivisionMerge merge;
    ReconitionConfidence collection;
    // Launched long ago: a frame's collection would leave it out.
    collection.InsertCandidate(nullptr, Reading("BBH-6303", 0.6f, 0, 1.0));
    merge.Add(0, collection);
    EXPECT_EQ(Texts(merge.Ranked(NoBox)), (std::vector<std::string>{"BBH-6303"}));
}

TEST(DivisionMerge, WeakAndEmptyCollectionsGiveNoResult) {
    DivisionMerge merge;
    ReconitionConfidence empty;
    merge.Add(0, empty);
    ReconitionConfidence weak;
    AlphaBetaLPR r = Reading("BBH-63%3", 0.5f, 48);
    // One weak count is set on the sole reading, which must yield no plate even at a score of 0.5.
    r.score.weakCount = 1;
    weak.InsertCandidate(nullptr, r);
    merge.Add(48, weak);
    EXPECT_TRUE(merge.Ranked(NoBox).empty());
}

}  // namespace
