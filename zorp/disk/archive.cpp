// The archive walk shared by every format: the open archive file, the
// table of formats, the header loop that hands each member on, top-level
// and nested walks, and the bounded reads the format readers use.
//
// Design notes
//  1. A walk covers the bytes [start, end) of the open file: the whole file
//     at top level, the stored member that holds it when nested. Every read
//     is bounded by end, every offset is unsigned and 64 bits wide, and
//     every header moves the walk forward by at least its fixed part, so a
//     walk ends on any input: no loop follows an offset backwards or onto
//     itself.
//  2. A header whose fixed fields or name are cut short by the end, or whose
//     fields point outside its own bytes, is damaged: the walk stops with the
//     internal-error line. Running out of bytes between headers ends quietly.
//  3. Each pass ends by seeking to the walk's own next offset, so a nested
//     walk run from inside member_entry may move the shared handle freely.
#include "zorp/disk/archive.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "shared/bytes.h"
#include "zorp/disk/archive_format.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/run.h"

namespace zorp {

namespace {

// The archive file a top-level walk opened, shared by every walk nested in it.
struct ArchiveFile {
    platform::Handle handle = 0;  // 0 when no top-level walk runs
    Offset size = 0;              // size of the open file, at most max_offset
    Walk* handing = nullptr;      // innermost walk whose member is being handled
    bool on_host = false;         // a file of a host drive: large reads cost one host read
    bool read_failed = false;     // a read of it failed (a chain or extent cut short): said once
    const char* path = nullptr;   // its DOS path, as the top-level walk was given it
    std::uint8_t volume = 0;      // the ARJ volume open: 0 the first file, 1 .A01 ...
};
ArchiveFile archive;

constexpr Offset max_offset = 0x7FFFFFFF;  // DOS seeks take 32-bit signed offsets

// Drops what read_at holds of the file read before (below): a handle
// closed and opened again may name another file.
void forget_read_window();
// The file open on handle becomes the one walked: its size (held to what
// DOS seeks to) known, nothing of the one before kept.
void take_file(platform::Handle handle);

// The formats: the extension key that names each, and its reader: a
// header parser for the walk below, or a walk of its own through the
// format's library (walk set, parse null).
struct ArchiveFormat {
    ArchiveKind kind;
    char key[4];  // up to three letters, 0-padded, and the 0 byte of the cleared attribute
    Header (*parse)(Walk& w);
    bool (*walk)(Walk& w);
};
// A kind may have more than one extension (PAK files are ARC's layout,
// LArc's LZS files LZH's); the first entry of a kind gives its reader.
constexpr std::array<ArchiveFormat, 7> formats{{
    {archive_zip, "ZIP", parse_zip, nullptr},
    {archive_arj, "ARJ", parse_arj, nullptr},
    {archive_lzh, "LZH", parse_lzh, nullptr},
    {archive_arc, "ARC", parse_arc, nullptr},
    {archive_arc, "PAK", parse_arc, nullptr},
    {archive_zoo, "ZOO", parse_zoo, nullptr},
    {archive_lzh, "LZS", parse_lzh, nullptr},
}};
// The kinds read through a library, looked at after the header kinds. A
// COMPRESS.EXE file has no extension of its own: the last letter of its
// original one became an underscore (SETUP.EX_, README.TX_, MAKEFILE._).
constexpr std::array<ArchiveFormat, 6> library_formats{{
    {archive_rar, "RAR", nullptr, walk_rar},
    {archive_7z, "7Z", nullptr, walk_7z},
    {archive_cab, "CAB", nullptr, walk_cab},
    {archive_gzip, "GZ", nullptr, walk_gzip},
    {archive_tar, "TAR", nullptr, walk_tar},
    {archive_tar, "TGZ", nullptr, walk_tar},
}};
constexpr ArchiveFormat compress_format{archive_compress, "", nullptr, walk_compress};

const ArchiveFormat* format_of(int kind) {
    for (const ArchiveFormat& f : formats) {
        if (f.kind == kind) return &f;
    }
    for (const ArchiveFormat& f : library_formats) {
        if (f.kind == kind) return &f;
    }
    return kind == archive_compress ? &compress_format : nullptr;
}

// The plain size of a member spanning ARJ volumes: its parts' sizes added
// up, as far as the volumes are found.
Offset whole_size(const ArchiveMember& m) {
    Offset total = m.part_size;
    for (unsigned n = m.volume + 1u; n <= arj_max_volumes; ++n) {
        platform::Handle h = 0;
        ArjPart part;
        if (!arj_open_part(archive.path, n, m, &h, &part)) break;
        platform::dos_close(h);
        total += part.uncompressed_size;
        if (!part.continues) break;
    }
    return total;
}

// Where a collecting pass gathers the members for members_ahead; null
// on every other pass.
std::vector<ArchiveMember>* collecting = nullptr;

}  // namespace

void hand_on(Walk& w, const Header& h) {
    ArchiveMember m = h.member;
    // Only a top-level walk has volumes beside its file.
    if (!archive.handing) m.volume = archive.volume;
    if (collecting) {
        m.name = nullptr;
        m.name_len = 0;
        collecting->push_back(m);
        return;
    }
    if (m.spans && archive.path && !archive.handing) m.uncompressed_size = whole_size(m);
    std::memset(w.record, 0, sizeof w.record);
    Offset data = m.data_offset > 0xFFFFFFFF ? 0xFFFFFFFF : m.data_offset;
    shared::st32(w.record + de_reserved, static_cast<std::uint32_t>(data));
    shared::st16(w.record + de_time, m.time);
    shared::st16(w.record + de_date, m.date);
    shared::st16(w.record + de_cluster, m.stored ? 1 : 0);
    Offset size = m.uncompressed_size > 0xFFFFFFFF ? 0xFFFFFFFF : m.uncompressed_size;
    shared::st32(w.record + de_size, static_cast<std::uint32_t>(size));
    w.member = m;
    w.member_end = h.data_end;
    Walk* outer = archive.handing;
    archive.handing = &w;
    member_entry(m.name, m.name_len, w.record);
    archive.handing = outer;
}

namespace {

// Walks the headers from w.start; false when a damaged header stopped it.
bool walk_headers(Walk& w, const ArchiveFormat& format) {
    if (format.walk) return format.walk(w);
    for (w.pos = w.start; w.pos < w.end;) {
        Offset left = w.end - w.pos;
        w.got = read_at(w.pos, w.header, left < header_buffer_size ? static_cast<std::uint16_t>(left)
                                                                    : header_buffer_size);
        if (w.got == 0) return true;
        Header h = format.parse(w);
        if (h.step == Step::end) return true;
        if (h.step == Step::damaged || h.next <= w.pos) return false;
        if (h.step == Step::member) {
            break_check();  // a break is acted on between members too
            h.member.kind = format.kind;
            hand_on(w, h);
        }
        w.pos = h.next;
    }
    return true;
}

std::size_t bounded_length(const char* text, std::size_t most) {
    std::size_t len = 0;
    while (len < most && text[len] != '\0') ++len;
    return len;
}

void report_damaged(const char* path) {
    char text[line_buffer_size + 40];
    std::size_t len = path ? bounded_length(path, line_buffer_size) : 0;
    std::memcpy(text, path ? path : "", len);
    std::strcpy(text + len, " <- Internal error in archive!\r\n");
    platform::dos_write_text(platform::stderr_handle, text);
}

// Walks the archive open on handle, shown as shown, and closes the handle;
// path is the file's DOS path (null for an archive unpacked into memory),
// beside which the next volumes of an ARJ set and the next cabinets of a
// CAB set are looked for; own its stamp where that is known already (a
// member unpacked into memory).
// A pass over the headers of the archive's first file that only gathers
// its members (gather_members); what it meets (damage, a failed read) the
// walk proper meets again and says.
void collect_members(const ArchiveFormat& format, std::vector<ArchiveMember>& out) {
    Walk w;
    w.start = 0;
    w.end = archive.size;
    collecting = &out;
    walk_headers(w, format);
    collecting = nullptr;
    archive.read_failed = false;
}

void walk_open_file(platform::Handle handle, const char* path, bool on_host, const char* shown,
                    shared::DosStamp own, const ArchiveFormat& format) {
    char opened[line_buffer_size];
    std::size_t len = bounded_length(shown, line_buffer_size - 1);
    std::memcpy(opened, shown, len);
    opened[len] = '\0';
    archive.on_host = on_host;
    take_file(handle);
    // The members' names pass through cur_name; the archive's own name is
    // put back for whatever the entry handler still does with the archive.
    char own_name[cur_name_size];
    std::memcpy(own_name, cur_name, cur_name_size);
    std::uint16_t own_name_len = cur_name_len;
    char own_long_name[long_name_size];
    std::memcpy(own_long_name, cur_long_name, long_name_size);
    std::uint16_t own_long_len = cur_long_len;
    // The library kinds are left out: a pass over a .TGZ's headers is one
    // over all its data.
    bool ahead = members_ahead && on_host && path && !format.walk;
    archive.path = path;
    archive.volume = 0;
    if (ahead) members_ahead(path);
    set_archive_path(opened);
    append_path_blank();
    Walk w;
    w.start = 0;
    w.end = archive.size;
    w.dos_path = path;
    w.own = own;
    archive.read_failed = false;
    bool whole = walk_headers(w, format);
    // The next volumes of an ARJ or RAR set, walked as the rest of one archive
    // (shown under the first one's path); a missing volume ends it quietly.
    for (unsigned n = 1; path && whole && w.continues && n <= arj_max_volumes; ++n) {
        char next[dos_path_size];
        platform::Handle volume = 0;
        bool named = format.kind == archive_rar ? rar_volume_path(path, n, next, sizeof next)
                                                : arj_volume_path(path, n, next, sizeof next);
        if (!named ||
            platform::dos_open(next, platform::open_read, &volume) != platform::err_none || volume == 0)
            break;
        platform::dos_close(handle);
        handle = volume;
        archive.volume = static_cast<std::uint8_t>(n);
        take_file(volume);
        w = Walk{};
        w.end = archive.size;
        w.volume = archive.volume;
        whole = walk_headers(w, format);
    }
    if (ahead) members_ahead(nullptr);
    if (!whole) report_damaged(opened);
    // A file whose data cannot all be read (its chain or extent leads
    // past the drive's end) is named as a directory that cannot be read is.
    if (archive.read_failed) {
        char text[line_buffer_size + 32] = "Error reading archive: \"";
        std::strncat(text, opened, line_buffer_size);
        std::strcat(text, "\"\r\n");
        platform::dos_write_text(platform::stderr_handle, text);
    }
    platform::dos_close(handle);
    archive.handle = 0;
    archive.path = nullptr;
    archive.volume = 0;
    forget_read_window();
    path_node = nullptr;
    std::memcpy(cur_name, own_name, cur_name_size);
    cur_name_len = own_name_len;
    std::memcpy(cur_long_name, own_long_name, long_name_size);
    cur_long_len = own_long_len;
}

// path opens the file; shown is the archive's path as the listing shows
// it (inside an entered image the two differ: path has the drive's own
// letter, shown the image's path and at sign); own the file's stamp.
void walk_top_level(const char* path, const char* shown, shared::DosStamp own, const ArchiveFormat& format) {
    platform::Handle handle = 0;
    if (platform::dos_open(path, platform::open_read, &handle) != platform::err_none || handle == 0) {
        char text[line_buffer_size + 24] = "Can't open file: ";
        std::strncat(text, shown, line_buffer_size);
        std::strcat(text, "\r\n");
        platform::dos_write_text(platform::stderr_handle, text);
        return;
    }
    char host_path[4096];
    walk_open_file(handle, path, platform::dos_host_path(path, host_path, sizeof host_path), shown, own, format);
}

void walk_nested(const ArchiveFormat& format, Offset start) {
    if (archive.handle == 0) return;
    Walk w;
    w.start = start;
    const Walk* outer = archive.handing;
    if (outer && outer->member.data_offset == start) {
        w.end = outer->member_end;
        w.own = shared::DosStamp{outer->member.time, outer->member.date};
    } else {
        w.end = outer ? outer->end : archive.size;
    }
    platform::dos_seek(archive.handle, platform::seek_from_start, static_cast<std::int32_t>(start), nullptr);
    append_path_blank();
    if (!walk_headers(w, format)) report_damaged(nullptr);
}

}  // namespace

// ---- Bounded reads for the format readers -------------------------------------

namespace {

// Headers are read through a window of the open archive file: one large
// read serves every header that lies in it, where each would cost a seek
// and a read of the platform's file services (a ZIP or ARJ of small members
// holds dozens of headers in 64 KB). A header far from the one before (the
// members between are large) is read with a window of a few sectors. Only
// files of host drives are read so: on an image drive a file is read a
// cluster at a time, so a large read costs a host read per cluster where a
// header's own read costs one. A window whose read fails leaves the read to
// itself: what every read returns is what a read of its own bytes returns.
constexpr std::uint16_t window_size = 65024;     // 127 sectors
constexpr std::uint16_t window_far = 4096;       // for a header far from the last one read
constexpr Offset window_near = window_size / 4;  // a header this close to the last one read
struct ReadWindow {
    platform::Handle handle = 0;  // the file the window and last belong to
    Offset start = 0;             // file position of window_bytes[0]
    std::uint16_t length = 0;     // 0: the window holds nothing
    bool to_end = false;          // the file ends at start + length
    bool read_before = false;     // last is a read's position
    Offset last = 0;              // position of the last read asked for
};
ReadWindow window;
std::uint8_t window_bytes[window_size];

// A read past the window; a failed one marks the file's read failed.
std::uint16_t read_direct(Offset at, void* buffer, std::uint16_t count) {
    long got = read_file_at(archive.handle, at, buffer, count);
    if (got < 0) {
        archive.read_failed = true;
        return 0;
    }
    return static_cast<std::uint16_t>(got);
}

// Copies what the window holds of [at, at + count): all of it, or as far
// as the file's end; false when the window does not serve the read.
bool from_window(Offset at, void* buffer, std::uint16_t count, std::uint16_t* got) {
    if (window.length == 0 || at < window.start) return false;
    Offset in = at - window.start;
    if (in + count > window.length && !(window.to_end && in <= window.length)) return false;
    std::uint16_t take = in + count <= window.length ? count : static_cast<std::uint16_t>(window.length - in);
    std::memcpy(buffer, window_bytes + in, take);
    *got = take;
    return true;
}

// Reads size bytes of window from file position at; false when that read fails.
bool fill_window(Offset at, std::uint16_t size) {
    window.length = 0;
    long filled = read_file_at(archive.handle, at, window_bytes, size);
    if (filled < 0) {
        archive.read_failed = true;
        return false;
    }
    window.start = at;
    window.length = static_cast<std::uint16_t>(filled);
    window.to_end = filled < size;
    return true;
}

void forget_read_window() { window = ReadWindow{}; }

void take_file(platform::Handle handle) {
    archive.handle = handle;
    forget_read_window();
    std::uint32_t size = 0;
    archive.size = platform::dos_seek(handle, platform::seek_from_end, 0, &size) == platform::err_none
                       ? size : max_offset;
    if (archive.size > max_offset) archive.size = max_offset;
}

}  // namespace

std::uint16_t read_at(Offset at, void* buffer, std::uint16_t count) {
    if (at > max_offset) return 0;
    if (window.handle != archive.handle) {
        window = ReadWindow{};
        window.handle = archive.handle;
    }
    bool near = window.read_before && at > window.last && at - window.last <= window_near;
    window.read_before = true;
    window.last = at;
    std::uint16_t got = 0;
    if (!archive.on_host) return read_direct(at, buffer, count);
    if (from_window(at, buffer, count, &got)) return got;
    std::uint16_t size = near ? window_size : window_far;
    if (count <= size && fill_window(at, size) && from_window(at, buffer, count, &got)) return got;
    return read_direct(at, buffer, count);
}

namespace {

// The len bytes at file position at lie in the header already read at w.pos.
bool in_header(const Walk& w, Offset at, Offset len) { return at >= w.pos && at + len <= w.pos + w.got; }

}  // namespace

bool bytes_at(const Walk& w, Offset at, std::uint8_t* out, std::uint16_t count) {
    if (!in_walk(w, at, count)) return false;
    if (in_header(w, at, count)) {
        std::memcpy(out, w.header + (at - w.pos), count);
        return true;
    }
    return read_at(at, out, count) == count;
}

bool u16_at(const Walk& w, Offset at, std::uint16_t* value) {
    std::uint8_t b[2];
    if (!bytes_at(w, at, b, 2)) return false;
    *value = shared::ld16(b);
    return true;
}

bool take_name(Walk& w, Header& h, Offset at, Offset len) {
    if (!in_walk(w, at, len)) return false;
    if (in_header(w, at, len)) {
        h.member.name = reinterpret_cast<const char*>(w.header + (at - w.pos));
        h.member.name_len = len;
        return true;
    }
    std::uint16_t keep = len < header_buffer_size ? static_cast<std::uint16_t>(len) : header_buffer_size;
    if (read_at(at + len - keep, w.name_buf, keep) != keep) return false;
    h.member.name = w.name_buf;
    h.member.name_len = keep;
    return true;
}

// ---- The walk's interface -------------------------------------------------------

MemberSink member_sink = handle_entry;
MembersAhead members_ahead = nullptr;
ArchivesListed archives_listed = nullptr;

bool gather_members(const char* path, std::vector<ArchiveMember>& out) {
    // The kind by the name's extension, as the walk tells it.
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    std::uint8_t ext[3] = {' ', ' ', ' '};
    for (int i = 0; dot && i < 3 && dot[1 + i] != '\0'; ++i) ext[i] = static_cast<std::uint8_t>(dot[1 + i]);
    const ArchiveFormat* format = format_of(archive_kind_of_ext(ext));
    if (!format || format->walk) return false;
    platform::Handle handle = 0;
    if (platform::dos_open(path, platform::open_read, &handle) != platform::err_none || handle == 0) return false;
    bool outer_failed = archive.read_failed;
    ArchiveAside outer;
    archive_put_aside(outer);
    archive.on_host = true;
    archive.path = path;
    take_file(handle);
    collect_members(*format, out);
    platform::dos_close(handle);
    archive_take_back(outer);
    archive.read_failed = outer_failed;
    return true;
}

namespace {

// An extension as a key: blank and 0 padding alike (a drive's entries pad
// with blanks, members with 0 bytes); its length without the padding.
int extension_key(const std::uint8_t* ext, char key[3]) {
    int len = 0;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t c = ext[i] == ' ' ? 0 : ext[i];
        key[i] = static_cast<char>(c);
        if (c != 0) len = i + 1;
    }
    return len;
}

constexpr bool header_keys_three_letters() {
    for (const ArchiveFormat& f : formats) {
        if (f.key[2] == 0) return false;
    }
    return true;
}
static_assert(header_keys_three_letters(), "archive_kind matches the header kinds' keys as they stand");

// A key as one number, its first letter lowest (blank padding as 0).
constexpr std::uint32_t key_number(const char* key) {
    return static_cast<std::uint8_t>(key[0]) | std::uint32_t{static_cast<std::uint8_t>(key[1])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(key[2])} << 16;
}

// Every kind's key, the header kinds' and the library kinds' alike, in a
// table of 32 slots over which a multiplication of the key's number
// spreads them, no two in one slot (the multiplier is searched for when
// the program is built), so that telling an extension's kind costs one
// compare: every entry of a walk is asked about. The header kinds' keys
// are three letters, which a padded extension matches only as it stands.
struct KindSlot {
    std::uint32_t key = ~std::uint32_t{0};  // no key's number
    int kind = archive_none;
};
constexpr unsigned kind_slot_bits = 5;
constexpr unsigned kind_slot_of(std::uint32_t key, std::uint32_t multiplier) {
    return (key * multiplier) >> (32 - kind_slot_bits);
}
constexpr std::uint32_t kind_multiplier() {
    for (std::uint32_t m = 0x9E3779B1u;; m += 2) {
        std::uint32_t used = 0;
        bool clash = false;
        auto put = [&](const ArchiveFormat& f) {
            std::uint32_t bit = std::uint32_t{1} << kind_slot_of(key_number(f.key), m);
            clash = clash || (used & bit) != 0;
            used |= bit;
        };
        for (const ArchiveFormat& f : formats) put(f);
        for (const ArchiveFormat& f : library_formats) put(f);
        if (!clash) return m;
    }
}
constexpr std::uint32_t kind_mult = kind_multiplier();
constexpr std::array<KindSlot, 1u << kind_slot_bits> make_kind_slots() {
    std::array<KindSlot, 1u << kind_slot_bits> t{};
    for (const ArchiveFormat& f : formats) t[kind_slot_of(key_number(f.key), kind_mult)] = {key_number(f.key), f.kind};
    for (const ArchiveFormat& f : library_formats)
        t[kind_slot_of(key_number(f.key), kind_mult)] = {key_number(f.key), f.kind};
    return t;
}
constexpr auto kind_slots = make_kind_slots();

// The kind an extension names (blank and 0 padding alike); COMPRESS.EXE's
// files are told by their last letter.
int kind_of_ext(const std::uint8_t* ext) {
    char key[3];
    int len = extension_key(ext, key);
    if (len == 0) return archive_none;
    std::uint32_t n = key_number(key);
    const KindSlot& slot = kind_slots[kind_slot_of(n, kind_mult)];
    if (slot.key == n) return slot.kind;
    return key[len - 1] == '_' ? archive_compress : archive_none;
}

}  // namespace

