// The status line of a long run on standard error (see progress.h). It is
// drawn with a carriage return and an erase-to-end-of-line, cut to the
// terminal's width so that it never wraps, straight to the terminal: it is
// no console output of the programs, so neither DOSNEWLINE nor the code
// page applies, and the drive's host path shows with its control bytes
// made "?", so a name cannot send the terminal a sequence of its own.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/console/progress.h"

namespace platform {
namespace {

constexpr long redraw_interval_ns = 100L * 1000 * 1000;  // at most ten a second

bool kept = false;       // the line is kept at all
bool showing = false;    // the line is on the terminal now
std::uint8_t drive = 0xFF;
std::uint32_t directories = 0;
std::uint32_t files = 0;
std::uint64_t searched = 0;
std::uint32_t searches = 0;
std::timespec last_draw{};

long since_last_draw_ns() {
    std::timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - last_draw.tv_sec) * 1000000000L + (now.tv_nsec - last_draw.tv_nsec);
}

void write_terminal(const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        ssize_t w = ::write(2, p, n);
        if (w <= 0) return;  // a terminal that takes nothing gets no status line
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t v) {
    std::string digits = std::to_string(v);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string status_text() {
    std::string text;
    if (drive < 26) {
        text += static_cast<char>('A' + drive);
        text += ':';
        const DriveEntry& d = drive_table[drive];
        if (d.present && !d.path.empty()) {
            text += " (";
            for (unsigned char c : d.path) text += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            if (d.partition) text += "#" + std::to_string(d.partition);
            text += ')';
        }
        text += "  ";
    }
    text += grouped(directories) + " directories, " + grouped(files) + " files";
    if (searched > 0) text += ", " + grouped(searched) + " bytes searched";
    return text;
}

// Cuts text to fit a line of the terminal, at a character's first byte.
void fit_width(std::string& text) {
    winsize ws{};
    std::size_t width = ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1u : 79u;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++chars > width) {
            text.resize(i);
            return;
        }
    }
}

void draw_if_due() {
    if (since_last_draw_ns() < redraw_interval_ns) return;
    std::string text = status_text();
    fit_width(text);
    write_terminal("\r" + text + "\x1b[K");
    showing = true;
    clock_gettime(CLOCK_MONOTONIC, &last_draw);
}

}  // namespace

void progress_begin(bool listing_on_stdout) {
    kept = ::isatty(2) && (!listing_on_stdout || !::isatty(1));
    // The first drawing waits a tenth of a second: a short run shows none.
    clock_gettime(CLOCK_MONOTONIC, &last_draw);
}

void progress_drive(std::uint8_t d) {
    if (!kept) return;
    drive = d;
    draw_if_due();
}

void progress_directory() {
    if (!kept) return;
    ++directories;
    draw_if_due();
}

void progress_file() {
    if (!kept) return;
    // The clock is looked at once every 64 files, not at every one.
    if ((++files & 63) == 0) draw_if_due();
}

void progress_searched(std::uint64_t bytes) {
    if (!kept) return;
    searched += bytes;
    // As for files: the clock once every 16 searches, or after a large one.
    if ((++searches & 15) == 0 || bytes >= (1u << 20)) draw_if_due();
}

void progress_erase() {
    if (!showing) return;
    showing = false;
    write_terminal("\r\x1b[K");
}

}  // namespace platform
