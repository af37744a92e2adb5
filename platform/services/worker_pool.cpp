// The worker pool: a batch is a count of jobs and a function; each thread
// takes the next job number until none is left. The state lives on the
// heap for the whole process, so that no thread ever waits on a lock that
// the process's exit has destroyed.
#include "platform/services/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/volumes/host_drive.h"

namespace platform {
namespace {

constexpr unsigned max_workers = 15;

struct Pool {
    std::mutex lock;
    std::condition_variable start;
    std::condition_variable ended;
    std::uint64_t batch = 0;  // raised for every batch
    std::size_t count = 0;
    void (*job)(void*, std::size_t) = nullptr;
    void* context = nullptr;
    std::atomic<std::size_t> next{0};
    unsigned wanted = 0;  // workers the batch still wants to join it
    unsigned busy = 0;    // workers in the batch
    unsigned workers = 0;
};

void take_jobs(Pool& p) {
    for (std::size_t k = p.next.fetch_add(1); k < p.count; k = p.next.fetch_add(1)) p.job(p.context, k);
}

void worker(Pool* p) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->start.wait(hold, [&] { return p->batch != seen && p->wanted > 0; });
            seen = p->batch;
            --p->wanted;
            ++p->busy;
        }
        take_jobs(*p);
        std::lock_guard<std::mutex> hold(p->lock);
        if (--p->busy == 0) p->ended.notify_one();
    }
}

Pool& pool() {
    static Pool* p = [] {
        auto* made = new Pool;
        unsigned cores = host_usable_cores();
        unsigned n = cores > 1 ? cores - 1 : 0;
        if (n > max_workers) n = max_workers;
        for (unsigned k = 0; k < n; ++k) {
            std::thread t(worker, made);
            t.detach();
            ++made->workers;
        }
        return made;
    }();
    return *p;
}

}  // namespace

void run_on_workers(std::size_t count, void (*job)(void*, std::size_t), void* context) {
    if (count == 0) return;
    Pool& p = pool();
    if (count == 1 || p.workers == 0) {
        for (std::size_t k = 0; k < count; ++k) job(context, k);
        return;
    }
    unsigned helpers = 0;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.count = count;
        p.job = job;
        p.context = context;
        p.next.store(0);
        // No more helpers than jobs beside the caller's own.
        helpers = count - 1 < p.workers ? static_cast<unsigned>(count - 1) : p.workers;
        p.wanted = helpers;
        ++p.batch;
    }
    for (unsigned k = 0; k < helpers; ++k) p.start.notify_one();
    take_jobs(p);
    // Helpers that never woke are not waited for: the jobs are all taken.
    std::unique_lock<std::mutex> hold(p.lock);
    p.wanted = 0;
    p.ended.wait(hold, [&] { return p.busy == 0; });
}

struct Background {
    std::thread thread;
};

Background* start_background(void (*job)(void*), void* context) {
    if (host_usable_cores() < 2) return nullptr;
    auto* b = new Background;
    b->thread = std::thread(job, context);
    return b;
}

void join_background(Background* job) {
    if (!job) return;
    job->thread.join();
    delete job;
}

}  // namespace platform
