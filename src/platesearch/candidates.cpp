// Candidate capture: the raw candidates of the group search are ordered by
// size, filtered by colour and shape, stripped of repeats and overflowing
// rows, and every survivor is handed to reading.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "foundation/globals.h"
#include "foundation/owned_chain.h"
#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "interface/image_sel.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// Lists of up to this many candidates are returned in their existing order.
constexpr int kSortMinimum = 9;
// From this many glyphs on, the search goes by block instead of by radius, and the link limits
// change with it.
constexpr int kRadiusDriverGlyphs = 10000;

// Pushes a whole chain of readings onto the front of a list.
void Splice(LPCandidates*& list, LPCandidates* chain) {
    if (chain == nullptr) return;
    LPCandidates* tail = chain;
    while (tail->next != nullptr) tail = tail->next;
    // The chain keeps its own order and ends up ahead of what the list already held.
    tail->next = list;
    list = chain;
}

// One worker's share of the reading. The pointers are borrowed from the starting function, which
// must join the worker before they go out of scope.
struct ReadWork {
    FindVORL* finder;
    ImageSelClass* sel;
    std::vector<LPCandidates*>* items;
    std::vector<LPCandidates*>* results;
    int first, step;
};

// Steps through the candidates so that no two workers meet: with three workers, worker 1 takes
// indexes 1, 4, 7 and so on. Each writes only the result slots of its own indexes, so the results
// need no lock.
void ReadProc(void* data) {
    ReadWork* w = static_cast<ReadWork*>(data);
    for (size_t k = static_cast<size_t>(w->first); k < w->items->size();
         k += static_cast<size_t>(w->step)) {
        LPCandidates* c = (*w->items)[k];
        const int32_t tag = c->memberResult->newInfo->memberSetID;
        const int debug = tag == globals.debugPairIndex ? tag : 0;
        char result = 0;
        (*w->results)[k] = w->finder->Keep1ValidGroup(nullptr, static_cast<int>(k) + 1, c,
                                                      c->memberResult->CountSorting(), 0, w->sel,
                                                      &result, debug);
    }
}

}  // namespace

// Numbers a candidate one above its successor, so the head of a list built by prepending carries
// the list's length. SortByCatchedHeight relies on that.
LPCandidates::LPCandidates(const char*, PointCluster* cluster_, LPCandidates* next_,
                           GroupSorting* head)
    : memberResult(head),
      ordinal(next_ != nullptr ? next_->ordinal + 1 : 1),
      next(next_),
      cluster(cluster_) {}

// Takes the members and the whole rest of the list along. To destroy a single candidate, set its
// next to null first, as FilterOverFlow does.
LPCandidates::~LPCandidates() {
    if (ownsCutInfo) delete cutInfo;
    cutInfo = nullptr;
    delete memberResult;
    memberResult = nullptr;
    DeleteOwnedChain(next, &LPCandidates::next);
}

// Replaces a borrowed cut record with a private copy, so that a reading can outlive the candidate
// it came from. Calling it again does nothing, since ownsCutInfo is then set.
void LPCandidates::OwnCutInfo() {
    if (cutInfo == nullptr || ownsCutInfo) return;
    cutInfo = new QueueParam(*cutInfo);
    ownsCutInfo = 1;
}

// Resets the counts on the source glyphs, which raw candidates may share. CaptureAllCandidatePlate
// keeps the largest group size there, and a value left from an earlier run would make new groups
// look too short.
void LPCandidates::ClearMemberCount() {
    for (LPCandidates* c = this; c != nullptr; c = c->next) {
        const GroupSorting* g = c->memberResult != nullptr ? c->memberResult : c->PendingMembers();
        for (const GroupSorting* m = g; m != nullptr; m = m->next)
            if (m->oldInfo != nullptr) m->oldInfo->memberCount = 0;
    }
}

