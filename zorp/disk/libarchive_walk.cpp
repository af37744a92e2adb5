// The walk of the kinds libarchive reads (RAR, 7z, tar, gzip): libarchive
// is fed the walk's bytes [start, end) of the open archive file through
// read, skip and seek callbacks over the platform's file services, never
// a host path, so an archive on an image drive or stored inside another
// archive is read as one on a host drive is. Each entry is handed on as a
// member whose bytes libarchive gives while it is handled.
//
// libarchive's model: a reader walks its entries once, forward; an
// entry's data can be read only while it is the current entry, and only
// once. Design notes:
//  1. A member whose bytes are asked for a second time (copy-out and an
//     image looked inside), or after a read that failed, is reached by a
//     fresh reader over the same bytes, its entries before it skipped.
//  2. A reader that failed in its data (a damaged member, a method it does
//     not decode) is replaced by a fresh one skipped past that member, so
//     one bad member costs only itself.
//  3. No member gives more bytes than its declared size: beyond it the read
//     stops with "expands beyond its size" (a decompression bomb ends there).
//     A raw gzip member's declared size is only its last trailer's: its
//     bytes run to the stream's real end, each member's CRC-32 and ISIZE
//     checked there by zlib (one that gives more than its ISIZE expands
//     beyond its size). Bytes beyond the declared size are written only
//     once a reading to that end without writing proved them, at most the
//     largest ISIZE in all.
//  4. gzip is undone by zlib in the feed, not by libarchive's filter, which
//     fails at the start of a stream cut short before 64 KB of it came out:
//     libarchive gets the plain bytes (a tar, or the one raw member) up to
//     where the stream ends, and a cut short stream is told from a damaged
//     one. A stream cut short ends the walk quietly after the members
//     before the cut, as the end of the file does in the header walks.
#include <archive.h>
#include <zlib.h>
#include <archive_entry.h>

#include <clocale>
#include <cstring>
#include <locale.h>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "shared/dostime.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

constexpr std::uint16_t chunk = 61440;  // one read of the platform's file services
constexpr std::size_t name_size = 1024;
constexpr std::uint64_t gzip_length_bound = 0xFFFFFFFF;  // the largest ISIZE

}  // namespace

struct LibarchiveReader {
    const LibarchiveKind* kind = nullptr;
    Offset start = 0, end = 0;  // the archive's bytes in the open file
    Offset pos = 0;             // next byte the reader gets, from the file's start
    struct archive* reader = nullptr;
    std::uint64_t index = 0;    // entry the reader stands at (0 = the first)
    std::uint64_t target = 0;   // entry of the member being handled
    bool data_used = false;     // the current entry's data were read (or failed)
    bool broken = false;        // the reader failed: a fresh one is due
    bool gunzip = false;        // the bytes are a gzip stream, undone in the feed (note 4)
    z_stream z{};               // its state while a reader reads
    bool z_open = false;
    bool z_done = false;        // no more plain bytes: the stream ended, was cut or damaged
    bool cut_short = false;     // the packed bytes ended inside the stream
    const char* z_trouble = nullptr;  // the stream is damaged: what copy-out says
    Offset packed_pos = 0;      // next packed byte the feed reads
    bool hit_end = false;       // the reader asked for bytes past the archive's end
    std::uint8_t buffer[chunk];  // bytes libarchive is given
    std::uint8_t packed[chunk];  // a gzip stream's packed bytes
    std::uint8_t plain[chunk];   // a member's bytes it gives back
    char name[name_size];
    MemberData data;
    ArchiveMember member;
};

