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
// 35h best. File flags: 04h encrypted, 10h solid, E0h all set a directory,
// 100h the high size words, 200h a Unicode name after the OEM one and a 0.
// RAR 5: the marker "Rar!" 1Ah 07h 01h 00h, then blocks of CRC-32, a
// variable-length header size and type (2 a file: flags, unpacked size,
// attributes, mtime, CRC-32, compression info, host OS, a UTF-8 name).
// libarchive checks each file's CRC-32 (RAR 5: or its BLAKE2sp) as it reads
// it; an encrypted file, a multi-volume piece or a method it lacks is a
// member whose bytes it cannot give.
#include <archive.h>

#include <cstring>

#include "shared/bytes.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

constexpr int rar_head = 7;
constexpr std::uint8_t rar_type_file = 0x74;
constexpr std::uint8_t rar_type_end = 0x7B;
constexpr std::uint16_t rar_flag_long = 0x8000;  // an add size follows the head
constexpr std::uint16_t rar_file_encrypted = 0x0004;
constexpr std::uint16_t rar_file_directory = 0x00E0;
constexpr std::uint16_t rar_file_large = 0x0100;
constexpr int rar_file_fixed = 32;
constexpr int rar_file_pack = 7, rar_file_unp = 11, rar_file_os = 15, rar_file_ftime = 20, rar_file_method = 25,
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

// The blocks of a RAR 1.5 to 4.x archive; false when one proved damaged.
bool walk_rar4(Walk& w) {
    LibarchiveReader* reader = libarchive_reader_open(w, rar_kind);
    if (!reader) return true;
    std::uint64_t index = 0;  // libarchive's number of the next file
    bool whole = true;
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
        if (type == rar_type_end) break;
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
            m.encrypted = (file_flags & rar_file_encrypted) != 0;
            // The attribute is DOS's where the archive was made on DOS or Windows.
            bool dos_attr = b[rar_file_os] == 0 || b[rar_file_os] == 2;
            m.directory = (file_flags & rar_file_directory) == rar_file_directory ||
                          (dos_attr && (shared::ld32(b + rar_file_attr) & 0x10) != 0);
            m.data_offset = at + size;
            bool decoded = b[rar_file_version] >= rar_first_decoded_version || m.method == rar_method_stored;
            m.data = decoded ? libarchive_member_data(reader, index, m) : &older_method_data;
            ++index;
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
