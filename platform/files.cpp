// The DOS file services (3Ch-42h, 41h) over the handle table. A path without
// a drive letter and without a backslash names a host file in the process's
// current directory (the temporary files zorplist.tmp and pagefile.tmp); any
// other path goes to the drive it names: a host file found through the host
// drive's presented names, or a file of an image read through the FAT reader.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/host_drive.h"
#include "platform/image_drive.h"
#include "platform/internal.h"

namespace platform {
namespace {

constexpr Handle first_file_handle = 5;  // 0-4 are DOS's standard devices
constexpr int max_open_files = 20;

// Small writes to a host file are gathered and handed to the host in large
// pieces: a file of many small records (the duplicate-info file) would
// otherwise cost a system call per record. Writes of a sector or more (the
// swap file's pages) go straight through, after what was gathered. What is
// gathered goes out before any read, seek or close of the handle and at the
// process's exit; a host error met then is reported by that call.
constexpr std::size_t write_gather_size = 32768;
constexpr std::size_t write_straight_size = 512;

// Likewise small reads (the headers of an archive, read one by one with a
// seek past each member's data) are served from one larger read of the
// host file, and a seek that lands inside what was read costs nothing.
// Reads of a sector or more go straight to the host. The host file's own
// position is put back where the program's is before anything else.
constexpr std::size_t read_ahead_size = 16384;
constexpr std::size_t read_straight_size = 512;

struct ReadAhead {
    std::vector<char> bytes;
    off_t start = 0;       // file offset of bytes[0]; the host's position is start + length
    std::size_t length = 0;
    std::size_t at = 0;    // the program's position, as an index into bytes
    bool valid = false;
};

struct OpenFile {
    bool in_use = false;
    int fd = -1;        // host descriptor; -1 for a file of an image
    ImageFile image;    // the image file when fd is -1
    std::vector<char> gathered;  // written, not yet handed to the host
    ReadAhead ahead;             // read from the host, not yet by the program
};
OpenFile open_files[max_open_files];

DosError from_errno(int e);

DosError write_out(int fd, const char* data, std::size_t count, std::size_t* done_out) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done_out) *done_out = done;
            return from_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (done_out) *done_out = done;
    return err_none;
}

// Puts the host file's position back at the program's and forgets what was
// read ahead.
DosError drop_read_ahead(OpenFile& f) {
    if (!f.ahead.valid) return err_none;
    f.ahead.valid = false;
    if (f.ahead.at == f.ahead.length) return err_none;
    if (::lseek(f.fd, f.ahead.start + static_cast<off_t>(f.ahead.at), SEEK_SET) < 0) return err_seek;
    return err_none;
}

DosError read_host(int fd, char* buffer, std::size_t count, std::size_t* done_out) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *done_out = done;
            return err_read_fault;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    *done_out = done;
    return err_none;
}

// A small read served from the bytes read ahead, refilled as needed.
DosError read_through_ahead(OpenFile& f, char* buffer, std::size_t count, std::size_t* done_out) {
    ReadAhead& a = f.ahead;
    std::size_t done = 0;
    while (done < count) {
        if (!a.valid || a.at == a.length) {
            off_t next = a.valid ? a.start + static_cast<off_t>(a.length) : ::lseek(f.fd, 0, SEEK_CUR);
            if (next < 0) return err_read_fault;
            if (a.bytes.size() < read_ahead_size) a.bytes.resize(read_ahead_size);
            std::size_t got = 0;
            DosError e = read_host(f.fd, a.bytes.data(), read_ahead_size, &got);
            a.valid = e == err_none;
            a.start = next;
            a.length = got;
            a.at = 0;
            if (e != err_none) return e;
            if (got == 0) break;
        }
        std::size_t take = std::min(count - done, a.length - a.at);
        std::memcpy(buffer + done, a.bytes.data() + a.at, take);
        a.at += take;
        done += take;
    }
    *done_out = done;
    return err_none;
}

DosError flush_gathered(OpenFile& f) {
    if (f.gathered.empty()) return err_none;
    DosError e = write_out(f.fd, f.gathered.data(), f.gathered.size(), nullptr);
    f.gathered.clear();
    return e;
}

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

