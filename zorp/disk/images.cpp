// Disk images looked inside (-i): which files are asked (by extension or a
// floppy's size), where their bytes are read (the file on its drive, a
// stored member in place through the archive's handle, a deflated ZIP
// member inflated into memory), the shown path of each file system, and
// the walk of each as a drive of its own while the walk that met it waits.
//
// Every trouble is one line on standard error naming the image by its
// shown path, and the walk of the rest goes on. A file whose bytes hold no
// file system (a text file named DISK.IMG, a ZIP renamed) stays a file.
#include "zorp/disk/images.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "platform/dos.h"
#include "platform/progress.h"
#include "shared/bytes.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/archive_format.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/run.h"
#include "zorp/unpack/stream.h"

namespace zorp {
namespace {

// Extensions of disk and CD images, and the sizes of standard diskettes
// (160, 180, 320, 360, 720 KB, 1.2, 1.44, 1.68 DMF and 2.88 MB).
constexpr const char* image_extensions[] = {"IMG", "IMA", "VFD", "DSK", "FLP", "ISO",
                                            "BIN", "360", "720", "144"};
constexpr std::uint32_t floppy_sizes[] = {163840, 184320, 327680, 368640, 737280,
                                          1228800, 1474560, 1720320, 2949120};

int depth = 0;                    // images being walked, one inside the other
std::uint64_t inflated_held = 0;  // bytes of inflated images held now

void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }

// One line naming an image: text, its shown path in double quotes, tail.
void report_image(const char* text, const char* shown, const char* tail) {
    char line[dos_path_size * 2 + 96];
    std::snprintf(line, sizeof line, "%s\"%s\"%s\r\n", text, shown, tail);
    err(line);
}

bool is_candidate(const std::uint8_t* entry) {
    char ext[4] = {};
    for (int i = 0; i < 3; ++i) {
        std::uint8_t c = entry[de_ext + i];
        if (c == 0 || c == ' ') break;
        ext[i] = static_cast<char>(platform::cp_upper(c));
    }
    for (const char* known : image_extensions)
        if (std::strcmp(ext, known) == 0) return true;
    std::uint32_t size = shared::ld32(entry + de_size);
    for (std::uint32_t known : floppy_sizes)
        if (size == known) return true;
    return false;
}

// With a rooted location (-q\DIR) an image is walked only when it lies on
// the way to the location or inside it, as a subdirectory would be.
bool on_way_to_location(const char* root_name) {
    if (!options.location_path || !options.location_rooted) return true;
    const char* a = root_name + 2;
    const char* p = options.location_path;
    std::size_t la = std::strlen(a), lp = std::strlen(p);
    std::size_t common = la + 1 < lp + 1 ? la + 1 : lp + 1;
    for (std::size_t i = 0; i < common; ++i) {
        char ca = i < la ? a[i] : '\\';
        char cp = i < lp ? p[i] : '\\';
        // With -w the path holds long names in their own case.
        bool same = ca == cp || (options.long_names && platform::cp_upper(static_cast<std::uint8_t>(ca)) ==
                                                           platform::cp_upper(static_cast<std::uint8_t>(cp)));
        if (!same) return false;
    }
    return true;
}

// ---- Inflating a deflated ZIP member -----------------------------------------

struct MemberBytes {
    Offset at;
    Offset end;
};

std::size_t read_member(void* context, std::uint8_t* buffer, std::size_t capacity) {
    auto& m = *static_cast<MemberBytes*>(context);
    if (m.at >= m.end) return 0;
    Offset left = m.end - m.at;
    std::uint16_t want = static_cast<std::uint16_t>(left < capacity ? left : capacity);
    if (want > 0x8000) want = 0x8000;
    std::uint16_t got = read_at(m.at, buffer, want);
    if (got == 0) return unpack::read_error;
    m.at += got;
    return got;
}

bool keep_bytes(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(context);
    out.insert(out.end(), bytes, bytes + count);
    return true;
}

// The plain bytes of the member being handled; false with the reason
// written when they cannot be had.
bool inflate_member(const ArchiveMember& m, const char* shown, std::vector<std::uint8_t>& out) {
    unpack::Params params;
    unpack::Stream stream;
    if (!unpack::zip_params(m.method, m.flags, params)) return false;
    params.size = m.uncompressed_size;
    params.check = unpack::Check::crc32;
    params.expected = m.crc;
    if (unpack::open_stream(stream, params) != unpack::Status::done) return false;
    out.reserve(static_cast<std::size_t>(m.uncompressed_size));
    MemberBytes bytes{m.data_offset, m.data_offset + m.compressed_size};
    unpack::Source source{read_member, &bytes};
    unpack::Sink sink{keep_bytes, &out};
    unpack::Status st = unpack::run_stream(stream, source, sink);
    if (st == unpack::Status::done) return true;
    char tail[64];
    std::snprintf(tail, sizeof tail, ": %s", unpack::status_text(st));
    report_image("Can't look inside ", shown, tail);
    out.clear();
    out.shrink_to_fit();
    return false;
}

// ---- Walking one file system ---------------------------------------------------

void walk_file_system(const platform::ImagePlace& place, std::uint8_t partition, bool cut_short,
                      const char* root_name, const char* shown) {
    if (std::strlen(root_name) + 1 + 12 > path_limit()) {
        report_image("Path too long, not walked: ", root_name, "");
        return;
    }
    std::uint8_t number = 0;
    platform::DosError e = platform::dos_image_attach(place, partition, &number);
    if (e == platform::err_too_many_open_files) {
        report_image("Can't look inside ", shown, ": no drive letter free");
        return;
    }
    if (e != platform::err_none) {
        report_image("Can't look inside ", shown, ": no file system found");
        return;
    }
    if (cut_short) report_image("Disk image cut short: ", root_name, "");
    WalkAside walk;
    if (!walk_put_aside(walk)) {
        platform::dos_image_detach(number);
        report_image("Can't look inside ", shown, ": out of memory");
        return;
    }
    DriveState outer_drive = drive;
    ArchiveAside outer_archive;
    archive_put_aside(outer_archive);
    ArchiveState outer_state = options.archive_state;
    if (outer_state == ArchiveState::members) options.archive_state = ArchiveState::opened;
    std::uint16_t outer_dir_len = saved_dir_len;
    std::uint8_t subtree = in_subtree;

    drive.letter = static_cast<char>('A' + number);
    entered_root_len = static_cast<std::uint8_t>(std::strlen(root_name));
    ++depth;
    scan_entered_drive(root_name, subtree);
    --depth;

    saved_dir_len = outer_dir_len;
    options.archive_state = outer_state;
    archive_take_back(outer_archive);
    drive = outer_drive;
    walk_take_back(walk);
    platform::dos_image_detach(number);
    platform::progress_drive(static_cast<std::uint8_t>(drive.letter - 'A'));
}

}  // namespace

