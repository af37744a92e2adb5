// Byte ranges of one host file worked on at once (dos_work_ranges): the
// caller's thread and helper threads, kept from one call to the next,
// claim the ranges in order through one counter, each read with pread
// through a reader of its own, so a ZIP's members are unpacked and
// searched on every core. The call returns when every range is done; the
// program stays single-threaded between calls.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/volumes/host_drive.h"

namespace platform {
namespace {

constexpr std::size_t range_piece = 128 * 1024;

struct Task {
    int fd = -1;
    RangeJob* jobs = nullptr;
    std::size_t count = 0;
    RangeWork work = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    unsigned inside = 0;  // under the pool's lock: helpers working on it
};

struct Pool {
    std::mutex lock;
    std::condition_variable work;   // helpers wait for a task
    std::condition_variable ended;  // the caller waits for the last range
    Task* task = nullptr;           // under lock
    std::uint64_t generation = 0;   // under lock
    unsigned helpers = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: helpers outlive main
    return *p;
}

struct RangeReader {
    int fd;
    std::uint64_t at;
    std::uint64_t left;
};

std::size_t read_range(void* context, std::uint8_t* buffer, std::size_t capacity) {
    auto* r = static_cast<RangeReader*>(context);
    std::size_t want = capacity < range_piece ? capacity : range_piece;
    if (want > r->left) want = static_cast<std::size_t>(r->left);
    if (want == 0) return 0;
    for (;;) {
        ssize_t n = ::pread(r->fd, buffer, want, static_cast<off_t>(r->at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return range_read_error;
        r->at += static_cast<std::uint64_t>(n);
        r->left = n == 0 ? 0 : r->left - static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
}

// Works ranges of the task until none is left unclaimed.
void work_on(Pool& p, Task& t) {
    for (;;) {
        std::size_t i = t.next.fetch_add(1);
        if (i >= t.count) return;
        RangeJob& job = t.jobs[i];
        RangeReader reader{t.fd, job.offset, job.length};
        t.work(job.state, read_range, &reader);
        if (t.done.fetch_add(1) + 1 == t.count) {
            std::lock_guard<std::mutex> hold(p.lock);
            p.ended.notify_all();
        }
    }
}

void helper_loop(Pool* p) {
    std::uint64_t seen = 0;
    for (;;) {
        Task* t = nullptr;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->work.wait(hold, [&] { return p->generation != seen; });
            seen = p->generation;
            t = p->task;
            if (t) ++t->inside;
        }
        if (!t) continue;
        work_on(*p, *t);
        std::lock_guard<std::mutex> hold(p->lock);
        if (--t->inside == 0) p->ended.notify_all();
    }
}

unsigned helper_limit() { return host_helper_threads(); }

}  // namespace

DosError host_work_ranges(const std::string& path, RangeJob* jobs, std::size_t count, RangeWork work) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return err_file_not_found;
    Pool& p = pool();
    Task t;
    t.fd = fd;
    t.jobs = jobs;
    t.count = count;
    t.work = work;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        unsigned want = count - 1 < helper_limit() ? static_cast<unsigned>(count - 1) : helper_limit();
        while (p.helpers < want) {
            std::thread(helper_loop, &p).detach();
            ++p.helpers;
        }
        p.task = &t;
        ++p.generation;
        p.work.notify_all();
    }
    work_on(p, t);
    {
        std::unique_lock<std::mutex> hold(p.lock);
        // No helper takes the task up from now on; the call ends when every
        // range is done and no helper is still inside the task.
        p.task = nullptr;
        p.ended.wait(hold, [&] { return t.done.load() == t.count && t.inside == 0; });
    }
    ::close(fd);
    return err_none;
}

}  // namespace platform
