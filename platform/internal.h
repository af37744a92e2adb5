// What the files of platform/ share among themselves and nothing above them
// sees: the settings read at start-up and the drive table's queries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace platform {

// The settings of the emulated machine, read once by dos_startup.
struct Settings {
    const char* drives = "C=.";     // DOSDRIVES, the drive table text
    std::uint32_t dosmem_kb = 480;  // DOSMEM: conventional memory for 4096-byte blocks
    std::uint32_t xmsmem_kb = 16384;// XMSMEM: extended memory; 0 = no XMS driver
    const char* gohere_file = nullptr; // ZORP_GOHERE_FILE, or null
    bool utf8_console = false;      // the locale asks for UTF-8 output
    bool lf_newlines = false;       // DOSNEWLINE=lf: CR LF reaches the console as LF
};
extern Settings settings;

// One entry of the drive table: X=PATH, X=PATH#N or X=PATH@@OFFSET.
struct DriveEntry {
    bool present = false;
    std::string text;              // the entry as given (C=x.img#1), for messages
    std::string path;              // the host path as given
    std::uint32_t partition = 0;   // #N, 0 when not given
    std::uint64_t offset = 0;      // @@OFFSET in bytes, 0 when not given
    bool has_offset = false;
};
// The table, indexed by letter - 'A'.
extern DriveEntry drive_table[26];

// Set by the first long-name search (714Eh). A volume that pairs its long
// names in only on demand (a CD's Joliet tree) pairs them from then on, so
// a walk that never asks for them does not pay for them.
extern bool long_names_asked;

// Drive table (drive_table.cpp). drive_table_load parses DOSDRIVES and ends
// the process with its message when the value is malformed; every well-
// formed entry gets its volume, and with `report` each one that cannot be
// read is named on standard error with the reason ("C=x.img#1: No such
// file or directory").
void drive_table_load(const char* text, bool report = false);
bool drive_table_has(char letter);  // letter 'A'..'Z'
char drive_table_lowest();          // 0 when the table is empty
char drive_table_highest();         // 0 when the table is empty

// Chooses the code page that DOSCODEPAGE names (codepage.cpp); unset or
// empty is 437. An unknown value ends the process with its one-line message.
void cp_load(const char* setting);

// Writes to a file handle other than 1 and 2 (files.cpp).
DosError file_write(Handle h, const void* data, std::uint16_t count, std::uint16_t* written);
// The DOS error code for the errno of a failed host open or unlink (files.cpp).
DosError from_errno(int e);

// Bytes of the emulated first megabyte that dos_pointer reaches: every
// segment:offset up to FFFFh:FFFFh (memory.cpp).
constexpr std::uint32_t emulated_memory_bytes = 0xFFFFu * 16 + 0x10000u;

// Writes out handle 1 (console.cpp); safe to call at any time.
void console_flush();
// Hands every host file's gathered writes to the host (at exit).
void flush_file_writes();
// Puts the terminal back as it was before a key read in raw mode
// (keyboard.cpp); safe in signal context.
void keyboard_restore_terminal();

// ---- DOS paths (drive_services.cpp) ----------------------------------------

// Sets the current directory of a drive back to its root (its volume went).
void forget_current_dir(std::uint8_t drive);

// A DOS path taken apart: the drive (0 = A) and the components from the
// drive's root. A path without a drive letter is on the current drive; one
// without a leading backslash starts at that drive's current directory;
// "." and ".." are resolved in the text, as DOS does; "/" counts as "\".
// False when the drive letter is not A to Z.
bool dos_path_split(const char* path, std::uint8_t* drive, std::vector<std::string>* parts);

// The 11-byte name field (8 name bytes, 3 extension bytes, blank padded,
// upper case) of a dotted name; a "*" fills the rest of its field with "?",
// so that patterns and names compare position by position.
void dos_name_field(std::string_view name, char field[11]);
// True when the name field matches the pattern field ("?" matches any byte).
bool dos_field_matches(const char pattern[11], const char name[11]);

// A path component as the volumes look it up: its name field, and whether
// it is a whole 8.3 name (nothing cut off to make the field).
struct PathComponent {
    std::string_view text;
    char field[11];
    bool whole_83;
};
PathComponent dos_component(std::string_view text);
// How well an entry answers a path component, so that a long path leads
// back to its file and no long name is mistaken for a cut-down short one:
// 3 its whole short name, 2 its long name (without regard to case), 1 the
// short name the component is cut down to, as DOS 6 cut it; 0 none. Short
// and long names of one directory are unique, so the first entry of the
// best rank is the one.
int dos_component_rank(const PathComponent& c, const char field[11], const std::string& long_name);
// Two names equal without regard to case (the code page's case table).
bool dos_names_equal(std::string_view a, std::string_view b);

// One entry as find-first returns it, from either kind of drive.
struct FoundEntry {
    char name[13] = {};  // NAME.EXT, NUL-terminated
    std::string long_name;  // the long name in the code page; empty: none but the short one
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t size = 0;       // held to FFFFFFFFh, as DOS's field holds it
    std::uint64_t full_size = 0;  // a host file's whole size past 4 GiB; 0: as size
    // The directory listed, as its volume tells directories apart (a FAT
    // volume: the directory's first cluster), 0 when the volume does not say.
    std::uint32_t dir_id = 0;
};

}  // namespace platform
