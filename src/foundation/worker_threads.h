// Process-wide pool of worker threads. A worker, once created, never ends:
// after a job it sleeps on its own condition variable until the next one.
//
// Typical use by a stage that splits its work:
//
//     if (UseMultiThread(&rect)) {
//         int n = std::min(parts, thread_count());
//         std::vector<MyThreadID*> workers(n);
//         std::vector<PartArgs> args(n);          // one record per part
//         for (int k = 0; k < n; ++k)
//             mthread_create(&workers[k], nullptr, RunPart, &args[k], ThreadJoined);
//         for (int k = 0; k < n; ++k)             // in creation order
//             mthread_join(workers[k], nullptr, nullptr);
//     }
//
// Every handed-over job runs exactly once, and mthread_join returns only
// after it has returned, even when the system refuses a new thread (the job
// then runs on the calling thread). Join each worker exactly once, from the
// thread that handed the job over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/geometry.h"
#include "platform/export.h"

// A job: called on a worker thread with the argument given at hand-over.
typedef void (*MyThreadProc)(void* data);

// Join mode a worker is taken with. Every caller uses ThreadJoined.
enum ThreadNeedJoin : uint8_t {
    ThreadNeverJoined = 0,  // an error case: the worker never returns to the pool
    ThreadJoined = 1,       // the worker is joined and returned to the pool
};

// Plain mutex for process-wide locks; usable with std::lock_guard.
class MyMutex {
public:
    constexpr MyMutex() = default;
    MyMutex(const MyMutex&) = delete;
    MyMutex& operator=(const MyMutex&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    bool try_lock() { return mutex.try_lock(); }

    std::mutex mutex;
};

// One pooled worker.
class MyThreadID {
public:
    std::thread thread;           // never joined: the worker lives for the process
    void* data = nullptr;         // argument of the current job; null when idle
    MyThreadProc proc = nullptr;  // the current job; null when idle
    int32_t tag = -1;
    uint8_t notStarted = 1;  // 1 until the operating-system thread exists
    ThreadNeedJoin needJoin = ThreadNeverJoined;
    std::condition_variable wakeup;  // signalled when a job is handed over
    std::mutex mutex;                // guards proc and data; held while a job runs
    MyThreadID* next = nullptr;      // free-list link
    std::atomic<uint8_t> busy{0};    // 1 from hand-over until the job has returned
    // Where the current job's CPU time goes (the hand-over's PooledCpuAccount).
    std::atomic<int64_t>* cpuAccount = nullptr;

    explicit MyThreadID(ThreadNeedJoin mode) : needJoin(mode) {}
    MyThreadID(const MyThreadID&) = delete;
    MyThreadID& operator=(const MyThreadID&) = delete;

    // Starts the thread if needed, then signals `wakeup`. When the thread
    // cannot be created, the pending job runs here on the calling thread.
    void Wakeup();
    static void MyClassProc(MyThreadID* worker);
    // Worker loop: run the pending job, then wait for the next one.
    void MyProc();

private:
    bool StartThread();
    void RunPendingJobHere();
};

extern MyMutex threadCreateMutex;   // guards the free list and the choice of a worker
extern MyThreadID* freeThreads;     // last returned, first reused
extern int32_t jobsPerSeconds;      // throughput estimate, starts at 8
extern double multiThreadGapTime;   // divided by the estimate at each evaluation
extern int32_t finishedBySeconds[60];  // jobs finished per second of the minute
extern int32_t jobCapabilityCalls;  // calls since the last evaluation of the estimate

// How many times a join had to wait for its job (a diagnostic).
extern std::atomic<int64_t> joinPollRounds;
// When set, the pool behaves as if the system refused every new thread;
// lets the fallback for that case be exercised.
extern std::atomic<bool> refuseNewThreads;

// Hands `proc(data)` to a pooled worker, stored in *worker. Always 0; the
// attributes are ignored.
int mthread_create(MyThreadID** worker, const void* attributes, MyThreadProc proc, void* data,
                   ThreadNeedJoin needJoin);
// Waits until the worker's job has returned and puts the worker back in the
// pool. Always 0; the last two arguments are ignored.
int mthread_join(MyThreadID* worker, void** result, MyThreadProc proc);
// Pops the free list or makes a new worker; the caller holds threadCreateMutex.
MyThreadID* FindThreadID(ThreadNeedJoin needJoin);

// The most parts a stage may split into.
int thread_count();
// Configured processors, at least 4.
int core_count();
int CoreCountFor(long configuredProcessors);
// False when globals.singleThread is set; otherwise true without a
// rectangle or when it holds more than 160000 pixels.
bool UseMultiThread(const IntRect* rect);

// Parts a level's segmentation may split into on this thread: every stage
// splits in a build that splits stages; otherwise only under a
// SegmentationThreads scope, which a reader of still photos sets to use
// the cores its other divisions leave idle.
int SegmentationParts();
// True when this thread's segmentation of rect splits over workers (more
// than 160000 pixels, as for every stage).
bool SplitSegmentation(const IntRect* rect);

// While it lives, this thread's levels may split their segmentation into
// `parts` (1: none); the previous setting comes back at its end.
// While it lives, the CPU time of jobs this thread hands to workers (and
// of the jobs those hand on) is added up here, so a caller can tell what
// its work cost in all. Jobs are charged when they return: join them
// before the account ends.
class PooledCpuAccount {
public:
    PooledCpuAccount();
    ~PooledCpuAccount();
    PooledCpuAccount(const PooledCpuAccount&) = delete;
    PooledCpuAccount& operator=(const PooledCpuAccount&) = delete;
    // CPU seconds of the joined jobs so far.
    double Seconds() const;

private:
    std::atomic<int64_t> nanoseconds_{0};
    std::atomic<int64_t>* previous_;
};

class SegmentationThreads {
public:
    explicit SegmentationThreads(int parts);
    ~SegmentationThreads();
    SegmentationThreads(const SegmentationThreads&) = delete;
    SegmentationThreads& operator=(const SegmentationThreads&) = delete;

private:
    int previous_;
};

// Throughput estimate for a host that paces its frames: counts one
// finished job now and returns jobsPerSeconds.
QORIM_EXPORT int32_t CheckJobCapability();
// The same at a given time of day in seconds.
int32_t CheckJobCapabilityAt(double nowSeconds);
