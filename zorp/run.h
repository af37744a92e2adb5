// zorp's run: the options of the run (ScanOptions), the counters of one
// search (ScanTotals), the help text, and the searches of the command line.
// ScanOptions is filled once by the option parser and then only read, but
// for the archive state and the lines left.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace zorp {

// Where the archive readers stand. closed: archives are not opened (no -l);
// opened: an archive met on the walk is opened and its members handled;
// members: an archive's members are being handled (from the entry handler's
// call of read_archive until it returns, nested walks included), after
// which the state is opened again.
enum class ArchiveState : std::int8_t { closed = 0, opened = 1, members = -1 };

// What act_on_match does for each match.
enum class Command : std::uint8_t { none, text, delete_action };

struct ScanOptions {
    std::uint8_t page_length = 24;   // -m: lines per page for "-- More --"
    std::uint8_t lines_left = 0;     // countdown to the next pause; 0 = no paging
    Command command = Command::none; // -c
    const char* command_text = nullptr;  // -c text (Command::text)
    const char* copy_dir = nullptr;      // -o: the host directory matches are copied into
    std::int16_t verbosity = 0;      // -v count
    std::uint8_t path_only = 0;      // -p count: 1 full paths only, 2 also no banner/summary
    std::uint32_t go_here_target = 0xFFFFFFFF;  // -g: 0 ask at every match, n the n-th match
    std::uint8_t dupinfo_mode = 0;   // -u count: 1 write zorplist.tmp, 2 also echo directories
    platform::Handle dupinfo_file = 0;  // handle of zorplist.tmp; 0 when not open
    bool dupinfo_crcs = false;       // -k: files found inside images and archives
                                     // carry their CRC-32 (shared/dupinfo.h)
    std::uint8_t executables_only = 0;  // -x: BAT, COM, EXE only
    bool description_search = false;    // -4: search DESCRIPT.ION
    std::uint8_t archives_only = 0;  // -a: ZIP, ARJ, LZH, ARC, ZOO, PAK only
    std::uint8_t both = 0;           // -b: with -l, plain files and directories too
    std::uint8_t archive_depth = 0;  // -l count: 1 members, 2 members of stored inner archives
    ArchiveState archive_state = ArchiveState::closed;
    std::uint16_t seconds_shown = 0; // -e: 3 when seconds are shown, else 0
    std::uint16_t access_mode = 0;   // -3n: bit 0 force the FAT walk, bit 1 force find-first
    bool size_filter = false;        // -s
    std::uint64_t size_min = 0;
    std::uint64_t size_max = 0xFFFFFFFFFFFFFFFF;  // no bound until -s gives one
    std::uint16_t date_min = 0;      // -d, DOS packed
    std::uint16_t date_max = 0xFFFF;
    const char* location_path = nullptr;  // -q, upper case
    std::uint16_t location_length = 0;    // characters the location filter compares
    std::uint16_t location_rooted = 1;    // 1 compare with the path's start, 0 with its end
    bool location_subtree = false;        // the -q value ended with a backslash
    bool location_lacking = false;        // the -q value held a character the code page
                                          // lacks: no directory's path ends in it
    std::uint16_t dirs_can_match = 1;     // 0 after -s
    bool skip_find_first = false;         // -n
    bool long_names = false;              // -w: names found through the long-name find-first
    bool images = false;                  // -i: disk images met on the walk are walked inside
    const char* search_text = nullptr;    // -t: the text a file's bytes must hold, in the code page
    bool search_text_lacking = false;     // it held a character the code page lacks: nothing holds it
    std::int16_t help_level = -1;         // -? count, less one
};

struct ScanTotals {
    std::uint16_t files_scanned = 0;
    std::uint16_t names_matched = 0;   // directories included
    std::uint16_t dirs_matched = 0;
    std::uint64_t bytes_scanned = 0;   // 64-bit: exact past 4 GiB
    std::uint64_t bytes_matched = 0;
    std::uint16_t dirs_scanned = 0;    // walked directories, archives, roots
    std::uint64_t bytes_searched = 0;  // -t: bytes of files read and searched for the text (64-bit)
};

extern ScanOptions options;
extern ScanTotals totals;

// True while an archive's members are being handled.
inline bool handling_members() { return options.archive_state == ArchiveState::members; }

// Storage of the help text: once the banner has been printed, the first
// bytes become the line buffer and the rest the pool's first chunk.
constexpr std::size_t line_buffer_size = 1024;  // a listing line with a long path fits
constexpr std::size_t first_pool_chunk_size = 2304;
extern char help_storage[];

int zorp_main(int argc, char* argv[]);
void scan_argument(char* word);
[[noreturn]] void show_help();
std::uint32_t parse_number(const char*& text);
std::uint16_t parse_date(const char*& text);
// Writes the decimal text with thousands commas into out (at least 27 bytes).
void format_count(std::uint64_t value, char* out);
void on_break();

}  // namespace zorp