// A host file of the current directory: no drive letter, no separator.
bool is_local_name(const char* path) {
    return std::strchr(path, ':') == nullptr && std::strchr(path, '\\') == nullptr &&
           std::strchr(path, '/') == nullptr;
}

OpenFile* lookup(Handle h) {
    if (h < first_file_handle || h >= first_file_handle + max_open_files) return nullptr;
    OpenFile* f = &open_files[h - first_file_handle];
    return f->in_use ? f : nullptr;
}

DosError take_handle(int fd, const ImageFile* image, Handle* handle) {
    for (int i = 0; i < max_open_files; ++i) {
        if (!open_files[i].in_use) {
            open_files[i].in_use = true;
            open_files[i].fd = fd;
            if (image) open_files[i].image = *image;
            *handle = static_cast<Handle>(first_file_handle + i);
            return err_none;
        }
    }
    if (fd >= 0) ::close(fd);
    return err_too_many_open_files;
}

int host_flags(std::uint8_t mode) {
    return mode == open_read ? O_RDONLY : mode == open_write ? O_WRONLY : O_RDWR;
}

// Opens a presented regular file of a host drive. O_NONBLOCK keeps a FIFO
// that took a file's place since the lookup from blocking the open.
DosError open_host_file(const std::string& root, const std::vector<std::string>& parts,
                        std::uint8_t mode, Handle* handle) {
    std::string path;
    FoundEntry entry;
    DosError e = host_resolve(root, parts, &path, &entry);
    if (e != err_none) return e;
    if (parts.empty() || (entry.attribute & attr_directory)) return err_access_denied;
    if (mode != open_read && (entry.attribute & attr_read_only)) return err_access_denied;
    if (mode != open_read) host_files_changed();
    int fd = ::open(path.c_str(), host_flags(mode) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return from_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return err_access_denied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return take_handle(fd, nullptr, handle);
}

DosError open_drive_file(const char* path, std::uint8_t mode, Handle* handle) {
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    if (!dos_path_split(path, &drive, &parts)) return err_invalid_drive;
    if (drive >= 26 || !drive_table[drive].present) return err_invalid_drive;
    if (drive_table[drive].host) return open_host_file(drive_table[drive].path, parts, mode, handle);
    ImageFs* fs = image_drive(drive);
    if (!fs) return err_not_ready;
    if (mode != open_read) return err_access_denied;  // images are only read
    ImageFile file;
    DosError e = image_file_open(*fs, parts, &file);
    if (e != err_none) return e;
    return take_handle(-1, &file, handle);
}

// 42h on a file of an image: any position from 0 up, as DOS allows one
// past the end; a position before the start is refused.
DosError image_seek(ImageFile& f, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    std::int64_t from = whence == seek_from_start ? 0 : whence == seek_from_current ? f.position : f.size;
    std::int64_t at = whence == seek_from_start ? static_cast<std::int64_t>(static_cast<std::uint32_t>(offset))
                                                : from + offset;
    if (whence > seek_from_end) return err_invalid_function;
    if (at < 0 || at > 0xFFFFFFFFLL) return err_seek;
    f.position = static_cast<std::uint32_t>(at);
    if (position) *position = f.position;
    return err_none;
}

}  // namespace

DosError dos_create(const char* path, std::uint8_t, Handle* handle) {
    if (!is_local_name(path)) return err_access_denied;
    host_files_changed();
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return from_errno(errno);
    return take_handle(fd, nullptr, handle);
}

DosError dos_open(const char* path, std::uint8_t mode, Handle* handle) {
    if (mode > open_read_write) return err_invalid_access;
    if (!is_local_name(path)) return open_drive_file(path, mode, handle);
    if (mode != open_read) host_files_changed();
    int fd = ::open(path, host_flags(mode) | O_CLOEXEC);
    if (fd < 0) return from_errno(errno);
    return take_handle(fd, nullptr, handle);
}

DosError dos_close(Handle handle) {
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    DosError e = err_none;
    if (f->fd >= 0) {
        e = flush_gathered(*f);
        if (::close(f->fd) != 0 && e == err_none) e = from_errno(errno);
    }
    *f = OpenFile{};
    return e;
}

