// A small command-line front to the platform's drive and file services, so
// that test scripts can hold what they return against what mtools, fls and
// the host report. The drive table comes from DOSDRIVES.
//   probe tree X: [N CMD]    every entry below X:\, breadth first; with N and
//                            CMD, CMD is run as a command after N directories
//   probe dottree X:         the same walk, "." and ".." of every directory included
//   probe list PATTERN       one find-first/find-next run, "." and ".." included
//   probe longtree X:        every entry below X:\ by the long-name find-first,
//                            breadth first, walking down by long paths:
//                            "LONGPATH<TAB>SHORT SIZE ATTR"
//   probe longlist PATTERN   one long-name find-first run: "LONG<TAB>SHORT"
//   probe remote X:          error code and DX of the remote test
//   probe dpb X:             the drive parameter block's fields, or "none"
//   probe read X: FIRST COUNT short|ext   error code and the bytes read, in hex
//   probe cat PATH           the file's bytes on standard output
//   probe seekread PATH OFFSET COUNT      bytes after a seek from the start
//   probe hostpath PATH      the host path of a DOS path
//   probe chdir DIR PATTERN  changes directory, then lists PATTERN
//   probe delete PATH        error code of the delete
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/process.h"
#include "shared/bytes.h"

using namespace platform;

namespace {

std::uint8_t drive_of(const char* arg) {
    char c = arg[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return static_cast<std::uint8_t>(c - 'A');
}

void print_entry(const std::string& dir, const FindData& d) {
    unsigned date = d.date, time = d.time;
    std::printf("%s\\%s %u %04u-%02u-%02u %02u:%02u:%02u %02X\n", dir.c_str(), d.name, d.size,
                (date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                (time & 31) * 2, d.attribute);
}

int tree(const char* root, long run_after = -1, const char* command = nullptr, bool dots = false) {
    std::deque<std::string> pending{std::string(1, root[0]) + ":"};
    for (long listed = 0; !pending.empty(); ++listed) {
        if (command && listed == run_after) run_command(command);
        std::string dir = pending.front();
        pending.pop_front();
        FindData d{};
        std::string pattern = dir + "\\*.*";
        for (DosError e = dos_find_first(pattern.c_str(), 0x17, &d); e == err_none; e = dos_find_next(&d)) {
            if (d.name[0] == '.') {
                if (dots) print_entry(dir, d);
                continue;
            }
            print_entry(dir, d);
            if (d.attribute & attr_directory) pending.push_back(dir + "\\" + d.name);
        }
    }
    return 0;
}

int long_tree(const char* root) {
    std::deque<std::string> pending{std::string(1, root[0]) + ":"};
    while (!pending.empty()) {
        std::string dir = pending.front();
        pending.pop_front();
        LongFindData d{};
        FindHandle h = 0;
        std::string pattern = dir + "\\*";
        DosError e = dos_long_find_first(pattern.c_str(), 0x17, &d, &h);
        if (e != err_none && e != err_chain_cut) continue;
        for (; e == err_none; e = dos_long_find_next(h, &d)) {
            if (d.short_name[0] == '.') continue;
            std::printf("%s\\%s\t%s %u %02X\n", dir.c_str(), d.long_name, d.short_name, d.size, d.attribute);
            if (d.attribute & attr_directory) pending.push_back(dir + "\\" + d.long_name);
        }
        dos_long_find_close(h);
    }
    return 0;
}

int long_list(const char* pattern) {
    LongFindData d{};
    FindHandle h = 0;
    DosError e = dos_long_find_first(pattern, 0x17, &d, &h);
    bool open = e == err_none || e == err_chain_cut;
    for (; e == err_none; e = dos_long_find_next(h, &d)) std::printf("%s\t%s\n", d.long_name, d.short_name);
    std::printf("end %u\n", e);
    if (open) dos_long_find_close(h);
    return 0;
}

int list(const char* pattern) {
    FindData d{};
    DosError e = dos_find_first(pattern, 0x17, &d);
    for (; e == err_none; e = dos_find_next(&d)) print_entry("", d);
    std::printf("end %u\n", e);
    return 0;
}

int dpb(const char* arg) {
    std::uint8_t b[dpb_size + 8];
    std::memset(b, 0xAA, sizeof b);
    if (!dos_get_dpb(static_cast<std::uint8_t>(drive_of(arg) + 1), b)) {
        std::printf("none\n");
        return 0;
    }
    std::printf("drive=%u bps=%u mask=%u shift=%u reserved=%u fats=%u root=%u data=%u highest=%u "
                "fatsize=%u rootsector=%u media=%02X\n",
                b[0], shared::ld16(b + 2), b[4], b[5], shared::ld16(b + 6), b[8], shared::ld16(b + 9),
                shared::ld16(b + 0x0B), shared::ld16(b + 0x0D), shared::ld16(b + 0x0F),
                shared::ld16(b + 0x11), b[0x17]);
    return 0;
}

int read_abs(char** argv) {
    Sector first = static_cast<Sector>(std::strtoul(argv[3], nullptr, 0));
    auto count = static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 0));
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(count) * 4096 + 1, 0xCC);
    DosError e = dos_absolute_read(drive_of(argv[2]), first, count, buf.data(),
                                   std::strcmp(argv[5], "ext") == 0);
    std::printf("err %u\n", e);
    std::size_t show = e == err_none ? static_cast<std::size_t>(count) * 512 : 16;
    for (std::size_t i = 0; i < show && i < buf.size(); ++i) std::printf("%02x", buf[i]);
    std::printf("\n");
    return 0;
}