namespace {

using LibarchiveWalk = LibarchiveReader;

// libarchive turns names into the character set of the thread's locale
// (and fails on a name the C locale cannot hold): its calls run under a
// UTF-8 one, which the names are turned from into the code page.
class Utf8Locale {
public:
    Utf8Locale() {
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8) before_ = uselocale(utf8);
    }
    ~Utf8Locale() {
        if (before_) uselocale(before_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t before_ = static_cast<locale_t>(nullptr);
};

std::uint16_t chunk_left(Offset pos, Offset end) {
    Offset left = end > pos ? end - pos : 0;
    return left < chunk ? static_cast<std::uint16_t>(left) : chunk;
}

// The next plain bytes of a gzip stream (members one after another are one
// stream, as gzip reads them): how many, 0 at its end, -1 on a failed read.
la_ssize_t gunzip_read(LibarchiveWalk& s) {
    z_stream& z = s.z;
    z.next_out = s.buffer;
    z.avail_out = chunk;
    while (!s.z_done && z.avail_out == chunk) {
        if (z.avail_in == 0) {
            long n = read_file_at(current_archive_file(), s.packed_pos, s.packed, chunk_left(s.packed_pos, s.end));
            if (n < 0) return -1;
            if (n == 0) {
                s.cut_short = s.z_done = true;
                break;
            }
            s.packed_pos += static_cast<Offset>(n);
            z.next_in = s.packed;
            z.avail_in = static_cast<uInt>(n);
        }
        int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            // Another member may follow (1F 8B 08 first, all three looked
            // at though a read ends between them); anything else after the
            // stream is left alone, as gzip leaves it.
            if (z.avail_in < 3) {
                std::memmove(s.packed, z.next_in, z.avail_in);
                Offset left = s.end > s.packed_pos ? s.end - s.packed_pos : 0;
                std::uint16_t room = static_cast<std::uint16_t>(chunk - z.avail_in);
                long n = read_file_at(current_archive_file(), s.packed_pos, s.packed + z.avail_in,
                                      static_cast<std::uint16_t>(left < room ? left : room));
                if (n < 0) return -1;
                s.packed_pos += static_cast<Offset>(n);
                z.next_in = s.packed;
                z.avail_in += static_cast<uInt>(n);
            }
            if (z.avail_in >= 3 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B && z.next_in[2] == 8) {
                inflateReset(&z);
            } else {
                s.z_done = true;
            }
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            // zlib checks each member's CRC-32 and size at its end.
            // A member that gave more bytes than its trailer's ISIZE (a
            // bomb) expands beyond its size.
            bool longer = z.msg && std::strstr(z.msg, "length check") && z.total_out > s.member.uncompressed_size;
            s.z_trouble = r == Z_MEM_ERROR                           ? "out of memory"
                          : longer                                   ? unpack::status_text(unpack::Status::too_long)
                          : z.msg && std::strstr(z.msg, "check") ? "CRC mismatch"
                                                                 : "bad compressed data";
            s.z_done = true;
            return -1;
        }
    }
    return static_cast<la_ssize_t>(chunk - z.avail_out);
}

la_ssize_t read_cb(struct archive*, void* context, const void** out) {
    auto* s = static_cast<LibarchiveWalk*>(context);
    *out = s->buffer;
    if (s->gunzip) return gunzip_read(*s);
    if (s->pos >= s->end) {
        s->hit_end = true;
        return 0;
    }
    long got = read_file_at(current_archive_file(), s->pos, s->buffer, chunk_left(s->pos, s->end));
    if (got < 0) return -1;
    s->pos += static_cast<Offset>(got);
    return got;
}

la_int64_t skip_cb(struct archive*, void* context, la_int64_t request) {
    auto* s = static_cast<LibarchiveWalk*>(context);
    if (request <= 0) return 0;
    Offset left = s->end - s->pos;
    Offset step = static_cast<Offset>(request) < left ? static_cast<Offset>(request) : left;
    s->pos += step;
    return static_cast<la_int64_t>(step);
}

la_int64_t seek_cb(struct archive*, void* context, la_int64_t offset, int whence) {
    auto* s = static_cast<LibarchiveWalk*>(context);
    std::int64_t size = static_cast<std::int64_t>(s->end - s->start);
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(s->pos - s->start) : size;
    if (offset > size || offset < -size) return ARCHIVE_FATAL;
    std::int64_t to = base + offset;
    if (to < 0 || to > size) return ARCHIVE_FATAL;
    s->pos = s->start + static_cast<Offset>(to);
    // A reader that read a header at the end (7z's) and comes back for the
    // data has not run out of bytes.
    if (s->pos < s->end) s->hit_end = false;
    return to;
}

void close_reader(LibarchiveWalk& s) {
    if (s.reader) archive_read_free(s.reader);
    s.reader = nullptr;
    if (s.z_open) inflateEnd(&s.z);
    s.z_open = false;
}

// The gzip stream from its start, for a fresh reader.
bool start_gunzip(LibarchiveWalk& s) {
    s.z = z_stream{};
    s.z_done = s.cut_short = false;
    s.z_trouble = nullptr;
    s.packed_pos = s.start;
    s.z_open = inflateInit2(&s.z, 16 + MAX_WBITS) == Z_OK;  // 16: the gzip wrapper, its header and trailer checked
    return s.z_open;
}

bool open_reader(LibarchiveWalk& s) {
    close_reader(s);
    s.pos = s.start;
    s.index = 0;
    s.data_used = false;
    s.broken = false;
    s.hit_end = false;
    if (s.gunzip && !start_gunzip(s)) return false;
    s.reader = archive_read_new();
    if (!s.reader) return false;
    // Plain bytes made as they are read can be stepped over only by reading
    // them: the gzip feed has neither skip nor seek.
    if (s.kind->enable(s.reader) != ARCHIVE_OK || archive_read_set_callback_data(s.reader, &s) != ARCHIVE_OK ||
        archive_read_set_read_callback(s.reader, read_cb) != ARCHIVE_OK ||
        (!s.gunzip && (archive_read_set_skip_callback(s.reader, skip_cb) != ARCHIVE_OK ||
                       archive_read_set_seek_callback(s.reader, seek_cb) != ARCHIVE_OK)) ||
        archive_read_open1(s.reader) != ARCHIVE_OK) {
        close_reader(s);
        return false;
    }
    return true;
}

// Steps the reader to its next entry; false at the end or on a failure
// (broken tells them apart).
bool next_entry(LibarchiveWalk& s, struct archive_entry** entry, bool first) {
    Utf8Locale names;
    int r = archive_read_next_header(s.reader, entry);
    if (!first) ++s.index;
    s.data_used = false;
    if (r == ARCHIVE_EOF) return false;
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) return true;
    s.broken = true;
    return false;
}

