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
//
// Where the process has two cores, the members' bytes are decoded ahead on
// a thread of their own, file after file in the cabinet's order, from the
// first one asked for: the walk's thread takes them in that order (writing
// them out meanwhile) and makes the platform calls libmspack's I/O asks
// for. A member asked for out of that order starts the decoding again
// from it.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "platform/console/codepage.h"
#include "platform/services/worker_pool.h"
#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/mspack_io.h"

namespace zorp {

namespace {

constexpr int cab_method_mask = 0x000F;  // the method in a folder's compression type
constexpr int most_cabinets = 64;   // of one set: a set that loops ends there
constexpr std::size_t name_size = 1024;

constexpr std::size_t cab_path_size = 160;
constexpr std::size_t ahead_bytes = 4u << 20;  // decoded bytes queued ahead of their taker

// A piece of a member's bytes decoded ahead, or (last) the end of the
// member with how its extraction ended.
struct Piece {
    std::uint64_t index = 0;
    std::vector<std::uint8_t> bytes;
    bool last = false;
    unpack::Status status = unpack::Status::done;
};

struct CabWalk;

// The decoding ahead, shared between the two threads.
struct Ahead {
    platform::Background* thread = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    void (*fn)(void*) = nullptr;  // a platform call for the walk's thread
    void* arg = nullptr;
    bool called = false;
    std::deque<Piece> pieces;
    std::size_t queued = 0;
    bool stop = false;
    bool abort = false;  // with stop: the member being decoded is given up at once
    bool finished = false;
    // The decoding thread's own.
    mscabd_file* from = nullptr;
    std::uint64_t from_index = 0;
    std::uint64_t writing = 0;  // the member whose bytes io's sink takes
    // The walk thread's own: the member whose pieces come next.
    std::uint64_t expected = 0;
};


struct CabWalk {
    MspackIo io;
    mscab_decompressor* cabs = nullptr;
    mscabd_cabinet* first = nullptr;
    mscabd_file* file = nullptr;  // the member being handled
    std::uint64_t index = 0;      // its place in the cabinet's list
    char name[name_size];
    MemberData data;
    // The DOS paths of the cabinets appended, which libmspack keeps
    // pointing at (it opens them again to read their data).
    char paths[most_cabinets][cab_path_size];
    Ahead ahead;
    WalkThreadCalls calls;
    unpack::Sink queue_sink;
};

// The cabinet of a set that the member's folder begins or ends in, when
// the cabinet before or after it was not found: libmspack can then give
// none of the member's bytes.
const char* missing_cabinet(const CabWalk& c) {
    const mscabd_folder* folder = c.file->folder;
    const mscabd_cabinet* cab = c.first;
    while (cab && cab->nextcab) cab = cab->nextcab;  // the last one found
    if (!folder || !cab) return nullptr;
    const mscabd_folder* last = cab->folders;
    while (last && last->next) last = last->next;
    if (cab->nextname && folder == last) return "next cabinet missing";
    if (c.first->prevname && folder == c.first->folders) return "previous cabinet missing";
    return nullptr;
}

bool method_decoded(const mscabd_file* f) {
    int method = f->folder ? f->folder->comp_type & cab_method_mask : -1;
    return method >= MSCAB_COMP_NONE && method <= MSCAB_COMP_LZX;
}

// The decoding thread's call of the platform: handed to the walk's thread,
// which runs it while it takes the members' bytes.
void call_on_walk_thread(void* context, void (*fn)(void*), void* arg) {
    auto& a = *static_cast<Ahead*>(context);
    std::unique_lock<std::mutex> hold(a.lock);
    a.fn = fn;
    a.arg = arg;
    a.called = false;
    a.changed.notify_all();
    a.changed.wait(hold, [&] { return a.called; });
}

// io's sink on the decoding thread: the bytes queued for the walk's thread.
bool queue_bytes(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto& c = *static_cast<CabWalk*>(context);
    Ahead& a = c.ahead;
    std::unique_lock<std::mutex> hold(a.lock);
    a.changed.wait(hold, [&] { return a.stop || a.queued < ahead_bytes; });
    if (a.stop) {
        // Given up at once where the walk is over; else decoded to its end
        // and let go, so that the folder's decoder stays whole for the
        // member asked for next.
        c.io.abort = a.abort;
        return false;
    }
    Piece p;
    p.index = a.writing;
    p.bytes.assign(bytes, bytes + count);
    a.queued += count;
    a.pieces.push_back(std::move(p));
    a.changed.notify_all();
    return true;
}

void decode_ahead(void* context) {
    auto& c = *static_cast<CabWalk*>(context);
    Ahead& a = c.ahead;
    std::uint64_t index = a.from_index;
    for (mscabd_file* f = a.from; f; f = f->next, ++index) {
        {
            std::lock_guard<std::mutex> hold(a.lock);
            if (a.stop) break;
            a.writing = index;
        }
        Piece end;
        end.index = index;
        end.last = true;
        if (method_decoded(f)) {
            mspack_io_sink(c.io, &c.queue_sink, f->length);
            int error = c.cabs->extract(c.cabs, f, sink_file);
            end.status = mspack_status(c.io, error);
            mspack_io_sink(c.io, nullptr, 0);
        } else {
            end.status = unpack::Status::unsupported;
        }
        std::lock_guard<std::mutex> hold(a.lock);
        a.pieces.push_back(std::move(end));
        a.changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(a.lock);
    a.finished = true;
    a.changed.notify_all();
}

// Runs the platform call the decoding ahead waits for on the walk's thread,
// if one waits (hold is let go meanwhile); true when one was run.
bool serve_call(Ahead& a, std::unique_lock<std::mutex>& hold) {
    if (!a.fn || a.called) return false;
    void (*fn)(void*) = a.fn;
    void* arg = a.arg;
    hold.unlock();
    fn(arg);
    hold.lock();
    a.fn = nullptr;
    a.called = true;
    a.changed.notify_all();
    return true;
}

// Ends the decoding ahead, serving its platform calls until it has ended;
// at the walk's end (abort) the member being decoded is given up.
void stop_ahead(CabWalk& c, bool abort) {
    Ahead& a = c.ahead;
    if (!a.thread) return;
    std::unique_lock<std::mutex> hold(a.lock);
    a.stop = true;
    a.abort = abort;
    a.changed.notify_all();
    while (!a.finished) {
        if (serve_call(a, hold)) continue;
        a.changed.wait(hold);
    }
    hold.unlock();
    platform::join_background(a.thread);
    a.thread = nullptr;
    a.pieces.clear();
    a.queued = 0;
    c.io.calls = nullptr;
}

// Starts the decoding ahead at the member being handled; false where it
// runs on no thread of its own.
bool start_ahead(CabWalk& c) {
    Ahead& a = c.ahead;
    a.stop = false;
    a.abort = false;
    a.finished = false;
    a.fn = nullptr;
    a.called = false;
    a.from = c.file;
    a.from_index = c.index;
    a.expected = c.index;
    c.calls = WalkThreadCalls{call_on_walk_thread, &a};
    c.io.calls = &c.calls;
    c.queue_sink = unpack::Sink{queue_bytes, &c};
    a.thread = platform::start_background(decode_ahead, &c);
    if (!a.thread) c.io.calls = nullptr;
    return a.thread != nullptr;
}

// The member's bytes as the decoding ahead gives them.
unpack::Status take_ahead(CabWalk& c, const unpack::Sink& sink, std::uint64_t* written) {
    Ahead& a = c.ahead;
    bool refused = false;
    std::unique_lock<std::mutex> hold(a.lock);
    for (;;) {
        if (serve_call(a, hold)) continue;
        if (!a.pieces.empty()) {
            Piece p = std::move(a.pieces.front());
            a.pieces.pop_front();
            a.queued -= p.bytes.size();
            a.changed.notify_all();
            hold.unlock();
            if (p.last) a.expected = p.index + 1;
            if (p.index == c.index) {
                if (p.last) return refused ? unpack::Status::write_failed : p.status;
                *written += p.bytes.size();
                if (!refused && !sink.write(sink.context, p.bytes.data(), p.bytes.size())) refused = true;
            }
            hold.lock();
            continue;
        }
        if (a.finished) return unpack::Status::read_failed;
        a.changed.wait(hold);
    }
}

unpack::Status read_cab_member(void* context, const unpack::Sink& sink, const char** why) {
    auto& c = *static_cast<CabWalk*>(context);
    if (!method_decoded(c.file)) {
        *why = "method not supported";
        return unpack::Status::unsupported;
    }
    unpack::Status st;
    std::uint64_t written = 0;
    // Decoded ahead: from the pieces queued, the decoding started again
    // where it has passed the member by.
    if (c.ahead.thread && c.ahead.expected > c.index) stop_ahead(c, false);
    if (c.ahead.thread || start_ahead(c)) {
        st = take_ahead(c, sink, &written);
    } else {
        mspack_io_sink(c.io, &sink, c.file->length);
        int error = c.cabs->extract(c.cabs, c.file, sink_file);
        st = mspack_status(c.io, error);
        written = c.io.written;
        mspack_io_sink(c.io, nullptr, 0);
    }
    if (st == unpack::Status::corrupt && written == 0) {
        if (const char* missing = missing_cabinet(c)) *why = missing;
    }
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
        char* next_path = c.paths[k];
        if (!beside(path, last->nextname, next_path, cab_path_size)) return;
        mscabd_cabinet* next = c.cabs->open(c.cabs, next_path);
        if (!next) return;
        if (c.cabs->append(c.cabs, last, next) != MSPACK_ERR_OK) {
            c.cabs->close(c.cabs, next);
            return;
        }
        last = next;
    }
}

// A later cabinet of a set whose cabinet before it lies beside it: the set
// was listed from its first cabinet, this one's members with it.
bool listed_with_the_first(CabWalk& c, const mscabd_cabinet* cab, const char* path) {
    if (!cab->prevname || !path) return false;
    char prev_path[cab_path_size];
    if (!beside(path, cab->prevname, prev_path, sizeof prev_path)) return false;
    mscabd_cabinet* prev = c.cabs->open(c.cabs, prev_path);
    if (!prev) return false;
    c.cabs->close(c.cabs, prev);
    return true;
}

}  // namespace

bool walk_cab(Walk& w) {
    std::uint8_t head[30];
    std::size_t got = archive_head(w, head, sizeof head);
    if (got < 4 || std::memcmp(head, "MSCF", 4) != 0) return true;
    auto* c = new (std::nothrow) CabWalk;
    if (!c) return true;
    mspack_io_start(c->io, w);
    // What libmspack will ask for as it reads the headers: about a record
    // and a name (96 bytes) for each member, and a record for each folder.
    if (got == sizeof head) c->io.runs_expected = 96u * shared::ld16(head + 28) + 64u * shared::ld16(head + 26) + 512u;
    c->data = MemberData{read_cab_member, c};
    c->cabs = mspack_create_cab_decompressor(&c->io.system);
    MspackIo* outer = mspack_runs_begin(c->io);  // the cabinets' headers
    bool whole = false;
    mscabd_cabinet* cab = c->cabs ? c->cabs->open(c->cabs, walk_file) : nullptr;
    if (cab && listed_with_the_first(*c, cab, w.dos_path)) {
        c->cabs->close(c->cabs, cab);
        cab = nullptr;
        whole = true;
    }
    if (cab) {
        whole = true;
        c->first = cab;
        append_set(*c, cab, w.dos_path);
    }
    mspack_runs_end(outer);
    if (cab) {
        std::uint64_t index = 0;
        for (mscabd_file* f = cab->files; f; f = f->next, ++index) {
            Header h;
            h.step = Step::member;
            ArchiveMember& m = h.member;
            m.kind = archive_cab;
            std::size_t len = keep_name_tail(c->name, name_size - 1, f->filename, std::strlen(f->filename));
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
            c->index = index;
            h.data_end = w.end;
            h.next = w.end;
            hand_on(w, h);
        }
        stop_ahead(*c, true);
        c->cabs->close(c->cabs, cab);  // closes the appended cabinets with it
    }
    if (c->cabs) mspack_destroy_cab_decompressor(c->cabs);
    delete c;
    return whole;
}

}  // namespace zorp
