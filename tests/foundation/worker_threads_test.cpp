#include "foundation/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/globals.h"
#include "log_capture.h"

namespace {

struct CountJob {
    std::atomic<int> runs{0};
    std::thread::id ranOn;
};

void CountProc(void* data) {
    CountJob* job = static_cast<CountJob*>(data);
    job->ranOn = std::this_thread::get_id();
    job->runs.fetch_add(1);
}

MyThreadID* FreeListHead() {
    std::lock_guard<MyMutex> guard(threadCreateMutex);
    return freeThreads;
}

// Runs one stage of n jobs: hand over all, then join in creation order.
std::vector<MyThreadID*> RunStage(std::vector<CountJob>& jobs) {
    std::vector<MyThreadID*> workers(jobs.size(), nullptr);
    for (size_t k = 0; k < jobs.size(); ++k)
        mthread_create(&workers[k], nullptr, CountProc, &jobs[k], ThreadJoined);
    for (MyThreadID* w : workers) mthread_join(w, nullptr, nullptr);
    return workers;
}

// Hides the current free list so the next hand-over has to make a new
// worker; puts it back afterwards.
class EmptyPool {
public:
    EmptyPool() {
        std::lock_guard<MyMutex> guard(threadCreateMutex);
        saved = freeThreads;
        freeThreads = nullptr;
    }
    ~EmptyPool() {
        std::lock_guard<MyMutex> guard(threadCreateMutex);
        MyThreadID** tail = &freeThreads;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = saved;
    }

private:
    MyThreadID* saved;
};

}  // namespace

TEST(WorkerPool, StagesInARowReuseWorkersLastInFirstOut) {
    std::vector<CountJob> first(3);
    std::vector<MyThreadID*> a = RunStage(first);
    ASSERT_EQ(FreeListHead(), a[2]);
    EXPECT_EQ(a[2]->next, a[1]);
    EXPECT_EQ(a[1]->next, a[0]);

    std::vector<CountJob> second(3);
    std::vector<MyThreadID*> b = RunStage(second);
    EXPECT_EQ(b[0], a[2]);
    EXPECT_EQ(b[1], a[1]);
    EXPECT_EQ(b[2], a[0]);
    for (auto* jobs : {&first, &second})
        for (CountJob& j : *jobs) {
            EXPECT_EQ(j.runs.load(), 1);
            EXPECT_NE(j.ranOn, std::this_thread::get_id());
        }

    // A single-job stage twice gets the very same worker, already started.
    CountJob one, two;
    MyThreadID* w1 = nullptr;
    MyThreadID* w2 = nullptr;
    mthread_create(&w1, nullptr, CountProc, &one, ThreadJoined);
    mthread_join(w1, nullptr, nullptr);
    mthread_create(&w2, nullptr, CountProc, &two, ThreadJoined);
    mthread_join(w2, nullptr, nullptr);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(w2->notStarted, 0);
    EXPECT_EQ(one.ranOn, two.ranOn);  // one thread per worker, kept alive
}

TEST(WorkerPool, JobFinishedBeforeJoinIsJoinedWithoutWaiting) {
    CountJob job;
    MyThreadID* w = nullptr;
    mthread_create(&w, nullptr, CountProc, &job, ThreadJoined);
    while (w->busy.load()) std::this_thread::yield();
    const int64_t polls = joinPollRounds.load();
    EXPECT_EQ(mthread_join(w, nullptr, nullptr), 0);
    EXPECT_EQ(joinPollRounds.load(), polls);
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(FreeListHead(), w);
    EXPECT_EQ(w->proc, nullptr);
    EXPECT_EQ(w->data, nullptr);
}

namespace {

// Jobs that all wait for one gate, so every one of them is outstanding at
// the same time and needs a worker of its own.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int arrived = 0;
};

struct GatedJob {
    Gate* gate;
    std::atomic<int> runs{0};
};

void GatedProc(void* data) {
    GatedJob* job = static_cast<GatedJob*>(data);
    std::unique_lock<std::mutex> lock(job->gate->mutex);
    job->gate->arrived += 1;
    job->gate->opened.notify_all();
    job->gate->opened.wait(lock, [job] { return job->gate->open; });
    job->runs.fetch_add(1);
}

}  // namespace

TEST(WorkerPool, ManyConcurrentJobsEachRunExactlyOnce) {
    constexpr int kJobs = 64;
    Gate gate;
    std::vector<GatedJob> jobs(kJobs);
    std::vector<MyThreadID*> workers(kJobs, nullptr);
    for (int k = 0; k < kJobs; ++k) {
        jobs[k].gate = &gate;
        mthread_create(&workers[k], nullptr, GatedProc, &jobs[k], ThreadJoined);
    }
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.opened.wait(lock, [&] { return gate.arrived == kJobs; });
        gate.open = true;
        gate.opened.notify_all();
    }
    for (MyThreadID* w : workers) mthread_join(w, nullptr, nullptr);
    std::set<MyThreadID*> distinct(workers.begin(), workers.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kJobs));
    for (GatedJob& j : jobs) EXPECT_EQ(j.runs.load(), 1);

    // The next round finds enough idle workers: the pool does not grow.
    std::vector<CountJob> again(kJobs);
    for (MyThreadID* w : RunStage(again)) EXPECT_EQ(distinct.count(w), 1u);
    for (CountJob& j : again) EXPECT_EQ(j.runs.load(), 1);
}

