// The kinds of byte source: host files (the one place where an image's
// bytes are read from the host, with one retry rule for interrupted calls),
// windows, record windows, memory and files of other drives. The wrappers
// bound every range against the source's size before a kind sees it, so
// that "all or nothing, out untouched" holds for every kind alike.
#include "platform/volumes/byte_source.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// ---- The wrappers ----------------------------------------------------------

namespace {

bool in_range(const ByteSource& s, std::uint64_t offset, std::size_t n) {
    return s.methods && offset <= s.size && n <= s.size - offset;
}

// The check of a kind that has no cheaper one: the bytes are read, a piece
// at a time, and dropped.
bool read_and_drop(ByteSource& s, std::uint64_t offset, std::size_t n) {
    constexpr std::size_t piece = 1u << 16;
    std::vector<std::uint8_t> scratch(n < piece ? n : piece);
    for (std::size_t done = 0; done < n;) {
        std::size_t take = n - done < piece ? n - done : piece;
        if (!s.methods->read(s, offset + done, scratch.data(), take)) return false;
        done += take;
    }
    return true;
}

}  // namespace

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
    if (this != &other) {
        source_close(*this);
        methods = other.methods;
        size = other.size;
        state = other.state;
        other.methods = nullptr;
        other.size = 0;
        other.state = nullptr;
    }
    return *this;
}

ByteSource::~ByteSource() { source_close(*this); }

bool source_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    if (!in_range(s, offset, n)) return false;
    return n == 0 || s.methods->read(s, offset, out, n);
}

bool source_check(ByteSource& s, std::uint64_t offset, std::size_t n) {
    if (!in_range(s, offset, n)) return false;
    if (n == 0) return true;
    return s.methods->check ? s.methods->check(s, offset, n) : read_and_drop(s, offset, n);
}

bool source_write(ByteSource& s, std::uint64_t offset, const void* data, std::size_t n) {
    if (!in_range(s, offset, n) || !s.methods->write) return false;
    return n == 0 || s.methods->write(s, offset, data, n);
}

bool source_writable(ByteSource& s) { return s.methods && s.methods->writable && s.methods->writable(s); }

bool source_sync(ByteSource& s) { return !s.methods || !s.methods->sync || s.methods->sync(s); }

const std::uint8_t* source_view(ByteSource& s) {
    return s.methods && s.methods->view ? s.methods->view(s) : nullptr;
}

void source_close(ByteSource& s) {
    if (s.methods && s.methods->close) s.methods->close(s);
    s.methods = nullptr;
    s.size = 0;
    s.state = nullptr;
}

// ---- Host files ------------------------------------------------------------

