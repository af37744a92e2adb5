// Test tool: walks the archives named on its command line (bare file names
// in the current directory) with read_archive and prints, one line each,
// what every member handed on carries:
//   path|cur_name|EXT|size|YYYY-MM-DD HH:MM:SS|stored|data offset
// (<DIR> in place of a directory's size)
// With -ll first it also walks stored archives inside archives, with the
// at-sign path, as the entry handler does.
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "shared/bytes.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"

namespace {

bool nested = false;

void print_member(std::uint8_t* record) {
    char ext[4] = {};
    std::memcpy(ext, record + zorp::de_ext, 3);
    std::uint16_t date = shared::ld16(record + zorp::de_date), time = shared::ld16(record + zorp::de_time);
    char size[16];
    if (record[zorp::de_attr] & platform::attr_directory) std::strcpy(size, "<DIR>");
    else std::snprintf(size, sizeof size, "%u", shared::ld32(record + zorp::de_size));
    char line[1024];
    std::snprintf(line, sizeof line, "%s|%s|%s|%s|%04u-%02u-%02u %02u:%02u:%02u|%u|%u\n", zorp::cur_path,
                  zorp::cur_name, ext, size, (date >> 9) + 1980u,
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2,
                  shared::ld16(record + zorp::de_cluster), shared::ld32(record + zorp::de_reserved));
    platform::dos_write_text(platform::stdout_handle, line);
    int kind = zorp::archive_kind(record);
    if (!nested || kind == zorp::archive_none) return;
    bool stored = shared::ld16(record + zorp::de_cluster) == 1;
    std::size_t saved = zorp::nested_path_enter(stored);
    if (stored) {
        zorp::read_archive(nullptr, nullptr, kind, shared::ld32(record + zorp::de_reserved), shared::DosStamp{0, 0});
    } else {
        char text[1024];
        std::snprintf(text, sizeof text, "%s|Can't recurse in this!|%s\n", zorp::cur_name, zorp::cur_path);
        platform::dos_write_text(platform::stderr_handle, text);
    }
    zorp::nested_path_restore(saved);
}

int kind_of(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot) return zorp::archive_none;
    std::uint8_t key[zorp::dir_entry_size] = {};
    for (int i = 0; i < 3 && dot[1 + i]; ++i)
        key[zorp::de_ext + i] = static_cast<std::uint8_t>(dot[1 + i] >= 'a' && dot[1 + i] <= 'z' ? dot[1 + i] - 32 : dot[1 + i]);
    return zorp::archive_kind(key);
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::dos_startup();
    zorp::member_sink = print_member;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-ll") == 0) { nested = true; first = 2; }
    for (int i = first; i < argc; ++i) {
        int kind = kind_of(argv[i]);
        if (kind == zorp::archive_none) kind = zorp::archive_zip;
        // The file's own stamp, as the walk has it from the directory entry.
        platform::FindData found;
        shared::DosStamp own{0, 0};
        if (platform::dos_find_first(argv[i], 0x07, &found) == platform::err_none) own = {found.time, found.date};
        zorp::read_archive(argv[i], nullptr, kind, 0, own);
    }
    platform::dos_exit(0);
}
