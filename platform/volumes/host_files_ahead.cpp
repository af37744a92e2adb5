// Files of host drives read ahead of the walk (dos_examine_ahead). When the
// walk lists a host directory, the files its examiner wants become one
// batch of jobs on the worker pool, queued ahead of the walk: the pool's
// threads take them in order, a bounded number past the walk's place, and
// read each file once, in large pieces, handing them to the examiner's
// piece function until it wants no more. The walk takes the files in the
// same order, each state as if it had read the file itself: a job no one
// has begun it runs itself, and while the one it wants is being read it
// runs the next unclaimed one meanwhile. The programs stay single-threaded:
// only whole states cross. Any change this process makes to host files
// throws what was read ahead away.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "platform/volumes/host_drive.h"
#include "platform/volumes/worker_pool.h"

namespace platform {
namespace {

struct Job {
    std::string path;
    const FileExaminer* examiner = nullptr;  // the one that wants it: the program's or the image kinds'
    bool failed = false;
    std::unique_ptr<std::uint8_t[]> bytes;  // the examiner's state of the file
};

// Bounds the states held: jobs claimed beyond the walk's place at most.
constexpr std::size_t max_ahead_files = 512;
// Readers of a batch at most, of the pool's threads: more only take turns
// with the walk and each other (on 15 cores, fourteen readers took a walk
// of a thousand ImageDisk files 0.14 s where eight took 0.10).
constexpr unsigned max_readers = 8;
constexpr std::size_t piece_size = 128 * 1024;

struct Batch {
    std::unique_ptr<Job[]> jobs;
    std::size_t count = 0;
    QueuedWork* work = nullptr;  // its jobs on the pool
};

struct FilesAhead {
    const FileExaminer* examiner = nullptr;        // the program's (dos_examine_ahead)
    const FileExaminer* image_examiner = nullptr;  // the image kinds' (host_examine_images)
    WholeFileExamine image_in_place = nullptr;     // theirs of a file viewed in place
    // The walk's own: its batch and its place in it.
    std::unique_ptr<Batch> walk_batch;
    std::size_t cursor = 0;
};

// Never destroyed: the pool's threads may still be reading when the process
// exits.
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

// Examines the file of a job, read in pieces; an image kind's is viewed in
// place instead where the pool has few threads. A view touches only the lines the
// kind's walk looks at, where reading copies the whole file; but each
// view's mapping and unmapping holds up every other thread of the process,
// which costs more than the copying once many threads map at once.
bool examine(const FilesAhead& s, const FileExaminer& x, const std::string& path, std::uint8_t* st) {
    if (&x == s.image_examiner && s.image_in_place && worker_threads() <= 2) return s.image_in_place(st, path);
    return examine(x, path, st);
}

// Reads job k of a batch into a state of its own, for the walk to take.
void read_job(void* context, std::size_t k) {
    Job& job = static_cast<Batch*>(context)->jobs[k];
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[job.examiner->state_size]);
    job.failed = !examine(state(), *job.examiner, job.path, bytes.get());
    job.bytes = std::move(bytes);
}

// With one core nothing is read ahead.
bool reads_ahead() { return worker_threads() > 0; }

// Gives the current batch up: its jobs not begun are never run, and it
// goes once none is running.
void abandon(FilesAhead& s) {
    if (!s.walk_batch) return;
    end_queued(s.walk_batch->work);
    s.walk_batch.reset();
}

}  // namespace

void dos_examine_ahead(const FileExaminer* examiner) {
    state().examiner = reads_ahead() ? examiner : nullptr;
}

void host_examine_images(const FileExaminer* examiner, WholeFileExamine in_place) {
    state().image_in_place = in_place;
    state().image_examiner = reads_ahead() ? examiner : nullptr;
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
    if (n == 0) return;
    auto b = std::make_unique<Batch>();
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
    b->work = queue_ahead_of_caller(n, read_job, b.get(), max_ahead_files, max_readers);
    s.walk_batch = std::move(b);
    s.cursor = 0;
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
    // Run here where no thread has begun it; else other files are read
    // meanwhile.
    wait_for_job(b->work, j);
    Job& job = b->jobs[j];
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
}

}  // namespace platform
