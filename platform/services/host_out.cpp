// The host side of copy-out: output directories held open by descriptor,
// files created beside them with O_EXCL and O_NOFOLLOW, private directories
// made by mkdtemp and removed at the end of their use or at exit. Names
// come in the code page and go to the host as the locale spells them.
#include "platform/services/host_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console/codepage.h"
#include "platform/internal.h"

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
};
Dir dirs[max_dirs];
File files[max_files];
bool cleanup_registered = false;

DosError error_of(int e) {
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
    return err_too_many_open_files;
}

// Removes what a private directory holds (the copies made in it: files,
// and directories of them), then the directory.
void remove_contents(int fd) {
    int dup = ::dup(fd);
    if (dup < 0) return;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        int sub = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            remove_contents(sub);
            ::close(sub);
            ::unlinkat(fd, e->d_name, AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, e->d_name, 0);
        }
    }
    ::closedir(d);
}

void remove_private(Dir& d) {
    remove_contents(d.fd);
    ::close(d.fd);
    ::rmdir(d.path.c_str());
    d = Dir{};
}

void remove_privates_at_exit() {
    for (File& f : files) {
        if (f.fd < 0) continue;
        ::close(f.fd);
        f = File{};
    }
    for (Dir& d : dirs)
        if (d.fd >= 0 && d.is_private) remove_private(d);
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

DosError out_open_top(const char* host_path, OutDir* dir) {
    *dir = 0;
    if (!host_path || !*host_path) return err_path_not_found;
    if (::mkdir(host_path, 0777) != 0 && errno != EEXIST) return error_of(errno);
    int fd = ::open(host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? err_path_not_found : error_of(errno);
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
    if (!cleanup_registered) {
        std::atexit(remove_privates_at_exit);
        cleanup_registered = true;
    }
    return take_dir(fd, buffer, true, dir);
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

DosError out_create(OutDir dir, const char* dos_name, OutFile* file) {
    *file = 0;
    Dir* d = dir_of(dir);
    if (!d) return err_invalid_handle;
    std::string host = host_name(dos_name);
    const char* name = host.c_str();
    for (int i = 0; i < max_files; ++i) {
        if (files[i].fd >= 0) continue;
        int fd = ::openat(d->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return error_of(errno);
        files[i] = File{fd, d->fd, name};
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

DosError out_finish(OutFile file, std::uint16_t date, std::uint16_t time) {
    File* f = file_of(file);
    if (!f) return err_invalid_handle;
    std::tm t{};
    t.tm_year = ((date >> 9) & 127) + 80;
    t.tm_mon = ((date >> 5) & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = (time >> 11) & 31;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    DosError e = err_none;
    if (when != static_cast<std::time_t>(-1)) {
        timespec times[2] = {{when, 0}, {when, 0}};
        if (::futimens(f->fd, times) != 0) e = error_of(errno);
    }
    if (::close(f->fd) != 0 && e == err_none) e = error_of(errno);
    *f = File{};
    return e;
}

void out_discard(OutFile file) {
    File* f = file_of(file);
    if (!f) return;
    ::close(f->fd);
    ::unlinkat(f->dir_fd, f->name.c_str(), 0);
    *f = File{};
}

bool out_host_path(OutDir dir, const char* dos_name, char* out, std::size_t size) {
    Dir* d = dir_of(dir);
    if (!d) return false;
    int n = std::snprintf(out, size, "%s/%s", d->path.c_str(), host_name(dos_name).c_str());
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace platform
