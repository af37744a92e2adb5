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
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "platform/console/progress.h"
#include "shared/bytes.h"
#include "shared/crc32.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/archive_format.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/found_file.h"
#include "zorp/run.h"

namespace zorp {
namespace {

// Extensions of disk and CD images (raw ones and the kinds known by their
// signature: ImageDisk, Teledisk, CopyQM, CUE sheets, virtual hard disks by
// the three letters of a short name: DISK.VMDK is DISK~1.VMD, HD.QCOW2
// HD~1.QCO), and the sizes of standard diskettes (160, 180, 320, 360, 720
// KB, 1.2, 1.44, 1.68 DMF and 2.88 MB).
constexpr const char* image_extensions[] = {"IMG", "IMA", "VFD", "DSK", "FLP", "ISO", "BIN", "360",
                                            "720", "144", "IMD", "TD0", "CQM", "CUE", "VHD", "VMD",
                                            "QCO", "VDI"};
constexpr std::uint32_t floppy_sizes[] = {163840, 184320, 327680, 368640, 737280,
                                          1228800, 1474560, 1720320, 2949120};

int depth = 0;                    // images being walked, one inside the other
std::uint32_t entered = 0;        // images entered during this drive's walk

// The images being walked, outermost first, told by their bytes: an image
// met inside one of them that holds the same bytes (a record pointing back
// at the image it stands in) would be walked inside itself without end.
struct Print {
    std::uint64_t size;
    std::uint64_t head_hash;
};
std::vector<Print> walked_prints;
std::uint64_t inflated_held = 0;  // bytes of inflated images held now

void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }

// One line naming an image: text, its shown path in double quotes, tail.
void report_image(const char* text, const char* shown, const char* tail) {
    char line[dos_path_size * 2 + 96];
    std::snprintf(line, sizeof line, "%s\"%s\"%s\r\n", text, shown, tail);
    err(line);
}

// Whether an extension (its first three characters count, as in a short
// name) is one of an image's.
bool image_extension(const char* ext, std::size_t length) {
    char upper[4] = {};
    for (std::size_t i = 0; i < 3 && i < length; ++i) {
        std::uint8_t c = static_cast<std::uint8_t>(ext[i]);
        if (c == 0 || c == ' ') break;
        upper[i] = static_cast<char>(platform::cp_upper(c));
    }
    for (const char* known : image_extensions)
        if (std::strcmp(upper, known) == 0) return true;
    return false;
}

bool is_candidate(const std::uint8_t* entry) {
    if (image_extension(reinterpret_cast<const char*>(entry + de_ext), 3)) return true;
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

// ---- Inflating a deflated ZIP member as it is read -----------------------------
//
// The member is inflated only as far as the walk reads it (a floppy's
// directories lie mostly near its start), into room reserved for its whole
// size, so that the bytes never move. Its CRC is checked when the walk has
// read it to its end.

struct Inflating {
    z_stream z{};
    platform::Handle handle = 0;  // the archive file, open while its member is handled
    Offset at = 0;                // next packed byte
    Offset end = 0;               // after the last one
    std::unique_ptr<std::uint8_t[]> bytes;  // room for the whole member, not cleared
    std::size_t made = 0;
    std::size_t size = 0;
    std::uint32_t crc = 0;
    std::uint32_t expected = 0;
    bool ended = false;
    const char* trouble = nullptr;  // why the rest cannot be had
    std::uint8_t packed[0x8000];
};

constexpr std::size_t inflate_step = 64 * 1024;

bool pull_packed(Inflating& f) {
    if (f.at >= f.end) return false;
    Offset left = f.end - f.at;
    std::uint16_t want = static_cast<std::uint16_t>(left < sizeof f.packed ? left : sizeof f.packed);
    long got = read_file_at(f.handle, f.at, f.packed, want);
    if (got <= 0) return false;
    f.at += static_cast<Offset>(got);
    f.z.next_in = f.packed;
    f.z.avail_in = static_cast<uInt>(got);
    return true;
}

bool inflate_to(void* context, std::uint64_t want) {
    Inflating& f = *static_cast<Inflating*>(context);
    while (f.made < want) {
        if (f.ended || f.trouble) return false;
        if (f.z.avail_in == 0 && !pull_packed(f)) {
            f.trouble = "data cut short";
            return false;
        }
        std::size_t room = f.size - f.made;
        f.z.next_out = f.bytes.get() + f.made;
        f.z.avail_out = static_cast<uInt>(room < inflate_step ? room : inflate_step);
        int r = inflate(&f.z, Z_NO_FLUSH);
        std::size_t got = static_cast<std::size_t>(f.z.next_out - (f.bytes.get() + f.made));
        f.crc = shared::crc32_add(f.crc, f.bytes.get() + f.made, got);
        f.made += got;
        if (r == Z_STREAM_END) {
            f.ended = true;
            if (f.made != f.size) f.trouble = "data cut short";
            else if (f.crc != f.expected) f.trouble = "bad CRC";
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            f.trouble = "damaged data";
        }
    }
    return true;
}

// ---- Walking one file system ---------------------------------------------------

void walk_file_system(const platform::ImagePlace& place, std::uint8_t partition, bool cut_short,
                      const char* root_name, const char* shown, const std::string& long_root) {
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
    long_root_enter(long_root);
    scan_entered_drive(root_name, subtree);
    long_root_leave();
    --depth;

    saved_dir_len = outer_dir_len;
    options.archive_state = outer_state;
    archive_take_back(outer_archive);
    drive = outer_drive;
    walk_take_back(walk);
    platform::dos_image_detach(number);
    platform::progress_drive(static_cast<std::uint8_t>(drive.letter - 'A'));
}

// Bytes unpacked into memory, at most `most` of them.
struct Kept {
    std::vector<std::uint8_t>* bytes;
    std::uint64_t most;
};

bool keep_bytes(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto* kept = static_cast<Kept*>(context);
    if (count > kept->most - kept->bytes->size()) return false;
    kept->bytes->insert(kept->bytes->end(), bytes, bytes + count);
    return true;
}

}  // namespace

bool unpacked_room_take(std::uint64_t size) {
    if (size > inflated_image_limit || inflated_held + size > image_memory_limit) return false;
    inflated_held += size;
    return true;
}

void unpacked_room_give(std::uint64_t size) { inflated_held -= size; }

std::uint64_t unpack_member_whole(const ArchiveMember& m, std::vector<std::uint8_t>& bytes) {
    std::uint64_t size = m.uncompressed_size;
    if (m.size_by_stream) {
        std::uint64_t left = image_memory_limit - inflated_held;
        size = left < inflated_image_limit ? left : inflated_image_limit;
    }
    if (!unpacked_room_take(size)) return 0;
    // The size shown is a gzip member's length where one member fills the file.
    bytes.reserve(static_cast<std::size_t>(m.uncompressed_size < size ? m.uncompressed_size : size));
    Kept kept{&bytes, size};
    char why[64];
    if (read_found_file(unpack::Sink{keep_bytes, &kept}, why, sizeof why).end != FoundEnd::whole) {
        unpacked_room_give(size);
        bytes.clear();
        return 0;
    }
    unpacked_room_give(size - bytes.size());
    return bytes.size();
}

void images_start_drive() { entered = 0; }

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
    std::unique_ptr<Inflating> inflating;
    std::size_t held = 0;
    std::vector<std::uint8_t> unpacked;  // a member unpacked whole (not deflated)
    std::uint64_t unpacked_held = 0;
    std::size_t dir_len = saved_dir_len;  // the part of shown that is cur_dir's path
    if (member) {
        n = std::strlen(cur_path);
        if (n > 0 && cur_path[n - 1] == ' ') --n;
        std::memcpy(shown, cur_path, n);
        shown[n++] = '@';
    } else {
        refresh_path();
        n = std::strlen(cur_path);
        dir_len = n;
        std::memcpy(shown, cur_path, n);
        shown[n++] = '\\';
    }
    // With -w the image is shown by its long name, as its path is; a member
    // by its whole stored name.
    if (member) {
        n += member_whole_name(shown + n, sizeof shown - n);
    } else {
        const char* name = long_paths() ? cur_long_name : cur_name;
        std::size_t name_len = long_paths() ? cur_long_len : cur_name_len;
        if (n + name_len >= sizeof shown) name_len = sizeof shown - 1 - n;
        std::memcpy(shown + n, name, name_len);
        n += name_len;
    }
    shown[n] = '\0';

