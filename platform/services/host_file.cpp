// Host files behind DOS handles: the temporary files of the current
// directory and the files of host drives. Small writes are gathered and
// small reads served from a read-ahead, so that files of many small records
// cost few system calls; what is gathered goes out before any read, seek or
// close of the handle and at the process's exit, and the host file's own
// position is always put back where the program's is before anything else.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/volumes/volume.h"

namespace platform {
namespace {

// Small writes to a host file are gathered and handed to the host in large
// pieces: a file of many small records (the duplicate-info file) would
// otherwise cost a system call per record. Writes of a sector or more (the
// swap file's pages) go straight through, after what was gathered. A host
// error met when the gathered bytes go out is reported by that call.
constexpr std::size_t write_gather_size = 32768;
constexpr std::size_t write_straight_size = 512;

// Likewise small reads (the headers of an archive, read one by one with a
// seek past each member's data) are served from one larger read of the
// host file, and a seek that lands inside what was read costs nothing.
// Reads of a sector or more go straight to the host. 64 KB: an archive of
// small members is read through in a few dozen host reads, not hundreds.
constexpr std::size_t read_ahead_size = 65536;
constexpr std::size_t read_straight_size = 512;

struct ReadAhead {
    std::vector<char> bytes;
    off_t start = 0;       // file offset of bytes[0]; the host's position is start + length
    std::size_t length = 0;
    std::size_t at = 0;    // the program's position, as an index into bytes
    bool valid = false;
};

struct HostFile {
    int fd = -1;                 // host descriptor, owned
    std::vector<char> gathered;  // written, not yet handed to the host
    ReadAhead ahead;             // read from the host, not yet by the program
};

HostFile& host_of(VolumeFile& f) { return *static_cast<HostFile*>(f.state); }

DosError error_of_write(int e) {
    switch (e) {
    case ENOENT: return err_file_not_found;
    case ENOTDIR: return err_path_not_found;
    case EMFILE: case ENFILE: return err_too_many_open_files;
    case ENOMEM: return err_insufficient_memory;
    case ENOSPC: case EDQUOT: case EFBIG: return err_disk_full;
    default: return err_access_denied;
    }
}

DosError write_out(int fd, const char* data, std::size_t count, std::size_t* done_out) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done_out) *done_out = done;
            return error_of_write(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (done_out) *done_out = done;
    return err_none;
}

// Puts the host file's position back at the program's and forgets what was
// read ahead.
DosError drop_read_ahead(HostFile& f) {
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
DosError read_through_ahead(HostFile& f, char* buffer, std::size_t count, std::size_t* done_out) {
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

DosError flush_gathered(HostFile& f) {
    if (f.gathered.empty()) return err_none;
    DosError e = write_out(f.fd, f.gathered.data(), f.gathered.size(), nullptr);
    f.gathered.clear();
    return e;
}

DosError host_file_read(VolumeFile& vf, void* buffer, std::uint16_t count, std::uint16_t* got) {
    HostFile& f = host_of(vf);
    if (DosError e = flush_gathered(f); e != err_none) return e;
    std::size_t done = 0;
    DosError e = err_none;
    if (count < read_straight_size || (f.ahead.valid && f.ahead.length - f.ahead.at >= count)) {
        // Small reads, and larger ones that what was read ahead already
        // holds (an archive member's data behind its header), cost no host read.
        e = read_through_ahead(f, static_cast<char*>(buffer), count, &done);
    } else {
        e = drop_read_ahead(f);
        if (e == err_none) e = read_host(f.fd, static_cast<char*>(buffer), count, &done);
    }
    if (e != err_none) return e;
    *got = static_cast<std::uint16_t>(done);
    return err_none;
}

DosError host_file_write(VolumeFile& vf, const void* data, std::uint16_t count, std::uint16_t* written) {
    HostFile& f = host_of(vf);
    if (DosError e = drop_read_ahead(f); e != err_none) return e;
    if (count >= write_straight_size || f.gathered.size() + count > write_gather_size) {
        if (DosError e = flush_gathered(f); e != err_none) return e;
    }
    const char* bytes = static_cast<const char*>(data);
    if (count >= write_straight_size) {
        std::size_t done = 0;
        DosError e = write_out(f.fd, bytes, count, &done);
        if (written) *written = static_cast<std::uint16_t>(done);
        return e;
    }
    if (f.gathered.capacity() == 0) f.gathered.reserve(write_gather_size);
    f.gathered.insert(f.gathered.end(), bytes, bytes + count);
    if (written) *written = count;
    return err_none;
}

DosError host_file_seek(VolumeFile& vf, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    HostFile& f = host_of(vf);
    if (DosError e = flush_gathered(f); e != err_none) return e;
    ReadAhead& a = f.ahead;
    if (a.valid && whence <= seek_from_current) {
        std::int64_t target = whence == seek_from_start
                                  ? static_cast<std::int64_t>(static_cast<std::uint32_t>(offset))
                                  : a.start + static_cast<std::int64_t>(a.at) + offset;
        if (target >= a.start && target <= a.start + static_cast<std::int64_t>(a.length)) {
            a.at = static_cast<std::size_t>(target - a.start);
            if (position) *position = static_cast<std::uint32_t>(target);
            return err_none;
        }
        // Outside what was read: one host seek, and the next read starts there.
        if (target >= 0) {
            if (::lseek(f.fd, static_cast<off_t>(target), SEEK_SET) < 0) return err_seek;
            a.start = static_cast<off_t>(target);
            a.length = a.at = 0;
            if (position) *position = static_cast<std::uint32_t>(target);
            return err_none;
        }
    }
    if (DosError e = drop_read_ahead(f); e != err_none) return e;
    int how = whence == seek_from_start ? SEEK_SET : whence == seek_from_current ? SEEK_CUR : SEEK_END;
    off_t at = whence == seek_from_start ? static_cast<off_t>(static_cast<std::uint32_t>(offset))
                                         : static_cast<off_t>(offset);
    off_t r = ::lseek(f.fd, at, how);
    if (r < 0) return err_seek;
    if (position) *position = static_cast<std::uint32_t>(r);
    return err_none;
}

DosError host_file_flush(VolumeFile& vf) { return flush_gathered(host_of(vf)); }

DosError host_file_close(VolumeFile& vf) {
    HostFile* f = static_cast<HostFile*>(vf.state);
    DosError e = flush_gathered(*f);
    if (::close(f->fd) != 0 && e == err_none) e = error_of_write(errno);
    delete f;
    return e;
}

constexpr FileMethods host_file_methods{host_file_read, host_file_write, host_file_seek, host_file_flush,
                                        host_file_close};

}  // namespace

bool file_is_host(const VolumeFile& f) { return f.methods == &host_file_methods; }

void file_on_host(VolumeFile& out, int fd) {
    auto* f = new HostFile;
    f->fd = fd;
    out.methods = &host_file_methods;
    out.state = f;
}

// Pieces of 128 KB: nine in ten of the files a collection holds come in
// one read, which the short count shows to be the last. The buffer is the
// thread's own, kept for its next file.
DosError host_read_whole(const HostFileName& file, std::size_t k, ReadPiece take, void* context, bool* missed) {
    constexpr std::size_t piece = 131072;
    thread_local std::vector<std::uint8_t> buffer;
    // O_NONBLOCK keeps a FIFO that took the file's place from blocking the
    // open; a regular file's reads never heed it.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    if (file.beneath >= 0) {
        struct open_how how {};
        how.flags = flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        fd = static_cast<int>(::syscall(SYS_openat2, file.beneath, file.path.c_str(), &how, sizeof how));
        if (fd < 0) {
            *missed = true;
            return err_file_not_found;
        }
    } else {
        fd = ::open(file.path.c_str(), flags);
        if (fd < 0) return from_errno(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (file.beneath >= 0) *missed = true;
        return err_access_denied;
    }
    if (buffer.size() < piece) buffer.resize(piece);
    // A short read ends the file once the size it had at the open is read;
    // one short of that only means the host gave less this time.
    off_t done = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && ::fcntl(fd, F_SETFL, 0) == 0) continue;
        if (n <= 0) break;
        take(context, k, buffer.data(), static_cast<std::size_t>(n));
        done += n;
        if (n < static_cast<ssize_t>(piece) && done >= st.st_size) break;
    }
    ::close(fd);
    return err_none;
}

}  // namespace platform
