// The archive directory readers: ZIP, ARJ, LZH, ARC and ZOO headers walked
// in place, every member handed to handle_entry as a DirEntry, with its typed record
// (ArchiveMember) at hand through current_member while it is handled. Only
// headers are read, through the platform's file services, so archives on
// host and image drives are read alike. A walk never reads past the file
// (or, nested, past the stored member that holds it) and always moves
// forward. archive.cpp holds the walk and the table of formats, one file per
// format (zip.cpp, arj.cpp, lzh.cpp, arc.cpp, zoo.cpp) parses its headers, archive_names.cpp
// turns stored names into entry names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "shared/dostime.h"
#include "zorp/unpack/stream.h"

namespace zorp {

// The kinds read by hand-written header walks are numbered from 1; those
// read through a format library (its own walk, libarchive_walk.cpp and
// mspack_io.cpp) from 16 on.
enum ArchiveKind : int {
    archive_none = 0,
    archive_zip = 1,
    archive_arj = 2,
    archive_lzh = 3,   // also LArc's .LZS
    archive_arc = 4,   // ARC and PAK
    archive_zoo = 5,
    archive_rar = 16,
    archive_7z = 17,
    archive_cab = 18,
    archive_gzip = 19,   // .GZ: one member, or a tar inside (.TAR.GZ)
    archive_tar = 20,    // .TAR, and .TGZ (a tar inside gzip)
    archive_compress = 21,  // COMPRESS.EXE's files, SETUP.EX_: SZDD or KWAJ
};

// A member whose bytes only its format library can give (its data offset
// then means nothing): read() hands them to sink, decoded and checked, and
// says how that went; may be called more than once for one member.
struct MemberData;
using MemberRead = unpack::Status (*)(void* context, const unpack::Sink& sink, const char** why);
struct MemberData {
    MemberRead read = nullptr;
    void* context = nullptr;
};

// One member as its archive describes it: what copy-out and the
// decompressors need to find and unpack its data. Sizes and offsets are
// 64-bit as read (Zip64 and LZH extended headers give 64-bit sizes); the
// DirEntry handed on carries the size held to 32 bits.
struct ArchiveMember {
    ArchiveKind kind = archive_none;
    // The method as the format numbers it. ZIP: the method field (0 stored,
    // 8 deflate, ...). ARJ: the method byte (0 stored, 1 to 4). LZH: the
    // method field's fourth byte ('0' stored, '5' for -lh5-, 'd' directory,
    // 's' for -lzs-), with lzh_method holding all five characters.
    std::uint16_t method = 0;
    char lzh_method[6] = {};       // LZH: "-lh5-" and a 0 byte; empty for ZIP and ARJ
    bool stored = false;           // the data is the member's bytes as they are
    bool encrypted = false;        // ZIP flag bit 0, ARJ garbled flag
    bool directory = false;        // a directory entry, not a file
    std::uint16_t flags = 0;       // ZIP general-purpose flags; ARJ flags byte; LZH 0
    std::uint32_t crc = 0;         // ZIP and ARJ: CRC-32; LZH: its CRC-16
    std::uint64_t data_offset = 0; // the member's first data byte in the archive file
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    // gzip: uncompressed_size is the trailer in the file's last bytes, which
    // is this length only when one member fills the file; the bytes' real
    // length is the stream's own, each member's trailer checked at its end.
    bool size_by_stream = false;
    shared::DosTime time = 0;
    shared::DosDate date = 0;
    // The name as stored (LZH directory parts already joined by '/'), not
    // 0-ended; of a name longer than 128 bytes only its last 128.
    const char* name = nullptr;
    std::size_t name_len = 0;
    // LZH: a file's directory from its extended header (parts separated by
    // FFh bytes), where the archive file holds it; 0 bytes when none. The
    // name above is then the file's name within that directory. ZOO keeps
    // the directory of its entries' second form here too ('/' between parts).
    std::uint64_t lzh_dir_offset = 0;
    std::uint16_t lzh_dir_len = 0;
    // A library kind's way to the member's bytes; null for the header kinds,
    // whose bytes lie at data_offset.
    const MemberData* data = nullptr;
    // ARJ: a member that goes on in the next volumes of a multi-volume set
    // (.A01, .A02, ...), each part packed on its own with a CRC of its own;
    // part_size is the plain size of the part in this file, while
    // uncompressed_size is the whole member's where the volumes were found.
    bool spans = false;
    std::uint64_t part_size = 0;
    std::uint8_t volume = 0;  // the volume its header lies in: 0 the first file, 1 .A01 ...
};

// The bytes of a library kind's member (m.data set; one being handled),
// decoded and checked as its format checks them, handed to sink in order:
// done when all came out; write_failed when the sink refused bytes; else
// *why says what went wrong ("encrypted", "method not supported", "CRC
// mismatch").
unpack::Status library_member_bytes(const ArchiveMember& m, const unpack::Sink& sink, const char** why);

// The archive kind whose files carry this extension (three bytes as a
// directory entry holds them, blank- or 0-padded, upper case); archive_none
// for any other.
int archive_kind_of_ext(const std::uint8_t* ext);

// One later part of a member that spans ARJ volumes: where its packed
// bytes lie in its volume file and how they unpack.
struct ArjPart {
    std::uint32_t data_offset = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t crc = 0;
    std::uint8_t method = 0;
    bool encrypted = false;
    bool continues = false;  // a further part follows in the volume after
};
// The DOS path of volume n (1 for .A01) of the set whose first file is
// first_path; false where the name has no room for it.
bool arj_volume_path(const char* first_path, unsigned n, char* out, std::size_t size);
// The same for a RAR set named as DOS's RAR named one: volume 1 is .R00,
// 2 .R01 ...
bool rar_volume_path(const char* first_path, unsigned n, char* out, std::size_t size);
// The part of member name in volume n of the set whose first file is
// first_path: opened into *handle (closed by the caller), its first file
// header a continuation of that name. False when there is none.
bool arj_open_part(const char* first_path, unsigned n, const ArchiveMember& first, platform::Handle* handle,
                   ArjPart* part);
// The most volumes a set is followed through (.A01 to .A99).
constexpr unsigned arj_max_volumes = 99;

// The DOS path of the archive a top-level walk opened (its first volume
// for an ARJ set); empty when none, or for a walk nested in a member.
const char* current_archive_path();

// The kind of a DirEntry from its four-byte extension key (the extension
// field and the cleared attribute byte behind it): "ZIP", "ARJ", "LZH",
// "LZS", "ARC", "PAK" or "ZOO" and a 0 byte, exactly. A file of such an
// extension whose first bytes are not its kind's is no archive: its walk
// ends at once, without a word.
int archive_kind(const std::uint8_t* entry);

// Walks an archive. Top level (offset 0): path names the file, which is
// opened, walked and closed; shown (null: path) is its path as listings and
// messages show it, which inside an entered image is not the DOS path; own
// is the file's stamp from its directory entry (the date of the members
// that carry none). Nested (offset not 0): path and shown are null, own is
// unused, and the archive beginning at offset of the file already open is
// walked.
void read_archive(const char* path, const char* shown, int kind, std::uint32_t offset, shared::DosStamp own);

// Walks an archive that was a compressed member of another, unpacked into
// bytes (which stay the caller's), as a top-level one shown as shown
// (cur_path with the inner archive's name): its members are read from the
// bytes, while the outer archive's walk is put aside and then taken back.
void read_unpacked_archive(const std::uint8_t* bytes, std::size_t size, const char* shown, int kind);

// The member being handled: valid from its hand-on until the entry handler
// returns from it (a walk nested in it has members of its own meanwhile);
// null when no member is being handled.
const ArchiveMember* current_member();

// The archive file open for the walk under way (top level or nested, one
// file), for reading a member's data while it is handled; 0 when no walk
// runs. A reader may seek it freely: each walk seeks back on its next pass.
platform::Handle current_archive_file();

// Reads up to count bytes of the open file h from file position at into
// buffer: how many (fewer at the file's end), -1 where no file is open
// (h 0), at lies beyond what DOS seeks to, or the seek or the read fails.
long read_file_at(platform::Handle h, std::uint64_t at, void* buffer, std::uint16_t count);

// Builds cur_name and the record's extension field from a stored member
// name (the last component; '/' and '\' separate), then hands the record on
// through member_sink.
void member_entry(const char* stored_name, std::size_t length, std::uint8_t* record);

// With -t: before a top-level walk of an archive of a kind whose headers
// the walk reads itself, on a host drive, this hook is given the archive's
// DOS path, so that the bytes of its members (gather_members) can be
// unpacked and searched at once; and a null path after the walk.
using MembersAhead = void (*)(const char* path);
extern MembersAhead members_ahead;

// With -t and -l: before a host directory's entries are handed over, the
// short names of its files that are named as archives, in the order they
// will come (dir the directory's DOS path), so that the members of the
// next archives can be unpacked and searched while the walk is still on
// the ones before.
using ArchivesListed = void (*)(const char* dir, const std::vector<std::string>& names);
extern ArchivesListed archives_listed;

// The members of the archive at path, a host file of a kind whose headers
// the walk reads itself, as its headers name them (names left out), read
// while the walk of another archive (or of this one) may be under way: it
// is put aside and taken back. False when the file is of no such kind or
// cannot be opened.
bool gather_members(const char* path, std::vector<ArchiveMember>& out);

// Where member_entry hands each member: handle_entry, unless a test has put
// a collector of its own here.
using MemberSink = void (*)(std::uint8_t* record);
extern MemberSink member_sink;

// The open archive file, put aside while an image held by one of its
// members is walked (-i), so that archives met inside the image are walked
// as top-level ones, and taken back as it was.
struct ArchiveAside {
    std::uint16_t handle;
    std::uint64_t size;
    const void* handing;
    bool on_host;
    const char* path;
    std::uint8_t volume;
};
void archive_put_aside(ArchiveAside& aside);
void archive_take_back(const ArchiveAside& aside);

// The path steps around a nested archive (-ll), kept inside cur_path's
// bounds. nested_path_enter turns cur_path's trailing blank into an at sign
// followed by cur_name (with_name, and cur_path shorter than 80 characters)
// or a plus sign, and returns the length that nested_path_restore puts back
// (trailing blank included).
std::size_t nested_path_enter(bool with_name);
void nested_path_restore(std::size_t length);

}  // namespace zorp