// A fresh reader standing at entry `index` (design notes 1 and 2).
bool reopen_at(LibarchiveWalk& s, std::uint64_t index) {
    if (!open_reader(s)) return false;
    struct archive_entry* entry = nullptr;
    if (!next_entry(s, &entry, true)) return false;
    while (s.index < index) {
        if (!next_entry(s, &entry, false)) return false;
    }
    return true;
}

// What a failed read of libarchive's comes to, in the words copy-out uses.
// libarchive's own words for bytes that end early vary with the format
// ("Bad RAR file data", "I/O error when unstoring file"): a failure after
// it asked for bytes past the archive's end is taken as the cut it is.
const char* failure_text(const LibarchiveWalk& s) {
    if (s.z_trouble) return s.z_trouble;
    if (s.cut_short) return "compressed data cut short";
    const char* text = archive_error_string(s.reader);
    auto has = [text](const char* part) { return text && std::strstr(text, part) != nullptr; };
    if (has("nsupported") || has("not supported") || has("unavailable") || has("Unknown") || has("unknown"))
        return "method not supported";
    if (has("ncrypt") || has("assword")) return "encrypted";
    if (has("CRC") || has("checksum") || has("Checksum")) return "CRC mismatch";
    if (s.hit_end || has("runcat") || has("remature") || has("EOF")) return "compressed data cut short";
    return "bad compressed data";
}

