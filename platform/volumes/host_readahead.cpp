// Read-ahead of host directories. A walk of a host drive asks for every
// directory of the tree in turn, and each costs a stat per entry; helper
// threads read the subdirectories of every directory listed while the
// program handles the entries it already has, so that find-first finds the
// next listing waiting, and on a few cores a walk that has to wait for a
// listing reads the next queued one itself meanwhile. The programs stay
// single-threaded: only whole listings cross, under one lock, and a listing
// read ahead is the same as one read when asked. Any change this process
// makes to host files throws the read-ahead listings away.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <unordered_map>
#include <mutex>
#include <thread>

#include "platform/volumes/host_drive.h"
#include "platform/volumes/worker_pool.h"

namespace platform {
namespace {

enum class Ahead { queued, running, done };

struct AheadDir {
    Ahead state = Ahead::queued;
    std::uint32_t change = 0;  // the change count when it was queued
    HostStamp parent;          // the directory above, as its own listing stated it
    HostDirStat self;          // the directory, as the listing above stated it
    HostDirRead read;
};

// A directory asked for beyond the bound, with the stamp of the one above:
// on a broad tree most of its directories wait so, each with two stamps.
struct Wanted {
    HostSubdir dir;
    HostStamp parent;
};

// Bounds what waits unread: listings queued or held for the walk, sixteen
// a helper and at most 64 (ahead_bound). That many keep every helper busy;
// every one more is memory held, a listing read long before the walk takes
// it (on two cores 32 took the same time as 64, and a tenth of a megabyte
// less memory).
constexpr std::size_t ahead_a_helper = 16;
constexpr std::size_t max_ahead_dirs = 64;
constexpr unsigned max_helpers = 8;

struct ReadAhead {
    std::mutex lock;
    std::condition_variable work;   // helpers wait for a queued directory
    std::condition_variable ready;  // the walk waits for a directory being read
    // What the walk waits for (null: nothing), so that of the helpers'
    // listings only the one it waits for wakes it.
    const std::string* awaited = nullptr;
    unsigned idle = 0;              // helpers waiting for work
    std::unordered_map<std::string, AheadDir> dirs;
    std::deque<std::string> queue;   // queued for a helper, in the walk's order
    std::deque<Wanted> wanted;       // asked for beyond the bound, queued as room frees
    std::uint32_t change = 1;
    unsigned helpers = 0;
};

// Never destroyed: helpers may still be reading when the process exits.
ReadAhead& state() {
    static ReadAhead* s = new ReadAhead;
    return *s;
}

// Reads the first directory of the queue that still waits for a reader,
// with `hold` released meanwhile, and files its listing; false when none
// waits.
bool read_queued(ReadAhead* s, std::unique_lock<std::mutex>& hold) {
    while (!s->queue.empty()) {
        std::string path = std::move(s->queue.front());
        s->queue.pop_front();
        auto it = s->dirs.find(path);
        if (it == s->dirs.end() || it->second.state != Ahead::queued) continue;
        it->second.state = Ahead::running;
        std::uint32_t change = it->second.change;
        HostStamp parent = it->second.parent;
        HostDirStat self = it->second.self;
        hold.unlock();
        HostDirRead read;
        host_read_whole_dir(path, read, &parent, &self);
        hold.lock();
        it = s->dirs.find(path);
        if (it != s->dirs.end() && it->second.state == Ahead::running && change == s->change) {
            it->second.read = std::move(read);
            it->second.state = Ahead::done;
        } else if (it != s->dirs.end() && it->second.state == Ahead::running) {
            s->dirs.erase(it);
        }
        if (s->awaited && *s->awaited == path) s->ready.notify_one();
        return true;
    }
    return false;
}

void helper_loop(ReadAhead* s) {
    std::unique_lock<std::mutex> hold(s->lock);
    for (;;) {
        while (s->queue.empty()) {
            ++s->idle;
            s->work.wait(hold);
            --s->idle;
        }
        read_queued(s, hold);
    }
}

// Wakes helpers for the directories queued, about one for every
// dirs_a_helper of them beside those still busy (each goes on to the next
// queued directory by itself when it ends one), and none while fewer than
// wake_batch are queued and twice that many are being read or wait read
// for the walk: the walk takes a listing far more often than a helper
// reads one, and telling a helper of every directory as it is queued woke
// one for each directory, a system call the walk made and a helper that
// read one directory and slept again (on 15 cores, 6,600 futex calls for
// a walk of 2,000 directories and a sixth of the walk's own time). A
// directory's subdirectories are handed over at once, and the helpers told
// once, after the lock is let go, so that none wakes only to wait for the
// lock. Where the walk reaches a directory no helper has begun, it reads
// the directory itself.
constexpr std::size_t wake_batch = 8;
constexpr std::size_t dirs_a_helper = 4;
void wake_helpers(ReadAhead& s, std::unique_lock<std::mutex>& hold) {
    std::size_t queued = s.queue.size();
    std::size_t ahead = s.dirs.size() > queued ? s.dirs.size() - queued : 0;
    std::size_t n = 0;
    if (queued >= wake_batch || ahead < 2 * wake_batch) {
        std::size_t busy = s.helpers - s.idle;
        std::size_t want = (queued + dirs_a_helper - 1) / dirs_a_helper;
        n = want > busy ? std::min<std::size_t>(want - busy, s.idle) : 0;
    }
    hold.unlock();
    if (n > 1 && n >= s.helpers) s.work.notify_all();
    else
        for (; n > 0; --n) s.work.notify_one();
}

// Helpers are started as the work waiting for them grows, so that a walk of
// a few directories starts none (the walk reads them sooner itself than a
// thread is set up), up to one a core the process may run on
// (host_helper_threads), at most max_helpers, and none on a single core.
constexpr std::size_t few_dirs = 4;

struct Readers {
    unsigned helpers;    // helper threads at most
    bool walk_helps;     // the walk reads queued directories while it waits
};

// One helper a core, not one fewer beside the walk: the walk waits for
// listings much of the time, and each time a helper that shared its core
// takes the core up, where with one fewer the core stood idle (pinned to two
// cores a walk of 40,000 files took a tenth longer, on four a sixth). The
// walk helps only where the helpers and the walk fill every core: then the
// helpers fall behind and a waiting walk leaves a core idle. With cores to
// spare the helpers keep ahead, and the walk, which has the rest of the
// program's work to do, would only put off its own listing.
const Readers& readers() {
    static const Readers r = [] {
        unsigned n = host_helper_threads(0, max_helpers);
        return Readers{n, n + 1 >= host_usable_cores()};
    }();
    return r;
}

unsigned helper_limit() { return readers().helpers; }

std::size_t ahead_bound() { return std::min(max_ahead_dirs, ahead_a_helper * helper_limit()); }

// Each helper's listings come from an allocator arena of its own, which
// would otherwise grow and give memory back a few pages at a time, each
// step a system call that every thread of the process waits on: the arenas
// grow in larger steps and keep what they freed for the next listings.
void tune_allocator_for_helpers() {
    ::mallopt(M_TOP_PAD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

void start_helpers(ReadAhead& s) {
    if (s.helpers == 0 && s.helpers < helper_limit() && s.queue.size() > 0) tune_allocator_for_helpers();
    while (s.helpers < helper_limit() && s.queue.size() > 2 * s.helpers + few_dirs) {
        std::thread(helper_loop, &s).detach();
        ++s.helpers;
    }
}

// Moves wanted directories to the helpers' queue while there is room.
void top_up(ReadAhead& s) {
    while (!s.wanted.empty() && s.dirs.size() < ahead_bound()) {
        Wanted w = std::move(s.wanted.front());
        s.wanted.pop_front();
        auto [it, fresh] = s.dirs.try_emplace(w.dir.path);
        if (!fresh) continue;
        AheadDir& d = it->second;
        d.change = s.change;
        d.parent = w.parent;
        d.self = w.dir.self;
        s.queue.push_back(std::move(w.dir.path));
    }
    start_helpers(s);
}

}  // namespace

void host_read_ahead(std::vector<HostSubdir>& subdirs, const HostStamp& parent) {
    if (subdirs.empty() || helper_limit() == 0) return;
    ReadAhead& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    for (HostSubdir& d : subdirs) s.wanted.push_back(Wanted{std::move(d), parent});
    top_up(s);
    wake_helpers(s, hold);
}

bool host_take_read_ahead(const std::string& path, HostDirRead& out, HostDirStat* self) {
    ReadAhead& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    auto it = s.dirs.find(path);
    if (it == s.dirs.end()) return false;
    if (it->second.state == Ahead::queued || it->second.change != s.change) {
        // Its stat holds only where no change was made since it was taken.
        if (it->second.state == Ahead::queued && it->second.change == s.change) *self = it->second.self;
        if (it->second.state != Ahead::running) s.dirs.erase(it);
        top_up(s);
        wake_helpers(s, hold);
        return false;  // not begun, or read before a change: read it now
    }
    // Being read: where the walk helps, it reads the next queued directory
    // meanwhile; else, or when none is left to read, it waits.
    for (;;) {
        it = s.dirs.find(path);
        if (it == s.dirs.end() || it->second.state == Ahead::done) break;
        if (!readers().walk_helps || !read_queued(&s, hold)) {
            s.awaited = &path;
            s.ready.wait(hold);
            s.awaited = nullptr;
        }
    }
    if (it == s.dirs.end()) return false;
    out = std::move(it->second.read);
    s.dirs.erase(it);
    top_up(s);
    wake_helpers(s, hold);
    return true;
}

void host_drop_read_ahead() {
    ReadAhead& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.change;
    for (auto it = s.dirs.begin(); it != s.dirs.end();) {
        if (it->second.state == Ahead::running) {
            ++it;  // its helper drops it when it ends
        } else {
            it = s.dirs.erase(it);
        }
    }
    s.queue.clear();
    // Directories still wanted are read after the change, and stated afresh.
    for (Wanted& w : s.wanted) w.dir.self.known = false;
}

}  // namespace platform
