// The drive table of the emulated DOS, read once from DOSDRIVES: entries
// X=PATH separated by ";", where PATH is a host directory (a host drive) or
// a disk image (an image drive), PATH#N a partition of a partitioned image
// and PATH@@OFFSET a file system OFFSET bytes into one. A malformed value
// stops the program before anything is scanned; an entry whose image cannot
// be read gives a drive that cannot be read, named with the reason. Each
// entry's volume is opened here and put in the table of volumes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/volumes/byte_source.h"
#include "platform/volumes/cdrom/iso_volume.h"
#include "platform/volumes/image_kinds.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/volumes/volume.h"

namespace platform {

DriveEntry drive_table[26];

namespace {

[[noreturn]] void bad_entry(const std::string& entry, const char* reason) {
    std::string line = "Invalid DOSDRIVES entry `" + entry + "': " + reason + "\r\n";
    dos_write_text(stderr_handle, line.c_str());
    dos_exit(255);
}

// Splits "PATH#N" or "PATH@@OFFSET" into the entry's fields.
void parse_path(const std::string& entry, std::string path, DriveEntry& d) {
    std::size_t at = path.rfind("@@");
    if (at != std::string::npos) {
        std::string num = path.substr(at + 2);
        char* end = nullptr;
        if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos)
            bad_entry(entry, "the offset after @@ is not a number");
        d.offset = std::strtoull(num.c_str(), &end, 10);
        d.has_offset = true;
        path.resize(at);
    } else {
        std::size_t hash = path.rfind('#');
        if (hash != std::string::npos) {
            std::string num = path.substr(hash + 1);
            if (!num.empty() && num.find_first_not_of("0123456789") == std::string::npos) {
                unsigned long n = std::strtoul(num.c_str(), nullptr, 10);
                if (n == 0 || n > 255) bad_entry(entry, "no such partition");
                d.partition = static_cast<std::uint32_t>(n);
                path.resize(hash);
            }
        }
    }
    if (path.empty()) bad_entry(entry, "no path after '='");
    d.path = path;
}

// The volume of a well-formed entry: a host directory, the file system of
// an image (of any kind image_kinds.h knows, laid out as a raw one first),
// or a drive that cannot be read. For the last, *why says why in
// plain words.
void open_volume(const DriveEntry& d, Volume& v, std::string* why) {
    struct stat st {};
    if (!d.has_offset && d.partition == 0 && ::stat(d.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        volume_host(v, d.path);
        return;
    }
    ByteSource image;
    int error = 0;
    if (!source_open_host_file(image, d.path, &error)) {
        *why = error == EINVAL ? "not a disk image file or block device" : std::strerror(error);
    } else if (image_unwrap(image, beside_host_file(d.path), why)) {
        CdMount cd_trouble{};
        switch (volume_image(v, static_cast<ByteSource&&>(image), d.partition, d.has_offset, d.offset, &cd_trouble)) {
        case ImageTrouble::none: return;
        case ImageTrouble::empty: *why = "the file is empty"; break;
        case ImageTrouble::no_partition: *why = "no such partition"; break;
        case ImageTrouble::no_file_system: *why = "no file system found"; break;
        case ImageTrouble::damaged_cd: *why = cd_mount_reason(cd_trouble); break;
        }
    }
    volume_unreadable(v);
}

}  // namespace

void drive_table_load(const char* text, bool report) {
    for (auto& d : drive_table) d = DriveEntry{};
    volumes_reset();
    // Every entry is read before any is opened, so that a malformed one
    // ends the run with its message alone.
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, ';');
        std::string entry = end ? std::string(p, static_cast<std::size_t>(end - p)) : std::string(p);
        p = end ? end + 1 : p + std::strlen(p);
        if (entry.empty()) continue;
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos) bad_entry(entry, "no '='");
        if (eq != 1) bad_entry(entry, "the drive must be one letter A to Z");
        char letter = entry[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') bad_entry(entry, "the drive must be one letter A to Z");
        DriveEntry& d = drive_table[letter - 'A'];
        if (d.present) bad_entry(entry, "the drive is given twice");
        d.present = true;
        d.text = entry;
        parse_path(entry, entry.substr(eq + 1), d);
    }
    // A well-formed entry always gives its drive; one that cannot be read
    // is named on standard error, and the other drives stay searchable.
    for (std::uint8_t i = 0; i < 26; ++i) {
        if (!drive_table[i].present) continue;
        Volume v;
        std::string why;
        open_volume(drive_table[i], v, &why);
        if (report && !why.empty()) {
            std::string line = drive_table[i].text + ": " + why + "\r\n";
            dos_write_text(stderr_handle, line.c_str());
        }
        volume_set(i, static_cast<Volume&&>(v));
    }
}

bool drive_table_has(char letter) {
    if (letter < 'A' || letter > 'Z') return false;
    return drive_table[letter - 'A'].present;
}

char drive_table_lowest() {
    for (int i = 0; i < 26; ++i)
        if (drive_table[i].present) return static_cast<char>('A' + i);
    return 0;
}

char drive_table_highest() {
    for (int i = 25; i >= 0; --i)
        if (drive_table[i].present) return static_cast<char>('A' + i);
    return 0;
}

}  // namespace platform
