// Files of host drives read ahead of the walk (dos_examine_ahead). When the
// walk lists a host directory, the files its examiner wants become one
// batch of jobs; helper threads claim the jobs in order, a counter apiece,
// and read each file once, in large pieces, handing them to the examiner's
// piece function until it wants no more. The walk takes the files in the
// same order, each state as if it had read the file itself: a job no one
// has claimed it reads itself, and while the one it wants is being read it
// reads the next unclaimed one meanwhile. No lock is taken per file: jobs
// are claimed and finished through atomic counters and states, and the
// lock only hands out a new batch, once a directory. The programs stay
// single-threaded: only whole states cross. Any change this process makes
// to host files throws what was read ahead away.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/volumes/host_drive.h"

namespace platform {
namespace {

constexpr std::uint32_t job_queued = 0, job_running = 1, job_done = 2;

struct Job {
    std::string path;
    const FileExaminer* examiner = nullptr;  // the one that wants it: the program's or the image kinds'
    std::atomic<std::uint32_t> state{job_queued};
    bool failed = false;
    std::unique_ptr<std::uint8_t[]> bytes;  // the examiner's state of the file
};

// Bounds the states held: jobs claimed beyond the walk's place at most.
constexpr std::size_t max_ahead_files = 512;
constexpr std::size_t piece_size = 128 * 1024;

struct Batch {
    std::unique_ptr<Job[]> jobs;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};   // the first job no reader has claimed
    std::atomic<std::size_t> taken{0};  // jobs the walk has come past
    std::atomic<bool> abandoned{false}; // the walk left the directory
};

struct FilesAhead {
    std::mutex lock;
    std::condition_variable work;  // helpers wait for a new batch
    std::shared_ptr<Batch> batch;  // under lock: the batch helpers work on
    std::uint64_t generation = 0;  // under lock: batches handed out
    unsigned helpers = 0;
    const FileExaminer* examiner = nullptr;        // the program's (dos_examine_ahead)
    const FileExaminer* image_examiner = nullptr;  // the image kinds' (host_examine_images)
    WholeFileExamine image_in_place = nullptr;     // theirs of a file viewed in place
    // The walk's own: its batch and its place in it.
    std::shared_ptr<Batch> walk_batch;
    std::size_t cursor = 0;
};

// Never destroyed: helpers may still be reading when the process exits.
FilesAhead& state() {
    static FilesAhead* s = new FilesAhead;
    return *s;
}

// Reads one file through the examiner into st; false when the file could
// not be opened or read.
bool examine(const FileExaminer& x, const std::string& path, std::uint8_t* st) {
    thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[piece_size]);
    x.begin(st);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer.get(), piece_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0 || !x.piece(st, buffer.get(), static_cast<std::size_t>(n))) break;
        if (static_cast<std::size_t>(n) < piece_size) break;  // a short read of a file is its end
    }
    ::close(fd);
    return ok;
}

unsigned helper_limit();

// Examines the file of a job, read in pieces; an image kind's is viewed in
// place instead where few helpers run. A view touches only the lines the
// kind's walk looks at, where reading copies the whole file; but each
// view's mapping and unmapping holds up every other thread of the process,
// which costs more than the copying once many helpers map at once.
bool examine(const FilesAhead& s, const FileExaminer& x, const std::string& path, std::uint8_t* st) {
    if (&x == s.image_examiner && s.image_in_place && helper_limit() <= 2) return s.image_in_place(st, path);
    return examine(x, path, st);
}

// Runs a job unless the walk claimed it first.
void run_job(Job& job) {
    std::uint32_t queued = job_queued;
    if (!job.state.compare_exchange_strong(queued, job_running)) return;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[job.examiner->state_size]);
    job.failed = !examine(state(), *job.examiner, job.path, bytes.get());
    job.bytes = std::move(bytes);
    job.state.store(job_done, std::memory_order_release);
    job.state.notify_all();
}

// Claims the next job within the bound; the batch's end (or, with
// may_wait false, the bound reached) gives count.
std::size_t claim(Batch& b, bool may_wait) {
    for (;;) {
        std::size_t n = b.next.load();
        if (n >= b.count || b.abandoned.load()) return b.count;
        std::size_t t = b.taken.load();
        if (n >= t + max_ahead_files) {
            if (!may_wait) return b.count;
            b.taken.wait(t);
            continue;
        }
        if (b.next.compare_exchange_weak(n, n + 1)) return n;
    }
}

void helper_loop(FilesAhead* s) {
    std::uint64_t seen = 0;
    for (;;) {
        std::shared_ptr<Batch> b;
        {
            std::unique_lock<std::mutex> hold(s->lock);
            s->work.wait(hold, [&] { return s->generation != seen; });
            seen = s->generation;
            b = s->batch;
        }
        if (!b) continue;
        for (std::size_t i; (i = claim(*b, true)) < b->count;) run_job(b->jobs[i]);
    }
}

