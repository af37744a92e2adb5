// The DOS file services (3Ch-42h, 41h) over the handle table. A path without
// a drive letter and without a backslash names a host file in the process's
// current directory (the temporary files zorplist.tmp and pagefile.tmp); any
// other path goes to the volume of the drive it names. Each handle holds the
// open file its volume made (volume.h); the services only dispatch.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/volumes/host_drive.h"
#include "platform/internal.h"
#include "platform/volumes/worker_pool.h"
#include "platform/volumes/volume.h"

namespace platform {
namespace {

constexpr Handle first_file_handle = 5;  // 0-4 are DOS's standard devices
constexpr int max_open_files = 20;

VolumeFile open_files[max_open_files];

}  // namespace

DosError from_errno(int e) {
    switch (e) {
    case ENOENT: return err_file_not_found;
    case ENOTDIR: return err_path_not_found;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ELOOP: return err_access_denied;
    case EMFILE: case ENFILE: return err_too_many_open_files;
    case ENOMEM: return err_insufficient_memory;
    default: return err_access_denied;
    }
}

namespace {

// A host file of the current directory: no drive letter, no separator.
bool is_local_name(const char* path) {
    return std::strchr(path, ':') == nullptr && std::strchr(path, '\\') == nullptr &&
           std::strchr(path, '/') == nullptr;
}

VolumeFile* lookup(Handle h) {
    if (h < first_file_handle || h >= first_file_handle + max_open_files) return nullptr;
    VolumeFile* f = &open_files[h - first_file_handle];
    return f->methods ? f : nullptr;
}

// A free handle, or null.
VolumeFile* free_slot(Handle* handle) {
    for (int i = 0; i < max_open_files; ++i) {
        if (!open_files[i].methods) {
            *handle = static_cast<Handle>(first_file_handle + i);
            return &open_files[i];
        }
    }
    return nullptr;
}

DosError take_host_handle(int fd, Handle* handle) {
    VolumeFile* f = free_slot(handle);
    if (!f) {
        ::close(fd);
        return err_too_many_open_files;
    }
    file_on_host(*f, fd);
    return err_none;
}

int host_flags(std::uint8_t mode) {
    return mode == open_read ? O_RDONLY : mode == open_write ? O_WRONLY : O_RDWR;
}

// The volume and the components a drive path names.
DosError volume_path(const char* path, Volume** volume, std::vector<std::string>* parts) {
    std::uint8_t drive = 0;
    if (!dos_path_split(path, &drive, parts)) return err_invalid_drive;
    *volume = volume_of(drive);
    return *volume ? err_none : err_invalid_drive;
}

DosError open_drive_file(const char* path, std::uint8_t mode, Handle* handle) {
    Volume* v = nullptr;
    std::vector<std::string> parts;
    if (DosError e = volume_path(path, &v, &parts); e != err_none) return e;
    VolumeFile file;
    DosError e = v->methods->open(*v, parts, mode, &file);
    if (e != err_none) return e;
    VolumeFile* f = free_slot(handle);
    if (!f) {
        file.methods->close(file);
        return err_too_many_open_files;
    }
    *f = file;
    return err_none;
}

// A memory file: bytes the opener keeps, read and sought as a file is.
struct MemoryFile {
    const std::uint8_t* bytes;
    std::uint32_t size;
    std::uint32_t position;
};

DosError memory_read(VolumeFile& f, void* buffer, std::uint16_t count, std::uint16_t* got) {
    auto* m = static_cast<MemoryFile*>(f.state);
    std::uint32_t left = m->position < m->size ? m->size - m->position : 0;
    std::uint16_t n = left < count ? static_cast<std::uint16_t>(left) : count;
    if (n > 0) std::memcpy(buffer, m->bytes + m->position, n);
    m->position += n;
    *got = n;
    return err_none;
}

DosError memory_seek(VolumeFile& f, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    auto* m = static_cast<MemoryFile*>(f.state);
    return file_seek_position(m->size, &m->position, whence, offset, position);
}

DosError memory_close(VolumeFile& f) {
    delete static_cast<MemoryFile*>(f.state);
    f.state = nullptr;
    return err_none;
}

constexpr FileMethods memory_methods{memory_read, nullptr, memory_seek, nullptr, memory_close};

}  // namespace

DosError dos_open_memory(const std::uint8_t* bytes, std::size_t size, Handle* handle) {
    if (size > 0x7FFFFFFF) return err_insufficient_memory;
    VolumeFile* f = free_slot(handle);
    if (!f) return err_too_many_open_files;
    f->methods = &memory_methods;
    f->state = new MemoryFile{bytes, static_cast<std::uint32_t>(size), 0};
    return err_none;
}

DosError dos_create(const char* path, std::uint8_t, Handle* handle) {
    if (!is_local_name(path)) return err_access_denied;
    host_files_changed();
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return from_errno(errno);
    return take_host_handle(fd, handle);
}

DosError dos_open(const char* path, std::uint8_t mode, Handle* handle) {
    if (mode > open_read_write) return err_invalid_access;
    if (!is_local_name(path)) return open_drive_file(path, mode, handle);
    if (mode != open_read) host_files_changed();
    int fd = ::open(path, host_flags(mode) | O_CLOEXEC);
    if (fd < 0) return from_errno(errno);
    return take_host_handle(fd, handle);
}

DosError dos_close(Handle handle) {
    VolumeFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    DosError e = f->methods->close(*f);
    *f = VolumeFile{};
    return e;
}

void flush_file_writes() {
    for (VolumeFile& f : open_files)
        if (f.methods && f.methods->flush) f.methods->flush(f);
}

DosError dos_read(Handle handle, void* buffer, std::uint16_t count, std::uint16_t* got) {
    *got = 0;
    VolumeFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    return f->methods->read(*f, buffer, count, got);
}

namespace {

// One file to its end, a 32 KB piece at a time.
void read_to_end(VolumeFile& f, std::size_t k, ReadPiece take, void* context) {
    constexpr std::uint16_t piece = 32768;
    std::uint8_t buffer[piece];
    for (;;) {
        std::uint16_t got = 0;
        DosError e = f.methods->read(f, buffer, piece, &got);
        if (got > 0) take(context, k, buffer, got);
        if (e != err_none || got < piece) return;
    }
}

struct ReadEach {
    std::vector<VolumeFile*> files;
    ReadPiece take;
    void* context;
};

void read_job(void* context, std::size_t k) {
    auto& r = *static_cast<ReadEach*>(context);
    if (r.files[k] && file_is_host(*r.files[k])) read_to_end(*r.files[k], k, r.take, r.context);
}

struct ReadEachFile {
    std::vector<HostFileName> host;   // the host file of each path read on a thread
    std::vector<std::size_t> jobs;    // the paths the threads read now
    std::vector<std::uint8_t> missed; // set where a spelled path was not there
    ReadPiece take;
    void* context;
    DosError* results;
    std::atomic<std::size_t> finished{0};  // jobs of the round that have returned
};

void read_file_job(void* context, std::size_t j) {
    auto& r = *static_cast<ReadEachFile*>(context);
    std::size_t k = r.jobs[j];
    bool missed = false;
    r.results[k] = host_read_whole(r.host[k], k, r.take, r.context, &missed);
    r.missed[k] = missed;
    r.finished.fetch_add(1, std::memory_order_release);
}

// How the paths of each drive spelled by their DOS names have fared: they
// are tried while they are mostly there, as on a tree copied from DOS, and
// given up on a tree of other names, where each would cost a failed open.
// Until enough have been tried to tell, a call tries the first few and
// reads them before it decides for the rest of that drive's paths.
struct Spelled {
    static constexpr std::uint32_t enough = 64;
    std::uint32_t found = 0;
    std::uint32_t missed = 0;
    bool told() const { return found + missed >= enough; }
    bool worth_trying() const { return !told() || missed <= found; }
};
Spelled spelled_paths[26];

// A file of any other drive, or of the current directory, through a handle.
DosError read_file_here(const char* path, std::size_t k, ReadPiece take, void* context) {
    Handle h = 0;
    if (DosError e = dos_open(path, open_read, &h); e != err_none) return e;
    read_to_end(*lookup(h), k, take, context);
    dos_close(h);
    return err_none;
}

}  // namespace

void dos_read_each(const Handle* handles, std::size_t count, ReadPiece take, void* context) {
    ReadEach r{std::vector<VolumeFile*>(count), take, context};
    for (std::size_t k = 0; k < count; ++k) r.files[k] = lookup(handles[k]);
    run_on_workers(count, read_job, &r);
    for (std::size_t k = 0; k < count; ++k)
        if (r.files[k] && !file_is_host(*r.files[k])) read_to_end(*r.files[k], k, take, context);
}

struct FileReads {
    const char* const* paths;
    ReadEachFile r;
    std::vector<std::size_t> here;     // paths read on the calling thread, at the end
    std::vector<std::size_t> waiting;  // host paths no round has taken yet
    std::vector<std::uint8_t> drives;
    QueuedWork* work = nullptr;        // the round's reads
};

namespace {

// Paths are resolved here, where the drives' listings are kept; only the
// opens and reads go to the threads. A round takes the paths still
// waiting, but where a drive's spelled paths have not told yet, the rest
// of that drive's paths wait for the next round once a few are spelled in
// this one (two rounds at most).
void begin_round(FileReads& f) {
    ReadEachFile& r = f.r;
    std::vector<std::string> parts;
    std::uint32_t tried[26] = {};
    std::vector<std::size_t> later;
    r.jobs.clear();
    for (std::size_t k : f.waiting) {
        std::uint8_t d = f.drives[k];
        bool told = d >= 26 || spelled_paths[d].told();
        if (!told && tried[d] >= Spelled::enough) {
            later.push_back(k);
            continue;
        }
        dos_path_split(f.paths[k], &f.drives[k], &parts);
        Volume* v = volume_of(d);
        bool spelled = d < 26 && spelled_paths[d].worth_trying();
        r.results[k] = v->methods->host_file(*v, parts, spelled, &r.host[k]);
        if (r.host[k].beneath >= 0) ++tried[d];
        if (r.results[k] == err_none) r.jobs.push_back(k);
    }
    f.waiting = std::move(later);
    r.finished.store(0, std::memory_order_relaxed);
    f.work = queue_on_workers(r.jobs.size(), read_file_job, &r);
}

// Waits for the round's reads; a path spelled by its names that was not
// there is looked up and read again.
void end_round(FileReads& f) {
    ReadEachFile& r = f.r;
    for (std::size_t j = 0; j < r.jobs.size(); ++j) wait_for_job(f.work, j);
    end_queued(f.work);
    f.work = nullptr;
    std::vector<std::string> parts;
    std::vector<std::size_t> again;
    for (std::size_t k : r.jobs) {
        if (r.host[k].beneath < 0) continue;
        Spelled& s = spelled_paths[f.drives[k]];
        ++(r.missed[k] ? s.missed : s.found);
        if (!r.missed[k]) continue;
        Volume* v = nullptr;
        if (dos_path_split(f.paths[k], &f.drives[k], &parts)) v = volume_of(f.drives[k]);
        r.results[k] = v ? v->methods->host_file(*v, parts, false, &r.host[k]) : err_invalid_drive;
        if (r.results[k] == err_none) again.push_back(k);
    }
    r.jobs = std::move(again);
    run_on_workers(r.jobs.size(), read_file_job, &r);
}

}  // namespace

FileReads* dos_read_files_begin(const char* const* paths, std::size_t count, ReadPiece take, void* context,
                                DosError* results) {
    auto* f = new FileReads{paths,
                            {std::vector<HostFileName>(count), {}, std::vector<std::uint8_t>(count), take, context,
                             results},
                            {},
                            {},
                            std::vector<std::uint8_t>(count)};
    std::vector<std::string> parts;
    for (std::size_t k = 0; k < count; ++k) {
        Volume* v = nullptr;
        if (!is_local_name(paths[k]) && dos_path_split(paths[k], &f->drives[k], &parts)) v = volume_of(f->drives[k]);
        if (v && v->methods->host_file) f->waiting.push_back(k);
        else f->here.push_back(k);
    }
    begin_round(*f);
    return f;
}

bool dos_read_files_ready(const FileReads* f) {
    return f->r.finished.load(std::memory_order_acquire) == f->r.jobs.size();
}

void dos_read_files_end(FileReads* f) {
    end_round(*f);
    while (!f->waiting.empty()) {
        begin_round(*f);
        end_round(*f);
    }
    for (std::size_t k : f->here) f->r.results[k] = read_file_here(f->paths[k], k, f->r.take, f->r.context);
    delete f;
}

void dos_read_each_file(const char* const* paths, std::size_t count, ReadPiece take, void* context,
                        DosError* results) {
    dos_read_files_end(dos_read_files_begin(paths, count, take, context, results));
}

DosError file_write(Handle handle, const void* data, std::uint16_t count, std::uint16_t* written) {
    VolumeFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    if (!f->methods->write) return err_access_denied;
    if (written) *written = 0;
    return f->methods->write(*f, data, count, written);
}

DosError dos_seek(Handle handle, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    VolumeFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    return f->methods->seek(*f, whence, offset, position);
}

DosError dos_delete(const char* path) {
    if (is_local_name(path)) {
        if (::unlink(path) != 0) return from_errno(errno);
        return err_none;
    }
    Volume* v = nullptr;
    std::vector<std::string> parts;
    if (DosError e = volume_path(path, &v, &parts); e != err_none) return e;
    return v->methods->remove(*v, parts);
}

}  // namespace platform
