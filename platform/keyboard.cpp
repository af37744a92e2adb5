// Console input without echo (07h): the controlling terminal in raw mode,
// or standard input when there is no terminal.
#include <unistd.h>

#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {

std::uint8_t dos_read_key() {
    console_flush();
    unsigned char c = 0;
    if (::read(0, &c, 1) != 1) return 0x1A;
    return c;
}

}  // namespace platform
