// RAR 1.5 to 4.x and RAR 5: RAR 5 walked by libarchive (libarchive_walk.cpp);
// RAR 1.5 to 4.x listed by the header walk below, libarchive giving each
// member's bytes (it cannot step over the members of a solid archive of
// these versions, so a walk of its own would end at the second one).
//
// RAR 1.5 to 4.x: a chain of blocks, each with a 7-byte head:
//   0     2      3       5      7
//   +-----+------+-------+------+------------------------------------------
//   | crc | type | flags | size | add size (4, with flag 8000h) ...
//   +-----+------+-------+------+------------------------------------------
// the next block at the block's start + size (+ add size). Type 72h is the
// marker ("Rar!" 1Ah 07h 00h), 73h the archive head, 74h a file, 7Bh the
// end; others (comments, recovery records, sub-blocks) are stepped over.
// A file head, its packed data following it (their size the add size):
//   7          11         15   16    20      24        25       26      28     32
//   +----------+----------+----+-----+-------+---------+--------+-------+------+------------------------+------
//   | packsize | unpsize  | os | crc | ftime | version | method | nsize | attr | [high pack, high unp]  | name
//   +----------+----------+----+-----+-------+---------+--------+-------+------+------------------------+------
// ftime is a DOS time (low word) and date (high word); method 30h stored to
// 35h best. File flags: 01h continued from the volume before, 02h going on
// in the next, 04h encrypted, 10h solid, E0h all set a directory, 100h the
// high size words, 200h a Unicode name after the OEM one and a 0.
// A multi-volume set (NAME.RAR, NAME.R00, NAME.R01 ..., as DOS's RAR named
// them): each volume a whole chain of blocks, its end block's flag 01h
// saying a next volume follows; a file whose data run over a volume's end
// has a header in each volume it lies in, each with the whole file's
// unpacked size and its part's packed size, the CRC of a part that goes on
// being that part's own, the last part's the whole file's.
// RAR 5: the marker "Rar!" 1Ah 07h 01h 00h, then blocks of CRC-32, a
// variable-length header size and type (2 a file: flags, unpacked size,
// attributes, mtime, CRC-32, compression info, host OS, a UTF-8 name).
// libarchive checks each file's CRC-32 (RAR 5: or its BLAKE2sp) as it reads
// it; an encrypted file, a multi-volume piece or a method it lacks is a
// member whose bytes it cannot give.
#include <archive.h>

#include <cstring>

#include "platform/dos.h"
#include "shared/bytes.h"
#include "shared/crc32.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

constexpr int rar_head = 7;
constexpr std::uint8_t rar_type_file = 0x74;
constexpr std::uint8_t rar_type_end = 0x7B;
constexpr std::uint16_t rar_flag_long = 0x8000;  // an add size follows the head
constexpr std::uint16_t rar_end_next_volume = 0x0001;
constexpr std::uint16_t rar_file_from_previous = 0x0001;
constexpr std::uint16_t rar_file_to_next = 0x0002;
constexpr std::uint16_t rar_file_encrypted = 0x0004;
constexpr std::uint16_t rar_file_directory = 0x00E0;
constexpr std::uint16_t rar_file_large = 0x0100;
constexpr int rar_file_fixed = 32;
constexpr int rar_file_pack = 7, rar_file_unp = 11, rar_file_os = 15, rar_file_crc = 16, rar_file_ftime = 20,
              rar_file_method = 25,
              rar_file_nsize = 26, rar_file_attr = 28;

bool rar_signature(const std::uint8_t* head, std::size_t got) {
    return got >= 7 && std::memcmp(head, "Rar!\x1A\x07", 6) == 0 &&
           (head[6] == 0 || (head[6] == 1 && got >= 8 && head[7] == 0));
}

int enable_rar(::archive* reader) {
    if (archive_read_support_format_rar(reader) != ARCHIVE_OK) return ARCHIVE_FATAL;
    return archive_read_support_format_rar5(reader);
}

// libarchive decodes the methods of RAR 2.9 and later only (a member of
// version 29 or above, or stored): an older one is named for what it is.
constexpr int rar_file_version = 24;
constexpr std::uint8_t rar_first_decoded_version = 29;
constexpr std::uint8_t rar_method_stored = 0x30;
unpack::Status older_method(void*, const unpack::Sink&, const char** why) {
    *why = "method not supported";
    return unpack::Status::unsupported;
}
constexpr MemberData older_method_data{older_method, nullptr};

constexpr LibarchiveKind rar_kind{archive_rar, rar_signature, enable_rar, nullptr, true};

// A member whose data go on in the next volumes: its parts are read from
// each volume file in turn (libarchive reads one volume), which only a
// stored member's allow; a volume that is missing fails it.
struct SpanningMember {
    Offset data_offset = 0;   // its first part, in the volume being walked
    Offset part_size = 0;
    std::uint64_t size = 0;   // the whole member's
    std::uint8_t volume = 0;
    std::uint8_t method = 0;
    std::uint32_t part_crc = 0;  // the first part's own CRC
    char name[header_buffer_size];
    std::size_t name_len = 0;
};