int cat(const char* path, std::uint32_t offset, long limit) {
    Handle h = 0;
    DosError e = dos_open(path, open_read, &h);
    if (e != err_none) {
        std::fprintf(stderr, "open %u\n", e);
        return e;
    }
    if (offset) {
        std::uint32_t at = 0;
        e = dos_seek(h, seek_from_start, static_cast<std::int32_t>(offset), &at);
        if (e != err_none || at != offset) return 90;
    }
    char buf[3000];
    long total = 0;
    for (;;) {
        std::uint16_t got = 0;
        std::uint16_t want = sizeof buf;
        if (limit >= 0 && limit - total < want) want = static_cast<std::uint16_t>(limit - total);
        e = dos_read(h, buf, want, &got);
        std::fwrite(buf, 1, got, stdout);
        total += got;
        if (e != err_none) {
            std::fprintf(stderr, "read %u\n", e);
            return e;
        }
        if (got < sizeof buf || (limit >= 0 && total >= limit)) break;
    }
    std::uint32_t end = 0;
    dos_seek(h, seek_from_end, 0, &end);
    std::fprintf(stderr, "size %u\n", end);
    return dos_close(h);
}

}  // namespace

int main(int argc, char** argv) {
    const char* table = std::getenv("DOSDRIVES");
    drive_table_load(table && *table ? table : "C=.", true);
    if (argc < 3) return 2;
    std::string cmd = argv[1];
    if (cmd == "tree" && argc == 5) return tree(argv[2], std::strtol(argv[3], nullptr, 0), argv[4]);
    if (cmd == "tree") return tree(argv[2]);
    if (cmd == "dottree") return tree(argv[2], -1, nullptr, true);
    if (cmd == "list") return list(argv[2]);
    if (cmd == "longtree") return long_tree(argv[2]);
    if (cmd == "longlist") return long_list(argv[2]);
    if (cmd == "remote") {
        std::uint16_t dx = 0;
        DosError e = dos_ioctl_remote(static_cast<std::uint8_t>(drive_of(argv[2]) + 1), &dx);
        std::printf("err %u dx %04X\n", e, dx);
        return 0;
    }
    if (cmd == "dpb") return dpb(argv[2]);
    if (cmd == "read" && argc == 6) return read_abs(argv);
    if (cmd == "cat") return cat(argv[2], 0, -1);
    if (cmd == "seekread" && argc == 5)
        return cat(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)),
                   std::strtol(argv[4], nullptr, 0));
    if (cmd == "hostpath") {
        char out[4096];
        if (!dos_host_path(argv[2], out, sizeof out)) return std::printf("none\n"), 0;
        std::printf("%s\n", out);
        return 0;
    }
    if (cmd == "chdir" && argc == 4) {
        std::printf("chdir %u\n", dos_chdir(argv[2]));
        return list(argv[3]);
    }
    if (cmd == "delete") return std::printf("err %u\n", dos_delete(argv[2])), 0;
    return 2;
}