void flush_file_writes() {
    for (OpenFile& f : open_files)
        if (f.in_use && f.fd >= 0) flush_gathered(f);
}

DosError dos_read(Handle handle, void* buffer, std::uint16_t count, std::uint16_t* got) {
    *got = 0;
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    if (f->fd < 0) return image_file_read(f->image, buffer, count, got);
    if (DosError e = flush_gathered(*f); e != err_none) return e;
    std::size_t done = 0;
    DosError e = err_none;
    if (count < read_straight_size) {
        e = read_through_ahead(*f, static_cast<char*>(buffer), count, &done);
    } else {
        e = drop_read_ahead(*f);
        if (e == err_none) e = read_host(f->fd, static_cast<char*>(buffer), count, &done);
    }
    if (e != err_none) return e;
    *got = static_cast<std::uint16_t>(done);
    return err_none;
}

DosError file_write(Handle handle, const void* data, std::uint16_t count, std::uint16_t* written) {
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    if (f->fd < 0) return err_access_denied;
    if (written) *written = 0;
    if (DosError e = drop_read_ahead(*f); e != err_none) return e;
    if (count >= write_straight_size || f->gathered.size() + count > write_gather_size) {
        if (DosError e = flush_gathered(*f); e != err_none) return e;
    }
    const char* bytes = static_cast<const char*>(data);
    if (count >= write_straight_size) {
        std::size_t done = 0;
        DosError e = write_out(f->fd, bytes, count, &done);
        if (written) *written = static_cast<std::uint16_t>(done);
        return e;
    }
    if (f->gathered.capacity() == 0) f->gathered.reserve(write_gather_size);
    f->gathered.insert(f->gathered.end(), bytes, bytes + count);
    if (written) *written = count;
    return err_none;
}

DosError dos_seek(Handle handle, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    if (f->fd < 0) return image_seek(f->image, whence, offset, position);
    if (DosError e = flush_gathered(*f); e != err_none) return e;
    ReadAhead& a = f->ahead;
    if (a.valid && whence <= seek_from_current) {
        std::int64_t target = whence == seek_from_start
                                  ? static_cast<std::int64_t>(static_cast<std::uint32_t>(offset))
                                  : a.start + static_cast<std::int64_t>(a.at) + offset;
        if (target >= a.start && target <= a.start + static_cast<std::int64_t>(a.length)) {
            a.at = static_cast<std::size_t>(target - a.start);
            if (position) *position = static_cast<std::uint32_t>(target);
            return err_none;
        }
    }
    if (a.valid && whence <= seek_from_current) {
        // Outside what was read: one host seek, and the next read starts there.
        std::int64_t target = whence == seek_from_start
                                  ? static_cast<std::int64_t>(static_cast<std::uint32_t>(offset))
                                  : a.start + static_cast<std::int64_t>(a.at) + offset;
        if (target >= 0) {
            if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return err_seek;
            a.start = static_cast<off_t>(target);
            a.length = a.at = 0;
            if (position) *position = static_cast<std::uint32_t>(target);
            return err_none;
        }
    }
    if (DosError e = drop_read_ahead(*f); e != err_none) return e;
    int how = whence == seek_from_start ? SEEK_SET : whence == seek_from_current ? SEEK_CUR : SEEK_END;
    off_t at = whence == seek_from_start ? static_cast<off_t>(static_cast<std::uint32_t>(offset))
                                         : static_cast<off_t>(offset);
    off_t r = ::lseek(f->fd, at, how);
    if (r < 0) return err_seek;
    if (position) *position = static_cast<std::uint32_t>(r);
    return err_none;
}

DosError dos_delete(const char* path) {
    if (is_local_name(path)) {
        if (::unlink(path) != 0) return from_errno(errno);
        return err_none;
    }
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    if (!dos_path_split(path, &drive, &parts)) return err_invalid_drive;
    if (drive >= 26 || !drive_table[drive].present) return err_invalid_drive;
    if (drive_table[drive].host) return host_delete(drive_table[drive].path, parts);
    ImageFs* fs = image_drive(drive);
    if (!fs) return err_not_ready;
    return image_delete(*fs, path);
}

}  // namespace platform
