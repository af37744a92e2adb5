// The worker pool: a queue of batches, each a count of jobs and a function.
// A worker takes the batch at the queue's front and claims its jobs in
// order through one counter until none is left, then drops it from the
// queue and takes the next; a job is begun once, by whichever thread wins
// its state (a worker, or the caller waiting for it). The state lives on
// the heap for the whole process, so that no thread ever waits on a lock
// that the process's exit has destroyed. A batch queued ahead of its caller
// is claimed only up to its bound past the caller's place, which the
// caller moves on as it waits for its jobs.
#include "platform/volumes/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>

namespace platform {

constexpr unsigned max_workers = 15;
constexpr std::uint32_t job_queued = 0, job_running = 1, job_done = 2;

struct Batch {
    std::size_t count = 0;
    void (*job)(void*, std::size_t) = nullptr;
    void* context = nullptr;
    std::unique_ptr<std::atomic<std::uint32_t>[]> state;
    std::atomic<std::size_t> next{0};  // the next job in order to claim
    // Queued ahead of its caller (ahead > 0): jobs are claimed only below
    // taken + ahead, taken being one past the last job the caller waited
    // for; ended stops all claiming once the caller gives the batch up.
    std::size_t ahead = 0;
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> ended{false};
    // What taken must reach before the caller wakes the threads waiting at
    // the bound (none wait: never).
    std::atomic<std::size_t> wake_at{SIZE_MAX};
    // Workers that took the batch up, and how many may (under the pool's
    // lock).
    unsigned workers = 0;
    unsigned most = UINT_MAX;
};

struct QueuedWork {
    std::shared_ptr<Batch> batch;
};

namespace {

struct Pool {
    std::mutex lock;
    std::condition_variable work;
    std::deque<std::shared_ptr<Batch>> queue;  // under lock: batches with jobs maybe unclaimed
    unsigned idle = 0;                         // under lock: workers waiting for a batch
    unsigned workers = 0;
};

// Runs job k unless another thread began it first; true when it ran here.
bool run_job(Batch& b, std::size_t k) {
    std::uint32_t queued = job_queued;
    if (!b.state[k].compare_exchange_strong(queued, job_running, std::memory_order_acquire)) return false;
    b.job(b.context, k);
    b.state[k].store(job_done, std::memory_order_release);
    b.state[k].notify_all();
    return true;
}

// Waits until the caller has come on far enough past the bound that stops
// job k (or ended the batch). The caller wakes the waiting threads once
// it has come on a share of the bound, not at every job it takes: each
// wake-up of every waiting thread for the one job that came in reach kept
// them spinning and sleeping again, a hundred thousand system calls in a
// walk of a thousand images.
constexpr std::size_t wake_shares = 8;
void wait_at_bound(Batch& b, std::size_t k) {
    std::size_t want = k + 1 - b.ahead + (b.ahead + wake_shares - 1) / wake_shares;
    for (std::size_t at = b.wake_at.load(); want < at && !b.wake_at.compare_exchange_weak(at, want);) {
    }
    std::size_t t = b.taken.load();
    if (t + b.ahead > k || b.ended.load()) return;
    b.taken.wait(t);
}

// Claims and runs the next job of b in order; false once all are claimed
// (or, of a batch queued ahead of its caller, once it is ended, or at its
// bound unless may_wait, which waits there for the caller to come on).
bool run_next(Batch& b, bool may_wait) {
    if (b.ahead == 0) {
        for (;;) {
            std::size_t k = b.next.fetch_add(1);
            if (k >= b.count) return false;
            if (run_job(b, k)) return true;
        }
    }
    for (;;) {
        std::size_t k = b.next.load();
        if (k >= b.count || b.ended.load()) return false;
        std::size_t t = b.taken.load();
        if (k >= t + b.ahead) {
            if (!may_wait) return false;
            wait_at_bound(b, k);
            continue;
        }
        if (b.next.compare_exchange_weak(k, k + 1) && run_job(b, k)) return true;
    }
}

// True when no job of b is left to claim.
bool all_claimed(const Batch& b) { return b.next.load() >= b.count || b.ended.load(); }

// Takes b off the queue (every job of it is claimed, or it was ended).
void retire(Pool& p, const std::shared_ptr<Batch>& b) {
    std::lock_guard<std::mutex> hold(p.lock);
    auto at = std::find(p.queue.begin(), p.queue.end(), b);
    if (at != p.queue.end()) p.queue.erase(at);
}

// The first queued batch that takes another worker (under the pool's
// lock); null: none.
std::shared_ptr<Batch> open_batch(Pool& p) {
    for (const std::shared_ptr<Batch>& b : p.queue)
        if (b->workers < b->most) return b;
    return nullptr;
}

// A worker woken for a batch wakes the next idle one while jobs are left
// beside the one it takes, so that the thread that queued the batch pays
// for one wake-up at most.
void worker(Pool* p) {
    for (;;) {
        std::shared_ptr<Batch> b;
        bool more = false;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            ++p->idle;
            p->work.wait(hold, [&] { return (b = open_batch(*p)) != nullptr; });
            --p->idle;
            ++b->workers;
            // A batch of its caller's own bound had its workers woken at once.
            more = p->idle > 0 && (p->queue.size() > 1 || (b->next.load() + 1 < b->count && b->ahead == 0));
        }
        if (more) p->work.notify_one();
        while (run_next(*b, true)) {
        }
        retire(*p, b);
    }
}

// Runs one queued job, of the first batch in the queue that has one to
// claim now; false when none has.
bool help(Pool& p) {
    for (std::size_t at = 0;;) {
        std::shared_ptr<Batch> b;
        {
            std::lock_guard<std::mutex> hold(p.lock);
            if (at >= p.queue.size()) return false;
            b = p.queue[at];
        }
        if (run_next(*b, false)) return true;
        if (all_claimed(*b)) retire(p, b);
        else ++at;  // at its bound: the jobs of the batches behind it
    }
}

Pool& pool() {
    static Pool* p = [] {
        auto* made = new Pool;
        unsigned n = worker_threads();
        for (unsigned k = 0; k < n; ++k) {
            std::thread t(worker, made);
            t.detach();
            ++made->workers;
        }
        return made;
    }();
    return *p;
}

// Queues b, at the queue's front with first, and wakes a worker for it.
QueuedWork* queue(std::shared_ptr<Batch> b, bool first) {
    std::size_t count = b->count;
    b->state.reset(new std::atomic<std::uint32_t>[count > 0 ? count : 1]);
    for (std::size_t k = 0; k < count; ++k) b->state[k].store(job_queued, std::memory_order_relaxed);
    Pool& p = pool();
    // Without workers nothing is queued: each job runs when it is waited for.
    if (count > 0 && p.workers > 0) {
        std::size_t wake = 0;
        {
            std::lock_guard<std::mutex> hold(p.lock);
            if (first) p.queue.push_front(b);
            else p.queue.push_back(b);
            wake = p.idle > 0 ? 1 : 0;
            // One queued ahead of its caller wakes its workers at once: its
            // caller is soon at work on the first job itself, and a chain of
            // wake-ups, one worker waking the next, reached few of them
            // before a small batch was done.
            if (b->ahead > 0) wake = std::min<std::size_t>({p.idle, b->most, count});
        }
        if (wake >= p.workers) p.work.notify_all();
        else
            for (; wake > 0; --wake) p.work.notify_one();
    }
    return new QueuedWork{std::move(b)};
}

std::shared_ptr<Batch> make_batch(std::size_t count, void (*job)(void*, std::size_t), void* context) {
    auto b = std::make_shared<Batch>();
    b->count = count;
    b->job = job;
    b->context = context;
    return b;
}

}  // namespace

