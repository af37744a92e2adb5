// The BIOS data area of the emulated PC: the equipment word from the drive
// table, the screen rows from the terminal, the timer ticks from the host
// clock, and the break flag that the Ctrl-C handler sets. The speaker rings
// the terminal bell.
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/services/bios.h"
#include "platform/internal.h"

namespace platform {
namespace {

// Low memory 0000:0000 to 0000:05FF. Volatile: the break handler writes the
// break flag from signal context.
volatile std::uint8_t low_memory[0x600];

std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// Ticks since local midnight at 1193180 / 65536 ticks a second.
std::uint32_t timer_ticks() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    time_t secs = now.tv_sec;
    localtime_r(&secs, &local);
    double since_midnight = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                            static_cast<double>(now.tv_nsec) / 1e9;
    return static_cast<std::uint32_t>(since_midnight * 1193180.0 / 65536.0);
}

std::uint8_t terminal_rows_less_one() {
    winsize ws{};
    for (int fd : {1, 2, 0}) {
        if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
            return static_cast<std::uint8_t>(ws.ws_row > 256 ? 255 : ws.ws_row - 1);
    }
    return 24;
}

void refresh_ticks() {
    std::uint32_t t = timer_ticks();
    for (int i = 0; i < 4; ++i) low_memory[bda_timer_ticks + i] = static_cast<std::uint8_t>(t >> (8 * i));
}

}  // namespace

void bios_init() {
    for (auto& b : low_memory) b = 0;
    bool a = drive_table_has('A');
    bool b = drive_table_has('B');
    std::uint16_t equipment = 0;
    if (a || b) equipment = static_cast<std::uint16_t>(0x0001 | ((a && b) ? 0x40 : 0));
    low_memory[bda_equipment] = static_cast<std::uint8_t>(equipment);
    low_memory[bda_equipment + 1] = static_cast<std::uint8_t>(equipment >> 8);
    low_memory[bda_single_drive] = (b && !a) ? 1 : 0;
    low_memory[bda_screen_rows] = terminal_rows_less_one();
}

std::uint8_t bios_peek(std::uint16_t segment, std::uint16_t offset) {
    std::uint32_t at = linear(segment, offset);
    if (at >= sizeof low_memory) return 0;
    if (at >= bda_timer_ticks && at < bda_timer_ticks + 4) refresh_ticks();
    return low_memory[at];
}

std::uint16_t bios_peek16(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<std::uint16_t>(bios_peek(segment, offset) |
                                      bios_peek(segment, static_cast<std::uint16_t>(offset + 1)) << 8);
}

std::uint32_t bios_peek32(std::uint16_t segment, std::uint16_t offset) {
    std::uint32_t at = linear(segment, offset);
    if (at >= bda_timer_ticks && at < bda_timer_ticks + 4) refresh_ticks();
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        std::uint32_t a = at + static_cast<std::uint32_t>(i);
        v = (v << 8) | (a < sizeof low_memory ? low_memory[a] : 0u);
    }
    return v;
}

void bios_poke(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    std::uint32_t at = linear(segment, offset);
    if (at < sizeof low_memory) low_memory[at] = value;
}

void bios_speaker_on(std::uint16_t) {
    if (::isatty(2)) {
        console_flush();
        [[maybe_unused]] ssize_t n = ::write(2, "\a", 1);
    }
}

void bios_speaker_off() {}

}  // namespace platform
