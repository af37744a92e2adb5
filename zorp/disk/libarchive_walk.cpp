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
#include <archive.h>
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
    std::uint8_t buffer[chunk];  // packed bytes libarchive is given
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

la_ssize_t read_cb(struct archive*, void* context, const void** out) {
    auto* s = static_cast<LibarchiveWalk*>(context);
    *out = s->buffer;
    if (s->pos >= s->end) return 0;
    Offset left = s->end - s->pos;
    std::uint16_t want = left < chunk ? static_cast<std::uint16_t>(left) : chunk;
    platform::Handle h = current_archive_file();
    std::uint16_t got = 0;
    if (h == 0 || s->pos > 0x7FFFFFFF ||
        platform::dos_seek(h, platform::seek_from_start, static_cast<std::int32_t>(s->pos), nullptr) !=
            platform::err_none ||
        platform::dos_read(h, s->buffer, want, &got) != platform::err_none)
        return -1;
    s->pos += got;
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
    return to;
}

void close_reader(LibarchiveWalk& s) {
    if (s.reader) archive_read_free(s.reader);
    s.reader = nullptr;
}

bool open_reader(LibarchiveWalk& s) {
    close_reader(s);
    s.pos = s.start;
    s.index = 0;
    s.data_used = false;
    s.broken = false;
    s.reader = archive_read_new();
    if (!s.reader) return false;
    if (s.kind->enable(s.reader) != ARCHIVE_OK || archive_read_set_callback_data(s.reader, &s) != ARCHIVE_OK ||
        archive_read_set_read_callback(s.reader, read_cb) != ARCHIVE_OK ||
        archive_read_set_skip_callback(s.reader, skip_cb) != ARCHIVE_OK ||
        archive_read_set_seek_callback(s.reader, seek_cb) != ARCHIVE_OK || archive_read_open1(s.reader) != ARCHIVE_OK) {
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
const char* failure_text(struct archive* reader) {
    const char* text = archive_error_string(reader);
    if (!text) return "bad compressed data";
    auto has = [text](const char* part) { return std::strstr(text, part) != nullptr; };
    if (has("nsupported") || has("not supported") || has("unavailable") || has("Unknown") || has("unknown"))
        return "method not supported";
    if (has("ncrypt") || has("assword")) return "encrypted";
    if (has("CRC") || has("checksum") || has("Checksum")) return "CRC mismatch";
    if (has("runcat") || has("remature") || has("EOF")) return "compressed data cut short";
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

unpack::Status read_member(void* context, const unpack::Sink& sink, const char** why) {
    auto& s = *static_cast<LibarchiveWalk*>(context);
    Utf8Locale names;
    if (!reach_target(s)) {
        s.broken = true;
        *why = s.reader ? failure_text(s.reader) : nullptr;
        return unpack::Status::read_failed;
    }
    s.data_used = true;
    std::uint64_t limit = s.member.uncompressed_size, total = 0;
    for (;;) {
        la_ssize_t n = archive_read_data(s.reader, s.plain, chunk);
        if (n == 0) break;
        if (n < 0) {
            *why = failure_text(s.reader);
            s.broken = true;
            return unpack::Status::corrupt;
        }
        std::uint64_t got = static_cast<std::uint64_t>(n);
        if (got > limit - total) {
            s.broken = true;
            return unpack::Status::too_long;
        }
        total += got;
        if (!sink.write(sink.context, s.plain, static_cast<std::size_t>(got))) return unpack::Status::write_failed;
    }
    return total == limit ? unpack::Status::done : unpack::Status::truncated;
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
    std::size_t len = std::strlen(text);
    if (len >= name_size) {  // only the last component is ever matched: the tail is kept
        text += len - (name_size - 1);
        len = name_size - 1;
    }
    std::memcpy(s.name, text, len);
    if (!raw && utf8 == text) len = platform::cp_from_utf8(s.name, len, s.name);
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
        whole = !s->broken;
        if (handed == 0 && s->broken) whole = false;
    }
    libarchive_reader_close(s);
    return whole;
}

}  // namespace zorp