// The reader standing at the target entry, its data unread: the one in
// use where it stands before it, else a fresh one.
bool reach_target(LibarchiveWalk& s) {
    if (s.reader && !s.broken && s.index <= s.target && !(s.index == s.target && s.data_used)) {
        struct archive_entry* entry = nullptr;
        while (s.index < s.target && next_entry(s, &entry, false)) {}
        if (s.index == s.target && !s.broken) return true;
    }
    return reopen_at(s, s.target);
}

// One reading of the member's bytes: those from `from` on go to sink (none
// when sink is null), total counts them all; more than limit expand
// beyond its size. A gzip member ends where its stream does (every
// member's trailer checked), any other at its declared size.
unpack::Status read_pass(LibarchiveWalk& s, const unpack::Sink* sink, std::uint64_t from, std::uint64_t limit,
                         std::uint64_t& total, const char** why) {
    total = 0;
    if (!reach_target(s)) {
        s.broken = true;
        *why = s.reader ? failure_text(s) : nullptr;
        return unpack::Status::read_failed;
    }
    s.data_used = true;
    for (;;) {
        la_ssize_t n = archive_read_data(s.reader, s.plain, chunk);
        if (n == 0) break;
        if (n < 0) {
            *why = failure_text(s);
            s.broken = true;
            return unpack::Status::corrupt;
        }
        std::uint64_t got = static_cast<std::uint64_t>(n);
        if (got > limit - total) {
            s.broken = true;
            return unpack::Status::too_long;
        }
        std::uint64_t skip = from > total ? (from - total < got ? from - total : got) : 0;
        total += got;
        if (sink && got > skip &&
            !sink->write(sink->context, s.plain + skip, static_cast<std::size_t>(got - skip)))
            return unpack::Status::write_failed;
    }
    if (s.member.size_by_stream) return s.cut_short ? unpack::Status::truncated : unpack::Status::done;
    return total == limit ? unpack::Status::done : unpack::Status::truncated;
}

unpack::Status read_member(void* context, const unpack::Sink& sink, const char** why) {
    auto& s = *static_cast<LibarchiveWalk*>(context);
    Utf8Locale names;
    std::uint64_t written = 0;
    unpack::Status st = read_pass(s, &sink, 0, s.member.uncompressed_size, written, why);
    if (st != unpack::Status::too_long || !s.member.size_by_stream) return st;
    // A gzip member longer than its size shown (members back to back, or
    // padding after one whose last bytes are then no trailer, gzip.cpp):
    // nothing more is written until its stream, read on to its end without
    // writing, proves the length by every member's trailer, at most the
    // largest ISIZE; then the rest comes from a fresh reading.
    std::uint64_t proven = 0;
    st = read_pass(s, nullptr, 0, gzip_length_bound, proven, why);
    if (st != unpack::Status::done) return st;
    std::uint64_t total = 0;
    st = read_pass(s, &sink, written, proven, total, why);
    return st == unpack::Status::done && total != proven ? unpack::Status::truncated : st;
}

// A reader that failed because its bytes ended early: a gzip stream cut
// short, or libarchive's own word for a file that ends inside a header or
// member.
bool failed_cut_short(const LibarchiveWalk& s) {
    return s.reader && std::strcmp(failure_text(s), "compressed data cut short") == 0;
}

// The entry's name into s.name: the archive's own bytes, or UTF-8 turned
// into the code page; its length.
std::size_t entry_name(LibarchiveWalk& s, struct archive_entry* entry) {
    Utf8Locale names;
    const char* raw = s.kind->utf8_names ? nullptr : archive_entry_pathname(entry);
    const char* utf8 = raw ? nullptr : archive_entry_pathname_utf8(entry);
    const char* text = raw ? raw : utf8;
    if (!text) text = archive_entry_pathname(entry);
    if (!text) return 0;
    bool from_utf8 = !raw && utf8 == text;  // also where only the name's tail is kept
    std::size_t len = keep_name_tail(s.name, name_size - 1, text, std::strlen(text));
    if (from_utf8) len = platform::cp_from_utf8(s.name, len, s.name);
    return len;
}

