// Interactive actions: the "-- More --" pause, the raw key read, the Y/N
// prompt, delete or a command on each match, and go-here. Prompts, echoes
// and status texts go to standard error; listing lines are the entry
// handler's. Only read_key and go_here end the run (through scan_exit).
//
// A command line is composed from the -c text with every "*" replaced by
// the match's host path (or that of a temporary copy, for a match with no
// host file of its own) as one quoted word, so that no file name can change what
// the command runs, wherever the "*" stands in the text's own quoting; a
// name that could act where its "*" stands is refused with a message. The
// line is bounded by command_limit; a longer one is refused with a message
// and not run, never cut.
#include "zorp/actions.h"

#include <cstring>
#include <thread>

#include "platform/services/bios.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "zorp/copyout.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/run.h"

namespace zorp {

char go_here_path[go_here_path_size];

namespace {

void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }

// Room for one host path of a match (Linux's PATH_MAX).
constexpr std::size_t host_path_size = 4096;

// The word that stands for a DOS path in a command: the host path on a
// host drive, the DOS path itself on an image drive.
void host_word(const char* dos, char* out, std::size_t size) {
    if (platform::dos_host_path(dos, out, size)) return;
    std::size_t n = std::strlen(dos);
    std::size_t copy = n < size - 1 ? n : size - 1;
    std::memcpy(out, dos, copy);
    out[copy] = 0;
}

// The word for the match: its host path on a host drive; for a file with
// no host file of its own (on an image drive, an archive member) the host
// path of a temporary copy (*made), which the caller removes once the
// command has run; a directory without a host directory keeps its DOS
// path. False when the copy could not be made (reported).
bool match_word(const std::uint8_t* entry, bool is_dir, char* path, std::size_t size, bool* made) {
    *made = false;
    char dos[dos_path_size];
    if (!handling_members() && platform::dos_host_path(match_dos_path(dos), path, size)) return true;
    if (is_dir && !handling_members()) {
        host_word(line_buffer, path, size);
        return true;
    }
    *made = temp_copy_make(entry, path, size);
    return *made;
}

void delete_match() {
    if (handling_members()) return;  // a member cannot be deleted on its own
    if (!ask_yes_no("\tDelete it? ")) {
        err("\r\n");
        return;
    }
    // An entered image is only read: nothing in it is ever deleted.
    // DOS is asked by the short path: the long name shown may name another entry.
    char dos[dos_path_size];
    platform::DosError e =
        in_entered_image() ? platform::err_write_protect : platform::dos_delete(match_dos_path(dos));
    err(e == platform::err_none ? " -Ok\r\n" : " -Error!\r\n");
}

}  // namespace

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
    err(prompt);
    std::uint8_t c;
    do {
        c = read_key();
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    } while (c != 'Y' && c != 'N');
    char echo[2] = {static_cast<char>(c), 0};
    err(echo);
    return c == 'Y';
}

// Counts one listing line; before the page_length-th line of a page it
// pauses until a key is pressed.
void page_line() {
    if (options.lines_left == 0) return;
    options.lines_left = static_cast<std::uint8_t>(options.lines_left - 1);
    if (options.lines_left > 0) return;
    err("-- More --");
    read_key();
    err("\r\n");
    options.lines_left = options.page_length;
}

void act_on_match(const std::uint8_t* entry, bool is_dir) {
    std::uint16_t n = full_path();
    line_buffer[n] = 0;
    if (options.command == Command::delete_action) {
        delete_match();
        return;
    }
    if (options.command != Command::text || !options.command_text) return;
    static char line[command_limit + 1];
    static char path[host_path_size];
    bool made = false;
    if (!match_word(entry, is_dir, path, sizeof path, &made)) return;
    const char* words[] = {path};
    platform::Compose r = platform::shell_compose(options.command_text, words, 1, line, sizeof line);
    if (r == platform::Compose::too_long) err("Command too long!\r\n");
    if (r == platform::Compose::unsafe) err("Name not safe in this command!\r\n");
    if (r == platform::Compose::ok) platform::run_command(line);
    if (made) temp_copy_remove();
    break_check();  // Ctrl-C during the command ends the run once it has ended
}

void go_here() {
    std::uint8_t letter = static_cast<std::uint8_t>(go_here_path[0]);
    if (letter >= 'a' && letter <= 'z') letter = static_cast<std::uint8_t>(letter - 'a' + 'A');
    platform::dos_select_drive(static_cast<std::uint8_t>(letter - 'A'));
    if (go_here_path[2] == 0) {
        go_here_path[2] = '\\';
        go_here_path[3] = 0;
    }
    // With its drive letter the change is that drive's, the one just selected.
    bool changed = platform::dos_chdir(go_here_path) == platform::err_none;
    if (!platform::dos_write_gohere(changed ? go_here_path : nullptr))
        err("Can't write the go-here file!\r\n");
    static constexpr std::uint16_t tones[] = {220, 248, 262, 294};
    for (std::uint16_t hertz : tones) {
        platform::bios_speaker_on(hertz);
        wait_ticks(2);
    }
    platform::bios_speaker_off();
    scan_exit(1);
}

// Waits for n changes of the BIOS timer-tick count's low word.
void wait_ticks(std::uint16_t n) {
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint16_t start = platform::bios_peek16(0x40, 0x6C);
        while (platform::bios_peek16(0x40, 0x6C) == start)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace zorp