TEST(WorkerPool, RefusedThreadRunsJobOnCallerAndJoinReturns) {
    EmptyPool fresh;
    CountJob job;
    MyThreadID* w = nullptr;
    refuseNewThreads = true;
    mthread_create(&w, nullptr, CountProc, &job, ThreadJoined);
    mthread_join(w, nullptr, nullptr);
    refuseNewThreads = false;
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(job.ranOn, std::this_thread::get_id());
    EXPECT_EQ(w->notStarted, 1);
    EXPECT_EQ(w->busy.load(), 0);

    // Once threads can be made again, the same worker gets its thread.
    CountJob later;
    MyThreadID* w2 = nullptr;
    mthread_create(&w2, nullptr, CountProc, &later, ThreadJoined);
    mthread_join(w2, nullptr, nullptr);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(w2->notStarted, 0);
    EXPECT_EQ(later.runs.load(), 1);
    EXPECT_NE(later.ranOn, std::this_thread::get_id());
}

TEST(WorkerPool, OddHandOversDoNotHangOrLoseTheJob) {
    // Never-joined mode: logged, served by a worker outside the pool.
    {
        LogCapture log;
        CountJob job;
        MyThreadID* w = nullptr;
        mthread_create(&w, nullptr, CountProc, &job, ThreadNeverJoined);
        ASSERT_NE(w, nullptr);
        while (w->busy.load()) std::this_thread::yield();
        MyThreadID* head = FreeListHead();
        mthread_join(w, nullptr, nullptr);
        EXPECT_EQ(FreeListHead(), head);
        EXPECT_EQ(job.runs.load(), 1);
        EXPECT_TRUE(log.Contains("ThreadNeedJoin needJoin == 0 error\n"));
    }
    // No job at all: the join returns and the worker goes back.
    MyThreadID* w = nullptr;
    mthread_create(&w, nullptr, nullptr, nullptr, ThreadJoined);
    mthread_join(w, nullptr, nullptr);
    EXPECT_EQ(FreeListHead(), w);
    // No place for the worker: the job runs on the caller.
    CountJob job;
    EXPECT_EQ(mthread_create(nullptr, nullptr, CountProc, &job, ThreadJoined), 0);
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(mthread_join(nullptr, nullptr, nullptr), 0);
}

TEST(WorkerPool, SplitLimitsAndCoreCount) {
    EXPECT_EQ(thread_count(), 32);
    EXPECT_GE(core_count(), 4);
    EXPECT_EQ(CoreCountFor(2), 4);
    EXPECT_EQ(CoreCountFor(-1), 4);  // the system could not tell
    EXPECT_EQ(CoreCountFor(12), 12);
}

TEST(WorkerPool, UseMultiThreadNeedsMoreThan160000Pixels) {
    const uint8_t saved = globals.singleThread;
    const IntRect at{0, 0, 400, 400}, over{0, 0, 401, 400}, huge{0, 0, 100000, 100000};
    globals.singleThread = 0;
    EXPECT_FALSE(UseMultiThread(&at));
    EXPECT_TRUE(UseMultiThread(&over));
    EXPECT_TRUE(UseMultiThread(&huge));  // no overflow of the pixel count
    EXPECT_TRUE(UseMultiThread(nullptr));
    globals.singleThread = 1;
    EXPECT_FALSE(UseMultiThread(&over));
    EXPECT_FALSE(UseMultiThread(nullptr));
    globals.singleThread = saved;
}

TEST(WorkerPool, SegmentationSplitsOnlyWhereAScopeOrTheBuildAllowsIt) {
    const uint8_t saved = globals.singleThread;
    const IntRect small{0, 0, 400, 400}, large{0, 0, 401, 400};
    globals.singleThread = 1;
    EXPECT_EQ(SegmentationParts(), 1);
    EXPECT_FALSE(SplitSegmentation(&large));
    {
        SegmentationThreads four(4);
        EXPECT_EQ(SegmentationParts(), 4);
        EXPECT_TRUE(SplitSegmentation(&large));
        EXPECT_FALSE(SplitSegmentation(&small));
        EXPECT_FALSE(UseMultiThread(&large)) << "the other stages stay on one thread";
        {
            SegmentationThreads many(1000);
            EXPECT_EQ(SegmentationParts(), thread_count());
            SegmentationThreads none(0);
            EXPECT_EQ(SegmentationParts(), 1);
        }
        EXPECT_EQ(SegmentationParts(), 4);
        int seen = 0;
        std::thread([&] { seen = SegmentationParts(); }).join();
        EXPECT_EQ(seen, 1) << "a scope belongs to its own thread";
    }
    EXPECT_EQ(SegmentationParts(), 1);
    globals.singleThread = 0;
    EXPECT_EQ(SegmentationParts(), thread_count());
    EXPECT_TRUE(SplitSegmentation(&large));
    globals.singleThread = saved;
}

