// Interactive actions: paging, keys, the Y/N prompt, delete and commands on
// a match, and go-here. Prompts and echoes go to standard error.
#include "zorp/actions.h"

#include "platform/dos.h"
#include "zorp/disk/drive.h"

namespace zorp {

char go_here_path[go_here_path_size];

// One key: an extended key or Ctrl-Z reads as "N", Ctrl-C ends the run.
std::uint8_t read_key() {
    std::uint8_t c = platform::dos_read_key();
    if (c == 0) {
        platform::dos_read_key();  // the extended key's second code
        return 'N';
    }
    if (c == 0x1A) return 'N';
    if (c == 3) scan_exit(255);
    return c;
}

bool ask_yes_no(const char* prompt) {
    platform::dos_write_text(platform::stderr_handle, prompt);
    std::uint8_t c;
    do {
        c = read_key();
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    } while (c != 'Y' && c != 'N');
    char echo[2] = {static_cast<char>(c), 0};
    platform::dos_write_text(platform::stderr_handle, echo);
    return c == 'Y';
}

void page_line() {}
void act_on_match() {}
void go_here() { scan_exit(1); }
void wait_ticks(std::uint16_t) {}

}  // namespace zorp
