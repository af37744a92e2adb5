// Test driver for the key reads and prompts: runs one of them on the
// emulated DOS console and prints what came back, so that scripts can feed
// keys through standard input or a pseudo-terminal.
//   key_probe codes N        N raw key codes (07h), one hex number a line
//   key_probe ask PROMPT     ask_yes_no(PROMPT); prints Y or N
//   key_probe page N LEN     N listing lines with page_line, pages of LEN
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "zorp/actions.h"
#include "zorp/run.h"

int main(int argc, char* argv[]) {
    platform::dos_startup();
    if (argc < 3) return 64;
    platform::dos_write_text(platform::stderr_handle, "[ready]");
    if (std::strcmp(argv[1], "codes") == 0) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            char line[8];
            std::snprintf(line, sizeof line, "%02X\n", platform::dos_read_key());
            platform::dos_write_text(platform::stdout_handle, line);
        }
    } else if (std::strcmp(argv[1], "ask") == 0) {
        bool yes = zorp::ask_yes_no(argv[2]);
        platform::dos_write_text(platform::stdout_handle, yes ? "Y\n" : "N\n");
    } else if (std::strcmp(argv[1], "page") == 0 && argc > 3) {
        int n = std::atoi(argv[2]);
        zorp::options.page_length = static_cast<std::uint8_t>(std::atoi(argv[3]));
        zorp::options.lines_left = zorp::options.page_length;
        for (int i = 1; i <= n; ++i) {
            zorp::page_line();
            char line[24];
            std::snprintf(line, sizeof line, "line %d\r\n", i);
            platform::dos_write_text(platform::stdout_handle, line);
        }
    } else {
        return 64;
    }
    platform::dos_exit(0);
}
