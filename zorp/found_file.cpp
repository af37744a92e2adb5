// Reading the file being handled: a drive file is opened by its short DOS
// path (match_dos_path: the entry the walk found, inside an entered image
// under the drive's own letter) and read
// through; a member's packed bytes are read from the archive file open for
// its walk, from its data offset, and run through the decompressor its
// method names.
#include "zorp/found_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/walk.h"
#include "zorp/run.h"

namespace zorp {

namespace {

std::uint32_t failures = 0;

struct Reader {
    platform::Handle handle;
    std::uint64_t left;  // packed bytes still to give
};

std::size_t read_packed(void* context, std::uint8_t* buffer, std::size_t capacity) {
    Reader* r = static_cast<Reader*>(context);
    std::size_t want = capacity < found_piece ? capacity : found_piece;
    if (want > r->left) want = static_cast<std::size_t>(r->left);
    if (want == 0) return 0;
    std::uint16_t got = 0;
    if (platform::dos_read(r->handle, buffer, static_cast<std::uint16_t>(want), &got) != platform::err_none)
        return unpack::read_error;
    r->left -= got;
    if (got < want) r->left = 0;  // the file ends before the member does
    return got;
}

}  // namespace

const char* member_stream_params(const ArchiveMember& m, unpack::Params& p, char* why, std::size_t size) {
    bool known = false;
    if (m.kind == archive_zip) known = unpack::zip_params(m.method, m.flags, p);
    else if (m.kind == archive_arj) known = unpack::arj_params(static_cast<std::uint8_t>(m.method), p);
    else if (m.kind == archive_lzh) known = unpack::lzh_params(m.lzh_method, p);
    else if (m.kind == archive_arc) known = unpack::arc_params(static_cast<std::uint8_t>(m.method), p);
    else if (m.kind == archive_zoo) known = unpack::zoo_params(static_cast<std::uint8_t>(m.method), p);
    if (m.encrypted) return "encrypted";
    if (!known) {
        if (m.kind == archive_lzh) std::snprintf(why, size, "method %.5s not supported", m.lzh_method);
        else std::snprintf(why, size, "method %u not supported", static_cast<unsigned>(m.method));
        return why;
    }
    p.size = m.spans ? m.part_size : m.uncompressed_size;
    p.expected = m.crc;
    return nullptr;
}

FoundRead run_member_stream(const unpack::Params& p, const unpack::Source& source, const unpack::Sink& sink) {
    unpack::Stream s;
    unpack::Status st = unpack::open_stream(s, p);
    if (st == unpack::Status::done) st = unpack::run_stream(s, source, sink);
    if (st == unpack::Status::write_failed) return FoundRead{FoundEnd::stopped, nullptr};
    if (st != unpack::Status::done) return FoundRead{FoundEnd::failed, unpack::status_text(st)};
    return FoundRead{};
}

namespace {

// Runs one part's packed bytes, at offset of file h, through its decoder.
FoundRead run_part(platform::Handle h, std::uint64_t offset, std::uint64_t packed, const unpack::Params& p,
                   const unpack::Sink& sink) {
    if (offset > 0x7FFFFFFF ||
        platform::dos_seek(h, platform::seek_from_start, static_cast<std::int32_t>(offset), nullptr) !=
            platform::err_none)
        return FoundRead{FoundEnd::failed, "read error"};
    Reader r{h, packed};
    return run_member_stream(p, unpack::Source{read_packed, &r}, sink);
}

// The later parts of a member spanning ARJ volumes, each from its own
// volume file, after the first; a volume that is missing fails the copy.
FoundRead read_later_parts(const ArchiveMember& m, const unpack::Sink& sink) {
    const char* first = current_archive_path();
    std::uint64_t left = m.uncompressed_size - m.part_size;
    for (unsigned n = m.volume + 1u;; ++n) {
        platform::Handle h = 0;
        ArjPart part;
        if (n > arj_max_volumes || !*first || !arj_open_part(first, n, m, &h, &part))
            return FoundRead{FoundEnd::failed, "next volume missing"};
        unpack::Params p;
        bool known = unpack::arj_params(part.method, p);
        FoundRead done{FoundEnd::failed, part.encrypted ? "encrypted" : "method not supported"};
        if (known && !part.encrypted && part.uncompressed_size <= left) {
            p.size = part.uncompressed_size;
            p.expected = part.crc;
            done = run_part(h, part.data_offset, part.compressed_size, p, sink);
        } else if (known && !part.encrypted) {
            done = FoundRead{FoundEnd::failed, unpack::status_text(unpack::Status::too_long)};
        }
        platform::dos_close(h);
        if (done.end != FoundEnd::whole) return done;
        left -= part.uncompressed_size;
        if (!part.continues) break;
    }
    if (left > 0) return FoundRead{FoundEnd::failed, unpack::status_text(unpack::Status::truncated)};
    return FoundRead{};
}

FoundRead failed(const char* why) { return FoundRead{FoundEnd::failed, why}; }

FoundRead read_member(const unpack::Sink& sink, char* why, std::size_t size) {
    const ArchiveMember* m = current_member();
    // A library kind's member: its bytes come from its format library.
    if (m && m->data) {
        const char* said = nullptr;
        unpack::Status st = library_member_bytes(*m, sink, &said);
        if (st == unpack::Status::write_failed) return FoundRead{FoundEnd::stopped, nullptr};
        if (st != unpack::Status::done) return failed(said);
        return FoundRead{};
    }
    platform::Handle h = current_archive_file();
    if (!m || h == 0) return failed("archive not open");
    unpack::Params p;
    if (const char* refused = member_stream_params(*m, p, why, size)) return failed(refused);
    FoundRead first = run_part(h, m->data_offset, m->compressed_size, p, sink);
    if (first.end != FoundEnd::whole || !m->spans) return first;
    return read_later_parts(*m, sink);
}

FoundRead read_drive_file(const unpack::Sink& sink) {
    platform::Handle h = 0;
    char dos[dos_path_size];
    if (platform::dos_open(match_dos_path(dos), platform::open_read, &h) != platform::err_none)
        return failed("cannot be opened");
    static std::uint8_t buffer[found_piece];
    FoundRead result;
    for (;;) {
        std::uint16_t got = 0;
        if (platform::dos_read(h, buffer, sizeof buffer, &got) != platform::err_none) {
            result = failed("read error");
            break;
        }
        if (got == 0) break;
        if (!sink.write(sink.context, buffer, got)) {
            result.end = FoundEnd::stopped;
            break;
        }
        if (got < sizeof buffer) break;  // a short read is the end of the file
    }
    platform::dos_close(h);
    return result;
}

}  // namespace

FoundRead read_found_file(const unpack::Sink& sink, char* why_room, std::size_t why_size) {
    if (handling_members()) return read_member(sink, why_room, why_size);
    return read_drive_file(sink);
}

void report_found_failure(const char* what, const char* reason) {
    ++failures;
    std::uint16_t n = full_path();
    line_buffer[n] = 0;
    std::string text = std::string("Can't ") + what + " " + line_buffer + ": " + reason + "\r\n";
    platform::dos_write_text(platform::stderr_handle, text.c_str());
}

std::uint32_t found_failures() { return failures; }

}  // namespace zorp
