// libmspack's I/O over the platform's file services (see mspack_io.h).
#include "zorp/disk/mspack_io.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/dos.h"
#include "platform/services/host_pages.h"

namespace zorp {

namespace {

static_assert(std::is_standard_layout_v<MspackIo>, "libmspack's pointer to the system is one to the io");

struct IoFile {
    MspackIo* io = nullptr;
    bool writes = false;
    platform::Handle handle = 0;  // the archive file, or one this file opened
    bool owns = false;            // handle was opened here and is closed with it
    Offset start = 0, end = 0, pos = 0;
    // Bytes read ahead: libmspack reads a cabinet's file entries a few
    // bytes at a time, and each read of the platform's costs a host read.
    static constexpr std::uint16_t ahead_size = 61440;
    Offset ahead_at = 0;
    std::uint16_t ahead_len = 0;
    bool ahead_present = false;  // the read-ahead's pages made present
    std::uint8_t ahead[ahead_size];
};

constexpr Offset most = 0x7FFFFFFF;  // DOS seeks take 32-bit signed offsets

// Runs fn(arg) on the walk's thread.
void on_walk_thread(const MspackIo& io, void (*fn)(void*), void* arg) {
    if (io.calls) {
        io.calls->call(io.calls->context, fn, arg);
    } else {
        fn(arg);
    }
}

// Fills f's read-ahead from f->pos; false when the read fails.
bool read_ahead_here(IoFile* f) {
    Offset left = f->end - f->pos;
    std::uint16_t want = left < IoFile::ahead_size ? static_cast<std::uint16_t>(left) : IoFile::ahead_size;
    std::uint16_t got = 0;
    if (!f->ahead_present) platform::fill_in_pages(f->ahead, want);  // its first fill: written whole
    f->ahead_present = true;
    f->ahead_len = 0;
    if (platform::dos_seek(f->handle, platform::seek_from_start, static_cast<std::int32_t>(f->pos), nullptr) !=
            platform::err_none ||
        platform::dos_read(f->handle, f->ahead, want, &got) != platform::err_none)
        return false;
    f->ahead_at = f->pos;
    f->ahead_len = got;
    return true;
}

bool read_ahead(IoFile* f) {
    struct Call {
        IoFile* f;
        bool ok;
    } call{f, false};
    on_walk_thread(*f->io, [](void* a) {
        auto* c = static_cast<Call*>(a);
        c->ok = read_ahead_here(c->f);
    }, &call);
    return call.ok;
}

// What io_open asks of the platform: the open archive file, or another
// cabinet opened by its DOS path.
struct OpenCall {
    IoFile* f;
    const char* name;
    bool ok;
};

void open_here(void* arg) {
    auto& c = *static_cast<OpenCall*>(arg);
    IoFile* f = c.f;
    c.ok = false;
    if (std::strcmp(c.name, walk_file) == 0) {
        f->handle = current_archive_file();
        f->start = f->io->start;
        f->end = f->io->end;
        c.ok = true;
        return;
    }
    std::uint32_t size = 0;
    if (platform::dos_open(c.name, platform::open_read, &f->handle) != platform::err_none || f->handle == 0) return;
    f->owns = true;
    platform::dos_seek(f->handle, platform::seek_from_end, 0, &size);
    f->end = size > most ? most : size;
    c.ok = true;
}

mspack_file* io_open(mspack_system* self, const char* name, int mode) {
    MspackIo* io = reinterpret_cast<MspackIo*>(self);
    auto* f = new (std::nothrow) IoFile;
    if (!f) return nullptr;
    f->io = io;
    if (std::strcmp(name, sink_file) == 0 && mode == MSPACK_SYS_OPEN_WRITE) {
        f->writes = true;
        return reinterpret_cast<mspack_file*>(f);
    }
    if (mode != MSPACK_SYS_OPEN_READ) {
        delete f;
        return nullptr;
    }
    OpenCall call{f, name, false};
    on_walk_thread(*io, open_here, &call);
    if (!call.ok) {
        delete f;
        return nullptr;
    }
    f->pos = f->start;
    if (f->handle == 0) {
        delete f;
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(f);
}

void io_close(mspack_file* file) {
    auto* f = reinterpret_cast<IoFile*>(file);
    if (!f) return;
    if (f->owns) on_walk_thread(*f->io, [](void* a) { platform::dos_close(static_cast<IoFile*>(a)->handle); }, f);
    delete f;
}

int io_read(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<IoFile*>(file);
    if (!f || f->writes || bytes < 0) return -1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    int done = 0;
    while (done < bytes && f->pos < f->end) {
        if (f->pos < f->ahead_at || f->pos >= f->ahead_at + f->ahead_len) {
            if (!read_ahead(f)) return -1;
            if (f->ahead_len == 0) break;
        }
        std::size_t in = static_cast<std::size_t>(f->pos - f->ahead_at);
        std::size_t take = f->ahead_len - in;
        if (take > static_cast<std::size_t>(bytes - done)) take = static_cast<std::size_t>(bytes - done);
        std::memcpy(out + done, f->ahead + in, take);
        f->pos += take;
        done += static_cast<int>(take);
    }
    return done;
}

int io_write(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<IoFile*>(file);
    if (!f || !f->writes || bytes < 0) return -1;
    MspackIo& io = *f->io;
    std::uint64_t n = static_cast<std::uint64_t>(bytes);
    if (n > io.limit - io.written) {
        io.too_long = true;
        return -1;
    }
    io.written += n;
    // Once the sink wants no more (the content search found its text) the
    // rest of the file is decoded and let go: a write refused would leave
    // the folder's decoder broken for the files after it in the folder,
    // which are decoded on from where this one ends.
    if (n > 0 && io.sink && !io.sink_failed &&
        !io.sink->write(io.sink->context, static_cast<const std::uint8_t*>(buffer), n))
        io.sink_failed = true;
    return io.abort ? -1 : bytes;
}

int io_seek(mspack_file* file, off_t offset, int mode) {
    auto* f = reinterpret_cast<IoFile*>(file);
    if (!f || f->writes) return -1;
    std::int64_t size = static_cast<std::int64_t>(f->end - f->start);
    std::int64_t base = mode == MSPACK_SYS_SEEK_START ? 0
                        : mode == MSPACK_SYS_SEEK_CUR ? static_cast<std::int64_t>(f->pos - f->start)
                                                      : size;
    if (offset > size || offset < -size) return -1;
    std::int64_t to = base + offset;
    if (to < 0 || to > size) return -1;
    f->pos = f->start + static_cast<Offset>(to);
    return 0;
}

off_t io_tell(mspack_file* file) {
    auto* f = reinterpret_cast<IoFile*>(file);
    return f && !f->writes ? static_cast<off_t>(f->pos - f->start) : -1;
}

void io_message(mspack_file*, const char*, ...) {}

// Blocks are told apart by where they start, since libmspack frees a
// block by its address alone: a block of its own (taken 16-byte aligned,
// whatever the allocator's own alignment) is handed out 16 bytes into it,
// one cut from a run 8 bytes past a multiple of 16 (libmspack's records
// need no more than 8). The first is freed, the second left to its run.
constexpr std::size_t run_size = 64u << 10;
constexpr std::size_t most_from_run = 512;

thread_local MspackIo* cutting = nullptr;  // the io whose runs blocks come from now

void* io_alloc(mspack_system*, size_t bytes) {
    if (cutting && bytes <= most_from_run) {
        MspackIo& io = *cutting;
        std::size_t size = (bytes + 15) & ~std::size_t{15};
        if (io.runs.empty() || io.run_used + size > run_size) {
            std::unique_ptr<std::uint8_t[]> run(new (std::nothrow) std::uint8_t[run_size]);
            if (!run) return nullptr;
            std::size_t filled = io.runs_expected < run_size ? io.runs_expected : run_size;
            platform::fill_in_pages(run.get(), filled);
            io.runs_expected -= filled;
            // The first block 8 bytes past a multiple of 16, every one after
            // it too (their sizes are multiples of 16).
            io.run_used = (8 - (reinterpret_cast<std::uintptr_t>(run.get()) & 15)) & 15;
            io.runs.push_back(std::move(run));
        }
        void* p = io.runs.back().get() + io.run_used;
        io.run_used += size;
        return p;
    }
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes + 31) & ~std::size_t{15}));
    return p ? p + 16 : nullptr;
}