void fill_member(LibarchiveWalk& s, const Walk& w, struct archive_entry* entry) {
    ArchiveMember& m = s.member;
    m = ArchiveMember{};
    m.kind = s.kind->kind;
    m.name = s.name;
    m.name_len = entry_name(s, entry);
    m.directory = archive_entry_filetype(entry) == AE_IFDIR;
    m.uncompressed_size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                              ? static_cast<std::uint64_t>(archive_entry_size(entry))
                              : 0;
    m.compressed_size = m.uncompressed_size;
    m.encrypted = archive_entry_is_encrypted(entry) != 0;
    shared::DosStamp stamp = w.own;
    if (archive_entry_mtime_is_set(entry)) stamp = shared::unix_to_dos(archive_entry_mtime(entry));
    m.time = stamp.time;
    m.date = stamp.date;
    m.data_offset = w.start;
    m.data = &s.data;
    if (s.kind->complete) s.kind->complete(w, m, archive_format(s.reader), s.name, name_size);
}

}  // namespace

std::size_t archive_head(const Walk& w, std::uint8_t* head, std::size_t count) {
    Offset left = w.end - w.start;
    std::uint16_t want = static_cast<std::uint16_t>(left < count ? left : count);
    return want == 0 ? 0 : read_at(w.start, head, want);
}

LibarchiveReader* libarchive_reader_open(const Walk& w, const LibarchiveKind& kind) {
    auto* s = new (std::nothrow) LibarchiveReader;
    if (!s) return nullptr;
    s->kind = &kind;
    s->start = w.start;
    s->end = w.end;
    if (kind.gunzip) {
        std::uint8_t head[2];
        s->gunzip = archive_head(w, head, 2) == 2 && head[0] == 0x1F && head[1] == 0x8B;
    }
    s->data = MemberData{read_member, s};
    return s;
}

const MemberData* libarchive_member_data(LibarchiveReader* reader, std::uint64_t index, const ArchiveMember& m) {
    reader->target = index;
    reader->member = m;
    return &reader->data;
}

void libarchive_reader_close(LibarchiveReader* reader) {
    close_reader(*reader);
    delete reader;
}

bool walk_libarchive(Walk& w, const LibarchiveKind& kind) {
    std::uint8_t head[512];
    std::size_t got = archive_head(w, head, sizeof head);
    if (!kind.signature(head, got)) return true;  // not this kind: a plain file
    LibarchiveReader* s = libarchive_reader_open(w, kind);
    if (!s) return true;
    bool whole = true;
    if (!open_reader(*s)) {
        whole = false;
    } else {
        struct archive_entry* entry = nullptr;
        bool more = next_entry(*s, &entry, true);
        std::uint64_t handed = 0;
        while (more) {
            fill_member(*s, w, entry);
            s->target = s->index;
            Header h;
            h.step = Step::member;
            h.member = s->member;
            h.data_end = w.end;
            h.next = w.end;
            hand_on(w, h);
            ++handed;
            // The reader the handler used may have been replaced or broken
            // (design notes 1 and 2): a fresh one stands at the member
            // handled, and the walk goes on from there.
            std::uint64_t at = s->index;
            if ((s->broken || !s->reader) && !reopen_at(*s, at)) break;
            more = next_entry(*s, &entry, false);
        }
        // A walk that stopped where the bytes ended lists what came before,
        // quietly; one that stopped on damage says so.
        whole = !s->broken || (handed > 0 && failed_cut_short(*s));
    }
    libarchive_reader_close(s);
    return whole;
}

}  // namespace zorp
