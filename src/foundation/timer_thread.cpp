/*
 * Collects run times in a tree of named nodes and logs them. Starting a run makes its node the
 * context's current one, so timers created meanwhile become its children; ending the run adds the
 * time and steps back. Workers record into contexts of their own, whose trees are hung under the
 * parent's current node when the worker run ends. The report prints the tree by depth, then totals
 * per name, sorted by calls.
 */
#include "foundation/timer_thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/globals.h"
#include "platform/log.h"

namespace {

constexpr int32_t kChildSlotsStep = 10;

void CopyName(char* to, size_t size, const char* from) {
    // The zero fill and the size - 1 limit guarantee a terminator; a null name becomes an empty
    // one.
    std::memset(to, 0, size);
    if (from == nullptr) return;
    const size_t n = strnlen(from, size - 1);
    std::memcpy(to, from, n);
}

}  // namespace

ChildTimer::ChildTimer(TimerThread* job_, const char* name_) : job(job_) {
    CopyName(name, sizeof name, name_);
}

ChildTimer::~ChildTimer() {
    for (int32_t i = 0; i < count; ++i) delete items[i];
    std::free(items);
}

int32_t ChildTimer::FindChild(const char* childName) {
    // The key is cut to the same 47 characters as stored names. Comparing the full text would
    // never match a longer name and would add a new child on each lookup.
    char key[sizeof name];
    CopyName(key, sizeof key, childName);
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(items[i]->name, key) == 0) return i;
    }
    AppendChild(new ChildTimer(job, key));
    return count - 1;
}

// Takes ownership of the node, even when it cannot be stored.
void ChildTimer::AppendChild(ChildTimer* node) {
    if (node == nullptr) return;
    if (count >= capacity) {
        const int32_t grown = capacity + kChildSlotsStep;
        void* block = std::realloc(items, sizeof(ChildTimer*) * static_cast<size_t>(grown));
        if (block == nullptr) {
            delete node;  // the tree stays as it was; the node would be lost anyway
            return;
        }
        items = static_cast<ChildTimer**>(block);
        capacity = grown;
    }
    items[count++] = node;
}

// Visits a node before its children and adds its figures to the list entry of the same name, so a
// timer used in several places of the tree gets one total.
void ChildTimer::DumpTimerLocal(int depth, GlobalTimer** globalList, MessageLine** lines) {
    // The walk that brings no list starts one and prints it when done.
    MessageLine* ownLines = nullptr;
    const bool startsList = (lines == nullptr);
    if (startsList) lines = &ownLines;

    GlobalTimer** slot = globalList;
    while (*slot != nullptr && std::strcmp((*slot)->name, name) != 0) slot = &(*slot)->next;
    if (*slot == nullptr) {
        // The parentheses zero the counters and links; the list and tree walks rely on null ends.
        GlobalTimer* added = new GlobalTimer();
        CopyName(added->name, sizeof added->name, name);
        *slot = added;
    }
    (*slot)->calls += calls;
    (*slot)->seconds += seconds;

    MessageLine* line = new MessageLine();
    std::snprintf(line->text, sizeof line->text, " %-40s used %7d 小計 %2.6f", name, calls,
                  seconds);
    line->column = depth;
    MessageLine** tail = lines;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = line;

    // Children receive the caller's line list, so only the outermost call prints.
    for (int32_t i = 0; i < count; ++i) items[i]->DumpTimerLocal(depth + 1, globalList, lines);

    if (startsList) {
        for (MessageLine* m = ownLines; m != nullptr;) {
            m->Dump();
            MessageLine* done = m;
            m = m->next;
            delete done;
        }
    }
}

void MessageLine::Dump() {
    char indent[2 * 32 + 1];
    // Only the indentation is limited, to fit the 65-byte buffer; the printed column number is
    // not.
    const int depth = column < 0 ? 0 : (column > 32 ? 32 : column);
    std::memset(indent, ' ', static_cast<size_t>(2 * depth));
    indent[2 * depth] = '\0';
    LogD("--%s%2d:%s\n", indent, column, text);
}

TimerThread::TimerThread(const char* name) {
    current = new ChildTimer(this, name != nullptr ? name : "root");
}