int archive_kind(const std::uint8_t* entry) {
    // The attribute byte, the key's fourth, is looked at by itself: it was
    // cleared just before, and a four-byte load over that store would wait
    // for it on every entry of the walk.
    static_assert(de_attr == de_ext + 3, "the key runs from the extension into the attribute byte");
    if (entry[de_attr] != 0) return archive_none;
    return kind_of_ext(entry + de_ext);
}

int archive_kind_of_ext(const std::uint8_t* ext) { return kind_of_ext(ext); }

void read_archive(const char* path, const char* shown, int kind, std::uint32_t offset, shared::DosStamp own) {
    const ArchiveFormat* format = format_of(kind);
    if (!format) return;
    if (offset == 0) {
        if (path) walk_top_level(path, shown ? shown : path, own, *format);
    } else {
        walk_nested(*format, offset);
    }
}

void read_unpacked_archive(const std::uint8_t* bytes, std::size_t size, const char* shown, int kind) {
    const ArchiveFormat* format = format_of(kind);
    if (!format) return;
    platform::Handle handle = 0;
    if (platform::dos_open_memory(bytes, size, &handle) != platform::err_none) return;
    const ArchiveMember* holder = current_member();
    shared::DosStamp own = holder ? shared::DosStamp{holder->time, holder->date} : shared::DosStamp{0, 0};
    ArchiveAside outer;
    archive_put_aside(outer);
    walk_open_file(handle, nullptr, false, shown, own, *format);
    archive_take_back(outer);
}