// Tells whether a source glyph was also claimed by a larger group. If a glyph sits in captured
// groups of 5 and 7, its source count ends at 7 while the copy in the smaller group says 5, so the
// smaller group is reported.
bool LPCandidates::MemberCountTooShort() const {
    for (const GroupSorting* m = memberResult; m != nullptr; m = m->next)
        if (m->newInfo->memberCount < m->oldInfo->memberCount) return true;
    return false;
}

// Gives the first nonzero overflow set found among the source glyphs, or 0 if no member has one.
int32_t LPCandidates::CharOverFlowInPairIndex() const {
    for (const GroupSorting* m = memberResult; m != nullptr; m = m->next)
        if (m->oldInfo->overflowSetID != 0) return m->oldInfo->overflowSetID;
    return 0;
}

// Looks for a candidate in the list whose members all occur in group under that candidate's set
// ID. The group may have further members: a candidate of glyphs 1, 2, 3 is found in a group of 1,
// 2, 3, 4.
bool LPCandidates::GroupExists(GroupSorting* group) const {
    for (const LPCandidates* c = this; c != nullptr; c = c->next) {
        const GroupSorting* first = c->memberResult;
        if (first == nullptr) continue;
        const int32_t setID = first->oldInfo->memberSetID;
        bool all = true;
        for (const GroupSorting* m = first; m != nullptr && all; m = m->next) {
            bool found = false;
            for (const GroupSorting* g = group; g != nullptr && !found; g = g->next)
                found = g->oldInfo->gInfoID == m->oldInfo->gInfoID &&
                        g->oldInfo->memberSetID == setID;
            all = found;
        }
        if (all) return true;
    }
    return false;
}

// Restores the points of levelled glyphs that have none, using the log of how each was made, then
// lets the raw candidate supply the points of its own glyphs. A failure does not stop the loop,
// but the result is false and the capture then drops the group.
bool FindVORL::MakeLevelPoints(TimerThread* job, GroupSorting* group,
                               const std::vector<LevelledGlyph>& made, LPCandidates& raw) {
    bool ok = true;
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        // The last glyph logged at an address is the one living there.
        const LevelledGlyph* how = nullptr;
        // Searched from the back because an address can be reused after a glyph is freed, leaving
        // older entries for the same address in the log.
        for (size_t k = made.size(); k-- > 0 && how == nullptr;)
            if (made[k].glyph == m->newInfo) how = &made[k];
        if (how != nullptr && m->newInfo->points == nullptr &&
            !RemakePoints(job, *cluster, *m->oldInfo, *how, *m->newInfo))
            ok = false;
    }
    // The pending group's own glyphs.
    return raw.MakePoints(job, group) && ok;
}

FindVORL::FindVORL(PointCluster* cluster_)
    : cluster(cluster_), candidates("possibleLicenses", cluster_, nullptr, nullptr) {}

void FindVORL::ProcessCandidate(TimerThread* job, ImageSelClass* sel, ReconitionConfidence*,
                                char limit, const char* name) {
    if (cluster == nullptr || cluster->bankCount <= 0) return;
    if (!cluster->centerReady) {
        cluster->CalcCenter(job, sel);
        cluster->centerReady = 1;
    }
    // The link limits depend on the number of glyphs: 199 gives 15 and 20, 200 to 9999 give 7 and
    // 9, and 10000 or more give 8 and 12. They must be set before the search starts.
    const int n = cluster->banks[0].count;
    if (n <= 199) {
        cluster->maxLinked1Way = 15;
        cluster->maxLinkedCount = 20;
    } else if (n < kRadiusDriverGlyphs) {
        cluster->maxLinked1Way = 7;
        cluster->maxLinkedCount = 9;
    } else {
        cluster->maxLinked1Way = 8;
        cluster->maxLinkedCount = 12;
    }
    // Turns of glyphs the search and the capture may level again.
    RotationMemo turns;
    // The memo is a local shared by the search and the capture, so the pointer to it is cleared
    // before this function returns.
    rotations = &turns;
    {
        Clock0Timer timer(job, "plate search");
        timer.PushTimer();
        // The capture copies each raw candidate out when it comes to it.
        deferCopies = true;
        if (n < kRadiusDriverGlyphs)
            FindCharsByRadius(job, name);
        else
            FindCharsByBlock(job, name);
        deferCopies = false;
        timer.PopTmer();
    }
    OptimizeCandidateAndCutImage(job, sel, limit);
    rotations = nullptr;
}

