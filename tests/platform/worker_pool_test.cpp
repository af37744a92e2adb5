// The worker pool's batches queued ahead of their caller: no job begins
// its bound or more past the last one the caller waited for, every job
// waited for has run once, and none begins once the batch is ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/volumes/worker_pool.h"

namespace {

constexpr std::size_t jobs = 200;
constexpr std::size_t ahead = 6;

struct Ahead {
    std::atomic<std::size_t> waited{0};  // one past the last job the caller waited for
    std::atomic<bool> over_bound{false};
    std::atomic<unsigned> begun{0};
    std::vector<std::atomic<unsigned>> runs = std::vector<std::atomic<unsigned>>(jobs);
};

void job(void* context, std::size_t k) {
    auto& a = *static_cast<Ahead*>(context);
    if (k >= a.waited.load() + ahead) a.over_bound.store(true);
    a.begun.fetch_add(1);
    a.runs[k].fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

TEST(WorkerPool, AheadOfCallerKeepsItsBound) {
    Ahead a;
    platform::QueuedWork* work = platform::queue_ahead_of_caller(jobs, job, &a, ahead, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(a.begun.load(), ahead);
    // Waited for in order, some passed over, as a walk takes its files.
    for (std::size_t k = 0; k < jobs; k += (k % 7 == 3 ? 5 : 1)) {
        a.waited.store(k + 1);
        platform::wait_for_job(work, k);
        EXPECT_EQ(a.runs[k].load(), 1u) << k;
    }
    platform::end_queued(work);
    EXPECT_FALSE(a.over_bound.load());
    for (std::size_t k = 0; k < jobs; ++k) EXPECT_LE(a.runs[k].load(), 1u) << k;
}

TEST(WorkerPool, EndedBatchBeginsNoMoreJobs) {
    Ahead a;
    platform::QueuedWork* work = platform::queue_ahead_of_caller(jobs, job, &a, ahead, 4);
    a.waited.store(11);
    platform::wait_for_job(work, 10);
    platform::end_queued(work);
    unsigned begun = a.begun.load();
    EXPECT_LE(begun, 11 + ahead);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a.begun.load(), begun);
}

TEST(WorkerPool, HelperThreadsFollowOneRule) {
    unsigned cores = platform::host_usable_cores();
    EXPECT_EQ(platform::host_helper_threads(0, 64), cores > 1 ? cores : 0u);
    EXPECT_EQ(platform::host_helper_threads(1, 64), cores > 1 ? cores - 1 : 0u);
    EXPECT_LE(platform::host_helper_threads(0, 2), 2u);
    EXPECT_EQ(platform::worker_threads(), platform::host_helper_threads(1, 15));
}

}  // namespace
