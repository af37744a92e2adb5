// The fuzz targets' common run: one child process per input, its coverage
// counters copied back through shared memory, its death by a signal taken
// as a finding. Fuzz-only code; never part of the programs.
#include "fuzz/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// The inline 8-bit counters of the instrumented code, between these marks.
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
void __sanitizer_set_report_fd(void* fd);

// A sanitizer report ends the child with SIGABRT, so that the parent can
// tell it from the programs' own exit codes; the programs keep their memory
// until they end on purpose, so leaks are not reported.
const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=0:handle_abort=1"; }
const char* __ubsan_default_options() { return "abort_on_error=1:halt_on_error=1:print_stacktrace=1"; }
}

namespace fuzz {

namespace {

std::uint8_t* shared_counters = nullptr;
std::size_t counter_bytes = 0;

// The child's last exit hook: the counters go back to the parent, and the
// child ends here, before the fuzzer's own exit hook (inherited with the
// fork) could take the programs' ordinary exit for a finding.
void copy_counters_out(int status, void*) {
    if (shared_counters) std::memcpy(shared_counters, __start___sancov_cntrs, counter_bytes);
    _exit(status);
}

int seconds_allowed() {
    const char* v = std::getenv("ZQ_FUZZ_CHILD_SECONDS");
    return v && *v ? std::atoi(v) : 10;
}

}  // namespace

const std::string& scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        // Under TMPDIR where it is set, so that a run can clear them all.
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/zq-fuzz-XXXXXX";
        if (!mkdtemp(name.data())) finding("no scratch directory");
        dir = name;
    }
    return dir;
}

std::string in_scratch(const char* name) { return scratch_dir() + "/" + name; }

void make_dir(const char* name) { mkdir(in_scratch(name).c_str(), 0755); }
void remove_file(const char* name) { unlink(in_scratch(name).c_str()); }

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(in_scratch(name).c_str(), "wb");
    if (!f) finding("cannot write an input file");
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::vector<std::uint8_t> read_file(const char* name) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(in_scratch(name).c_str(), "rb");
    if (!f) return bytes;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

void finding(const char* what) {
    std::fprintf(stderr, "==zq-fuzz== FINDING: %s\n", what);
    std::abort();
}

int run_main(int (*main_fn)(int, char**), const std::vector<std::string>& words) {
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    for (const std::string& w : words) store.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    return main_fn(static_cast<int>(words.size()), argv.data());
}

int run_isolated(void (*body)(void* context), void* context) {
    scratch_dir();
    counter_bytes = static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    if (!shared_counters && counter_bytes) {
        void* m = mmap(nullptr, counter_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) finding("no shared memory for the counters");
        shared_counters = static_cast<std::uint8_t*>(m);
    }
    if (shared_counters) std::memset(shared_counters, 0, counter_bytes);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) finding("fork failed");
    if (child == 0) {
        static int report_fd = dup(2);
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd)));
        int null_in = open("/dev/null", O_RDONLY);
        int null_out = open("/dev/null", O_WRONLY);
        dup2(null_in, 0);
        if (!std::getenv("ZQ_FUZZ_SHOW")) {
            dup2(null_out, 1);
            dup2(null_out, 2);
        }
        if (chdir(scratch_dir().c_str()) != 0) _exit(0);
        setsid();  // no controlling terminal: keys come from standard input
        for (int sig : {SIGALRM, SIGABRT, SIGILL, SIGFPE, SIGBUS, SIGINT, SIGTERM}) signal(sig, SIG_DFL);
        alarm(static_cast<unsigned>(seconds_allowed()));
        on_exit(copy_counters_out, nullptr);
        body(context);
        std::exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (shared_counters)
        for (std::size_t i = 0; i < counter_bytes; ++i) __start___sancov_cntrs[i] |= shared_counters[i];
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (sig == SIGALRM) finding("hang: the run did not end in time");
        std::fprintf(stderr, "==zq-fuzz== the run died of signal %d\n", sig);
        finding("crash");
    }
    return WEXITSTATUS(status);
}

}  // namespace fuzz