void FindVORL::OptimizeCandidateAndCutImage(TimerThread* job, ImageSelClass* sel, char limit) {
    // Detaches the raw list so that candidates can receive the survivors. The raw list is deleted
    // only after the capture, which still reads from it.
    LPCandidates* list = candidates.next;
    candidates.next = nullptr;
    // Without a limit every candidate is visited anyway; with one, the sort makes sure that the
    // largest are visited first.
    if (limit > 0) list = SortByCatchedHeight(list, 0);
    Clock0Timer timer(job, "capture");
    timer.PushTimer();
    LPCandidates* kept = CaptureAllCandidatePlate(job, sel, list, limit);
    timer.PopTmer();
    delete list;
    candidates.next = kept;
}

LPCandidates* SortByCatchedHeight(LPCandidates* list, int useStored) {
    if (list == nullptr) return nullptr;
    const int n = list->ordinal;
    if (n <= kSortMinimum) return list;
    std::vector<LPCandidates*> items;
    for (LPCandidates* c = list; c != nullptr; c = c->next) {
        items.push_back(c);
        // The ordinal of the head promises the length. A longer list, or one that loops back on
        // itself, stops here and is returned with its links unchanged.
        if (static_cast<int>(items.size()) > n) {
            LogD("error ,count not match\n");
            return list;
        }
    }
    for (LPCandidates* c : items) {
        const GroupSorting* g = c->memberResult != nullptr ? c->memberResult : c->PendingMembers();
        if (useStored || g == nullptr) continue;
        const MyRect& r = g->newInfo->rect;
        // The key is the mean of height and width of the first glyph, cut to a whole number: 30
        // high and 15 wide gives 22.
        c->catchedHeight = static_cast<int32_t>((r.height + r.width) / 2);
    }
    // Largest key first; within one key the reverse of the input order.
    std::vector<size_t> order(items.size());
    // Starting from reversed indexes and sorting stably is what reverses candidates with equal
    // keys. Keys below zero are compared as 0 and so tie with it.
    for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::max(items[a]->catchedHeight, 0) > std::max(items[b]->catchedHeight, 0);
    });
    for (size_t i = 0; i < order.size(); ++i)
        items[order[i]]->next = i + 1 < order.size() ? items[order[i + 1]] : nullptr;
    return items[order[0]];
}