// With one core nothing is read ahead. The walk reads unclaimed files too
// while it waits, so every core reads.
unsigned helper_limit() { return host_helper_threads(); }

// Gives the current batch up: helpers stop claiming its jobs.
void abandon(FilesAhead& s) {
    if (!s.walk_batch) return;
    s.walk_batch->abandoned.store(true);
    s.walk_batch->taken.fetch_add(1);
    s.walk_batch->taken.notify_all();
    s.walk_batch.reset();
}

void hand_out(FilesAhead& s, std::shared_ptr<Batch> b) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.batch = std::move(b);
    ++s.generation;
    if (s.batch) {
        unsigned want = s.batch->count < helper_limit() ? static_cast<unsigned>(s.batch->count) : helper_limit();
        while (s.helpers < want) {
            std::thread(helper_loop, &s).detach();
            ++s.helpers;
        }
    }
    s.work.notify_all();
}

}  // namespace

void dos_examine_ahead(const FileExaminer* examiner) {
    state().examiner = helper_limit() > 0 ? examiner : nullptr;
}

void host_examine_images(const FileExaminer* examiner, WholeFileExamine in_place) {
    state().image_in_place = in_place;
    state().image_examiner = helper_limit() > 0 ? examiner : nullptr;
}

bool host_examining() { return state().examiner != nullptr; }

namespace {

// The examiner that reads a file ahead: the program's where it wants the
// file, else the image kinds'; null: neither.
const FileExaminer* examiner_for(const FilesAhead& s, const HostEntry& e) {
    if (e.found.attribute & attr_directory) return nullptr;
    for (const FileExaminer* x : {s.examiner, s.image_examiner})
        if (x && x->wanted(e.found.name, e.found.long_name.c_str())) return x;
    return nullptr;
}

}  // namespace

void host_examine_ahead(const std::string& dir, const std::vector<HostEntry>& entries) {
    FilesAhead& s = state();
    if (!s.examiner && !s.image_examiner) return;
    // The walk has left the directory listed before: what it did not take
    // of it, it passed over.
    abandon(s);
    std::size_t n = 0;
    for (const HostEntry& e : entries)
        if (examiner_for(s, e)) ++n;
    if (n == 0) {
        hand_out(s, nullptr);
        return;
    }
    auto b = std::make_shared<Batch>();
    b->jobs.reset(new Job[n]);
    b->count = n;
    // Named as the volume names a file's host path (host_volume_path).
    std::string at = host_absolute(dir) + "/";
    std::size_t k = 0;
    for (const HostEntry& e : entries)
        if (const FileExaminer* x = examiner_for(s, e)) {
            b->jobs[k].examiner = x;
            b->jobs[k++].path = at + e.host_name;
        }
    s.walk_batch = b;
    s.cursor = 0;
    hand_out(s, std::move(b));
}

namespace {

// The state of the file at `path` that `examiner` made, as
// host_take_examined says.
DosError take(const std::string& path, const FileExaminer* examiner, void* out, bool* failed) {
    FilesAhead& s = state();
    Batch* b = s.walk_batch.get();
    if (!b || !examiner) return err_file_not_found;
    std::size_t j = s.cursor;
    while (j < b->count && b->jobs[j].path != path) ++j;
    // A file another examiner reads is not this one's to take.
    if (j == b->count || b->jobs[j].examiner != examiner) return err_file_not_found;
    s.cursor = j + 1;
    b->taken.store(j + 1);
    b->taken.notify_all();
    Job& job = b->jobs[j];
    std::uint32_t queued = job_queued;
    if (job.state.compare_exchange_strong(queued, job_running)) {
        *failed = !examine(s, *examiner, path, static_cast<std::uint8_t*>(out));
        return err_none;
    }
    // Being read: meanwhile read the next unclaimed files, then wait.
    while (job.state.load(std::memory_order_acquire) != job_done) {
        std::size_t i = claim(*b, false);
        if (i < b->count) run_job(b->jobs[i]);
        else job.state.wait(job_running);
    }
    std::memcpy(out, job.bytes.get(), examiner->state_size);
    *failed = job.failed;
    job.bytes.reset();
    return err_none;
}

}  // namespace

DosError host_take_examined(const std::string& path, void* out, bool* failed) {
    return take(path, state().examiner, out, failed);
}

DosError host_take_image_examined(const std::string& path, const FileExaminer* examiner, void* out, bool* failed) {
    return take(path, examiner, out, failed);
}

void host_drop_examined() {
    FilesAhead& s = state();
    if (!s.examiner && !s.image_examiner) return;
    abandon(s);
    hand_out(s, nullptr);
}

}  // namespace platform
