// Starting a program and waiting for it, or following it while it runs:
// how quorl runs zorp. The program is
// looked for beside the running executable, then in the absolute
// directories of PATH; never in the current directory (an empty or relative
// PATH entry is passed over), which anyone may have filled. The parameters
// reach the program as a DOS command line would carry them: each one is
// split at blanks and tabs into separate arguments.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/internal.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

volatile pid_t running_child = 0;  // the child spawn_wait waits for; 0 none
// A descriptor that polls as readable once the child has ended (where the
// kernel gives one), for a wait with a time limit; -1 none.
volatile int child_ended_fd = -1;

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The directory of the running executable, with a trailing slash.
std::string own_directory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

// Where `program` is found, or the empty string.
std::string find_program(const char* program) {
    if (std::strchr(program, '/')) return is_executable_file(program) ? program : "";
    std::string here = own_directory();
    if (!here.empty() && is_executable_file(here + program)) return here + program;
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string list(path);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;  // the current directory in disguise
        if (dir.back() != '/') dir += '/';
        if (is_executable_file(dir + program)) return dir + program;
    }
    return {};
}

// argv[0] as given, then every parameter split at blanks and tabs.
std::vector<std::string> split_arguments(char* const argv[]) {
    std::vector<std::string> words;
    words.emplace_back(argv[0]);
    for (int i = 1; argv[i]; ++i) {
        std::string word;
        for (const char* p = argv[i];; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\0') {
                if (!word.empty()) words.push_back(word);
                word.clear();
                if (*p == '\0') break;
            } else {
                word += *p;
            }
        }
    }
    return words;
}

}  // namespace

bool spawn_start(const char* program, char* const argv[]) {
    std::string path = find_program(program);
    if (path.empty()) return false;
    console_flush();  // what was written before the child comes before its output
    std::vector<std::string> words = split_arguments(argv);
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);

    // The child starts with the usual signal dispositions, whatever ours are.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // A break (or an end signal) between the start and the note of the
    // child would leave the child unknown to spawn_end_child: it waits until
    // the child is noted.
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    sigaddset(&interrupt, SIGHUP);
    sigprocmask(SIG_BLOCK, &interrupt, &before);
    pid_t pid = 0;
    int e = posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (e == 0) {
        running_child = pid;
#ifdef SYS_pidfd_open
        child_ended_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return e == 0;
}

namespace {

// No child left: its pidfd closed.
void forget_child() {
    int fd = child_ended_fd;
    child_ended_fd = -1;
    if (fd >= 0) ::close(fd);
    running_child = 0;
}

// The child's end: its exit code as spawn_wait gives it, and no child left.
int child_ended(int status) {
    forget_child();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int spawn_wait_child(int milliseconds) {
    pid_t pid = running_child;
    if (pid <= 0) return -1;
    int status = 0;
    if (milliseconds < 0) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                child_ended(0);
                return -1;
            }
        }
        return child_ended(status);
    }
    if (child_ended_fd >= 0) {
        pollfd p{child_ended_fd, POLLIN, 0};
        while (::poll(&p, 1, milliseconds) < 0 && errno == EINTR) {
        }
    } else {
        timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR)) return spawn_running;
    if (got < 0) {
        child_ended(0);
        return -1;
    }
    return child_ended(status);
}

int spawn_wait(const char* program, char* const argv[]) {
    if (!spawn_start(program, argv)) return -1;
    return spawn_wait_child(-1);
}

void spawn_end_child() {
    pid_t pid = running_child;
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    forget_child();
}

}  // namespace platform