// The current node is the root only while no run is open, so runs must be ended before the context
// is destroyed.
TimerThread::~TimerThread() { delete current; }

void TimerThread::AppendTimer(TimerThread* worker) {
    if (!timing || worker == nullptr || worker == this) return;
    std::lock_guard<std::mutex> guard(lock);
    if (current == nullptr || worker->current == nullptr) return;
    current->AppendChild(worker->current);
    // The node now belongs to this tree, or was deleted on failure; the worker must not delete it
    // again.
    worker->current = nullptr;
    worker->mark = 0;
    if (current->count > 0) current->items[0]->calls += 1;
}

void TimerThread::DumpTimerGlobal() {
    if (current == nullptr || !globals.workTiming) return;
    LogD("beginDumpTimer ----\n");
    if (current->count > 0) {
        GlobalTimer* list = nullptr;
        // Starts at the current node, so a report made during an open run covers only that node
        // and what lies below it.
        current->DumpTimerLocal(0, &list, nullptr);

        // Tree keyed by calls: not fewer goes left, so an in-order walk
        // prints the largest counts first.
        GlobalTimer* tree = nullptr;
        // Calls of 5, 9, 5 print as 9, 5, 5, with the later of the equal entries first. The next
        // links stay intact for the deletion below.
        for (GlobalTimer* g = list; g != nullptr; g = g->next) {
            GlobalTimer** slot = &tree;
            while (*slot != nullptr) slot = g->calls >= (*slot)->calls ? &(*slot)->left : &(*slot)->right;
            *slot = g;
        }
        std::vector<GlobalTimer*> pending;
        for (GlobalTimer* node = tree; node != nullptr || !pending.empty();) {
            while (node != nullptr) {
                pending.push_back(node);
                node = node->left;
            }
            node = pending.back();
            pending.pop_back();
            if (node->name[0] != '\0')
                LogD("name: %40s count:%7d seconds: %2.6f\n", node->name, node->calls,
                     node->seconds);
            node = node->right;
        }
        for (GlobalTimer* g = list; g != nullptr;) {
            GlobalTimer* done = g;
            g = g->next;
            delete done;
        }
    }
    LogD("endDumpTimer ----\n");
}

WorkerJobContext::WorkerJobContext(TimerThread* parent_) : parent(parent_) {
    if (parent != nullptr && globals.workTiming) {
        // A separate context is needed because starting and ending runs moves the current node
        // without locking.
        own = new TimerThread("thread");
        own->timing = parent->timing;
    }
}

WorkerJobContext::~WorkerJobContext() {
    if (own == nullptr) return;
    // Merging comes before the delete: an accepted merge empties the context, and a refused one
    // leaves the tree to be freed with it.
    parent->AppendTimer(own);
    delete own;
}

Clock0Timer::Clock0Timer(TimerThread* job_, const char* name) : job(job_) {
    // The index refers to the node current now, so the run must be started while that same node is
    // current.
    if (job != nullptr && job->current != nullptr) index = job->current->FindChild(name);
}

Clock0Timer::~Clock0Timer() { std::free(buffer); }

void Clock0Timer::PushTimer() {
    if (job == nullptr || job->current == nullptr || index < 0 || index >= job->current->count)
        return;
    saved = job->current;
    job->current = saved->items[index];
    started = TimeNowSeconds();
}

void Clock0Timer::PopTmer() {
    // Ignores an end without a start.
    if (job == nullptr || saved == nullptr || started <= 0) return;
    ChildTimer* node = saved->items[index];
    node->seconds += TimeNowSeconds() - started;
    node->calls += 1;
    started = 0;  // popped: a second pop must not count the run again
    job->current = saved;
}

double Clock0Timer::seconds_local() const {
    // Nothing is known before the first start. Afterwards this is the total of all finished runs
    // of the node, without the open one.
    if (saved == nullptr || index < 0 || index >= saved->count) return 0;
    return saved->items[index]->seconds;
}

double TimeNowSeconds() {
    timeval t;
    gettimeofday(&t, nullptr);
    return TimeToSeconds(t);
}

double TimeToSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000000.0;
}

double TickCountSecondsNow() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(ms) / 1000.0;
}