const ArchiveMember* current_member() { return archive.handing ? &archive.handing->member : nullptr; }

void archive_put_aside(ArchiveAside& aside) {
    aside = ArchiveAside{archive.handle, archive.size, archive.handing, archive.on_host, archive.path,
                         archive.volume};
    archive = ArchiveFile{};
    forget_read_window();
}

void archive_take_back(const ArchiveAside& aside) {
    archive.handle = aside.handle;
    archive.size = aside.size;
    archive.handing = static_cast<Walk*>(const_cast<void*>(aside.handing));
    archive.on_host = aside.on_host;
    archive.path = aside.path;
    archive.volume = aside.volume;
    forget_read_window();
}

platform::Handle current_archive_file() { return archive.handle; }

long read_file_at(platform::Handle h, std::uint64_t at, void* buffer, std::uint16_t count) {
    std::uint16_t got = 0;
    if (h == 0 || at > max_offset ||
        platform::dos_seek(h, platform::seek_from_start, static_cast<std::int32_t>(at), nullptr) !=
            platform::err_none ||
        platform::dos_read(h, buffer, count, &got) != platform::err_none)
        return -1;
    return got;
}

const char* current_archive_path() {
    // A walk nested in a member has no file of its own.
    return archive.path && archive.handing && archive.handing->start == 0 ? archive.path : "";
}

}  // namespace zorp
