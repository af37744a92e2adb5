// CAB (Microsoft cabinet), read through libmspack (mspack_io.h): stored,
// MSZIP, Quantum and LZX folders; a set of cabinets followed through the
// next ones where they lie beside the first.
//
// Cabinet header:
//   0      4       8      12      16       20      24    25    26       28       30      32   34     36
//   +------+-------+------+-------+--------+-------+-----+-----+--------+--------+-------+----+------+-----
//   | MSCF | 0     | size | 0     | files@ | 0     | min | maj | folders| files  | flags | set| index| ...
//   +------+-------+------+-------+--------+-------+-----+-----+--------+--------+-------+----+------+-----
// Flags: 1 a previous cabinet, 2 a next one (their names and disk names
// follow, 0-ended), 4 reserved space. Folder entries (data offset, block
// count, method: 0 none, 1 MSZIP, 2 Quantum, 3 LZX) and file entries follow:
//   0        4              8        10     12     14     16
//   +--------+--------------+--------+------+------+------+---------
//   | length | folder offset| folder | date | time | attr | name 0
//   +--------+--------------+--------+------+------+------+---------
// date and time are DOS's; attribute 80h: the name is UTF-8. Folder FFFDh,
// FFFEh or FFFFh: the file continues from the previous cabinet or into the
// next. Each data block carries a checksum, which libmspack verifies.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/console/codepage.h"
#include "shared/dostime.h"
#include "zorp/disk/mspack_io.h"

namespace zorp {

namespace {

constexpr int cab_method_mask = 0x000F;  // the method in a folder's compression type
constexpr int most_cabinets = 64;   // of one set: a set that loops ends there
constexpr std::size_t name_size = 1024;

struct CabWalk {
    MspackIo io;
    mscab_decompressor* cabs = nullptr;
    mscabd_file* file = nullptr;  // the member being handled
    std::uint64_t length = 0;
    char name[name_size];
    MemberData data;
};

unpack::Status read_cab_member(void* context, const unpack::Sink& sink, const char** why) {
    auto& c = *static_cast<CabWalk*>(context);
    int method = c.file->folder ? c.file->folder->comp_type & cab_method_mask : -1;
    if (method < MSCAB_COMP_NONE || method > MSCAB_COMP_LZX) {
        *why = "method not supported";
        return unpack::Status::unsupported;
    }
    mspack_io_sink(c.io, &sink, c.length);
    int error = c.cabs->extract(c.cabs, c.file, sink_file);
    unpack::Status st = mspack_status(c.io, error);
    mspack_io_sink(c.io, nullptr, 0);
    return st;
}

// The DOS path of a cabinet named `name` in the directory of `path`.
bool beside(const char* path, const char* name, char* out, std::size_t size) {
    const char* slash = std::strrchr(path, '\\');
    std::size_t dir = slash ? static_cast<std::size_t>(slash - path + 1) : (path[0] && path[1] == ':' ? 2 : 0);
    if (std::strchr(name, '\\') || std::strchr(name, '/') || dir + std::strlen(name) + 1 > size) return false;
    std::memcpy(out, path, dir);
    std::strcpy(out + dir, name);
    return true;
}

// Appends the cabinets that follow the first, as long as each is there.
void append_set(CabWalk& c, mscabd_cabinet* first, const char* path) {
    mscabd_cabinet* last = first;
    for (int k = 1; k < most_cabinets && last->nextname && path; ++k) {
        char next_path[160];
        if (!beside(path, last->nextname, next_path, sizeof next_path)) return;
        mscabd_cabinet* next = c.cabs->open(c.cabs, next_path);
        if (!next) return;
        if (c.cabs->append(c.cabs, last, next) != MSPACK_ERR_OK) {
            c.cabs->close(c.cabs, next);
            return;
        }
        last = next;
    }
}

}  // namespace

bool walk_cab(Walk& w) {
    std::uint8_t head[4];
    if (archive_head(w, head, sizeof head) != sizeof head || std::memcmp(head, "MSCF", 4) != 0) return true;
    auto* c = new (std::nothrow) CabWalk;
    if (!c) return true;
    mspack_io_start(c->io, w);
    c->data = MemberData{read_cab_member, c};
    c->cabs = mspack_create_cab_decompressor(&c->io.system);
    bool whole = false;
    mscabd_cabinet* cab = c->cabs ? c->cabs->open(c->cabs, walk_file) : nullptr;
    if (cab) {
        whole = true;
        append_set(*c, cab, w.dos_path);
        for (mscabd_file* f = cab->files; f; f = f->next) {
            Header h;
            h.step = Step::member;
            ArchiveMember& m = h.member;
            m.kind = archive_cab;
            const char* stored = f->filename;
            std::size_t len = std::strlen(stored);
            if (len >= name_size) {  // only the last component is ever matched: the tail is kept
                stored += len - (name_size - 1);
                len = name_size - 1;
            }
            std::memcpy(c->name, stored, len);
            if (f->attribs & MSCAB_ATTRIB_UTF_NAME) len = platform::cp_from_utf8(c->name, len, c->name);
            m.name = c->name;
            m.name_len = len;
            m.uncompressed_size = f->length;
            m.compressed_size = f->length;
            m.method = static_cast<std::uint16_t>(f->folder ? f->folder->comp_type & cab_method_mask : 0);
            m.stored = false;
            // The stored DOS fields, as libmspack splits them.
            m.date = shared::pack_date(1980u + static_cast<unsigned>(f->date_y - 1980) % 128u,
                                       static_cast<unsigned>(f->date_m & 15), static_cast<unsigned>(f->date_d & 31));
            m.time = static_cast<shared::DosTime>(shared::pack_time(static_cast<unsigned>(f->time_h & 31),
                                                                    static_cast<unsigned>(f->time_m & 63), 0) +
                                                  ((f->time_s & 63) >> 1));
            m.data_offset = w.start;
            m.data = &c->data;
            c->file = f;
            c->length = f->length;
            h.data_end = w.end;
            h.next = w.end;
            hand_on(w, h);
        }
        c->cabs->close(c->cabs, cab);  // closes the appended cabinets with it
    }
    if (c->cabs) mspack_destroy_cab_decompressor(c->cabs);
    delete c;
    return whole;
}

}  // namespace zorp
