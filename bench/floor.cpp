// The floor of a FAT walk: reads a FAT-12/16 image's boot sector, its FATs
// and every directory cluster once, and nothing else. bench/run times it
// beside zorp on the same image.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

static std::uint16_t ld16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
static std::uint32_t ld32(const std::uint8_t* p) { return ld16(p) | static_cast<std::uint32_t>(ld16(p + 2)) << 16; }

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    std::uint8_t boot[512];
    if (pread(fd, boot, 512, 0) != 512) return 1;
    unsigned bps = ld16(boot + 11), spc = boot[13], reserved = ld16(boot + 14), fats = boot[16];
    unsigned root_entries = ld16(boot + 17), fat_sectors = ld16(boot + 22);
    std::uint32_t total = ld16(boot + 19) ? ld16(boot + 19) : ld32(boot + 32);
    if (!bps || !spc || !fat_sectors) return 1;
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(fats) * fat_sectors * bps);
    if (pread(fd, fat.data(), fat.size(), static_cast<off_t>(reserved) * bps) < 0) return 1;
    unsigned root_sectors = (root_entries * 32 + bps - 1) / bps;
    std::uint32_t root_first = reserved + fats * fat_sectors, data_first = root_first + root_sectors;
    std::uint32_t clusters = (total - data_first) / spc;
    bool fat12 = clusters < 4085;
    auto next = [&](std::uint32_t c) -> std::uint32_t {
        if (fat12) {
            std::uint16_t v = ld16(&fat[c * 3 / 2]);
            v = (c & 1) ? v >> 4 : v & 0xFFF;
            return v >= 0xFF8 ? 0 : v;
        }
        std::uint16_t v = ld16(&fat[c * 2]);
        return v >= 0xFFF8 ? 0 : v;
    };
    std::size_t bytes = 0;
    std::deque<std::uint32_t> pending;
    auto scan = [&](const std::vector<std::uint8_t>& dir, bool skip_dots) {
        for (std::size_t i = skip_dots ? 64 : 0; i + 32 <= dir.size(); i += 32) {
            const std::uint8_t* e = &dir[i];
            if (e[0] == 0) return false;
            if (e[0] != 0xE5 && (e[11] & 0x18) == 0x10 && e[0] != '.') pending.push_back(ld16(e + 26));
        }
        return true;
    };
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(root_sectors) * bps);
    bytes += static_cast<std::size_t>(pread(fd, buf.data(), buf.size(), static_cast<off_t>(root_first) * bps));
    scan(buf, false);
    buf.resize(static_cast<std::size_t>(spc) * bps);
    while (!pending.empty()) {
        std::uint32_t c = pending.front();
        pending.pop_front();
        bool first = true;
        for (std::uint32_t n = 0; c >= 2 && c < clusters + 2 && n <= clusters; ++n, c = next(c)) {
            off_t at = static_cast<off_t>(data_first + (c - 2) * spc) * bps;
            bytes += static_cast<std::size_t>(pread(fd, buf.data(), buf.size(), at));
            if (!scan(buf, first)) break;
            first = false;
        }
    }
    std::printf("%zu directory bytes read\n", bytes);
    return 0;
}
