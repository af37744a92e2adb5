// The files of MS-DOS's COMPRESS.EXE (SETUP.EX_, README.TX_): SZDD and its
// sibling KWAJ, each one member, read through libmspack (mspack_io.h).
//
// SZDD header, 14 bytes, then LZSS data (a 4 KB ring):
//   0                            8     9              10       14
//   +----------------------------+-----+--------------+--------+-------
//   | SZDD 88h F0h 27h 33h       | 'A' | missing char | length | data
//   +----------------------------+-----+--------------+--------+-------
// The missing character is the last one of the original name, which the
// underscore took the place of (0 when unknown). QBasic's variant begins
// "SZ" 20h 88h F0h 27h 33h D1h and keeps no character.
// KWAJ header:
//   0                            8        10            12      14
//   +----------------------------+--------+-------------+-------+----------------
//   | KWAJ 88h F0h 27h D1h       | method | data offset | flags | optional fields
//   +----------------------------+--------+-------------+-------+----------------
// Method 0 stored, 1 XOR FFh, 2 SZDD's LZSS, 3 LZ with Huffman codes, 4
// MSZIP. Flags: 1 the plain length (4 bytes), 2 and 4 fields of unknown
// use, 8 the original name (up to 8, 0-ended), 10h its extension (up to 3),
// 20h text. Neither keeps a date, a time or a check value: the member
// carries the file's own stamp.
#include <cstring>
#include <new>

#include "zorp/disk/mspack_io.h"

namespace zorp {

namespace {

constexpr std::size_t name_size = 160;
constexpr std::uint64_t unknown_length_limit = 0xFFFFFFFF;

struct CompressWalk {
    MspackIo io;
    msszdd_decompressor* szdd = nullptr;
    msszddd_header* szdd_header = nullptr;
    mskwaj_decompressor* kwaj = nullptr;
    mskwajd_header* kwaj_header = nullptr;
    std::uint64_t length = 0;
    char name[name_size];
    MemberData data;
};

int extract(CompressWalk& c) {
    if (c.szdd) return c.szdd->extract(c.szdd, c.szdd_header, sink_file);
    return c.kwaj->extract(c.kwaj, c.kwaj_header, sink_file);
}

unpack::Status read_compressed(void* context, const unpack::Sink& sink, const char** why) {
    auto& c = *static_cast<CompressWalk*>(context);
    if (c.kwaj_header && c.kwaj_header->comp_type > MSKWAJ_COMP_MSZIP) {
        *why = "method not supported";
        return unpack::Status::unsupported;
    }
    mspack_io_sink(c.io, &sink, c.length);
    unpack::Status st = mspack_status(c.io, extract(c));
    mspack_io_sink(c.io, nullptr, 0);
    return st;
}

// Counts a member's bytes without keeping them: a KWAJ file may keep no length.
bool count_only(void*, const std::uint8_t*, std::size_t) { return true; }

// The file's own name (a whole one when -w gave it) with its last
// character put back: the underscore becomes `missing`, or goes with none.
std::size_t expanded_name(char* name, char missing) {
    std::size_t len = archive_own_name(name, name_size);
    if (len > 0 && name[len - 1] == '_') {
        // A name in capitals (as DOS keeps it) gets its character in capitals.
        bool lower = false;
        for (std::size_t i = 0; i < len; ++i) lower |= name[i] >= 'a' && name[i] <= 'z';
        if (!lower && missing >= 'a' && missing <= 'z') missing = static_cast<char>(missing - 'a' + 'A');
        if (missing && static_cast<unsigned char>(missing) >= 0x20) name[len - 1] = missing;
        else --len;
    }
    if (len > 0 && name[len - 1] == '.') --len;
    return len;
}

void hand_on_one(Walk& w, CompressWalk& c, std::uint16_t method) {
    Header h;
    h.step = Step::member;
    ArchiveMember& m = h.member;
    m.kind = archive_compress;
    m.name = c.name;
    m.name_len = std::strlen(c.name);
    m.method = method;
    m.uncompressed_size = c.length;
    m.compressed_size = w.end - w.start;
    m.time = w.own.time;
    m.date = w.own.date;
    m.data_offset = w.start;
    m.data = &c.data;
    h.data_end = w.end;
    h.next = w.end;
    hand_on(w, h);
}

void walk_szdd(Walk& w, CompressWalk& c) {
    c.szdd = mspack_create_szdd_decompressor(&c.io.system);
    if (!c.szdd) return;
    c.szdd_header = c.szdd->open(c.szdd, walk_file);
    if (c.szdd_header) {
        c.length = c.szdd_header->length < 0 ? 0 : static_cast<std::uint64_t>(c.szdd_header->length);
        c.name[expanded_name(c.name, c.szdd_header->missing_char)] = '\0';
        hand_on_one(w, c, 2);
        c.szdd->close(c.szdd, c.szdd_header);
    }
    mspack_destroy_szdd_decompressor(c.szdd);
}

void walk_kwaj(Walk& w, CompressWalk& c) {
    c.kwaj = mspack_create_kwaj_decompressor(&c.io.system);
    if (!c.kwaj) return;
    c.kwaj_header = c.kwaj->open(c.kwaj, walk_file);
    if (c.kwaj_header) {
        mskwajd_header& k = *c.kwaj_header;
        if (k.filename && k.filename[0]) {
            std::strncpy(c.name, k.filename, name_size - 1);
            c.name[name_size - 1] = '\0';
        } else {
            c.name[expanded_name(c.name, 0)] = '\0';
        }
        if (k.headers & MSKWAJ_HDR_HASLENGTH) {
            c.length = k.length < 0 ? 0 : static_cast<std::uint64_t>(k.length);
        } else {
            // No length kept: the listing shows what the data expand to.
            unpack::Sink counter{count_only, nullptr};
            mspack_io_sink(c.io, &counter, unknown_length_limit);
            c.length = k.comp_type <= MSKWAJ_COMP_MSZIP && extract(c) == MSPACK_ERR_OK ? c.io.written : 0;
            mspack_io_sink(c.io, nullptr, 0);
        }
        hand_on_one(w, c, k.comp_type);
        c.kwaj->close(c.kwaj, c.kwaj_header);
    }
    mspack_destroy_kwaj_decompressor(c.kwaj);
}

}  // namespace

bool walk_compress(Walk& w) {
    std::uint8_t head[8];
    if (archive_head(w, head, sizeof head) != sizeof head) return true;
    bool szdd = std::memcmp(head, "SZDD\x88\xF0\x27\x33", 8) == 0 || std::memcmp(head, "SZ\x20\x88\xF0\x27\x33\xD1", 8) == 0;
    bool kwaj = std::memcmp(head, "KWAJ\x88\xF0\x27\xD1", 8) == 0;
    if (!szdd && !kwaj) return true;  // not COMPRESS's: a plain file
    auto* c = new (std::nothrow) CompressWalk;
    if (!c) return true;
    mspack_io_start(c->io, w);
    c->data = MemberData{read_compressed, c};
    if (szdd) walk_szdd(w, *c);
    else walk_kwaj(w, *c);
    bool opened = c->szdd_header || c->kwaj_header;
    delete c;
    return opened;
}

}  // namespace zorp
