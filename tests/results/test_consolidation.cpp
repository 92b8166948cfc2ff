/*
 * Checks how ReconitionConfidence sums repeated plate readings, joins texts that differ through
 * placeholders and ranks the outcome. Each test inserts hand-made readings, asks for the result
 * list, the result text or the best reading, and compares text, summed score and count. Results
 * are rebuilt on request from what was inserted, so several tests ask twice or insert in between
 * to catch double counting and stale answers. The last tests join whole collections, first
 * pairwise, then from two threads, then along a linked chain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/string_buffer.h"
#include "results/reconition_confidence.h"

namespace {

// A positive score counts as one reading and zero as none. The weak count is passed by hand and
// not derived from the text, so a text with a placeholder needs it given as well.
AlphaBetaLPR Reading(const char* text, float score, uint8_t weak = 0) {
    AlphaBetaLPR r;
    r = text;
    r.score.value = score;
    r.score.valid = score > 0 ? 1 : 0;
    r.score.weakCount = weak;
    return r;
}

struct Result {
    std::string text;
    float sum;
    int count;
    // Sums of floats such as 0.9 + 0.9 + 0.9 are not exactly 2.7, hence the tolerance; text and
    // count must match exactly.
    bool operator==(const Result& o) const {
        return text == o.text && count == o.count && std::abs(sum - o.sum) < 1e-4f;
    }
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << r.text << " " << r.sum << "/" << r.count;
}

// Keeps the list's order, so comparing the vectors also checks the ranking. The texts are copied
// and stay valid whatever later happens to the list.
std::vector<Result> Results(ScoreTreeCandidate* list) {
    std::vector<Result> out;
    for (; list != nullptr; list = list->next)
        out.push_back({list->text, list->score.value, list->score.valid});
    return out;
}

// Inserts one reading per score: {0.9, 0.8} for one text should give sum 1.7 and count 2.
void Insert(ReconitionConfidence& c, const char* text, std::initializer_list<float> scores) {
    for (float s : scores) c.InsertCandidate(nullptr, Reading(text, s));
}

struct Read {
    const char* text;
    float score;
    uint8_t weak;
};

struct MergePassCase {
    const char* name;
    std::vector<Read> reads;
    std::vector<Result> results;
};

// In the gap-filling case, "ABC-123" supplies the B that "A%C-1234" lacks and the longer text
// supplies the final 4, giving "ABC-1234" with 0.6 + 0.7 = 1.3. In the last case the weak reading
// drops out despite its higher score, and its 0.9 is added to nothing.
TEST(MergePass, MergesOnlyThroughPlaceholders) {
    const MergePassCase cases[] = {
        {"a longer misreading competes with the true text",
         {{"WD-4546", 0.9f, 0}, {"WD-4546", 0.9f, 0}, {"WD-4546", 0.9f, 0}, {"1WD-45461", 0.8f, 0}},
         {{"WD-4546", 2.7f, 3}, {"1WD-45461", 0.8f, 1}}},
        {"a complete text one character shorter stays apart",
         {{"ABC-123", 0.6f, 0}, {"ABC-1234", 0.5f, 0}},
         {{"ABC-123", 0.6f, 1}, {"ABC-1234", 0.5f, 1}}},
        // Kept first, the weak reading would take the true text's scores
        // and then be left out with them.
        {"a weak longer reading does not absorb a complete one",
         {{"WD-45461%", 0.9f, 1}, {"WD-4546", 0.8f, 0}, {"WD-4546", 0.8f, 0}},
         {{"WD-4546", 1.6f, 2}}},
        {"a shorter complete text fills the gap of a longer one",
         {{"A%C-1234", 0.6f, 1}, {"ABC-123", 0.7f, 0}},
         {{"ABC-1234", 1.3f, 2}}},
        {"a text missing a character joins its longer complete text",
         {{"BBH-6303", 0.8f, 0}, {"*H-6303", 0.5f, 0}},
         {{"BBH-6303", 1.3f, 2}}},
        {"equal lengths never merge here",
         {{"ABK-123", 0.7f, 0}, {"A%K-123", 0.9f, 1}},
         {{"ABK-123", 0.7f, 1}}},
    };
    for (const MergePassCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReconitionConfidence rc;
        for (const Read& r : c.reads) rc.InsertCandidate(nullptr, Reading(r.text, r.score, r.weak));
        EXPECT_EQ(Results(rc.GetScoreResult()), c.results);
        // A rebuild counts nothing twice and brings nothing merged back.
        EXPECT_EQ(Results(rc.GetScoreResult()), c.results);
    }
}

TEST(ResultText, ListsWellFormedResultsWithTheirAverage) {
    ReconitionConfidence c;
    Insert(c, "BBH-6303", {0.9f, 0.8f});
    Insert(c, "AKZ-1234", {0.85f});
    Insert(c, "XYZ-5678", {0.25f});   // sum below 0.3
    Insert(c, "ABCD-12", {0.9f});     // fails the format test
    Insert(c, "Q-7", {0.9f});         // three characters
    AlphaBetaLPR uncounted = Reading("KLM-9876", 0.5f);
    uncounted.score.valid = 0;  // average 0 when there is no count
    c.InsertCandidate(nullptr, uncounted);
    StringBuffer text;
    c.GetResult(text);
    // BBH-6303 shows (0.9 + 0.8) / 2 = 0.85, while its place in front comes from the sum 1.7.
    EXPECT_STREQ(text.c_str(), "BBH-6303+0.8500,AKZ-1234+0.8500,KLM-9876+0.0000");
    // Results left out of the text still reach the host.
    std::vector<std::string> listed;
    // Six distinct texts went in; XYZ-5678 comes last because its sum, 0.25, is the smallest.
    for (const Result& r : Results(c.GetScoreResult())) listed.push_back(r.text);
    EXPECT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed.back(), "XYZ-5678");
}

TEST(ResultText, EmptyCollectionGivesNothing) {
    ReconitionConfidence c;
    StringBuffer text;
    EXPECT_STREQ(c.GetResult(text), "");
    AlphaBetaLPR* best = c.GetBestLPR();
    ASSERT_NE(best, nullptr);
    // With nothing inserted the answer is a shared empty reading, not null, so callers can
    // dereference it.
    EXPECT_EQ(best, &EmptyReading());
    EXPECT_STREQ((*best)(), "");
}

TEST(BestReading, IsTheHeadOfTheRankingAndCachedUntilAnInsertion) {
    ReconitionConfidence c;
    Insert(c, "AKZ-1234", {0.95f});
    Insert(c, "BBH-6303", {0.6f, 0.6f});
    AlphaBetaLPR* best = c.GetBestLPR();
    // The pointer leads into the collection itself, so it must not be deleted or used after the
    // collection is gone.
    ASSERT_EQ(best, &c.bestReading);
    // Ranked by sum: 0.6 + 0.6 = 1.2 beats the single 0.95.
    EXPECT_STREQ(best->text, "BBH-6303");
    EXPECT_EQ(c.results, nullptr);  // no result tree is left behind
    EXPECT_EQ(c.GetBestLPR(), best);
    EXPECT_EQ(best->score.valid, 2);
    // An insertion makes the cached answer stale.
    Insert(c, "AKZ-1234", {0.95f});
    EXPECT_EQ(c.best, nullptr);
    // Now 0.95 + 0.95 = 1.9 beats 1.2.
    EXPECT_STREQ(c.GetBestLPR()->text, "AKZ-1234");
    EXPECT_EQ(c.bestReading.score.valid, 2);
}

TEST(CollectionMerge, AbsorbedReadingsAreNotCountedTwice) {
    ReconitionConfidence frame1, frame2;
    Insert(frame1, "BBH-6303", {0.9f});
    Insert(frame2, "BBH-6303", {0.8f});
    Insert(frame2, "ABC-123", {0.6f});
    // Joins ABC-123 when the results are built: 0.6 + 0.5 = 1.1 from two readings. Counting
    // ABC-123 again in frame1 would raise that sum or list it separately.
    frame2.InsertCandidate(nullptr, Reading("A%C-1234", 0.5f, 1));
    frame2.GetScoreResult();  // ABC-1234 now holds both scores
    frame1.MergeFromTrees(frame2);
    EXPECT_EQ(Results(frame1.GetScoreResult()),
              (std::vector<Result>{{"BBH-6303", 1.7f, 2}, {"ABC-1234", 1.1f, 2}}));
    // The other collection keeps its own readings.
    EXPECT_EQ(Results(frame2.GetScoreResult()),
              (std::vector<Result>{{"ABC-1234", 1.1f, 2}, {"BBH-6303", 0.8f, 1}}));
    frame1.MergeFromTrees(frame1);  // merging a collection into itself changes nothing
    EXPECT_EQ(Results(frame1.GetScoreResult()).size(), 2u);
}

TEST(CollectionMerge, MergesInBothDirectionsAtOnceDoNotBlock) {
    // Empty trees keep the sums from growing; the locks are taken all the same.
    ReconitionConfidence a, b;
    auto run = [](ReconitionConfidence* into, ReconitionConfidence* from) {
        for (int i = 0; i < 2000; ++i) into->MergeFromTrees(*from);
    };
    // Each thread's target is the other's source, so locking target first and source second in
    // both could deadlock; the test would then hang in join.
    std::thread t1(run, &a, &b);
    std::thread t2(run, &b, &a);
    t1.join();
    t2.join();
    Insert(b, "BBB-2222", {0.5f});
    a.MergeFromTrees(b);
    EXPECT_EQ(Results(a.GetScoreResult()), (std::vector<Result>{{"BBB-2222", 0.5f, 1}}));
}

TEST(CollectionMerge, ChainMergesTheFirstNAndDropsTheRest) {
    auto* head = new ReconitionConfidence;
    ReconitionConfidence* c = head;
    const char* texts[] = {"AAA-1111", "BBB-2222", "CCC-3333", "DDD-4444"};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) c = c->link = new ReconitionConfidence;
        Insert(*c, texts[i], {0.5f + 0.1f * i});
    }
    EXPECT_EQ(head->CountLink(), 4);
    // The 1 is a last index counted from zero, so two frames are merged. The fourth is discarded:
    // its 0.8 would otherwise rank DDD-4444 first.
    head->DoMergeFromLink(head->link, 1);  // the second and third frames
    EXPECT_EQ(head->CountLink(), 3);
    EXPECT_EQ(Results(head->GetScoreResult()),
              (std::vector<Result>{{"CCC-3333", 0.7f, 1}, {"BBB-2222", 0.6f, 1}, {"AAA-1111", 0.5f, 1}}));
    delete head;
}

}  // namespace
