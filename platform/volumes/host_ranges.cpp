// Byte ranges of one host file read on several threads at once
// (dos_start_ranges): the file is opened once for its batch, and each
// range is read with pread through a reader of its own, so a ZIP's members
// are unpacked and searched on every core without a shared file position.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/volumes/host_drive.h"

namespace platform {

namespace {

constexpr std::size_t range_piece = 128 * 1024;

}  // namespace

int host_open_ranges(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }

void host_close_ranges(int fd) {
    if (fd >= 0) ::close(fd);
}

std::size_t host_read_range(void* context, std::uint8_t* buffer, std::size_t capacity) {
    auto* r = static_cast<HostRange*>(context);
    std::size_t want = capacity < range_piece ? capacity : range_piece;
    if (want > r->left) want = static_cast<std::size_t>(r->left);
    if (want == 0) return 0;
    for (;;) {
        ssize_t n = ::pread(r->fd, buffer, want, static_cast<off_t>(r->at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return range_read_error;
        r->at += static_cast<std::uint64_t>(n);
        r->left = n == 0 ? 0 : r->left - static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
}

}  // namespace platform
