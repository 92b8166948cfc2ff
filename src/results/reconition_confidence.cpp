#include "results/reconition_confidence.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/owned_chain.h"
#include "foundation/string_buffer.h"
#include "foundation/timer_thread.h"

namespace {
// Made at load, so no two threads race to create it.
AlphaBetaLPR emptyReading;
}  // namespace

// Hands out one shared, writable object, so a caller must not modify it.
AlphaBetaLPR& EmptyReading() { return emptyReading; }

// Copies the reading part alone. When the source is itself a tree node, its links and merged flag
// stay behind and the new node starts without children.
AlphaTreeCandidate::AlphaTreeCandidate(const AlphaBetaLPR* reading) {
    if (reading != nullptr) AlphaBetaLPR::operator=(*reading);
}

// Deleting the children recurses through the whole subtree; next is left alone because its nodes
// belong to the tree.
AlphaTreeCandidate::~AlphaTreeCandidate() {
    delete greater;
    delete lesser;
}

// Adds one leaf at most. For a known text only the score fields change, and the node keeps
// everything else from its first reading.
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

// Visits texts in ascending order and puts each in front of the list, so the last one visited ends
// up as head: A1, B2, C3 gives C3, B2, A1. Each run rewrites next, which invalidates an earlier
// list.
AlphaTreeCandidate* AlphaTreeCandidate::DumpTrees(AlphaTreeCandidate* list) {
    if (lesser != nullptr) list = lesser->DumpTrees(list);
    if (!merged) {
        next = list;
        list = this;
    }
    if (greater != nullptr) list = greater->DumpTrees(list);
    return list;
}

// Inserts copies and leaves this tree as it was. Parents go in before their children, because
// feeding an empty tree in sorted order would make it a single long chain.
AlphaTreeCandidate* AlphaTreeCandidate::MergeTo(AlphaTreeCandidate* root) {
    std::vector<AlphaTreeCandidate*> pending{this};
    while (!pending.empty()) {
        AlphaTreeCandidate* node = pending.back();
        pending.pop_back();
        if (node->greater != nullptr) pending.push_back(node->greater);
        if (node->lesser != nullptr) pending.push_back(node->lesser);
        // A merged node's scores already live in the node that absorbed it.
        if (node->merged) continue;
        if (root == nullptr)
            root = new AlphaTreeCandidate(node);
        else
            root->InsertTreeByLPR(*node);
    }
    return root;
}

ScoreTreeCandidate::~ScoreTreeCandidate() {
    delete upper;
    delete lower;
}

// Takes ownership of the node. An equal sum goes to the upper side, so of two equal results the
// one inserted later is listed first.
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
    // A level launched at 100 is dropped at 105 but kept at 104.9; a launch time of zero never
    // ages. Only the node is left out, its subtrees are still visited.
    const bool stale = launchTime > 0 && now - launchTime >= 5.0;
    if (!stale) {
        next = list;
        list = this;
    }
    if (upper != nullptr) list = upper->DumpTrees(list, now);
    return list;
}

const char* ScoreTreeCandidate::GetResult(StringBuffer& out) {
    bool first = true;
    for (ScoreTreeCandidate* node = this; node != nullptr; node = node->next) {
        // The limit applies to the sum, not to the average that is printed.
        if (node->score.value < 0.3f || node->textSize <= 3) continue;
        // Must run before the text is printed, since the test may turn letters of the node's text
        // into digits.
        if (!node->AlphaBetaNumericOK(kEnglishNeeded, 0)) continue;
        // A sum of 2.4 over 3 valid scores prints as "+0.8000".
        const float average = node->score.valid > 0
                                  ? node->score.value / static_cast<float>(node->score.valid)
                                  : 0.0f;
        char entry[32];
        std::snprintf(entry, sizeof entry, "%s+%.4f", node->text, average);
        if (!first) out += ",";
        out += entry;
        first = false;
    }
    return out.c_str();
}

ReconitionConfidence::ReconitionConfidence() {}

ReconitionConfidence::~ReconitionConfidence() {
    delete tree;
    delete results;
    DeleteOwnedChain(link, &ReconitionConfidence::link);
}

// The caller must hold the lock. Any insertion can change the ranking, so the cached best is
// dropped even if the text was already known.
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