namespace {

// ---- Views of host files ------------------------------------------------------
//
// A regular file is mapped to be viewed. Touching a mapped page past the
// end of a file that was cut short after the mapping raises SIGBUS; the
// handler maps a page of zeros there instead, marks the view cut, and the
// touch goes on. A fault outside every view is left to kill the process
// as it would have.

struct ViewRange {
    std::atomic<std::uintptr_t> start{0};  // 0: a free entry
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
constexpr int most_views = 256;
ViewRange view_ranges[most_views];
std::once_flag view_handler_once;
struct sigaction earlier_sigbus {};
std::uintptr_t page_size = 4096;  // learned when the handler is installed

void on_sigbus(int sig, siginfo_t* info, void*) {
    auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (ViewRange& v : view_ranges) {
        std::uintptr_t start = v.start.load(std::memory_order_acquire);
        if (start == 0 || at < start || at >= v.end.load(std::memory_order_acquire)) continue;
        std::uintptr_t page = at & ~(page_size - 1);
        if (::mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(page_size), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        v.cut.store(true, std::memory_order_release);
        return;
    }
    ::sigaction(sig, &earlier_sigbus, nullptr);  // not ours: as before
}

void install_view_handler() {
    page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &earlier_sigbus);
}

// An entry for a mapping; -1 when every entry is taken.
int view_register(const void* at, std::size_t n) {
    std::call_once(view_handler_once, install_view_handler);
    for (int i = 0; i < most_views; ++i) {
        std::uintptr_t expected = 0;
        auto start = reinterpret_cast<std::uintptr_t>(at);
        if (view_ranges[i].start.compare_exchange_strong(expected, 1)) {  // taken, not yet valid
            view_ranges[i].cut.store(false);
            view_ranges[i].end.store(start + n);
            view_ranges[i].start.store(start, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void view_unregister(int i) {
    view_ranges[i].end.store(0);
    view_ranges[i].start.store(0, std::memory_order_release);
}

struct HostFile {
    int fd = -1;                 // opened read-only
    int write_fd = -1;           // opened for the writes only, closed by the sync
    bool write_failed = false;   // a write since the last sync went wrong
    std::string path;            // to open the same file for writing
    dev_t device = 0;            // identity of the file opened, so that the
    ino_t inode = 0;             // write descriptor is known to be the same file
    std::vector<std::uint8_t> scratch;  // what a read lands in before it is whole
    bool regular = true;         // a regular file; false: a block device
    void* mapped = nullptr;      // the file mapped for a view; null: not yet
    std::size_t mapped_size = 0;
    int view = -1;               // its entry among the view ranges
    bool view_failed = false;    // it cannot be mapped: no view
};

HostFile& host_of(ByteSource& s) { return *static_cast<HostFile*>(s.state); }

// All n bytes at offset, or false.
bool pread_all(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Reads up to this size land in a buffer kept with the source; larger ones
// (a whole FAT read by the delete) in one of their own, given back at once.
constexpr std::size_t kept_scratch_size = 1u << 18;

bool host_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    HostFile& h = host_of(s);
    std::vector<std::uint8_t> large;
    std::vector<std::uint8_t>& scratch = n <= kept_scratch_size ? h.scratch : large;
    if (scratch.size() < n) scratch.resize(n);
    if (!pread_all(h.fd, scratch.data(), n, offset)) return false;
    std::memcpy(out, scratch.data(), n);
    return true;
}

// The bytes of a regular file are there as far as the file goes (the
// wrapper has bounded the range by its size): a check asks nothing of the
// host, and only bytes that are wanted tell a failing disk by their read.
// A block device is a medium that may hold bad sectors, so its bytes are
// read to be checked, a piece at a time into the scratch buffer.
bool host_check(ByteSource& s, std::uint64_t offset, std::size_t n) {
    HostFile& h = host_of(s);
    if (h.regular) return true;
    std::size_t piece = n < kept_scratch_size ? n : kept_scratch_size;
    if (h.scratch.size() < piece) h.scratch.resize(piece);
    for (std::size_t done = 0; done < n;) {
        std::size_t take = n - done < piece ? n - done : piece;
        if (!pread_all(h.fd, h.scratch.data(), take, offset + done)) return false;
        done += take;
    }
    return true;
}

// A descriptor for writing on the very file that was opened for reading;
// -1 when it cannot be had or the path now names another file.
int open_for_writing(const HostFile& h) {
    int fd = ::open(h.path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != h.device || st.st_ino != h.inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool host_writable(ByteSource& s) {
    HostFile& h = host_of(s);
    if (h.write_fd >= 0) return true;
    int fd = open_for_writing(h);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool host_write(ByteSource& s, std::uint64_t offset, const void* data, std::size_t n) {
    HostFile& h = host_of(s);
    if (h.write_fd < 0) h.write_fd = open_for_writing(h);
    if (h.write_fd < 0) {
        h.write_failed = true;
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(h.write_fd, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            h.write_failed = true;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool host_sync(ByteSource& s) {
    HostFile& h = host_of(s);
    bool ok = !h.write_failed;
    h.write_failed = false;
    if (h.write_fd < 0) return ok;
    if (::fsync(h.write_fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
    if (::close(h.write_fd) != 0) ok = false;
    h.write_fd = -1;
    return ok;
}

const std::uint8_t* host_view(ByteSource& s) {
    HostFile& h = host_of(s);
    if (h.mapped) return static_cast<const std::uint8_t*>(h.mapped);
    if (!h.regular || h.view_failed || s.size == 0 || s.size > SIZE_MAX) return nullptr;
    void* at = ::mmap(nullptr, static_cast<std::size_t>(s.size), PROT_READ, MAP_PRIVATE, h.fd, 0);
    if (at == MAP_FAILED) {
        h.view_failed = true;
        return nullptr;
    }
    h.view = view_register(at, static_cast<std::size_t>(s.size));
    if (h.view < 0) {
        ::munmap(at, static_cast<std::size_t>(s.size));
        h.view_failed = true;
        return nullptr;
    }
    h.mapped = at;
    h.mapped_size = static_cast<std::size_t>(s.size);
    return static_cast<const std::uint8_t*>(at);
}

void host_close(ByteSource& s) {
    HostFile* h = static_cast<HostFile*>(s.state);
    if (h->mapped) {
        view_unregister(h->view);
        ::munmap(h->mapped, h->mapped_size);
    }
    if (h->write_fd >= 0) host_sync(s);
    if (h->fd >= 0) ::close(h->fd);
    delete h;
}

constexpr SourceMethods host_file_methods{host_read,  host_write, host_writable, host_sync,
                                          host_close, host_check, host_view};

}  // namespace

bool source_open_host_file(ByteSource& out, const std::string& path, int* error) {
    source_close(out);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    off_t end = ::lseek(fd, 0, SEEK_END);
    auto* h = new HostFile;
    h->fd = fd;
    h->path = path;
    h->device = st.st_dev;
    h->inode = st.st_ino;
    h->regular = S_ISREG(st.st_mode);
    out.methods = &host_file_methods;
    out.size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    out.state = h;
    return true;
}

std::string source_host_path(const ByteSource& s) {
    if (s.methods != &host_file_methods) return std::string();
    return static_cast<const HostFile*>(s.state)->path;
}

bool source_view_intact(ByteSource& s) {
    if (s.methods != &host_file_methods) return true;
    const HostFile& h = host_of(s);
    return h.view < 0 || !view_ranges[h.view].cut.load(std::memory_order_acquire);
}

// ---- Windows ---------------------------------------------------------------

namespace {

struct Window {
    ByteSource inner;
    std::uint64_t start = 0;     // where the window's byte 0 lies in inner
    std::uint32_t record = 0;    // 0: one straight run; else bytes of one record of inner
    std::uint32_t skip = 0;      // where a record's payload begins
    std::uint32_t payload = 0;   // payload bytes of a record
    std::vector<std::uint8_t> scratch;  // a record window's pieces, gathered whole
};

Window& window_of(ByteSource& s) { return *static_cast<Window*>(s.state); }

bool window_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    Window& w = window_of(s);
    if (w.record == 0) return source_read(w.inner, w.start + offset, out, n);
    if (w.scratch.size() < n) w.scratch.resize(n);
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t at = offset + done;
        std::uint64_t r = at / w.payload;
        std::uint32_t in = static_cast<std::uint32_t>(at % w.payload);
        std::size_t take = w.payload - in < n - done ? w.payload - in : n - done;
        if (!source_read(w.inner, w.start + r * w.record + w.skip + in, w.scratch.data() + done, take))
            return false;
        done += take;
    }
    std::memcpy(out, w.scratch.data(), n);
    return true;
}

// A straight window asks its inner source; a record window reads.
bool window_check(ByteSource& s, std::uint64_t offset, std::size_t n) {
    Window& w = window_of(s);
    if (w.record == 0) return source_check(w.inner, w.start + offset, n);
    return read_and_drop(s, offset, n);
}

bool window_write(ByteSource& s, std::uint64_t offset, const void* data, std::size_t n) {
    Window& w = window_of(s);
    return w.record == 0 && source_write(w.inner, w.start + offset, data, n);
}

bool window_writable(ByteSource& s) {
    Window& w = window_of(s);
    return w.record == 0 && source_writable(w.inner);
}

bool window_sync(ByteSource& s) { return source_sync(window_of(s).inner); }

void window_close(ByteSource& s) { delete static_cast<Window*>(s.state); }

constexpr SourceMethods window_methods{window_read,  window_write, window_writable,
                                       window_sync,  window_close, window_check};

}  // namespace

void source_window(ByteSource& out, ByteSource&& inner, std::uint64_t start, std::uint64_t length) {
    source_close(out);
    std::uint64_t have = inner.size > start ? inner.size - start : 0;
    auto* w = new Window;
    w->inner = static_cast<ByteSource&&>(inner);
    w->start = start;
    out.methods = &window_methods;
    out.size = length < have ? length : have;
    out.state = w;
}

void source_record_window(ByteSource& out, ByteSource&& inner, std::uint64_t start, std::uint32_t record,
                          std::uint32_t skip, std::uint32_t payload, std::uint64_t records) {
    source_close(out);
    std::uint64_t whole = 0;
    if (record != 0 && payload != 0 && skip <= record && payload <= record - skip && inner.size > start)
        whole = (inner.size - start) / record;
    if (records < whole) whole = records;
    auto* w = new Window;
    w->inner = static_cast<ByteSource&&>(inner);
    w->start = start;
    w->record = record;
    w->skip = skip;
    w->payload = payload;
    out.methods = &window_methods;
    out.size = whole * payload;
    out.state = w;
}

// ---- Memory ----------------------------------------------------------------

namespace {

using Memory = std::vector<std::uint8_t>;

bool memory_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    std::memcpy(out, static_cast<Memory*>(s.state)->data() + offset, n);
    return true;
}

void memory_close(ByteSource& s) { delete static_cast<Memory*>(s.state); }

bool memory_check(ByteSource&, std::uint64_t, std::size_t) { return true; }

const std::uint8_t* memory_view(ByteSource& s) { return static_cast<Memory*>(s.state)->data(); }

constexpr SourceMethods memory_methods{memory_read,  nullptr,      nullptr,    nullptr,
                                       memory_close, memory_check, memory_view};

}  // namespace

void source_memory(ByteSource& out, std::vector<std::uint8_t> bytes) {
    source_close(out);
    auto* m = new Memory(std::move(bytes));
    out.methods = &memory_methods;
    out.size = m->size();
    out.state = m;
}

// ---- Files of a drive ------------------------------------------------------

namespace {

struct DriveFile {
    Handle handle = 0;
    bool owned = true;        // closed with the source; false: the opener's handle
    std::uint32_t base = 0;   // where the source's byte 0 lies in the file
    std::vector<std::uint8_t> scratch;
};

bool drive_file_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    DriveFile& f = *static_cast<DriveFile*>(s.state);
    if (dos_seek(f.handle, seek_from_start,
                 static_cast<std::int32_t>(static_cast<std::uint32_t>(f.base + offset)), nullptr) != err_none)
        return false;
    if (f.scratch.size() < n) f.scratch.resize(n);
    std::size_t done = 0;
    while (done < n) {
        std::size_t piece = n - done < 0xF000 ? n - done : 0xF000;
        std::uint16_t got = 0;
        if (dos_read(f.handle, f.scratch.data() + done, static_cast<std::uint16_t>(piece), &got) != err_none ||
            got == 0)
            return false;
        done += got;
    }
    std::memcpy(out, f.scratch.data(), n);
    return true;
}

void drive_file_close(ByteSource& s) {
    auto* f = static_cast<DriveFile*>(s.state);
    if (f->owned) dos_close(f->handle);
    delete f;
}

constexpr SourceMethods drive_file_methods{drive_file_read, nullptr, nullptr, nullptr, drive_file_close};

}  // namespace

DosError source_open_drive_file(ByteSource& out, const char* dos_path) {
    source_close(out);
    Handle h = 0;
    DosError e = dos_open(dos_path, open_read, &h);
    if (e != err_none) return e;
    std::uint32_t end = 0;
    e = dos_seek(h, seek_from_end, 0, &end);
    if (e != err_none) {
        dos_close(h);
        return e;
    }
    auto* f = new DriveFile;
    f->handle = h;
    out.methods = &drive_file_methods;
    out.size = end;
    out.state = f;
    return err_none;
}

void source_drive_file_piece(ByteSource& out, Handle handle, std::uint32_t offset, std::uint32_t length) {
    source_close(out);
    auto* f = new DriveFile;
    f->handle = handle;
    f->owned = false;
    f->base = offset;
    out.methods = &drive_file_methods;
    out.size = length;
    out.state = f;
}

// ---- Memory kept by the caller ---------------------------------------------

namespace {

struct View {
    const std::uint8_t* bytes;
    MemoryFill fill;
    void* context;
};

bool view_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    const View& v = *static_cast<View*>(s.state);
    if (v.fill && !v.fill(v.context, offset + n)) return false;
    std::memcpy(out, v.bytes + offset, n);
    return true;
}

void view_close(ByteSource& s) { delete static_cast<View*>(s.state); }

bool view_check(ByteSource& s, std::uint64_t offset, std::size_t n) {
    const View& v = *static_cast<View*>(s.state);
    return !v.fill || v.fill(v.context, offset + n);
}

// Bytes made as they are needed are not all there to be viewed.
const std::uint8_t* view_view(ByteSource& s) {
    const View& v = *static_cast<View*>(s.state);
    return v.fill ? nullptr : v.bytes;
}

constexpr SourceMethods view_methods{view_read, nullptr, nullptr, nullptr, view_close, view_check, view_view};

}  // namespace

void source_memory_view(ByteSource& out, const std::uint8_t* bytes, std::size_t size, MemoryFill fill,
                        void* context) {
    source_close(out);
    out.methods = &view_methods;
    out.size = size;
    out.state = new View{bytes, fill, context};
}

}  // namespace platform