    if (depth >= image_depth_limit) {
        report_image("Can't look inside ", shown, ": images nested too deep");
        return;
    }
    if (member) {
        bool deflated = member->kind == archive_zip && member->method == 8;
        bool fits = member->uncompressed_size <= inflated_image_limit &&
                    inflated_held + member->uncompressed_size <= image_memory_limit;
        // A member of another method is unpacked whole first, within the
        // same bounds, through its decompressor (its CRC checked).
        if (!member->stored && !deflated && !member->encrypted)
            unpacked_held = unpack_member_whole(*member, unpacked);
        bool unpacked_whole = unpacked_held > 0;
        if (member->encrypted || (!member->stored && !(deflated && fits) && !unpacked_whole) ||
            member->data_offset > 0x7FFFFFFF || current_archive_file() == 0) {
            std::size_t saved = nested_path_enter(false);
            write_cannot_recurse();
            nested_path_restore(saved);
            return;
        }
        if (unpacked_whole) {
            place.memory = unpacked.data();
            place.memory_size = unpacked.size();
        } else if (member->stored) {
            place.handle = current_archive_file();
            place.offset = static_cast<std::uint32_t>(member->data_offset);
            std::uint64_t length = member->compressed_size;
            place.length = static_cast<std::uint32_t>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
        } else {
            inflating = std::make_unique<Inflating>();
            Inflating& f = *inflating;
            if (inflateInit2(&f.z, -MAX_WBITS) != Z_OK) {
                report_image("Can't look inside ", shown, ": out of memory");
                return;
            }
            f.handle = current_archive_file();
            f.at = member->data_offset;
            f.end = member->data_offset + member->compressed_size;
            f.size = static_cast<std::size_t>(member->uncompressed_size);
            f.expected = member->crc;
            f.bytes.reset(new (std::nothrow) std::uint8_t[f.size ? f.size : 1]);
            if (!f.bytes) {
                inflateEnd(&f.z);
                report_image("Can't look inside ", shown, ": out of memory");
                return;
            }
            held = f.size;
            inflated_held += held;
            place.memory = f.bytes.get();
            place.memory_size = f.size;
            place.fill = inflate_to;
            place.fill_context = &f;
        }
    } else {
        place.dos_path = match_dos_path(dos);
    }

