/*
 * Checks named timer trees: nodes are found or added by name under the running one, gather calls
 * and seconds, and end up in a log report. Scoped timers move a job's `current` down on push and
 * back up on pop, while a worker's whole tree is handed to its parent at a merge. Reporting and
 * worker contexts depend on the shared `globals.workTiming`, so tests that need a given setting
 * wrap it in a guard that restores it. Log output is captured and compared line by line.
 */
#include "foundation/timer_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/globals.h"
#include "log_capture.h"

namespace {

// Switches worker timing on or off for one test.
class WorkTiming {
public:
    // The old value is stored by the initializer before the body overwrites it; the destructor
    // puts it back even when a failed ASSERT leaves the test early.
    explicit WorkTiming(uint8_t on) : saved(globals.workTiming) { globals.workTiming = on; }
    ~WorkTiming() { globals.workTiming = saved; }

private:
    uint8_t saved;
};

// Sets the totals directly instead of running a clock, so reports have exact numbers to compare. A
// name already present under `current` has its totals overwritten, not added to.
ChildTimer* Child(TimerThread& job, const char* name, int calls, double seconds) {
    const int32_t at = job.current->FindChild(name);  // may move `items`
    ChildTimer* node = job.current->items[at];
    node->calls = calls;
    node->seconds = seconds;
    return node;
}

// Keeps just the merged report, in logged order; the begin and end lines and the indented local
// report are dropped.
std::vector<std::string> ReportLines(LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.Lines())
        if (l.rfind("name: ", 0) == 0) out.push_back(l);
    return out;
}

}  // namespace

TEST(Timers, RootNames) {
    TimerThread unnamed(nullptr);
    EXPECT_STREQ(unnamed.current->name, "root");
    EXPECT_EQ(unnamed.current->index, -1);
    EXPECT_EQ(unnamed.current->job, &unnamed);
    EXPECT_EQ(unnamed.timing, 0);
    EXPECT_EQ(unnamed.mark, 0);
    EXPECT_EQ(unnamed.link, nullptr);

    // 60 characters come back as 47: an overlong root name is cut, not refused.
    const std::string longName(60, 'n');
    TimerThread named(longName.c_str());
    EXPECT_EQ(std::strlen(named.current->name), 47u);
}

TEST(Timers, FindChildGrowsByTenSlots) {
    TimerThread job("frame");
    ChildTimer* root = job.current;
    EXPECT_EQ(root->capacity, 0);
    EXPECT_EQ(root->FindChild("t0"), 0);
    EXPECT_EQ(root->capacity, 10);
    EXPECT_EQ(root->FindChild("t0"), 0);  // existing: nothing added
    EXPECT_EQ(root->count, 1);
    // t1 to t9 take slots 1 to 9 and fill the first ten exactly, so t10 is the one that forces
    // growth to 20.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(root->FindChild(("t" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(root->capacity, 10);
    EXPECT_EQ(root->FindChild("t10"), 10);
    EXPECT_EQ(root->capacity, 20);
    EXPECT_EQ(root->count, 11);
    // Growing must keep earlier indexes valid, since callers hold on to them.
    EXPECT_EQ(root->FindChild("t3"), 3);
    EXPECT_EQ(root->items[10]->job, &job);
    EXPECT_EQ(root->items[10]->calls, 0);

    // Names longer than a node holds still find their own node again.
    const std::string longName(70, 'q');
    // The lookup has to match the name in the form the node stores. Otherwise the second call
    // would add a 13th node beside t0 to t10 and this one.
    const int32_t at = root->FindChild(longName.c_str());
    EXPECT_EQ(root->FindChild(longName.c_str()), at);
    EXPECT_EQ(root->count, 12);
}

