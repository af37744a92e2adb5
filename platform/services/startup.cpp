// Start-up and end of the emulated DOS machine: the settings read once from
// the environment (a bad value stops the run before anything is scanned),
// DOS's date and version, the break handler (SIGINT), the end handler
// (SIGTERM, SIGHUP), and the exit path that writes out standard output
// first.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "platform/services/bios.h"
#include "platform/services/host_out.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/console/progress.h"

namespace platform {

Settings settings;

void bios_init();  // bios.cpp

namespace {

BreakHandler break_handler = nullptr;
BreakHandler end_handler = nullptr;

void on_sigint(int) {
    if (break_handler) break_handler();
}

// SIGTERM, SIGHUP: the program's clean-up, the unfinished copies and
// private directories of copy-out, the status line and the terminal, then
// the signal's own end. A second signal while the clean-up runs waits (sa_mask).
void on_end_signal(int sig) {
    if (end_handler) end_handler();
    out_remove_unfinished();
    progress_erase();
    keyboard_restore_terminal();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// A write past the file size limit (ulimit -f) fails with an error that the
// writer reports, instead of killing the process. A handler, not SIG_IGN,
// so that commands run from the programs start with the default.
void on_file_size_limit(int) {}

// Kilobytes from a setting; the default when unset or not a number.
std::uint32_t read_kilobytes(const char* name, std::uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    if (*end != '\0' || n > 4UL * 1024 * 1024) return fallback;
    return static_cast<std::uint32_t>(n);
}

// The locale's character set, as the C library would pick it: LC_ALL, then
// LC_CTYPE, then LANG.
bool locale_is_utf8() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (!v || !*v) continue;
        const char* dot = std::strchr(v, '.');
        if (!dot) return false;
        return strncasecmp(dot + 1, "UTF-8", 5) == 0 || strncasecmp(dot + 1, "utf8", 4) == 0;
    }
    return false;
}

// DOSNEWLINE: crlf (the default) or lf; any other value ends the run, as
// a malformed drive table does, before anything is written.
void read_newline_setting() {
    const char* v = std::getenv("DOSNEWLINE");
    if (!v || !*v || strcasecmp(v, "crlf") == 0) return;
    if (strcasecmp(v, "lf") == 0) {
        settings.lf_newlines = true;
        return;
    }
    std::string line = std::string("Invalid DOSNEWLINE value `") + v + "': it is crlf or lf\r\n";
    dos_write_text(stderr_handle, line.c_str());
    dos_exit(255);
}

void flush_at_exit() {
    progress_erase();
    console_flush();
    flush_file_writes();
}

}  // namespace

void dos_startup(bool report_unreadable_drives) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, on_file_size_limit);
    settings.utf8_console = locale_is_utf8();
    read_newline_setting();
    const char* drives = std::getenv("DOSDRIVES");
    if (drives && *drives) settings.drives = drives;
    settings.dosmem_kb = read_kilobytes("DOSMEM", 480);
    settings.xmsmem_kb = read_kilobytes("XMSMEM", 16384);
    const char* gohere = std::getenv("ZORP_GOHERE_FILE");
    settings.gohere_file = gohere && *gohere ? gohere : nullptr;
    std::atexit(flush_at_exit);
    cp_load(std::getenv("DOSCODEPAGE"));
    drive_table_load(settings.drives, report_unreadable_drives);
    bios_init();
}

void dos_exit(int code) {
    progress_erase();
    console_flush();
    std::exit(code);
}

DosDate dos_get_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DosDate d{};
    d.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    d.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    d.day = static_cast<std::uint8_t>(local.tm_mday);
    d.weekday = static_cast<std::uint8_t>(local.tm_wday);
    return d;
}

std::uint8_t dos_version_major() { return 6; }
std::uint8_t dos_version_minor() { return 22; }

void dos_set_break_handler(BreakHandler handler) {
    break_handler = handler;
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

void dos_set_end_handler(BreakHandler handler) {
    end_handler = handler;
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaddset(&sa.sa_mask, SIGINT);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace platform
