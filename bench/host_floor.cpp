// The floor of a host-tree walk that shows size and date: one thread a core
// of the process's affinity mask, sharing a queue of directories; each opens
// one, reads it with getdents64, takes one fstatat of every entry, queues
// the subdirectories, and prints nothing but the count at the end. bench/run
// times it beside zorp on the same tree.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Dirent64 {
    ino64_t ino;
    off64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

std::mutex lock;
std::condition_variable changed;
std::deque<std::string> queue;
int reading = 0;
long entries = 0;

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])); }

void walk() {
    std::vector<char> buffer(32768);
    for (;;) {
        std::string dir;
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [] { return !queue.empty() || reading == 0; });
            if (queue.empty()) return changed.notify_all();
            dir = std::move(queue.front());
            queue.pop_front();
            ++reading;
        }
        std::vector<std::string> subdirs;
        long seen = 0;
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (long got; fd >= 0 && (got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size())) > 0;) {
            for (long at = 0; at < got;) {
                auto* d = reinterpret_cast<Dirent64*>(buffer.data() + at);
                at += d->reclen;
                if (dot_or_dotdot(d->name)) continue;
                struct stat st;
                ++seen;
                if (fstatat(fd, d->name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    subdirs.push_back(dir + "/" + d->name);
            }
        }
        if (fd >= 0) close(fd);
        {
            std::lock_guard<std::mutex> held(lock);
            entries += seen;
            for (std::string& s : subdirs) queue.push_back(std::move(s));
            --reading;
        }
        changed.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    cpu_set_t set;
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    queue.push_back(argv[1]);
    std::vector<std::thread> threads;
    for (int k = 0; k < cores; ++k) threads.emplace_back(walk);
    for (std::thread& t : threads) t.join();
    std::printf("%ld\n", entries);
    return 0;
}