TEST(Timers, AppendTimerOnlyWhenTimingIsSet) {
    TimerThread parent("frame");
    TimerThread worker("thread");
    Child(worker, "scan", 3, 0.5);
    ChildTimer* workerRoot = worker.current;
    // A nonzero mark makes the reset to 0 at the merge visible.
    worker.mark = 7;

    parent.AppendTimer(&worker);  // timing 0: nothing moves
    EXPECT_EQ(parent.current->count, 0);
    EXPECT_EQ(worker.current, workerRoot);
    EXPECT_EQ(worker.mark, 7);

    parent.timing = 1;
    parent.AppendTimer(&worker);
    ASSERT_EQ(parent.current->count, 1);
    // The tree is moved, not copied: the parent holds the very same node and the worker is left
    // without one.
    EXPECT_EQ(parent.current->items[0], workerRoot);
    EXPECT_EQ(worker.current, nullptr);
    EXPECT_EQ(worker.mark, 0);
    EXPECT_EQ(workerRoot->calls, 1);  // the first child counts the merge

    TimerThread second("thread");
    parent.AppendTimer(&second);
    ASSERT_EQ(parent.current->count, 2);
    EXPECT_EQ(parent.current->items[1]->calls, 0);
    // Merges are tallied on the first child alone: 1 after the first, 2 after this one, while the
    // second child stays at 0.
    EXPECT_EQ(workerRoot->calls, 2);
    parent.AppendTimer(&second);  // an emptied context adds nothing
    EXPECT_EQ(parent.current->count, 2);
}

TEST(Timers, WorkerContextOnlyWithWorkTiming) {
    TimerThread parent("frame");
    parent.timing = 1;
    {
        WorkTiming off(0);
        WorkerJobContext ctx(&parent);
        EXPECT_EQ(ctx.get(), nullptr);
    }
    {
        WorkTiming on(1);
        WorkerJobContext none(nullptr);
        EXPECT_EQ(none.get(), nullptr);
        WorkerJobContext ctx(&parent);
        ASSERT_NE(ctx.get(), nullptr);
        EXPECT_STREQ(ctx.get()->current->name, "thread");
    }
    // The context merges into the parent when its scope ends. Only `ctx` had a tree to give, hence
    // one child.
    ASSERT_EQ(parent.current->count, 1);
    EXPECT_STREQ(parent.current->items[0]->name, "thread");
}

TEST(Timers, ScopedTimerCountsRunsAndAcceptsNullJob) {
    Clock0Timer none(nullptr, "scan");
    none.PushTimer();
    none.PopTmer();
    EXPECT_EQ(none.seconds_local(), 0);

    TimerThread job("frame");
    ChildTimer* root = job.current;
    {
        Clock0Timer t(&job, "scan");
        t.PushTimer();
        EXPECT_STREQ(job.current->name, "scan");
        Clock0Timer inner(&job, "link");  // opens under the running timer
        inner.PushTimer();
        inner.PopTmer();
        t.PopTmer();
        // Must leave both `current` and the call count alone; otherwise the job would climb above
        // its root or `scan` would show 2 calls.
        t.PopTmer();  // a second pop counts nothing
        EXPECT_EQ(job.current, root);
        EXPECT_GE(t.seconds_local(), 0);
    }
    // `link` hangs under `scan`, not beside it, so the root has a single child.
    ASSERT_EQ(root->count, 1);
    EXPECT_EQ(root->items[0]->calls, 1);
    ASSERT_EQ(root->items[0]->count, 1);
    EXPECT_STREQ(root->items[0]->items[0]->name, "link");
    EXPECT_EQ(root->items[0]->items[0]->calls, 1);
}

TEST(TimerReport, SilentWithoutWorkTiming) {
    WorkTiming off(0);
    TimerThread job("frame");
    Child(job, "scan", 4, 0.25);
    LogCapture log;
    job.DumpTimerGlobal();
    EXPECT_TRUE(log.Lines().empty());
}

