// Console input without echo (07h). When standard input is a terminal it is
// put in raw mode for the length of one key read only (no echo, no line
// editing, no signal keys, so Ctrl-C arrives as 3) and put back as it was
// before the read returns; between reads the terminal is the user's, and a
// Ctrl-C typed then is the break of the running program. Every way out of a
// read restores the terminal: the read's own return, exit (atexit hook),
// and the signals that end or stop the process (handlers restore the
// settings first, then let the signal take its default course).
//
// The escape sequences of cursor and function keys become DOS extended keys:
// 0, then the key's scan code on the next read. Without a terminal the keys
// are the bytes of standard input, decoded the same way; its end reads as
// Ctrl-Z (1Ah).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {
namespace {

constexpr int key_fd = 0;
constexpr int escape_wait_ms = 60;  // how long the rest of an escape sequence may lag

std::uint8_t pending_code = 0;  // second code of an extended key, 0 when none
bool have_pending = false;

// The terminal state that every way out restores. Written before raw mode
// is entered, read from signal handlers.
termios saved_termios;
volatile sig_atomic_t raw_active = 0;
bool hooks_installed = false;

constexpr int restoring_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                     SIGILL, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};

void put_back_terminal() {
    if (raw_active) {
        ::tcsetattr(key_fd, TCSANOW, &saved_termios);
        raw_active = 0;
    }
}

void enter_raw() {
    termios raw = saved_termios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_active = 1;
    ::tcsetattr(key_fd, TCSANOW, &raw);
}

// sig handled by handler, the calls it breaks restarted.
void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

// The same where sig still has its default action: a signal someone else
// handles (or that is ignored) is left to them.
void catch_if_default(int sig, void (*handler)(int)) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_DFL) catch_signal(sig, handler);
}

// A signal that ends the process: the terminal first, then the default action.
void on_fatal_signal(int sig) {
    put_back_terminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Stopped (kill -TSTP) in the middle of a read: the shell gets its terminal
// back; on SIGCONT the read goes on in raw mode.
void on_stop_signal(int sig) {
    bool was_raw = raw_active != 0;
    put_back_terminal();
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Continued here.
    catch_signal(sig, on_stop_signal);
    if (was_raw) enter_raw();
}

void restore_at_exit() { put_back_terminal(); }

}  // namespace

void keyboard_restore_terminal() { put_back_terminal(); }

namespace {

void install_hooks() {
    if (hooks_installed) return;
    hooks_installed = true;
    std::atexit(restore_at_exit);
    for (int sig : restoring_signals) catch_if_default(sig, on_fatal_signal);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) catch_if_default(sig, on_stop_signal);
}

// One byte of input; false at its end (or on an error that will not pass).
bool read_byte(std::uint8_t* c) {
    for (;;) {
        ssize_t n = ::read(key_fd, c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// One byte when it comes within escape_wait_ms; false otherwise.
bool read_byte_soon(std::uint8_t* c) {
    pollfd p{key_fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, escape_wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        return read_byte(c);
    }
}

// DOS scan codes of the keys that terminals send as escape sequences.
struct KeyCode {
    char final;          // final byte of ESC [ ... or ESC O ...
    std::uint8_t param;  // number before "~" (0 when there is none)
    std::uint8_t scan;
};
constexpr KeyCode key_codes[] = {
    {'A', 0, 0x48}, {'B', 0, 0x50}, {'C', 0, 0x4D}, {'D', 0, 0x4B},  // arrows
    {'H', 0, 0x47}, {'F', 0, 0x4F},                                  // Home, End
    {'P', 0, 0x3B}, {'Q', 0, 0x3C}, {'R', 0, 0x3D}, {'S', 0, 0x3E},  // F1-F4 (SS3)
    {'~', 1, 0x47}, {'~', 2, 0x52}, {'~', 3, 0x53}, {'~', 4, 0x4F},  // Home Ins Del End
    {'~', 5, 0x49}, {'~', 6, 0x51}, {'~', 7, 0x47}, {'~', 8, 0x4F},  // PgUp PgDn Home End
    {'~', 11, 0x3B}, {'~', 12, 0x3C}, {'~', 13, 0x3D}, {'~', 14, 0x3E},
    {'~', 15, 0x3F}, {'~', 17, 0x40}, {'~', 18, 0x41}, {'~', 19, 0x42},
    {'~', 20, 0x43}, {'~', 21, 0x44}, {'~', 23, 0x85}, {'~', 24, 0x86},  // F5-F12
};

std::uint8_t scan_code(char final, unsigned param) {
    for (const KeyCode& k : key_codes)
        if (k.final == final && (k.final != '~' || k.param == param)) return k.scan;
    return 0x01;  // a key this table does not know: still an extended key
}

// After ESC: an escape sequence becomes an extended key (0 returned, the
// scan code kept for the next read); a lone ESC is the Escape key, 1Bh.
std::uint8_t decode_escape() {
    std::uint8_t c = 0;
    if (!read_byte_soon(&c)) return 0x1B;
    if (c != '[' && c != 'O') {
        // Alt+key or a second Escape: give the Escape now, the byte next.
        pending_code = c;
        have_pending = true;
        return 0x1B;
    }
    unsigned param = 0;
    bool first_param = true;
    for (int i = 0; i < 16; ++i) {  // escape sequences are short; a longer run is cut off
        std::uint8_t b = 0;
        if (!read_byte_soon(&b)) break;
        if (b >= '0' && b <= '9') {
            if (first_param && param < 1000) param = param * 10 + (b - '0');
            continue;
        }
        if (b == ';') {
            first_param = false;
            continue;
        }
        if (b >= 0x40 && b <= 0x7E) {
            pending_code = scan_code(static_cast<char>(b), param);
            have_pending = true;
            return 0;
        }
    }
    pending_code = 0x01;
    have_pending = true;
    return 0;
}

std::uint8_t next_key() {
    if (have_pending) {
        have_pending = false;
        return pending_code;
    }
    std::uint8_t c = 0;
    if (!read_byte(&c)) return 0x1A;
    if (c == 0x1B) return decode_escape();
    return c;
}

}  // namespace

std::uint8_t dos_read_key() {
    console_flush();
    bool terminal = ::isatty(key_fd) && ::tcgetattr(key_fd, &saved_termios) == 0;
    if (!terminal) return next_key();
    install_hooks();
    enter_raw();
    std::uint8_t c = next_key();
    put_back_terminal();
    return c;
}

}  // namespace platform
