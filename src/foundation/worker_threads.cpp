#include "foundation/worker_threads.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <system_error>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "platform/log.h"

MyMutex threadCreateMutex;
MyThreadID* freeThreads = nullptr;
int32_t jobsPerSeconds = 8;
double multiThreadGapTime = 0;
int32_t finishedBySeconds[60] = {0};
int32_t jobCapabilityCalls = 0;
std::atomic<int64_t> joinPollRounds{0};
std::atomic<bool> refuseNewThreads{false};

namespace {

// The account of the work this thread runs, if its caller keeps one.
thread_local std::atomic<int64_t>* currentAccount = nullptr;

int64_t ThreadCpuNanoseconds() {
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void RunJob(MyThreadProc proc, void* data) {
    try {
        proc(data);
    } catch (...) {
        // An exception leaving a thread entry would end the process.
        LogD("worker job failed with an exception\n");
    }
}

}  // namespace

bool MyThreadID::StartThread() {
    if (!refuseNewThreads.load(std::memory_order_relaxed)) {
        try {
            thread = std::thread(&MyThreadID::MyClassProc, this);
            notStarted = 0;
            return true;
        } catch (const std::system_error& e) {
            LogD("worker thread could not be created: %s\n", e.what());
        }
    }
    return false;
}

void MyThreadID::RunPendingJobHere() {
    std::lock_guard<std::mutex> guard(mutex);
    if (proc == nullptr) return;
    RunJob(proc, data);
    data = nullptr;
    proc = nullptr;
    busy.store(0, std::memory_order_release);
}

void MyThreadID::Wakeup() {
    if (notStarted && !StartThread()) {
        // No thread to hand the job to: run it here so the join cannot wait
        // for a job that never starts. A later hand-over tries again.
        RunPendingJobHere();
        return;
    }
    wakeup.notify_one();
}

void MyThreadID::MyClassProc(MyThreadID* worker) { worker->MyProc(); }

void MyThreadID::MyProc() {
    std::unique_lock<std::mutex> guard(mutex);
    for (;;) {
        // Testing proc before every wait means a signal given before the
        // worker waited is never lost; spurious wake-ups just loop.
        if (proc != nullptr) {
            // The job's own hand-overs are charged to the same account.
            std::atomic<int64_t>* account = cpuAccount;
            currentAccount = account;
            const int64_t start = account != nullptr ? ThreadCpuNanoseconds() : 0;
            RunJob(proc, data);
            if (account != nullptr)
                account->fetch_add(ThreadCpuNanoseconds() - start, std::memory_order_relaxed);
            currentAccount = nullptr;
            cpuAccount = nullptr;
            // Idle before the joiner can see the job as done.
            data = nullptr;
            proc = nullptr;
            busy.store(0, std::memory_order_release);
        }
        wakeup.wait(guard);
    }
}

MyThreadID* FindThreadID(ThreadNeedJoin needJoin) {
    if (needJoin == ThreadNeverJoined) {
        LogD("ThreadNeedJoin needJoin == 0 error\n");
        return new MyThreadID(ThreadNeverJoined);
    }
    if (freeThreads != nullptr) {
        MyThreadID* worker = freeThreads;
        freeThreads = worker->next;
        worker->next = nullptr;
        worker->needJoin = needJoin;
        return worker;
    }
    // Workers live for the process: never deleted, so exit cannot destroy a
    // thread object that is still running.
    return new MyThreadID(needJoin);
}

int mthread_create(MyThreadID** worker, const void* attributes, MyThreadProc proc, void* data,
                   ThreadNeedJoin needJoin) {
    if (worker == nullptr) {
        // Nobody could join a worker taken now; run the job here instead.
        if (proc != nullptr) RunJob(proc, data);
        return 0;
    }
    MyThreadID* taken;
    {
        std::lock_guard<MyMutex> poolGuard(threadCreateMutex);
        taken = FindThreadID(needJoin);
        *worker = taken;
        std::lock_guard<std::mutex> guard(taken->mutex);
        taken->proc = proc;
        taken->data = data;
        // Only a job somebody joins ends before the account does.
        taken->cpuAccount = needJoin != ThreadNeverJoined ? currentAccount : nullptr;
        // Without a job there is nothing to wait for.
        taken->busy.store(proc != nullptr ? 1 : 0, std::memory_order_release);
    }
    taken->Wakeup();
    return 0;
}

int mthread_join(MyThreadID* worker, void** result, MyThreadProc proc) {
    if (worker == nullptr) return 0;
    while (worker->busy.load(std::memory_order_acquire)) {
        joinPollRounds.fetch_add(1, std::memory_order_relaxed);
        worker->Wakeup();
        if (!worker->busy.load(std::memory_order_acquire)) break;
        usleep(10);
    }
    const bool backToPool = worker->needJoin != ThreadNeverJoined;
    worker->needJoin = ThreadNeverJoined;
    if (backToPool) {
        std::lock_guard<MyMutex> poolGuard(threadCreateMutex);
        worker->next = freeThreads;
        freeThreads = worker;
    }
    return 0;
}

int thread_count() { return 32; }

int CoreCountFor(long configuredProcessors) {
    return configuredProcessors < 4 ? 4 : static_cast<int>(configuredProcessors);
}

int core_count() { return CoreCountFor(sysconf(_SC_NPROCESSORS_CONF)); }

namespace {
thread_local int segmentationParts = 1;
}  // namespace

int SegmentationParts() {
    if (!globals.singleThread) return thread_count();
    return segmentationParts;
}

bool SplitSegmentation(const IntRect* rect) {
    if (SegmentationParts() <= 1) return false;
    return rect == nullptr || static_cast<int64_t>(rect->width) * rect->height > 160000;
}

PooledCpuAccount::PooledCpuAccount() : previous_(currentAccount) {
    currentAccount = &nanoseconds_;
}

PooledCpuAccount::~PooledCpuAccount() { currentAccount = previous_; }

double PooledCpuAccount::Seconds() const {
    return 1e-9 * static_cast<double>(nanoseconds_.load(std::memory_order_relaxed));
}

SegmentationThreads::SegmentationThreads(int parts) : previous_(segmentationParts) {
    segmentationParts = std::max(1, std::min(parts, thread_count()));
}

SegmentationThreads::~SegmentationThreads() { segmentationParts = previous_; }

bool UseMultiThread(const IntRect* rect) {
    if (globals.singleThread) return false;
    if (rect == nullptr) return true;
    return static_cast<int64_t>(rect->width) * rect->height > 160000;
}

int32_t CheckJobCapabilityAt(double nowSeconds) {
    static std::mutex capabilityMutex;
    std::lock_guard<std::mutex> guard(capabilityMutex);
    if (!std::isfinite(nowSeconds)) nowSeconds = 0;  // keeps the bucket index defined
    const double whole = std::floor(nowSeconds);
    int s = static_cast<int>(std::fmod(whole, 60.0));
    if (s < 0) s += 60;
    finishedBySeconds[s] += 1;
    const int32_t before = jobCapabilityCalls;
    jobCapabilityCalls += 1;
    if (before >= 31) {
        jobCapabilityCalls = 0;
        int32_t buckets = 0;
        int64_t sum = 0;
        for (int32_t c : finishedBySeconds) {
            if (c > 0) {
                buckets += 1;
                sum += c;
            }
        }
        if (buckets > 0) {
            const int64_t avg = sum / buckets;
            if (avg - jobsPerSeconds >= -2)
                jobsPerSeconds += 1;
            else if (jobsPerSeconds >= 3)
                jobsPerSeconds -= 1;
            multiThreadGapTime /= jobsPerSeconds;
        }
    }
    finishedBySeconds[(s + 1) % 60] = 0;
    return jobsPerSeconds;
}

int32_t CheckJobCapability() { return CheckJobCapabilityAt(TimeNowSeconds()); }
