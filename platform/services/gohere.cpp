// Go-here for the calling shell: DOS leaves the command interpreter on the
// drive and in the directory a program changed to; a Unix shell keeps its
// own, so the directory is written to the file ZORP_GOHERE_FILE names and a
// shell function changes to it when zorp ends with exit code 1.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {

bool dos_write_gohere(const char* dos_dir) {
    if (!settings.gohere_file) return true;
    char host[PATH_MAX];
    char absolute[PATH_MAX];
    const char* text = "";
    if (dos_dir && dos_host_path(dos_dir, host, sizeof host)) {
        text = ::realpath(host, absolute) ? absolute : host;
    }
    // Never through a symbolic link planted in the file's place.
    int fd = ::open(settings.gohere_file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t size = std::strlen(text);
    bool ok = true;
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace platform
