// Running a command line through the command interpreter, and quoting the
// words put into one. The interpreter is the program that COMSPEC names,
// else /bin/sh; it gets "-c" and the command line as one argument, so only
// the interpreter reads the line. Words from outside (file names) go into a
// line only through shell_quote and shell_compose, which make each of them
// one word that no character of it can end or expand, wherever in the
// line's own quoting it is put.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/volumes/host_drive.h"
#include "platform/process.h"
#include "platform/console/progress.h"

namespace platform {

int run_command(const char* command_line) {
    console_flush();
    progress_erase();  // the command's output comes on a clean line
    const char* shell = std::getenv("COMSPEC");
    if (!shell || !*shell) shell = "/bin/sh";
    // As system() does: the interpreter takes Ctrl-C and Ctrl-\, the waiting
    // program is not ended by them. A program with a break handler of its
    // own keeps it: the handler only notes the break, which the program
    // then acts on once the command has ended.
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, nullptr, &old_int);
    if (old_int.sa_handler == SIG_DFL) ::sigaction(SIGINT, &ignore, nullptr);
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

namespace {

// Where a position of a command text stands in the shell's quoting. A
// command substitution, $( ) or backquotes, starts quoting afresh inside it,
// so the quote around it is kept on a small stack until it ends.
struct QuoteState {
    char quote = 0;        // 0, '\'' or '"'
    bool escaped = false;  // the previous character was a backslash that applies here
    bool nested = false;   // a part parsed once more has been met: $( ` ${ $' <<
    char closer = 0;       // what ends the innermost substitution: ')' or '`', 0 at the top
    int parens = 0;        // open "(" inside the innermost $( )
    struct Frame { char quote, closer; int parens; };
    Frame outer[16];       // the states around the open substitutions
    int depth = 0;
};

void open_substitution(QuoteState& q, char closer) {
    if (q.depth < 16) q.outer[q.depth] = {q.quote, q.closer, q.parens};
    ++q.depth;
    q.quote = 0;
    q.closer = closer;
    q.parens = 0;
}

void close_substitution(QuoteState& q) {
    --q.depth;
    if (q.depth < 16) {
        q.quote = q.outer[q.depth].quote;
        q.closer = q.outer[q.depth].closer;
        q.parens = q.outer[q.depth].parens;
    } else {
        q.quote = 0;  // beyond what is tracked: nested stays set, so only safe names go in
    }
}

// Takes one character of the text (p points at it) into the state; returns
// how many characters it took (2 for "$(").
int track(QuoteState& q, const char* p) {
    char c = *p;
    if (q.escaped) {
        q.escaped = false;
        return 1;
    }
    if (q.quote == '\'') {
        if (c == '\'') q.quote = 0;
        return 1;
    }
    if (c == '\\') {
        q.escaped = true;
        return 1;
    }
    if (c == '`' && q.closer == '`' && q.quote == 0) {
        close_substitution(q);
        return 1;
    }
    if (c == '`' || (c == '$' && p[1] == '(')) {
        q.nested = true;
        open_substitution(q, c == '`' ? '`' : ')');
        return c == '`' ? 1 : 2;
    }
    if ((c == '$' && (p[1] == '{' || (p[1] == '\'' && !q.quote))) || (c == '<' && p[1] == '<' && !q.quote))
        q.nested = true;
    if (q.quote == '"') {
        if (c == '"') q.quote = 0;
        return 1;
    }
    if (q.closer == ')' && c == '(') ++q.parens;
    if (q.closer == ')' && c == ')') {
        if (q.parens == 0) close_substitution(q);
        else --q.parens;
        return 1;
    }
    if (c == '\'' || c == '"') q.quote = c;
    return 1;
}

bool acts_when_nested(const char* word) { return std::strpbrk(word, "$`\"\\") != nullptr; }

// Appends one character; false when it would not fit.
bool put(char c, char* out, std::size_t& used, std::size_t size) {
    if (used + 2 > size) return false;
    out[used++] = c;
    out[used] = 0;
    return true;
}

// The words, quoted, where a "*" of the text stood in state q.
Compose put_words(const QuoteState& q, const char* const words[], std::size_t count, char* out,
                  std::size_t& used, std::size_t size) {
    // Right behind an unquoted "$" the words' quote would become $'...',
    // which reads backslashes: there they are as unsafe as in nested parts.
    bool after_dollar = q.quote == 0 && !q.escaped && used > 0 && out[used - 1] == '$';
    for (std::size_t i = 0; i < count; ++i)
        if ((q.nested || after_dollar) && acts_when_nested(words[i])) return Compose::unsafe;
    if (q.escaped) {
        if (q.quote == 0) {
            out[--used] = 0;  // "\*": the backslash would escape the words' quote
        } else if (!put('\\', out, used, size)) {  // in double quotes: keep it a backslash
            return Compose::too_long;
        }
    }
    if (q.quote && !put(q.quote, out, used, size)) return Compose::too_long;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && !put(' ', out, used, size)) return Compose::too_long;
        if (!shell_quote(words[i], out, size)) return Compose::too_long;
        used = std::strlen(out);
    }
    if (q.quote && !put(q.quote, out, used, size)) return Compose::too_long;
    return Compose::ok;
}

}  // namespace

Compose shell_compose(const char* text, const char* const words[], std::size_t count, char* out,
                      std::size_t size) {
    if (size == 0) return Compose::too_long;
    out[0] = 0;
    std::size_t used = 0;
    QuoteState q;
    for (const char* p = text; *p; ++p) {
        if (*p == '*') {
            Compose r = put_words(q, words, count, out, used, size);
            if (r != Compose::ok) return r;
            q.escaped = false;
            continue;
        }
        int taken = track(q, p);
        for (int i = 0; i < taken; ++i)
            if (!put(p[i], out, used, size)) return Compose::too_long;
        p += taken - 1;
    }
    return Compose::ok;
}

}  // namespace platform