void look_inside_image(const std::uint8_t* entry) {
    if (entry[de_name] == '.' || entry[de_name] == 0xE5) return;
    if (archive_kind(entry) != archive_none || !is_candidate(entry)) return;
    const ArchiveMember* member = handling_members() ? current_member() : nullptr;
    if (handling_members() && (!member || member->directory)) return;

    // The image's shown path, and where its bytes lie.
    char shown[dos_path_size + 2];
    std::size_t n;
    platform::ImagePlace place;
    char dos[dos_path_size];
    std::vector<std::uint8_t> inflated;
    if (member) {
        n = std::strlen(cur_path);
        if (n > 0 && cur_path[n - 1] == ' ') --n;
        std::memcpy(shown, cur_path, n);
        shown[n++] = '@';
    } else {
        refresh_path();
        n = std::strlen(cur_path);
        std::memcpy(shown, cur_path, n);
        shown[n++] = '\\';
    }
    // With -w the image is shown by its long name, as its path is.
    const char* name = long_paths() ? cur_long_name : cur_name;
    std::size_t name_len = long_paths() ? cur_long_len : cur_name_len;
    if (n + name_len >= sizeof shown) name_len = sizeof shown - 1 - n;
    std::memcpy(shown + n, name, name_len);
    n += name_len;
    shown[n] = '\0';

    if (depth >= image_depth_limit) {
        report_image("Can't look inside ", shown, ": images nested too deep");
        return;
    }
    if (member) {
        bool deflated = member->kind == archive_zip && member->method == 8;
        bool fits = member->uncompressed_size <= inflated_image_limit &&
                    inflated_held + member->uncompressed_size <= image_memory_limit;
        if (member->encrypted || (!member->stored && !(deflated && fits)) ||
            member->data_offset > 0x7FFFFFFF || current_archive_file() == 0) {
            std::size_t saved = nested_path_enter(false);
            write_cannot_recurse();
            nested_path_restore(saved);
            return;
        }
        if (member->stored) {
            place.handle = current_archive_file();
            place.offset = static_cast<std::uint32_t>(member->data_offset);
            std::uint64_t length = member->compressed_size;
            place.length = static_cast<std::uint32_t>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
        } else {
            if (!inflate_member(*member, shown, inflated)) return;
            inflated_held += inflated.size();
            place.memory = inflated.data();
            place.memory_size = inflated.size();
        }
    } else {
        place.dos_path = dos_path_of(shown, dos);
    }

    platform::ImageContents contents;
    if (platform::dos_image_contents(place, &contents) == platform::err_none) {
        for (std::uint8_t i = 0; i < contents.count; ++i) {
            char root_name[sizeof shown + 8];
            if (contents.partition[i] == 0)
                std::snprintf(root_name, sizeof root_name, "%s@", shown);
            else
                std::snprintf(root_name, sizeof root_name, "%s#%u@", shown, unsigned{contents.partition[i]});
            if (!on_way_to_location(root_name)) continue;
            walk_file_system(place, contents.partition[i], contents.cut_short[i], root_name, shown);
        }
    }
    inflated_held -= inflated.size();
}

}  // namespace zorp
