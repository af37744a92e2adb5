// The host side of copy-out: output directories held open by descriptor,
// files created beside them with O_EXCL and O_NOFOLLOW, private directories
// made by mkdtemp and removed at the end of their use or at exit. Names
// come in the code page and go to the host as the locale spells them.
//
// A file is written without a name (O_TMPFILE, in its directory) and is
// given its name only when it is whole, by a link that never replaces
// anything: an unfinished copy is gone with its descriptor, however the run
// ends. Where the file system makes no unnamed files, or the host lets none
// be linked, it is written under a temporary name of its own (".zorp-" and
// a number) and renamed, never replacing anything, when whole; whatever
// ends the run -- an exit, a break, SIGTERM or SIGHUP -- removes such
// unfinished files and the private directories (out_remove_unfinished,
// safe inside a signal handler), so that no cut copy is ever left under a
// name of its own. Both ways cost a file only its own system calls: a
// look at the name, the create, the writes, its stamp, the naming and the
// close.
#include "platform/services/host_out.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console/codepage.h"
#include "platform/internal.h"
#include "platform/volumes/host_drive.h"

namespace platform {
namespace {

constexpr int max_dirs = 64;   // nesting of the copy-out tree held open at once
constexpr int max_files = 4;

struct Dir {
    int fd = -1;
    std::string path;     // the host path, for out_host_path
    bool is_private = false;
};
struct File {
    int fd = -1;
    int dir_fd = -1;
    std::string name;
    char temp[32] = {};  // the name it is written under until it is whole; empty: none (O_TMPFILE)
    // Set while temp is being created: a signal then removes it too, so
    // that none is left between its creation and its descriptor's keeping.
    volatile std::sig_atomic_t creating = 0;
};
Dir dirs[max_dirs];
File files[max_files];
bool cleanup_registered = false;
unsigned temp_count = 0;
int process_id = 0;
// Unnamed files are made and named here (cleared at the first sign that
// the file system or the host allows neither).
bool unnamed_files = true;
int last_errno = 0;  // the host's reason for the last failure here

DosError error_of(int e) {
    last_errno = e;
    if (e == ENOSPC || e == EDQUOT) return err_disk_full;
    if (e == EEXIST) return err_file_exists;
    return from_errno(e);
}

Dir* dir_of(OutDir d) { return d >= 1 && d <= max_dirs && dirs[d - 1].fd >= 0 ? &dirs[d - 1] : nullptr; }
File* file_of(OutFile f) { return f >= 1 && f <= max_files && files[f - 1].fd >= 0 ? &files[f - 1] : nullptr; }

DosError take_dir(int fd, std::string path, bool is_private, OutDir* out) {
    for (int i = 0; i < max_dirs; ++i) {
        if (dirs[i].fd < 0) {
            dirs[i] = Dir{fd, std::move(path), is_private};
            *out = static_cast<OutDir>(i + 1);
            return err_none;
        }
    }
    ::close(fd);
    last_errno = EMFILE;
    return err_too_many_open_files;
}

// Removes what the directory fd holds, through the system calls alone (no
// memory is taken), so that it can run inside a signal handler.
void remove_contents_raw(int fd, int depth) {
    alignas(8) char buffer[4096];
    bool removed = true;
    // Removing entries while reading them may skip some: read again until a
    // pass removes nothing.
    while (removed) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += e->d_reclen;
                const char* n = e->d_name;
                if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
                if (::unlinkat(fd, n, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (depth > 8) continue;
                int sub = ::openat(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                remove_contents_raw(sub, depth + 1);
                ::close(sub);
                if (::unlinkat(fd, n, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
}

// Removes what a private directory holds (the copies made in it: files,
// and directories of them), then the directory.
void remove_private(Dir& d) {
    remove_contents_raw(d.fd, 0);
    ::close(d.fd);
    ::rmdir(d.path.c_str());
    d = Dir{};
}

void remove_unfinished_at_exit() { out_remove_unfinished(); }

void register_cleanup() {
    if (cleanup_registered) return;
    std::atexit(remove_unfinished_at_exit);
    cleanup_registered = true;
}

// A name in the code page as the host spells it: under a UTF-8 locale each
// byte from 80h up becomes its character in UTF-8, as the console shows
// it; otherwise the bytes stay as they are.
std::string host_name(const char* name) {
    if (!settings.utf8_console) return name;
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
            continue;
        }
        char32_t c = cp_to_unicode(*p);
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

void out_remove_unfinished() {
    for (File& f : files) {
        if (f.fd < 0 && !f.creating) continue;
        if (f.fd >= 0) ::close(f.fd);
        if (f.temp[0]) ::unlinkat(f.dir_fd, f.temp, 0);
        f.fd = -1;
        f.creating = 0;
    }
    for (Dir& d : dirs) {
        if (d.fd < 0 || !d.is_private) continue;
        remove_contents_raw(d.fd, 0);
        ::close(d.fd);
        ::rmdir(d.path.c_str());
        d.fd = -1;
    }
}

const char* out_error_reason() {
    switch (last_errno) {
    case EFBIG: return "file too large";
    case ENOSPC: case EDQUOT: return "no space left";
    case ENAMETOOLONG: return "name too long";
    case EROFS: return "read-only file system";
    case EACCES: case EPERM: return "permission denied";
    case EMFILE: case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    default: return nullptr;
    }
}

DosError out_open_top(const char* host_path, OutDir* dir) {
    *dir = 0;
    if (!host_path || !*host_path) return err_path_not_found;
    if (::mkdir(host_path, 0777) != 0 && errno != EEXIST) return error_of(errno);
    int fd = ::open(host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? err_path_not_found : error_of(errno);
    register_cleanup();
    // A walk of a host drive that holds the directory passes it by: the
    // copies are not found again (and copied into themselves).
    struct stat st {};
    if (::fstat(fd, &st) == 0) host_leave_out(st.st_dev, st.st_ino);
    std::string path = host_path;
    if (path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    return take_dir(fd, path, false, dir);
}

DosError out_open_private(OutDir* dir) {
    *dir = 0;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorp.XXXXXX";
    std::string buffer = pattern;
    if (!::mkdtemp(buffer.data())) return error_of(errno);  // mkdtemp makes it 0700
    int fd = ::open(buffer.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::rmdir(buffer.c_str());
        return error_of(errno);
    }
    register_cleanup();
    DosError e = take_dir(fd, buffer, true, dir);
    if (e != err_none) ::rmdir(buffer.c_str());  // no slot for it: nothing is left
    return e;
}

DosError out_enter(OutDir parent, const char* dos_name, OutDir* child) {
    *child = 0;
    Dir* p = dir_of(parent);
    if (!p) return err_invalid_handle;
    std::string host = host_name(dos_name);
    const char* name = host.c_str();
    if (::mkdirat(p->fd, name, 0777) != 0 && errno != EEXIST) return error_of(errno);
    int fd = ::openat(p->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? err_access_denied : error_of(errno);
    return take_dir(fd, p->path + "/" + name, p->is_private, child);
}

void out_close(OutDir dir) {
    Dir* d = dir_of(dir);
    if (!d) return;
    ::close(d->fd);
    *d = Dir{};
}

void out_remove_private(OutDir dir) {
    Dir* d = dir_of(dir);
    if (d && d->is_private) remove_private(*d);
}

namespace {

// Creates a file of a temporary name of its own in folder dir_fd, its name
// in f.temp and its descriptor in f.fd, marked as being created for the
// signal handler meanwhile; a name taken already is passed over (100
// tries). The descriptor, or -1 with errno.
int create_temporary(File& f, int dir_fd) {
    if (process_id == 0) process_id = static_cast<int>(::getpid());
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        std::snprintf(f.temp, sizeof f.temp, ".zorp-%d-%u", process_id, ++temp_count);
        f.creating = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        fd = ::openat(dir_fd, f.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        int failure = errno;
        if (fd >= 0) f.fd = fd;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        f.creating = 0;
        errno = failure;
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

}  // namespace

DosError out_create(OutDir dir, const char* dos_name, OutFile* file) {
    *file = 0;
    Dir* d = dir_of(dir);
    if (!d) return err_invalid_handle;
    std::string host = host_name(dos_name);
    const char* name = host.c_str();
    // The name is looked at first, so that a copy is not made in vain; the
    // naming at the end never replaces what came in between.
    struct stat st {};
    if (::fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return err_file_exists;
    if (errno == ENAMETOOLONG) return error_of(errno);
    for (int i = 0; i < max_files; ++i) {
        File& f = files[i];
        if (f.fd >= 0) continue;
        f.dir_fd = d->fd;
        f.name = name;
        int fd = -1;
        if (unnamed_files) {
            fd = ::openat(d->fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0) {
                f.fd = fd;
                *file = static_cast<OutFile>(i + 1);
                return err_none;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
                int failure = errno;
                f = File{};
                return error_of(failure);
            }
            unnamed_files = false;
        }
        if (fd < 0) fd = create_temporary(f, d->fd);
        if (fd < 0) {
            int failure = errno;
            f = File{};
            return error_of(failure);
        }
        *file = static_cast<OutFile>(i + 1);
        return err_none;
    }
    return err_too_many_open_files;
}

DosError out_write(OutFile file, const void* data, std::size_t count) {
    File* f = file_of(file);
    if (!f) return err_invalid_handle;
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::write(f->fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return error_of(errno);
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return err_none;
}

namespace {

// The local time of a DOS date and time, as mktime makes it. The hour's
// start is kept from the last call: a copy's files mostly share one, and
// mktime looks at the zone file at every call where TZ is unset.
std::time_t dos_local_time(std::uint16_t date, std::uint16_t time) {
    static std::uint32_t last_hour = 0xFFFFFFFFu;  // date and hour of the last call
    static std::time_t hour_start = -1;
    std::uint32_t hour = static_cast<std::uint32_t>(date) << 5 | static_cast<std::uint32_t>(time >> 11);
    if (hour != last_hour) {
        std::tm t{};
        t.tm_year = ((date >> 9) & 127) + 80;
        t.tm_mon = ((date >> 5) & 15) - 1;
        t.tm_mday = date & 31;
        t.tm_hour = (time >> 11) & 31;
        t.tm_isdst = -1;
        hour_start = std::mktime(&t);
        last_hour = hour;
    }
    if (hour_start == static_cast<std::time_t>(-1)) return hour_start;
    return hour_start + ((time >> 5) & 63) * 60 + (time & 31) * 2;
}

// How an unnamed file is given its name: by its descriptor (the host lets
// a process with the right to do so), else by its /proc path.
bool link_by_proc = false;

// Gives the unnamed file f its name, never replacing anything.
DosError name_unnamed(File& f) {
    const char* name = f.name.c_str();
    if (!link_by_proc) {
        if (::linkat(f.fd, "", f.dir_fd, name, AT_EMPTY_PATH) == 0) return err_none;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return error_of(errno);
        link_by_proc = true;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", f.fd);
    if (::linkat(AT_FDCWD, path, f.dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return err_none;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return error_of(errno);
    // Neither way is open: the bytes go to a file of a temporary name,
    // named as such files are, and later files are made so from the start.
    unnamed_files = false;
    return err_access_denied;
}

// Gives the file f written under its temporary name its own name, never
// replacing anything there (a link where the file system cannot rename
// so; a look and a rename where it has no links either).
DosError name_temporary(File& f) {
    DosError e = err_none;
    if (::renameat2(f.dir_fd, f.temp, f.dir_fd, f.name.c_str(), RENAME_NOREPLACE) == 0) return e;
    if (errno != EINVAL && errno != ENOSYS) {
        e = error_of(errno);
    } else if (::linkat(f.dir_fd, f.temp, f.dir_fd, f.name.c_str(), 0) != 0) {
        struct stat st {};
        if (errno == EEXIST || ::fstatat(f.dir_fd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            e = err_file_exists;
        else if (::renameat(f.dir_fd, f.temp, f.dir_fd, f.name.c_str()) != 0)
            e = error_of(errno);
    }
    ::unlinkat(f.dir_fd, f.temp, 0);  // the unfinished copy, or the name linked beside it
    return e;
}

// The unnamed file f, which the host would not name, written again under a
// temporary name of its own (its descriptor then that file's).
DosError rewrite_named(File& f) {
    if (::lseek(f.fd, 0, SEEK_SET) != 0) return error_of(errno);
    int unnamed = f.fd;
    f.fd = -1;
    DosError e = create_temporary(f, f.dir_fd) >= 0 ? err_none : error_of(errno);
    if (e != err_none) {
        f.temp[0] = 0;
        f.fd = unnamed;
        return e;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(unnamed, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            e = error_of(errno);
            break;
        }
        if (n == 0) break;
        e = out_write(static_cast<OutFile>(&f - files + 1), buffer, static_cast<std::size_t>(n));
        if (e != err_none) break;
    }
    ::close(unnamed);
    return e;
}

// Sets f's modification time (when: none where -1).
DosError set_stamp(File& f, std::time_t when) {
    if (when == static_cast<std::time_t>(-1)) return err_none;
    timespec times[2] = {{when, 0}, {when, 0}};
    return ::futimens(f.fd, times) == 0 ? err_none : error_of(errno);
}

}  // namespace

DosError out_finish(OutFile file, std::uint16_t date, std::uint16_t time) {
    File* f = file_of(file);
    if (!f) return err_invalid_handle;
    std::time_t when = dos_local_time(date, time);
    DosError e = set_stamp(*f, when);
    bool named = false;  // the unnamed file has its name
    if (e == err_none && !f->temp[0]) {
        e = name_unnamed(*f);
        named = e == err_none;
        if (!named && !unnamed_files) {
            e = rewrite_named(*f);
            if (e == err_none) e = set_stamp(*f, when);
        }
    }
    if (::close(f->fd) != 0 && e == err_none) e = error_of(errno);
    f->fd = -1;
    if (f->temp[0]) {
        if (e == err_none) e = name_temporary(*f);
        else ::unlinkat(f->dir_fd, f->temp, 0);
    } else if (named && e != err_none) {
        ::unlinkat(f->dir_fd, f->name.c_str(), 0);  // a copy that failed leaves nothing
    }
    *f = File{};
    return e;
}

void out_discard(OutFile file) {
    File* f = file_of(file);
    if (!f) return;
    ::close(f->fd);
    if (f->temp[0]) ::unlinkat(f->dir_fd, f->temp, 0);
    *f = File{};
}

std::size_t out_host_length(const char* dos_name) { return host_name(dos_name).size(); }

bool out_host_path(OutDir dir, const char* dos_name, char* out, std::size_t size) {
    Dir* d = dir_of(dir);
    if (!d) return false;
    int n = std::snprintf(out, size, "%s/%s", d->path.c_str(), host_name(dos_name).c_str());
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace platform
