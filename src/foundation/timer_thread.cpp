// Minimal job context; the timer tree, report and merge come with the
// worker-pool work.
#include "foundation/timer_thread.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

ChildTimer::ChildTimer(TimerThread* job_, const char* name_) : job(job_) {
    if (name_ != nullptr) std::strncpy(name, name_, sizeof name - 1);
}

ChildTimer::~ChildTimer() {
    for (int32_t i = 0; i < count; ++i) delete items[i];
    std::free(items);
}

TimerThread::TimerThread(const char* name) {
    current = new ChildTimer(this, name != nullptr ? name : "root");
}

TimerThread::~TimerThread() { delete current; }

double TimeNowSeconds() {
    timeval t;
    gettimeofday(&t, nullptr);
    return TimeToSeconds(t);
}

double TimeToSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000000.0;
}
