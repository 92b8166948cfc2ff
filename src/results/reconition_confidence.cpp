#include "results/reconition_confidence.h"

#include <cstring>

#include "foundation/owned_chain.h"
#include "foundation/timer_thread.h"

AlphaTreeCandidate::AlphaTreeCandidate(const AlphaBetaLPR* reading) {
    if (reading != nullptr) AlphaBetaLPR::operator=(*reading);
}

AlphaTreeCandidate::~AlphaTreeCandidate() {
    delete greater;
    delete lesser;
}

void AlphaTreeCandidate::InsertTreeByLPR(const AlphaBetaLPR& reading) {
    AlphaTreeCandidate* node = this;
    for (;;) {
        const int order = std::strcmp(reading.text, node->text);
        if (order == 0) {
            node->score.value += reading.score.value;
            node->score.valid += reading.score.valid;
            if (reading.score.fussy != 0) node->score.fussy = reading.score.fussy;
            return;
        }
        AlphaTreeCandidate*& child = order < 0 ? node->lesser : node->greater;
        if (child == nullptr) {
            child = new AlphaTreeCandidate(&reading);
            return;
        }
        node = child;
    }
}

AlphaTreeCandidate* AlphaTreeCandidate::DumpTrees(AlphaTreeCandidate* list) {
    if (lesser != nullptr) list = lesser->DumpTrees(list);
    if (!merged) {
        next = list;
        list = this;
    }
    if (greater != nullptr) list = greater->DumpTrees(list);
    return list;
}

ScoreTreeCandidate::~ScoreTreeCandidate() {
    delete upper;
    delete lower;
}

void ScoreTreeCandidate::Insert(ScoreTreeCandidate* node) {
    ScoreTreeCandidate* at = this;
    for (;;) {
        ScoreTreeCandidate*& child = node->score.value >= at->score.value ? at->upper : at->lower;
        if (child == nullptr) {
            child = node;
            return;
        }
        at = child;
    }
}

ScoreTreeCandidate* ScoreTreeCandidate::DumpTrees(ScoreTreeCandidate* list, double now) {
    if (lower != nullptr) list = lower->DumpTrees(list, now);
    const bool stale = launchTime > 0 && now - launchTime >= 5.0;
    if (!stale) {
        next = list;
        list = this;
    }
    if (upper != nullptr) list = upper->DumpTrees(list, now);
    return list;
}

ReconitionConfidence::ReconitionConfidence() {}

ReconitionConfidence::~ReconitionConfidence() {
    delete tree;
    delete results;
    DeleteOwnedChain(link, &ReconitionConfidence::link);
}

void ReconitionConfidence::InsertLocked(const AlphaBetaLPR& reading) {
    if (tree == nullptr)
        tree = new AlphaTreeCandidate(&reading);
    else
        tree->InsertTreeByLPR(reading);
    best = nullptr;
}

void ReconitionConfidence::InsertCandidate(TimerThread*, const AlphaBetaLPR& reading) {
    std::lock_guard<std::mutex> guard(lock);
    InsertLocked(reading);
}

AlphaTreeCandidate* ReconitionConfidence::MergeSimilarLPR(AlphaTreeCandidate* list) {
    // Seam: readings of different lengths are merged here once the plate
    // text model's Merge2By1 exists; until then every node is kept as it is.
    AlphaTreeCandidate* kept = nullptr;
    AlphaTreeCandidate** tail = &kept;
    for (AlphaTreeCandidate* node = list; node != nullptr;) {
        AlphaTreeCandidate* following = node->next;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        node = following;
    }
    return kept;
}

ScoreTreeCandidate* ReconitionConfidence::SortTreesByScores(AlphaTreeCandidate* list) {
    ScoreTreeCandidate* root = nullptr;
    for (AlphaTreeCandidate* node = list; node != nullptr; node = node->next) {
        if (node->score.weakCount > 0) continue;
        ScoreTreeCandidate* copy = new ScoreTreeCandidate(*node);
        if (root == nullptr)
            root = copy;
        else
            root->Insert(copy);
    }
    return root;
}

ScoreTreeCandidate* ReconitionConfidence::GetScoreResult() {
    if (tree == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    AlphaTreeCandidate* list = MergeSimilarLPR(tree->DumpTrees(nullptr));
    delete results;
    results = SortTreesByScores(list);
    if (results == nullptr) return nullptr;
    return results->DumpTrees(nullptr, TimeNowSeconds());
}
