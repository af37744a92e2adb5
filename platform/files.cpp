// The DOS file services (3Ch-42h, 41h) over the handle table. A path without
// a drive letter names a host file in the process's current directory (the
// temporary files zorplist.tmp and pagefile.tmp); a path with a drive letter
// goes to the drive it names.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {
namespace {

constexpr Handle first_file_handle = 5;  // 0-4 are DOS's standard devices
constexpr int max_open_files = 20;

struct OpenFile {
    bool in_use = false;
    int fd = -1;  // host descriptor
};
OpenFile open_files[max_open_files];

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

DosError take_handle(int fd, Handle* handle) {
    for (int i = 0; i < max_open_files; ++i) {
        if (!open_files[i].in_use) {
            open_files[i].in_use = true;
            open_files[i].fd = fd;
            *handle = static_cast<Handle>(first_file_handle + i);
            return err_none;
        }
    }
    ::close(fd);
    return err_too_many_open_files;
}

}  // namespace

DosError dos_create(const char* path, std::uint8_t, Handle* handle) {
    if (!is_local_name(path)) return err_access_denied;
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return from_errno(errno);
    return take_handle(fd, handle);
}

DosError dos_open(const char* path, std::uint8_t mode, Handle* handle) {
    if (!is_local_name(path)) return err_file_not_found;
    int flags = mode == open_read ? O_RDONLY : mode == open_write ? O_WRONLY : O_RDWR;
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return from_errno(errno);
    return take_handle(fd, handle);
}

DosError dos_close(Handle handle) {
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    ::close(f->fd);
    *f = OpenFile{};
    return err_none;
}

DosError dos_read(Handle handle, void* buffer, std::uint16_t count, std::uint16_t* got) {
    *got = 0;
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err_read_fault;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    *got = static_cast<std::uint16_t>(done);
    return err_none;
}

DosError file_write(Handle handle, const void* data, std::uint16_t count, std::uint16_t* written) {
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, static_cast<const char*>(data) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written) *written = static_cast<std::uint16_t>(done);
            return from_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (written) *written = static_cast<std::uint16_t>(done);
    return err_none;
}

DosError dos_seek(Handle handle, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    OpenFile* f = lookup(handle);
    if (!f) return err_invalid_handle;
    int how = whence == seek_from_start ? SEEK_SET : whence == seek_from_current ? SEEK_CUR : SEEK_END;
    off_t at = whence == seek_from_start ? static_cast<off_t>(static_cast<std::uint32_t>(offset))
                                         : static_cast<off_t>(offset);
    off_t r = ::lseek(f->fd, at, how);
    if (r < 0) return err_seek;
    if (position) *position = static_cast<std::uint32_t>(r);
    return err_none;
}

DosError dos_delete(const char* path) {
    if (!is_local_name(path)) return err_access_denied;
    if (::unlink(path) != 0) return from_errno(errno);
    return err_none;
}

}  // namespace platform