// Copies count bytes at offset of file h to the sink, adding them to the
// whole member's *crc and the part's *part_crc and taking them from *left;
// false on a failed read or write, or past left.
bool copy_part(platform::Handle h, Offset offset, Offset count, const unpack::Sink& sink, std::uint32_t* crc,
               std::uint32_t* part_crc, std::uint64_t* left, unpack::Status* status) {
    std::uint8_t buffer[16384];
    *status = unpack::Status::read_failed;
    if (offset > 0x7FFFFFFF ||
        platform::dos_seek(h, platform::seek_from_start, static_cast<std::int32_t>(offset), nullptr) !=
            platform::err_none)
        return false;
    while (count > 0) {
        std::uint16_t want = count < sizeof buffer ? static_cast<std::uint16_t>(count) : sizeof buffer;
        std::uint16_t got = 0;
        if (platform::dos_read(h, buffer, want, &got) != platform::err_none) return false;
        if (got < want) {
            *status = unpack::Status::truncated;
            return false;
        }
        if (got > *left) {
            *status = unpack::Status::too_long;
            return false;
        }
        *crc = shared::crc32_add(*crc, buffer, got);
        *part_crc = shared::crc32_add(*part_crc, buffer, got);
        if (!sink.write(sink.context, buffer, got)) {
            *status = unpack::Status::write_failed;
            return false;
        }
        *left -= got;
        count -= got;
    }
    return true;
}

// The first file header of an open later volume: its flags, packed size,
// CRC and data offset; false when the volume's first file is not a part of
// the member named name.
bool first_part(platform::Handle h, const SpanningMember& sp, std::uint16_t* flags, Offset* pack, std::uint32_t* crc,
                Offset* data) {
    Offset at = 0;
    for (int blocks = 0; blocks < 16; ++blocks) {
        std::uint8_t b[header_buffer_size];
        long got = read_file_at(h, at, b, sizeof b);
        if (got < rar_head) return false;
        std::uint16_t size = shared::ld16(b + 5);
        if (size < rar_head) return false;
        if (b[2] != rar_type_file) {
            if (b[2] == rar_type_end || (shared::ld16(b + 3) & rar_flag_long)) return false;
            at += size;
            continue;
        }
        *flags = shared::ld16(b + 3);
        std::uint16_t name_len = shared::ld16(b + rar_file_nsize);
        if (!(*flags & rar_file_from_previous) || got < rar_file_fixed + name_len || size < rar_file_fixed ||
            (*flags & rar_file_large))
            return false;
        const std::uint8_t* name = b + rar_file_fixed;
        const void* nul = std::memchr(name, 0, name_len);
        std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - name) : name_len;
        if (len != sp.name_len || std::memcmp(name, sp.name, len) != 0) return false;
        *pack = shared::ld32(b + rar_file_pack);
        *crc = shared::ld32(b + rar_file_crc);
        *data = at + size;
        return true;
    }
    return false;
}

unpack::Status read_spanning(void* context, const unpack::Sink& sink, const char** why) {
    const auto& sp = *static_cast<const SpanningMember*>(context);
    if (sp.method != rar_method_stored) {
        *why = "method not supported across volumes";
        return unpack::Status::unsupported;
    }
    const char* first = current_archive_path();
    std::uint32_t crc = 0, part_crc = 0;
    std::uint64_t left = sp.size;
    unpack::Status status = unpack::Status::done;
    if (!copy_part(current_archive_file(), sp.data_offset, sp.part_size, sink, &crc, &part_crc, &left, &status))
        return status;
    if (part_crc != sp.part_crc) return unpack::Status::bad_check;
    for (unsigned n = sp.volume + 1u;; ++n) {
        char path[260];
        platform::Handle h = 0;
        if (!*first || !rar_volume_path(first, n, path, sizeof path) ||
            platform::dos_open(path, platform::open_read, &h) != platform::err_none || h == 0) {
            *why = "next volume missing";
            return unpack::Status::read_failed;
        }
        std::uint16_t flags = 0;
        Offset pack = 0, data = 0;
        std::uint32_t stored_crc = 0;
        bool part = first_part(h, sp, &flags, &pack, &stored_crc, &data);
        part_crc = 0;
        bool copied = part && copy_part(h, data, pack, sink, &crc, &part_crc, &left, &status);
        platform::dos_close(h);
        if (!part) {
            *why = "next volume missing";
            return unpack::Status::read_failed;
        }
        if (!copied) return status;
        if (flags & rar_file_to_next) {
            if (part_crc != stored_crc) return unpack::Status::bad_check;
            continue;
        }
        if (left > 0) return unpack::Status::truncated;
        return crc == stored_crc ? unpack::Status::done : unpack::Status::bad_check;
    }
}