TEST(TimerReport, MergesNamesAndOrdersByCalls) {
    WorkTiming on(1);
    TimerThread job("frame");
    Child(job, "scan", 5, 0.5);
    ChildTimer* link = Child(job, "link", 9, 1.0);
    // Same name as a direct child of the root but one level deeper, so the report has two nodes to
    // merge.
    const int32_t at = link->FindChild("scan");
    ChildTimer* nested = link->items[at];
    nested->calls = 2;
    nested->seconds = 0.25;
    Child(job, "tie-a", 3, 0);
    Child(job, "tie-b", 3, 0);

    LogCapture log;
    job.DumpTimerGlobal();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "beginDumpTimer ----\n");
    EXPECT_EQ(lines.back(), "endDumpTimer ----\n");

    char expected[5][160];
    std::snprintf(expected[0], 160, "name: %40s count:%7d seconds: %2.6f\n", "link", 9, 1.0);
    // The two `scan` nodes are summed: 5 + 2 = 7 calls and 0.5 + 0.25 = 0.75 seconds. That puts it
    // second, after 9 and before 3.
    std::snprintf(expected[1], 160, "name: %40s count:%7d seconds: %2.6f\n", "scan", 7, 0.75);
    // Equal counts: the later record sorts before the earlier one.
    std::snprintf(expected[2], 160, "name: %40s count:%7d seconds: %2.6f\n", "tie-b", 3, 0.0);
    std::snprintf(expected[3], 160, "name: %40s count:%7d seconds: %2.6f\n", "tie-a", 3, 0.0);
    std::snprintf(expected[4], 160, "name: %40s count:%7d seconds: %2.6f\n", "frame", 0, 0.0);
    const std::vector<std::string> report = ReportLines(log);
    ASSERT_EQ(report.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(report[i], expected[i]);
    // Written out by hand to pin the column widths without relying on the format string used
    // above.
    EXPECT_EQ(report[0], "name:                                     link count:      9 seconds: 1.000000\n");

    // The local report: one indented line per node, in walk order.
    std::vector<std::string> local;
    for (const std::string& l : lines)
        if (l.rfind("--", 0) == 0) local.push_back(l);
    // Nodes are not merged here: frame, scan, link, the nested scan, tie-a and tie-b make six,
    // each parent before its children.
    ASSERT_EQ(local.size(), 6u);
    EXPECT_NE(local[0].find("frame"), std::string::npos);
    EXPECT_NE(local[2].find("link"), std::string::npos);
    EXPECT_EQ(local[3].rfind("--     2: scan", 0), 0u) << local[3];  // depth 2, under "link"
    EXPECT_NE(local[3].find("scan"), std::string::npos);
    EXPECT_NE(local[3].find(" used "), std::string::npos);
    EXPECT_NE(local[3].find(" 小計 "), std::string::npos);
}

TEST(TimerReport, EmptyTreePrintsOnlyTheFrame) {
    WorkTiming on(1);
    // Here not even the root gets a line, unlike `frame` above, which is listed with count 0.
    TimerThread job(nullptr);
    LogCapture log;
    job.DumpTimerGlobal();
    const std::vector<std::string> expected = {"beginDumpTimer ----\n", "endDumpTimer ----\n"};
    EXPECT_EQ(log.Lines(), expected);
}

TEST(Clocks, SecondConversions) {
    timeval t{};
    t.tv_sec = 5;
    t.tv_usec = 250000;
    EXPECT_DOUBLE_EQ(TimeToSeconds(t), 5.25);
    const double now = TimeNowSeconds();
    EXPECT_GT(now, 1.0e9);  // a time of day, not a tick count
    const double tick = TickCountSecondsNow();
    // Seconds held as a double are rarely exact, hence the tolerance: 12.345 passes as 12345,
    // while 12.3456 gives 12345.6 and fails.
    EXPECT_NEAR(tick * 1000, std::round(tick * 1000), 1e-3);  // whole milliseconds
    // Equality is allowed because both calls can fall within the same millisecond.
    EXPECT_GE(TickCountSecondsNow(), tick);
}