namespace {

double OwnCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct BusyJob {
    double seconds = 0;  // CPU the job measured on its own thread
    BusyJob* inner = nullptr;  // handed on from inside the job
};

void BusyProc(void* data) {
    BusyJob* job = static_cast<BusyJob*>(data);
    const double start = OwnCpuSeconds();
    MyThreadID* worker = nullptr;
    if (job->inner != nullptr) mthread_create(&worker, nullptr, BusyProc, job->inner, ThreadJoined);
    volatile double sink = 0;
    while (OwnCpuSeconds() - start < 0.02) sink = sink + std::sqrt(sink + 2);
    mthread_join(worker, nullptr, nullptr);
    job->seconds = OwnCpuSeconds() - start;
}

}  // namespace

TEST(WorkerPool, PooledCpuAccountAddsUpJobsAndTheJobsTheyHandOn) {
    BusyJob inner, outer;
    outer.inner = &inner;
    PooledCpuAccount account;
    {
        PooledCpuAccount other;  // hand-overs go to the innermost account
        MyThreadID* worker = nullptr;
        BusyJob alone;
        mthread_create(&worker, nullptr, BusyProc, &alone, ThreadJoined);
        mthread_join(worker, nullptr, nullptr);
        EXPECT_GE(other.Seconds(), alone.seconds);
    }
    EXPECT_EQ(account.Seconds(), 0);
    MyThreadID* worker = nullptr;
    mthread_create(&worker, nullptr, BusyProc, &outer, ThreadJoined);
    mthread_join(worker, nullptr, nullptr);
    // Each job's own measurement lies inside what its worker charged.
    EXPECT_GE(account.Seconds(), outer.seconds + inner.seconds);
    EXPECT_LT(account.Seconds(), outer.seconds + inner.seconds + 0.05);
    // A job this thread runs itself is in its own CPU time, not charged.
    const double before = account.Seconds();
    BusyJob here;
    mthread_create(nullptr, nullptr, BusyProc, &here, ThreadJoined);
    EXPECT_EQ(account.Seconds(), before);
}

namespace {

class JobCapability : public ::testing::Test {
protected:
    void SetUp() override {
        savedJobs = jobsPerSeconds;
        savedGap = multiThreadGapTime;
        Reset();
    }
    void TearDown() override {
        Reset();
        jobsPerSeconds = savedJobs;
        multiThreadGapTime = savedGap;
    }
    static void Reset() {
        for (int32_t& c : finishedBySeconds) c = 0;
        jobCapabilityCalls = 0;
        jobsPerSeconds = 8;
        multiThreadGapTime = 0;
    }
    int32_t savedJobs = 0;
    double savedGap = 0;
};

}  // namespace

TEST_F(JobCapability, CountsIntoTheSecondAndClearsTheNext) {
    finishedBySeconds[0] = 7;
    finishedBySeconds[59] = 2;
    CheckJobCapabilityAt(1000000079.75);  // second 59 of its minute
    EXPECT_EQ(finishedBySeconds[59], 3);
    EXPECT_EQ(finishedBySeconds[0], 0);

    finishedBySeconds[1] = 5;
    CheckJobCapabilityAt(1000000080.0);  // second 0
    EXPECT_EQ(finishedBySeconds[0], 1);
    EXPECT_EQ(finishedBySeconds[1], 0);

    CheckJobCapabilityAt(std::nan(""));  // a broken clock counts as second 0
    EXPECT_EQ(finishedBySeconds[0], 2);
}

TEST_F(JobCapability, EstimateMovesOnEvery32ndCall) {
    multiThreadGapTime = 18;
    for (int i = 0; i < 31; ++i) ASSERT_EQ(CheckJobCapabilityAt(610.5), 8);
    EXPECT_EQ(jobCapabilityCalls, 31);
    // 32 jobs in one second: average 32 is above the estimate, which rises.
    EXPECT_EQ(CheckJobCapabilityAt(610.5), 9);
    EXPECT_EQ(jobCapabilityCalls, 0);
    EXPECT_DOUBLE_EQ(multiThreadGapTime, 2.0);
    EXPECT_EQ(CheckJobCapabilityAt(610.5), 9);  // the count starts again

    // Average 3 (11 jobs over 3 seconds) is more than 2 below 20: it falls.
    Reset();
    jobsPerSeconds = 20;
    jobCapabilityCalls = 31;
    finishedBySeconds[3] = 4;
    finishedBySeconds[4] = 6;
    EXPECT_EQ(CheckJobCapabilityAt(5.0), 19);

    // An average exactly 2 below the estimate still counts as keeping up;
    // 3 below does not.
    for (const auto& c : {std::pair<int32_t, int32_t>{10, 11}, {11, 10}}) {
        Reset();
        jobsPerSeconds = c.first;
        jobCapabilityCalls = 31;
        finishedBySeconds[20] = 7;
        EXPECT_EQ(CheckJobCapabilityAt(20.0), c.second) << "estimate " << c.first;
    }
}
