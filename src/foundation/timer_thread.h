// Job context: every stage takes one as its first argument (it may be null).
// It carries a tree of named work timers, merged in from worker contexts.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <mutex>

class TimerThread;

class ChildTimer {
public:
    int32_t index = -1;
    char name[48] = {0};
    double seconds = 0;
    int32_t calls = 0;
    TimerThread* job = nullptr;
    int32_t count = 0;     // children in use
    int32_t capacity = 0;  // slots allocated; grows by 10
    ChildTimer** items = nullptr;

    ChildTimer(TimerThread* job, const char* name);
    ~ChildTimer();
    ChildTimer(const ChildTimer&) = delete;
    ChildTimer& operator=(const ChildTimer&) = delete;

    // Index of the child with exactly this name, appended when missing.
    int32_t FindChild(const char* childName);
    void AppendChild(ChildTimer* node);
    void DumpTimerLocal(int depth, struct GlobalTimer** globalList, struct MessageLine** lines);
};

class TimerThread {
public:
    std::mutex lock;  // guards `current` while worker trees are merged in
    void* link = nullptr;
    int32_t mark = 0;
    uint8_t timing = 0;  // merges are accepted only when set
    ChildTimer* current = nullptr;

    explicit TimerThread(const char* name);
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Merges a worker's tree under `current` (only when `timing` is set);
    // the worker's context keeps no tree afterwards.
    void AppendTimer(TimerThread* worker);
    // Logs the timer report when globals.workTiming is set.
    void DumpTimerGlobal();
};

// The job context of one worker run: a context of its own named "thread"
// when globals.workTiming is set and a parent is given, else none (null).
// Merged into the parent and destroyed when the run ends.
class WorkerJobContext {
public:
    explicit WorkerJobContext(TimerThread* parent);
    ~WorkerJobContext();
    WorkerJobContext(const WorkerJobContext&) = delete;
    WorkerJobContext& operator=(const WorkerJobContext&) = delete;

    TimerThread* get() const { return own; }

private:
    TimerThread* parent;
    TimerThread* own = nullptr;
};

// Scoped timer over one child of the job's current node; a null job makes
// every operation a no-op. PushTimer starts a run, PopTmer ends it.
class Clock0Timer {
public:
    TimerThread* job;
    void* buffer = nullptr;
    int32_t words[2] = {0, 0};
    int32_t index = -1;
    ChildTimer* saved = nullptr;
    double started = 0;  // time of the open run; 0 when none is open

    Clock0Timer(TimerThread* job, const char* name);
    ~Clock0Timer();
    Clock0Timer(const Clock0Timer&) = delete;
    Clock0Timer& operator=(const Clock0Timer&) = delete;

    void PushTimer();
    void PopTmer();
    double seconds_local() const;
};

struct GlobalTimer {
    char name[64];
    int32_t calls;
    double seconds;
    GlobalTimer* next;
    GlobalTimer* left;
    GlobalTimer* right;
};

struct MessageLine {
    MessageLine* next;
    char text[561];
    int32_t column;
    void Dump();
};

// Wall-clock time of day in seconds (microsecond resolution).
double TimeNowSeconds();
double TimeToSeconds(const timeval& t);
// Monotonic clock in whole milliseconds, as seconds.
double TickCountSecondsNow();