// Each node is offered to the kept ones in list order and joins the first that accepts it. "AB123"
// comes before "AB12" in the list, so the longer is kept and takes over the scores of the shorter.
AlphaTreeCandidate* ReconitionConfidence::MergeSimilarLPR(AlphaTreeCandidate* list) {
    // Equal texts were summed in the tree; texts of other lengths are the
    // same plate only where a placeholder fits.
    AlphaTreeCandidate* kept = nullptr;
    AlphaTreeCandidate** tail = &kept;
    for (AlphaTreeCandidate* node = list; node != nullptr;) {
        AlphaTreeCandidate* following = node->next;
        node->next = nullptr;
        bool absorbed = false;
        for (AlphaTreeCandidate* k = kept; k != nullptr && !absorbed; k = k->next) {
            if (k->textSize != node->textSize && k->Merge2By1(*node)) absorbed = true;
        }
        if (absorbed) {
            // The flag outlives this call and keeps the node out of the next DumpTrees; otherwise
            // its scores would be added again with every result.
            node->merged = 1;
        } else {
            *tail = node;
            tail = &node->next;
        }
        node = following;
    }
    return kept;
}

ScoreTreeCandidate* ReconitionConfidence::SortTreesByScores(AlphaTreeCandidate* list) {
    ScoreTreeCandidate* root = nullptr;
    for (AlphaTreeCandidate* node = list; node != nullptr; node = node->next) {
        if (node->score.weakCount > 0) continue;
        // Works on copies, so the result tree stays usable while the reading tree goes on
        // changing.
        ScoreTreeCandidate* copy = new ScoreTreeCandidate(*node);
        if (root == nullptr)
            root = copy;
        else
            root->Insert(copy);
    }
    return root;
}

// The list head is usually not the root of the tree, so the root is handed back separately and is
// the one to delete. It can be set even when the list is null, if every reading was too old.
ScoreTreeCandidate* ReconitionConfidence::BuildResults(ScoreTreeCandidate*& root) {
    root = nullptr;
    if (tree == nullptr) return nullptr;
    root = SortTreesByScores(MergeSimilarLPR(tree->DumpTrees(nullptr)));
    if (root == nullptr) return nullptr;
    return root->DumpTrees(nullptr, TimeNowSeconds());
}

// The list belongs to results and is freed by the next call that finds a tree, so callers must not
// keep or delete it.
ScoreTreeCandidate* ReconitionConfidence::GetScoreResult() {
    std::lock_guard<std::mutex> guard(lock);
    if (tree == nullptr) return nullptr;
    delete results;
    return BuildResults(results);
}

const char* ReconitionConfidence::GetResult(StringBuffer& out) {
    ScoreTreeCandidate* list = GetScoreResult();
    if (list == nullptr) return out.c_str();
    return list->GetResult(out);
}

AlphaBetaLPR* ReconitionConfidence::GetBestLPR() {
    if (best != nullptr) return best;
    ScoreTreeCandidate* root = nullptr;
    ScoreTreeCandidate* list = BuildResults(root);
    if (list != nullptr) {
        // The copy has to be made before root is deleted, as the list consists of that tree's
        // nodes.
        bestReading = *list;
        best = &bestReading;
    } else {
        best = &EmptyReading();
    }
    delete root;
    return best;
}

void ReconitionConfidence::MergeFromTrees(ReconitionConfidence& other) {
    // Merging with itself would lock the same mutex twice.
    if (&other == this) return;
    // Both trees change hands here; a fixed order keeps two merges in
    // opposite directions from locking each other out.
    std::mutex& firstLock = this < &other ? lock : other.lock;
    std::mutex& secondLock = this < &other ? other.lock : lock;
    std::lock_guard<std::mutex> first(firstLock);
    std::lock_guard<std::mutex> second(secondLock);
    if (other.tree != nullptr) tree = other.tree->MergeTo(tree);
    best = nullptr;
}

// Merges the first collection and up to n after it: with n = 2 and a chain of five, three are
// merged and the last two go to DeleteOwnedChain.
void ReconitionConfidence::DoMergeFromLink(ReconitionConfidence* first, int n) {
    if (first == nullptr) return;
    ReconitionConfidence* last = first;
    MergeFromTrees(*first);
    for (int i = 0; i < n && last->link != nullptr; ++i) {
        last = last->link;
        MergeFromTrees(*last);
    }
    DeleteOwnedChain(last->link, &ReconitionConfidence::link);
}

// Counts this collection too, so the result is at least 1.
int ReconitionConfidence::CountLink() const {
    int n = 1;
    for (const ReconitionConfidence* c = link; c != nullptr; c = c->link) ++n;
    return n;
}
