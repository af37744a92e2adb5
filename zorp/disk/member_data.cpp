// A member's bytes, decoded: the one way every reader of members (copy-out,
// the temporary copy for -c, images inside archives) takes them. A header
// kind's member is read from the open archive file at its data offset and
// run through its method's decompressor; a library kind's member through
// the reader its walk set up. Either way the bytes are bounded by the
// member's declared size and its stored check value is verified.
#include <cstdio>

#include "platform/dos.h"
#include "zorp/disk/archive.h"
#include "zorp/unpack/stream.h"

namespace zorp {

namespace {

constexpr std::size_t read_chunk = 32768;

struct Reader {
    platform::Handle handle;
    std::uint64_t left;  // packed bytes still to give
};

std::size_t read_packed(void* context, std::uint8_t* buffer, std::size_t capacity) {
    Reader* r = static_cast<Reader*>(context);
    std::size_t want = capacity < read_chunk ? capacity : read_chunk;
    if (want > r->left) want = static_cast<std::size_t>(r->left);
    if (want == 0) return 0;
    std::uint16_t got = 0;
    if (platform::dos_read(r->handle, buffer, static_cast<std::uint16_t>(want), &got) != platform::err_none)
        return unpack::read_error;
    r->left -= got;
    if (got < want) r->left = 0;  // the file ends before the member does
    return got;
}

// The member's method set up for its decompressor; a text naming what
// refuses it otherwise.
const char* member_params(const ArchiveMember& m, unpack::Params& p, char* why, std::size_t size) {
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
    p.size = m.uncompressed_size;
    p.expected = m.crc;
    return nullptr;
}

}  // namespace

unpack::Status member_bytes(const ArchiveMember& m, const unpack::Sink& sink, const char** why, char* room,
                            std::size_t room_size) {
    unpack::Status st = unpack::Status::done;
    *why = nullptr;
    if (m.data) {
        if (m.encrypted) {
            *why = "encrypted";
            return unpack::Status::unsupported;
        }
        st = m.data->read(m.data->context, sink, why);
    } else {
        platform::Handle h = current_archive_file();
        unpack::Params p;
        if (h == 0) {
            *why = "archive not open";
            return unpack::Status::read_failed;
        }
        if (const char* refused = member_params(m, p, room, room_size)) {
            *why = refused;
            return unpack::Status::unsupported;
        }
        if (m.data_offset > 0x7FFFFFFF ||
            platform::dos_seek(h, platform::seek_from_start, static_cast<std::int32_t>(m.data_offset), nullptr) !=
                platform::err_none) {
            *why = "read error";
            return unpack::Status::read_failed;
        }
        Reader r{h, m.compressed_size};
        unpack::Stream s;
        st = unpack::open_stream(s, p);
        if (st == unpack::Status::done) st = unpack::run_stream(s, unpack::Source{read_packed, &r}, sink);
    }
    if (st != unpack::Status::done && !*why) *why = unpack::status_text(st);
    return st;
}

}  // namespace zorp
