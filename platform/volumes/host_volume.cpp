// The volume of a host drive: a host directory presented like a network
// drive (device word with the remote bit, no drive parameter block, no
// absolute reads), its names and listings those of host_drive.cpp, its
// files host files behind handles. The only volume whose files can be
// opened for writing.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/volumes/host_drive.h"
#include "platform/volumes/volume.h"

namespace platform {
namespace {

struct HostVolume {
    std::string root;  // the host directory, as DOSDRIVES gives it
    int root_fd = -2;  // the root opened for paths spelled below it; -1: it could not be, -2: not yet
};

const std::string& root_of(Volume& v) { return static_cast<HostVolume*>(v.state)->root; }

DosError host_list(Volume& v, const std::vector<std::string>& dir, std::vector<FoundEntry>& out) {
    return host_find(root_of(v), dir, out);
}

DosError host_lookup(Volume& v, const std::vector<std::string>& parts, FoundEntry* entry) {
    std::string path;
    return host_resolve(root_of(v), parts, &path, entry);
}

int host_flags(std::uint8_t mode) {
    return mode == open_read ? O_RDONLY : mode == open_write ? O_WRONLY : O_RDWR;
}

// Opens a presented regular file. O_NONBLOCK keeps a FIFO that took a
// file's place since the lookup from blocking the open.
DosError host_open(Volume& v, const std::vector<std::string>& parts, std::uint8_t mode, VolumeFile* file) {
    std::string path;
    FoundEntry entry;
    DosError e = host_resolve(root_of(v), parts, &path, &entry);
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
    // The open set no other status flag: clearing them all clears O_NONBLOCK.
    ::fcntl(fd, F_SETFL, 0);
    file_on_host(*file, fd);
    return err_none;
}

// A file to read whole: spelled below the root where it may be, or
// resolved as host_open resolves it, except that the file is not stated
// here, since host_read_whole looks at the open file.
DosError host_read_file(Volume& v, const std::vector<std::string>& parts, bool spelled, HostFileName* out) {
    auto& h = *static_cast<HostVolume*>(v.state);
    out->beneath = -1;
    if (spelled && host_spelled_path(parts, &out->path)) {
        if (h.root_fd == -2) h.root_fd = ::open(h.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        out->beneath = h.root_fd;
        if (out->beneath >= 0) return err_none;
    }
    FoundEntry entry;
    DosError e = host_resolve(h.root, parts, &out->path, &entry, false);
    if (e != err_none) return e;
    if (parts.empty() || (entry.attribute & attr_directory)) return err_access_denied;
    return err_none;
}

DosError host_remove(Volume& v, const std::vector<std::string>& parts) { return host_delete(root_of(v), parts); }

DosError host_device(Volume&, std::uint16_t* dx) {
    *dx = device_remote;
    return err_none;
}

bool host_volume_path(Volume& v, const std::vector<std::string>& parts, std::string* out) {
    std::string host;
    if (host_resolve(root_of(v), parts, &host, nullptr) != err_none) return false;
    *out = host_absolute(host);
    return true;
}

void host_close(Volume& v) {
    auto* h = static_cast<HostVolume*>(v.state);
    if (h->root_fd >= 0) ::close(h->root_fd);
    delete h;
}

constexpr VolumeMethods host_volume_methods{host_list,   host_lookup, host_open,        host_remove,
                                            host_device, nullptr,     nullptr,          host_volume_path,
                                            host_close,  nullptr,     host_read_file};

}  // namespace

void volume_host(Volume& out, const std::string& root) {
    volume_close(out);
    out.methods = &host_volume_methods;
    out.state = new HostVolume{root};
}

}  // namespace platform
