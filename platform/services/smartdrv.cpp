// INT 2Fh 4A10h, SMARTDRV's interface: "not installed" on the emulated
// machine, or the stand-in cache of ZQ_TEST_SMARTDRV for tests, which keeps
// the read and write caching of every drive and traces every change.
#include <cstdlib>
#include <cstring>

#include "platform/services/smartdrv.h"

namespace platform {
namespace {

constexpr Segment standin_code_segment = 0x9A21;  // where the stand-in "resides"
// 9A21h - 11h = 9A10h, the one segment at which peek_memory shows the owner's name.
constexpr Segment standin_mcb = standin_code_segment - 0x11;
constexpr char owner_name[] = "SMARTDRV";

struct StandIn {
    bool checked = false;
    bool installed = false;
    std::uint8_t status[26] = {};  // per drive: bit 7 read caching off, bit 6 write off
};
StandIn standin;

void standin_load() {
    if (standin.checked) return;
    standin.checked = true;
    const char* v = std::getenv("ZQ_TEST_SMARTDRV");
    if (!v || !*v) return;
    standin.installed = true;
    bool read_on = std::strchr(v, 'r') != nullptr;
    bool write_on = std::strchr(v, 'w') != nullptr;
    // A set bit means caching is off, so the letters work inverted: "rw" gives 00h, "r" 40h, "w"
    // 80h and "-" C0h.
    std::uint8_t st = static_cast<std::uint8_t>((read_on ? 0 : 0x80) | (write_on ? 0 : 0x40));
    for (auto& s : standin.status) s = st;
}

void trace(const char* what, int drive) {
    // The longest line, "SMARTDRV: write off C:" with its line end and terminator, takes 25 bytes;
    // longer texts must still fit in 48.
    char line[48] = "SMARTDRV: ";
    std::strcat(line, what);
    if (drive >= 0) {
        char d[4] = {' ', static_cast<char>('A' + drive), ':', 0};
        std::strcat(line, d);
    }
    std::strcat(line, "\r\n");
    dos_write_text(stderr_handle, line);
}

void standin_drive(Regs& r) {
    int d = r.bp;
    // Keeps the index inside status; AX stays as the caller set it.
    if (d >= 26) return;
    // Set before DX is looked at, so an unknown DX also gets this answer, with nothing changed or
    // traced.
    r.ax = 0xBABE;
    static const char* const names[] = {"read on", "read off", "write on", "write off"};
    std::uint8_t& st = standin.status[d];
    switch (r.dx) {
        case 0: r.dx = static_cast<std::uint16_t>((r.dx & 0xFF00) | st); return;
        case 1: st = static_cast<std::uint8_t>(st & ~0x80); break;
        case 2: st = static_cast<std::uint8_t>(st | 0x80); break;
        case 3: st = static_cast<std::uint8_t>(st & ~0x40); break;
        case 4: st = static_cast<std::uint8_t>(st | 0x40); break;
        default: return;
    }
    // Only DX 1 to 4 get here, which keeps the index within the four names.
    trace(names[r.dx - 1], d);
}

}  // namespace

void int2f_smartdrv(Regs& r) {
    standin_load();
    if (!standin.installed || r.ax != 0x4A10) return;
    switch (r.bx) {
        case 0x0000:
            if (r.cx == 0xEBAB) r.ax = 0xBABE;
            return;
        case 0x0001: trace("commit", -1); return;
        case 0x0002: trace("reset", -1); return;
        case 0x0003: standin_drive(r); return;
        case 0x000A: r.es = standin_code_segment; r.ax = 0xBABE; return;
        default: return;
    }
}

// The name fills offsets 8 to 15 exactly, without its terminator. The segment must match as given:
// the same linear byte reached through another segment reads as 0.
void peek_memory(Segment segment, std::uint16_t offset, std::uint8_t* out, std::uint16_t count) {
    standin_load();
    for (std::uint16_t i = 0; i < count; ++i) {
        unsigned at = offset + i;
        bool name = standin.installed && segment == standin_mcb && at >= 8 && at < 16;
        out[i] = name ? static_cast<std::uint8_t>(owner_name[at - 8]) : 0;
    }
}

}  // namespace platform