// Runs each raw candidate through the validity, colour and shape checks and levels it again if
// members were lost, then copies the survivors into a new list. Overflow filtering and reading
// follow once all are captured. The raw nodes stay with the caller but are left without members;
// the returned readings belong to the caller.
LPCandidates* FindVORL::CaptureAllCandidatePlate(TimerThread* job, ImageSelClass* sel,
                                                 LPCandidates* list, char limit) {
    if (list != nullptr) list->ClearMemberCount();
    LPCandidates* captured = nullptr;
    int visited = 0;
    // Raw candidates share glyphs: each glyph's letter colour is sampled once.
    LetterCache sampled;
    letters = &sampled;
    for (LPCandidates* q = list; q != nullptr; q = q->next) {
        // The limit counts candidates looked at, including repeats and rejected ones, not those
        // captured. A limit of 0 visits the whole list.
        if (limit > 0 && visited >= limit) break;
        ++visited;
        if (q->pending != nullptr) {
            // A repeat nobody watches needs no copy.
            if (probe == nullptr && !q->PendingMemberValid()) continue;
            if (!q->TakePending(false)) continue;
        }
        // Nothing reads the raw group after its turn: it goes at the end of it.
        struct EndOfTurn {
            LPCandidates* q;
            ~EndOfTurn() { q->pending.reset(); }
        } endOfTurn{q};
        // Takes the group away from the raw candidate, so every continue below frees it and the
        // candidate's destructor finds null. Declared after endOfTurn, it is destroyed before the
        // pending data is released.
        std::unique_ptr<GroupSorting> done(q->memberResult);
        q->memberResult = nullptr;
        GroupSorting* g = done.get();
        if (g == nullptr) continue;
        CaptureTrace trace;
        trace.ordinal = visited;
        trace.group = g;
        if (!g->MemberValid(0)) {
            trace.repeat = 1;
            Trace(kCaptureRaw, trace);
            continue;
        }
        std::vector<LevelledGlyph> made;
        // The log is local to this turn; StopLogging clears the pointer on every way out, so
        // nothing is logged into a dead vector.
        captureMade = &made;
        struct StopLogging {
            std::vector<LevelledGlyph>*& log;
            ~StopLogging() { log = nullptr; }
        } stopLogging{captureMade};
        int n = g->CountSorting();
        int filteredCount = 0;
        MyRGB spare1, spare2;
        // The filter may hand back g itself or a separate chain. Hence the tests of f against g:
        // only a separate chain has its own count and is deleted here.
        GroupSorting* f = DoFilterByColor(job, g, q->baseColorMean, q->letterColorMean, spare1,
                                          spare2, 0, n, &filteredCount);
        trace.letter = q->letterColorMean;
        trace.base = q->baseColorMean;
        if (f == nullptr) {
            Trace(kCaptureRaw, trace);
            continue;
        }
        trace.colorOK = 1;
        if (f != g) n = filteredCount;
        GroupSorting* run = nullptr;
        int m = 0;
        if (!cluster->LPlateReasonable(job, f, &run, 0, 0, n, &m)) {
            if (f != g) delete f;
            Trace(kCaptureRaw, trace);
            continue;
        }
        trace.reasonable = 1;
        GroupSorting* level = run;
        // A differing count means the shape check did not keep all members, so the shorter run is
        // levelled afresh; otherwise it is used as it stands.
        if (m != n) {
            int c = 0;
            level = Rotate1Candidate(job, run, m, nullptr, 1, 0, &c);
        }
        // The glyphs go on with the candidate: they need their points.
        if (level != nullptr && !MakeLevelPoints(job, level, made, *q)) level = nullptr;
        if (level != nullptr) {
            // The candidate gets its own clone of the chain, because the working chains are
            // deleted at the end of this turn.
            GroupSorting* k = level->CloneGroups(0);
            const int d = k->CountSorting();
            for (GroupSorting* member = k; member != nullptr; member = member->next) {
                if (member->newInfo != member->oldInfo)
                    member->newInfo->memberCount = static_cast<uint16_t>(d);
                // A source glyph remembers the largest group that claimed it, and on equal size
                // the later one. MemberCountTooShort compares against this afterwards.
                if (d >= member->oldInfo->memberCount) {
                    member->oldInfo->memberSetID = member->newInfo->memberSetID;
                    member->oldInfo->memberCount = static_cast<uint16_t>(d);
                }
            }
            {
                std::lock_guard<std::mutex> hold(cluster->captureLock);
                captured = new LPCandidates("CaptureCandidatePlate", cluster, captured, k);
                captured->letterColorMean = q->letterColorMean;
                captured->baseColorMean = q->baseColorMean;
            }
            trace.captured = captured;
        }
        Trace(kCaptureRaw, trace);
        if (f != g) delete f;
        if (level != run) delete level;
        delete run;
    }
    letters = nullptr;
    // Can only run after the loop, since a later candidate may still raise the counts on shared
    // source glyphs. Capturing prepended each candidate and the filter prepends again, so the
    // survivors are back in visiting order.
    captured = FilterOverFlow(job, captured);

    FindVORL reader(cluster);
    reader.probe = probe;
    LPCandidates* kept = UseMultiThread(nullptr)
                             ? reader.ShowKeepsToClient_multiThread(job, sel, 0, captured)
                             : reader.ShowKeepsToClient_singleThread(job, sel, 0, captured);
    // Readings share their candidate's cut record; the candidates go now.
    for (LPCandidates* r = kept; r != nullptr; r = r->next) r->OwnCutInfo();
    delete captured;
    return kept;
}