    // Copy-out writes long names: the root's long form, noted while the
    // outer drive is still the one walked.
    std::string long_shown = options.copy_dir && !long_paths() ? long_form(shown, dir_len) : std::string(shown);
    platform::ImageContents contents;
    bool again = false;
    if (platform::dos_image_contents(place, &contents) == platform::err_none && contents.count != 0) {
        // A CUE sheet over one BIN file beside it, read from its first byte:
        // the walk enters that file itself, so the sheet is not entered too
        // (the CD would be listed twice, once under each name).
        const char* dot = std::strrchr(contents.stands_for, '.');
        if (!member && dot && image_extension(dot + 1, std::strlen(dot + 1))) return;
        for (const Print& p : walked_prints)
            again = again || (p.size == contents.size && p.head_hash == contents.head_hash);
        if (again) report_image("Can't look inside ", shown, ": it holds the bytes of an image it lies in");
        else if (entered >= image_walk_budget) report_image("Can't look inside ", shown, ": too many images on this drive");
        if (again || entered >= image_walk_budget) contents.count = 0;
        else ++entered;
    }
    if (contents.count != 0) walked_prints.push_back(Print{contents.size, contents.head_hash});
    if (!again) {
        if (contents.trouble[0]) report_image("Can't look inside ", shown, (std::string(": ") + contents.trouble).c_str());
        for (std::uint8_t i = 0; i < contents.count; ++i) {
            char root_name[sizeof shown + 8];
            if (contents.partition[i] == 0)
                std::snprintf(root_name, sizeof root_name, "%s@", shown);
            else
                std::snprintf(root_name, sizeof root_name, "%s#%u@", shown, unsigned{contents.partition[i]});
            if (!on_way_to_location(root_name)) continue;
            std::string long_root = long_shown + (root_name + std::strlen(shown));
            walk_file_system(place, contents.partition[i], contents.cut_short[i], root_name, shown, long_root);
        }
        if (contents.count != 0) walked_prints.pop_back();
    }
    if (inflating) {
        // Read to its end, the member's CRC has been checked.
        if (inflating->trouble)
            report_image("Can't look inside ", shown, (std::string(": ") + inflating->trouble).c_str());
        inflateEnd(&inflating->z);
    }
    inflated_held -= held;
    if (unpacked_held) unpacked_room_give(unpacked_held);
}

}  // namespace zorp