void io_free(void* p) {
    if (!p || (reinterpret_cast<std::uintptr_t>(p) & 15) == 8) return;
    std::free(static_cast<std::uint8_t*>(p) - 16);
}

void io_copy(void* from, void* to, size_t bytes) { std::memmove(to, from, bytes); }

}  // namespace

void mspack_io_start(MspackIo& io, const Walk& w) {
    io = MspackIo{};
    io.system.open = io_open;
    io.system.close = io_close;
    io.system.read = io_read;
    io.system.write = io_write;
    io.system.seek = io_seek;
    io.system.tell = io_tell;
    io.system.message = io_message;
    io.system.alloc = io_alloc;
    io.system.free = io_free;
    io.system.copy = io_copy;
    io.start = w.start;
    io.end = w.end;
}

MspackIo* mspack_runs_begin(MspackIo& io) {
    MspackIo* outer = cutting;
    cutting = &io;
    return outer;
}

void mspack_runs_end(MspackIo* outer) { cutting = outer; }

void mspack_io_sink(MspackIo& io, const unpack::Sink* sink, std::uint64_t limit) {
    io.sink = sink;
    io.limit = limit;
    io.written = 0;
    io.too_long = false;
    io.sink_failed = false;
    io.abort = false;
}

unpack::Status mspack_status(const MspackIo& io, int error) {
    if (io.sink_failed) return unpack::Status::write_failed;
    if (io.too_long) return unpack::Status::too_long;
    switch (error) {
    case MSPACK_ERR_OK: return io.written == io.limit ? unpack::Status::done : unpack::Status::truncated;
    case MSPACK_ERR_CHECKSUM: return unpack::Status::bad_check;
    case MSPACK_ERR_NOMEMORY: return unpack::Status::no_memory;
    case MSPACK_ERR_READ: case MSPACK_ERR_SEEK: return unpack::Status::truncated;
    case MSPACK_ERR_OPEN: return unpack::Status::read_failed;
    default: return unpack::Status::corrupt;
    }
}

}  // namespace zorp