// The blocks of a RAR 1.5 to 4.x archive; false when one proved damaged.
bool walk_rar4(Walk& w) {
    LibarchiveReader* reader = libarchive_reader_open(w, rar_kind);
    if (!reader) return true;
    std::uint64_t index = 0;  // libarchive's number of the next file
    bool whole = true;
    SpanningMember spanning;
    MemberData spanning_data{read_spanning, &spanning};
    for (Offset at = w.start; at < w.end;) {
        Offset left = w.end - at;
        w.pos = at;
        w.got = read_at(at, w.header, left < header_buffer_size ? static_cast<std::uint16_t>(left) : header_buffer_size);
        const std::uint8_t* b = w.header;
        std::uint16_t got = w.got;
        if (got < rar_head) break;  // the bytes end between blocks
        std::uint8_t type = b[2];
        std::uint16_t flags = shared::ld16(b + 3), size = shared::ld16(b + 5);
        if (size < rar_head) {
            whole = false;
            break;
        }
        Offset add = 0;
        if (flags & rar_flag_long) {
            if (got < rar_head + 4) { whole = false; break; }
            add = shared::ld32(b + rar_head);
        }
        if (type == rar_type_end) {
            if (flags & rar_end_next_volume) w.continues = true;
            break;
        }
        Offset next = at + size;
        if (!in_walk(w, at, size)) {
            whole = false;
            break;
        }
        // A block whose data run past the end of the file is the last: a
        // file's is handed on, its data cut short, and the walk ends there
        // quietly, as the end of the file ends the other header walks.
        bool cut = add > 0 && !in_walk(w, next, add);
        next = cut ? w.end : next + add;
        if (type == rar_type_file) {
            if (size < rar_file_fixed || got < rar_file_fixed) { whole = false; break; }
            Header h;
            h.step = Step::member;
            ArchiveMember& m = h.member;
            m.kind = archive_rar;
            std::uint16_t file_flags = flags;
            Offset name_at = at + rar_file_fixed;
            m.uncompressed_size = shared::ld32(b + rar_file_unp);
            m.compressed_size = shared::ld32(b + rar_file_pack);
            if (file_flags & rar_file_large) {
                std::uint8_t high[8];
                if (!bytes_at(w, name_at, high, 8)) { whole = false; break; }
                m.compressed_size |= static_cast<Offset>(shared::ld32(high)) << 32;
                m.uncompressed_size |= static_cast<Offset>(shared::ld32(high + 4)) << 32;
                name_at += 8;
            }
            std::uint16_t name_len = shared::ld16(b + rar_file_nsize);
            if (name_at + name_len > at + size) { whole = false; break; }
            if (!take_name(w, h, name_at, name_len)) { whole = false; break; }
            // A Unicode name follows the OEM one and a 0 byte: the OEM name is the one kept.
            if (const void* nul = std::memchr(m.name, 0, m.name_len))
                m.name_len = static_cast<std::size_t>(static_cast<const char*>(nul) - m.name);
            std::uint32_t ftime = shared::ld32(b + rar_file_ftime);
            m.time = static_cast<shared::DosTime>(ftime & 0xFFFF);
            m.date = static_cast<shared::DosDate>(ftime >> 16);
            m.method = b[rar_file_method];
            m.crc = shared::ld32(b + rar_file_crc);
            m.encrypted = (file_flags & rar_file_encrypted) != 0;
            // The attribute is DOS's where the archive was made on DOS or Windows.
            bool dos_attr = b[rar_file_os] == 0 || b[rar_file_os] == 2;
            m.directory = (file_flags & rar_file_directory) == rar_file_directory ||
                          (dos_attr && (shared::ld32(b + rar_file_attr) & 0x10) != 0);
            m.data_offset = at + size;
            bool decoded = b[rar_file_version] >= rar_first_decoded_version || m.method == rar_method_stored;
            m.data = decoded ? libarchive_member_data(reader, index, m) : &older_method_data;
            ++index;
            // The part of a member that began in the volume before was
            // listed there, with the whole member's size.
            if ((file_flags & rar_file_from_previous) && w.volume > 0) {
                at = next;
                continue;
            }
            if (file_flags & rar_file_to_next) {
                w.continues = true;
                spanning.data_offset = m.data_offset;
                spanning.part_size = m.compressed_size;
                spanning.size = m.uncompressed_size;
                spanning.volume = w.volume;
                spanning.method = static_cast<std::uint8_t>(m.method);
                spanning.part_crc = m.crc;
                spanning.name_len = m.name_len < sizeof spanning.name ? m.name_len : sizeof spanning.name;
                std::memcpy(spanning.name, m.name, spanning.name_len);
                m.data = &spanning_data;
            }
            h.data_end = next;
            h.next = next;
            hand_on(w, h);
        }
        if (cut) break;
        if (next <= at) { whole = false; break; }
        at = next;
    }
    libarchive_reader_close(reader);
    return whole;
}

}  // namespace

bool walk_rar(Walk& w) {
    std::uint8_t head[8];
    std::size_t got = archive_head(w, head, sizeof head);
    if (!rar_signature(head, got)) return true;  // not RAR: a plain file
    return head[6] == 1 ? walk_libarchive(w, rar_kind) : walk_rar4(w);
}

}  // namespace zorp
