// Items worked on side by side and handed on in their own order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Calls produce(i) for i in [0, count) on up to `workers` threads and
// consume(i, result) on the calling thread in order of i. At most
// 2 * workers results wait at once, so a long run holds little.
template <typename Result, typename Produce, typename Consume>
void OrderedWork(size_t count, int workers, Produce produce, Consume consume) {
    if (workers <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) consume(i, produce(i));
        return;
    }
    const size_t window = 2 * static_cast<size_t>(workers);
    std::vector<std::optional<Result>> slots(window);
    std::mutex lock;
    std::condition_variable changed;
    size_t nextTaken = 0, nextConsumed = 0;

    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return nextTaken >= count || nextTaken < nextConsumed + window; });
                if (nextTaken >= count) return;
                i = nextTaken++;
            }
            Result r = produce(i);
            {
                std::lock_guard<std::mutex> hold(lock);
                slots[i % window].emplace(std::move(r));
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const size_t n = std::min(static_cast<size_t>(workers), count);
    for (size_t w = 0; w < n; ++w) pool.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        std::optional<Result> r;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return slots[i % window].has_value(); });
            r = std::move(slots[i % window]);
            slots[i % window].reset();
            ++nextConsumed;
        }
        changed.notify_all();
        consume(i, std::move(*r));
    }
    for (std::thread& t : pool) t.join();
}
