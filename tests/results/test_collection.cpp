/*
 * Feeds hand-made readings into a collection and checks the ranked list that comes back: its
 * order, summed scores, counts and flags. Readings enter through InsertCandidate, or straight into
 * a tree where the merging of equal texts is watched at the node itself. GetScoreResult then
 * builds the linked list, which Texts flattens so that content and order are compared in one step.
 * The last test uses a reading alone, for assignment from and comparison with plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/timer_thread.h"
#include "results/reconition_confidence.h"

namespace {

// A positive score counts as one reading and zero as none. Tests that leave the launch time at 0
// still get their readings back, so 0 does not count as stale.
AlphaBetaLPR Reading(const char* text, float score, uint8_t weak = 0, double launch = 0) {
    AlphaBetaLPR r;
    r = text;
    r.score.value = score;
    r.score.valid = score > 0 ? 1 : 0;
    r.score.weakCount = weak;
    r.launchTime = launch;
    return r;
}

std::vector<std::string> Texts(ScoreTreeCandidate* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.push_back(list->text);
    return out;
}

// The sum decides the rank: 0.9 + 0.8 + 0.7 = 2.4 beats the single 0.95.
TEST(Collection, EqualTextsSumAndRankAheadOfASingleHigherScore) {
    ReconitionConfidence c;
    c.InsertCandidate(nullptr, Reading("BBH-6303", 0.9f));
    c.InsertCandidate(nullptr, Reading("AKZ-1234", 0.95f));
    c.InsertCandidate(nullptr, Reading("BBH-6303", 0.8f));
    c.InsertCandidate(nullptr, Reading("BBH-6303", 0.7f));
    ScoreTreeCandidate* list = c.GetScoreResult();
    ASSERT_EQ(Texts(list), (std::vector<std::string>{"BBH-6303", "AKZ-1234"}));
    EXPECT_NEAR(list->score.value, 2.4f, 1e-5);
    EXPECT_EQ(list->score.valid, 3);
    // Rebuilding gives the same list.
    EXPECT_EQ(Texts(c.GetScoreResult()), (std::vector<std::string>{"BBH-6303", "AKZ-1234"}));
}

TEST(Collection, EqualTextsTakeTheFussyFlagOnlyWhenItIsSet) {
    const struct {
        uint8_t first, second, merged;
    } cases[] = {{3, 0, 3}, {3, 5, 5}, {0, 4, 4}, {0, 0, 0}};
    for (const auto& c : cases) {
        AlphaBetaLPR a = Reading("BBH-6303", 0.5f), b = Reading("BBH-6303", 0.25f);
        a.score.fussy = c.first;
        b.score.fussy = c.second;
        // The equal text sits below the root, so the descent is taken too.
        const AlphaBetaLPR root = Reading("AKZ-1234", 0.9f);
        AlphaTreeCandidate tree(&root);
        // BBH-6303 sorts after AKZ-1234, so the first insertion creates the greater node and the
        // second adds to it: 0.5 + 0.25 = 0.75 with a count of 2. A later non-zero flag replaces
        // the earlier one, a later zero leaves it.
        tree.InsertTreeByLPR(a);
        tree.InsertTreeByLPR(b);
        ASSERT_NE(tree.greater, nullptr);
        EXPECT_EQ(tree.greater->score.fussy, c.merged) << int(c.first) << "+" << int(c.second);
        EXPECT_FLOAT_EQ(tree.greater->score.value, 0.75f);
        EXPECT_EQ(tree.greater->score.valid, 2);
        EXPECT_EQ(tree.score.fussy, 0);

        // The merged flag must also survive the way from the tree into the result list.
        ReconitionConfidence rc;
        rc.InsertCandidate(nullptr, a);
        rc.InsertCandidate(nullptr, b);
        ScoreTreeCandidate* list = rc.GetScoreResult();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->score.fussy, c.merged) << int(c.first) << "+" << int(c.second);
    }
}

TEST(Collection, EqualSumsPutTheLowerTextFirst) {
    ReconitionConfidence c;
    // The middle text goes in first and the lowest last, so insertion order, forward or reversed,
    // would not pass.
    c.InsertCandidate(nullptr, Reading("ABC-1234", 0.5f));
    c.InsertCandidate(nullptr, Reading("ABD-1234", 0.5f));
    c.InsertCandidate(nullptr, Reading("ABB-1234", 0.5f));
    EXPECT_EQ(Texts(c.GetScoreResult()),
              (std::vector<std::string>{"ABB-1234", "ABC-1234", "ABD-1234"}));
}

TEST(Collection, WeakAndStaleReadingsAreLeftOut) {
    ReconitionConfidence c;
    const double now = TimeNowSeconds();
    // Both readings to be dropped score above the one that stays, so rank cannot hide a missing
    // filter.
    c.InsertCandidate(nullptr, Reading("A%K-123", 0.9f, 1));
    c.InsertCandidate(nullptr, Reading("OLD-1234", 0.9f, 0, now - 6));
    c.InsertCandidate(nullptr, Reading("NEW-1234", 0.4f, 0, now - 1));
    EXPECT_EQ(Texts(c.GetScoreResult()), (std::vector<std::string>{"NEW-1234"}));
}

TEST(Collection, EmptyGivesNoList) {
    ReconitionConfidence c;
    EXPECT_EQ(c.GetScoreResult(), nullptr);
}

TEST(Reading, TextIsCutAtTwelveCharacters) {
    AlphaBetaLPR r;
    // Set beforehand to show that assigning a text clears it.
    r.giveUp = 1;
    r = "ABCDEFGHIJKLMNOP";
    EXPECT_STREQ(r.text, "ABCDEFGHIJKL");
    EXPECT_EQ(r.textSize, 12);
    EXPECT_EQ(r.giveUp, 0);
    AlphaBetaLPR empty;
    EXPECT_STREQ(empty(), "");
    // An empty reading equals nothing, not even itself, so equality cannot serve as a test for
    // emptiness.
    EXPECT_FALSE(empty == empty);
    EXPECT_FALSE(r == "");
    EXPECT_TRUE(r == "ABCDEFGHIJKL");
}

}  // namespace