unsigned host_usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

unsigned host_helper_threads(unsigned beside, unsigned most) {
    unsigned cores = host_usable_cores();
    if (cores < 2) return 0;
    unsigned n = cores > beside ? cores - beside : 0;
    return n < most ? n : most;
}

unsigned worker_threads() {
    static const unsigned n = host_helper_threads(1, max_workers);
    return n;
}

QueuedWork* queue_on_workers(std::size_t count, void (*job)(void*, std::size_t), void* context, bool first) {
    return queue(make_batch(count, job, context), first);
}

QueuedWork* queue_ahead_of_caller(std::size_t count, void (*job)(void*, std::size_t), void* context,
                                  std::size_t ahead, unsigned most) {
    auto b = make_batch(count, job, context);
    b->ahead = ahead > 0 ? ahead : 1;
    b->most = most > 0 ? most : 1;
    return queue(std::move(b), false);
}

void wait_for_job(QueuedWork* work, std::size_t k) {
    Batch& b = *work->batch;
    if (b.ahead > 0 && k < b.count && b.taken.load() < k + 1) {
        b.taken.store(k + 1);
        if (b.wake_at.load() <= k + 1) {
            b.wake_at.store(SIZE_MAX);
            b.taken.notify_all();
        }
    }
    if (k >= b.count || run_job(b, k)) return;
    // Begun elsewhere: other queued jobs are run meanwhile.
    Pool& p = pool();
    while (b.state[k].load(std::memory_order_acquire) != job_done) {
        if (!help(p)) b.state[k].wait(job_running, std::memory_order_acquire);
    }
}

void end_queued(QueuedWork* work) {
    Batch& b = *work->batch;
    if (b.ahead > 0) {
        // Workers waiting at the bound stop.
        b.ended.store(true);
        b.taken.fetch_add(1);
        b.taken.notify_all();
    }
    for (std::size_t k = 0; k < b.count; ++k) {
        std::uint32_t queued = job_queued;
        b.state[k].compare_exchange_strong(queued, job_done);
    }
    for (std::size_t k = 0; k < b.count; ++k) {
        while (b.state[k].load(std::memory_order_acquire) == job_running) b.state[k].wait(job_running);
    }
    if (pool().workers > 0) retire(pool(), work->batch);
    delete work;
}

void run_on_workers(std::size_t count, void (*job)(void*, std::size_t), void* context) {
    if (count == 0) return;
    if (count == 1 || pool().workers == 0) {
        for (std::size_t k = 0; k < count; ++k) job(context, k);
        return;
    }
    QueuedWork* work = queue_on_workers(count, job, context);
    for (std::size_t k = 0; k < count; ++k) wait_for_job(work, k);
    end_queued(work);
}

struct Background {
    std::thread thread;
};

Background* start_background(void (*job)(void*), void* context) {
    if (host_helper_threads(1, 1) == 0) return nullptr;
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