// Takes over the whole list: rejected candidates are traced and then deleted, the others are
// relinked in reverse order and returned.
LPCandidates* FindVORL::FilterOverFlow(TimerThread*, LPCandidates* list) {
    LPCandidates* kept = nullptr;
    LPCandidates* c = list;
    while (c != nullptr) {
        LPCandidates* after = c->next;
        c->next = nullptr;  // unlinked first: destroying it must not take the rest
        if (c->CharOverFlowInPairIndex() != 0 || c->MemberCountTooShort()) {
            CaptureTrace trace;
            trace.ordinal = c->ordinal;
            trace.group = c->memberResult;
            trace.captured = c;
            Trace(kCaptureOverflow, trace);
            delete c;
        } else {
            c->next = kept;
            kept = c;
        }
        c = after;
    }
    return kept;
}

// Reads the candidates one after another. Each chain of readings goes to the front, so those of
// the last candidate come first in the result.
LPCandidates* FindVORL::ShowKeepsToClient_singleThread(TimerThread* job, ImageSelClass* sel,
                                                       char, LPCandidates* list) {
    LPCandidates* results = nullptr;
    int ordinal = 1;
    for (LPCandidates* c = list; c != nullptr; c = c->next, ++ordinal) {
        char result = 0;
        Splice(results, Keep1ValidGroup(job, ordinal, c, c->memberResult->CountSorting(), 0, sel,
                                        &result, 0));
    }
    return results;
}

LPCandidates* FindVORL::ShowKeepsToClient_multiThread(TimerThread*, ImageSelClass* sel, char,
                                                      LPCandidates* list) {
    std::vector<LPCandidates*> items;
    for (LPCandidates* c = list; c != nullptr; c = c->next) items.push_back(c);
    if (items.empty()) return nullptr;
    // Readers write the glyphs they read: a glyph that two candidates share
    // gets a private copy in each, so no two readers touch one glyph.
    std::unordered_map<GLinkInfo*, int> uses;
    // Counts how many members point at each glyph. A count of 2 or more gives every one of those
    // members a copy, and a member still using its source glyph gets one even at a count of 1.
    for (LPCandidates* c : items)
        for (GroupSorting* m = c->memberResult; m != nullptr; m = m->next) ++uses[m->newInfo];
    for (LPCandidates* c : items)
        for (GroupSorting* m = c->memberResult; m != nullptr; m = m->next) {
            if (uses[m->newInfo] < 2 && m->newInfo != m->oldInfo) continue;
            GLinkInfo* own = m->newInfo->CloneGInfo();
            if (own == nullptr) continue;
            m->newInfo->ReleaseGInfo(m, 0);
            m->newInfo = own;
        }
    std::vector<LPCandidates*> results(items.size(), nullptr);
    // At least one worker and never more than there are candidates: 8 threads and 3 candidates
    // give 3 workers.
    const int workers = std::max(1, std::min(thread_count(), static_cast<int>(items.size())));
    // Sized once before the first thread starts, because the threads hold pointers to its elements
    // and growing the vector would move them.
    std::vector<ReadWork> work(static_cast<size_t>(workers));
    std::vector<MyThreadID*> ids(static_cast<size_t>(workers), nullptr);
    for (int w = 0; w < workers; ++w) {
        work[w] = ReadWork{this, sel, &items, &results, w, workers};
        mthread_create(&ids[w], nullptr, ReadProc, &work[w], ThreadJoined);
    }
    // All workers must have finished before the results are read and the vectors they point into
    // are destroyed.
    for (int w = workers - 1; w >= 0; --w) mthread_join(ids[w], nullptr, nullptr);
    // Pushed as if joined one reader per candidate, last first.
    LPCandidates* out = nullptr;
    for (size_t k = items.size(); k-- > 0;) Splice(out, results[k]);
    return out;
}
