// The readings of one frame: collected in a tree by text, merged, and ranked
// by the sum of their scores into the result list the host receives.
#pragma once

#include <cstdint>
#include <mutex>

#include "interface/image_sel.h"
#include "results/alpha_beta_lpr.h"

class StringBuffer;

// Reading-tree node: score value and valid hold sums over equal texts.
class AlphaTreeCandidate : public AlphaBetaLPR {
public:
    uint8_t merged = 0;  // absorbed by another node; skipped from then on
    AlphaTreeCandidate* greater = nullptr;
    AlphaTreeCandidate* lesser = nullptr;
    AlphaTreeCandidate* next = nullptr;  // working list, not owning

    explicit AlphaTreeCandidate(const AlphaBetaLPR* reading);
    ~AlphaTreeCandidate();
    AlphaTreeCandidate(const AlphaTreeCandidate&) = delete;
    AlphaTreeCandidate& operator=(const AlphaTreeCandidate&) = delete;

    void InsertTreeByLPR(const AlphaBetaLPR& reading);
    // Threads the unmerged nodes into a list, greatest text first.
    AlphaTreeCandidate* DumpTrees(AlphaTreeCandidate* list);
    // Inserts every unmerged node of this tree into the tree at `root`
    // (equal texts sum their scores); returns the root.
    AlphaTreeCandidate* MergeTo(AlphaTreeCandidate* root);
};

// Result-tree node, keyed by score sum; `next` threads the result list.
class ScoreTreeCandidate : public AlphaBetaLPR {
public:
    ScoreTreeCandidate* upper = nullptr;
    ScoreTreeCandidate* lower = nullptr;
    ScoreTreeCandidate* next = nullptr;

    explicit ScoreTreeCandidate(const AlphaBetaLPR& reading) : AlphaBetaLPR(reading) {}
    ~ScoreTreeCandidate();
    ScoreTreeCandidate(const ScoreTreeCandidate&) = delete;
    ScoreTreeCandidate& operator=(const ScoreTreeCandidate&) = delete;

    void Insert(ScoreTreeCandidate* node);
    // Threads the tree into a list, largest sum first, leaving out readings
    // whose level started 5 seconds or more before `now`.
    ScoreTreeCandidate* DumpTrees(ScoreTreeCandidate* list, double now);
    // Appends the result text of this list ("text+average" entries joined
    // by ","), leaving out weak, short and badly formed results.
    const char* GetResult(StringBuffer& out);
};

class ReconitionConfidence {
public:
    AlphaBetaLPR* best = nullptr;
    AlphaBetaLPR bestReading;
    std::mutex lock;  // guards tree, best and results
    AlphaTreeCandidate* tree = nullptr;
    ReconitionConfidence* link = nullptr;  // owning
    ImageSelClass selector;
    ScoreTreeCandidate* results = nullptr;  // owning
    int32_t total = 0;

    ReconitionConfidence();
    ~ReconitionConfidence();
    ReconitionConfidence(const ReconitionConfidence&) = delete;
    ReconitionConfidence& operator=(const ReconitionConfidence&) = delete;

    void InsertCandidate(TimerThread* job, const AlphaBetaLPR& reading);
    AlphaTreeCandidate* MergeSimilarLPR(AlphaTreeCandidate* list);
    ScoreTreeCandidate* SortTreesByScores(AlphaTreeCandidate* list);
    ScoreTreeCandidate* GetScoreResult();
    // The result text of a fresh result list.
    const char* GetResult(StringBuffer& out);
    // The best reading, cached until the next insertion; the empty reading
    // when there is none. Takes no lock: only for when no reading arrives.
    AlphaBetaLPR* GetBestLPR();

    // Merging of collections of several frames.
    void MergeFromTrees(ReconitionConfidence& other);
    void DoMergeFromLink(ReconitionConfidence* first, int n);
    int CountLink() const;

private:
    void InsertLocked(const AlphaBetaLPR& reading);
    // Working list, merge pass and result tree; the list head, or null.
    ScoreTreeCandidate* BuildResults(ScoreTreeCandidate*& root);
};

// The reading GetBestLPR gives when a collection has no result.
AlphaBetaLPR& EmptyReading();
