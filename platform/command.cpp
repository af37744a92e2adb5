// Running a command line through the command interpreter, and quoting the
// words put into one. The interpreter is the program that COMSPEC names,
// else /bin/sh; it gets "-c" and the command line as one argument, so only
// the interpreter reads the line. Words from outside (file names) go into a
// line only through shell_quote, which makes each of them one word that no
// character of it can end or expand.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/host_drive.h"
#include "platform/process.h"

namespace platform {

int run_command(const char* command_line) {
    console_flush();
    const char* shell = std::getenv("COMSPEC");
    if (!shell || !*shell) shell = "/bin/sh";
    // As system() does: the interpreter takes Ctrl-C and Ctrl-\, the waiting
    // program does not.
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t child = ::fork();
    if (child == 0) {
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        char c_flag[] = "-c";
        char* argv[] = {const_cast<char*>(shell), c_flag, const_cast<char*>(command_line), nullptr};
        ::execv(shell, argv);
        ::_exit(127);
    }
    int status = -1;
    if (child > 0) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    host_files_changed();  // the command may have changed any host directory
    if (child < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Single quotes keep every byte as it is but the quote itself, which is
// written as '\'' (end the quoted run, an escaped quote, start a new run).
bool shell_quote(const char* word, char* out, std::size_t size) {
    std::size_t used = std::strlen(out);
    std::size_t need = 2;
    for (const char* p = word; *p; ++p) need += *p == '\'' ? 4 : 1;
    if (used + need + 1 > size) return false;
    char* o = out + used;
    *o++ = '\'';
    for (const char* p = word; *p; ++p) {
        if (*p == '\'') {
            std::memcpy(o, "'\\''", 4);
            o += 4;
        } else {
            *o++ = *p;
        }
    }
    *o++ = '\'';
    *o = 0;
    return true;
}

}  // namespace platform
