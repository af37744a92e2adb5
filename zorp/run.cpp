// zorp's run: option letters into ScanOptions, the help, the duplicate-info
// file's creation, and one search per remaining command-line word: the
// drive list and its aliases, the pattern prepared and compiled, every
// drive of the list scanned in turn and the search's summary.
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/services/bios.h"
#include "platform/services/getopt.h"
#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "platform/console/progress.h"
#include "shared/dupinfo.h"
#include "zorp/actions.h"
#include "zorp/content_search.h"
#include "zorp/copyout.h"
#include "zorp/disk/drive.h"
#include "zorp/dupinfo_writer.h"
#include "zorp/found_file.h"
#include "zorp/patterns.h"
#include "zorp/run.h"
#include "zorp/text_search.h"

namespace zorp {

ScanOptions options;
ScanTotals totals;

namespace {

// ---- The help text ---------------------------------------------------------
//
// Four NUL-terminated pieces stored one after the other, scrambled with a
// one-byte key; the first piece doubles as the banner of every run.

// The version shows in the banner and in the --version line.
#define ZORP_VERSION "1.0"
constexpr char help_plain[] =
    "ZORP " ZORP_VERSION " - finds files on DOS drives, in archives and in descriptions\r\n"
    "\0"
    "Usage: ZORP [options] [drives:]pattern ...\r\n"
    "  pattern   name to find: * any run, ? any one, [A-Z] [!0-9] sets;\r\n"
    "            a pattern without . * ? finds every name that begins so\r\n"
    "  drives    letters, ranges and groups: C: D-F: AB:C-Z: (default list)\r\n"
    "  ZORP -?   lists the options\r\n"
    "\0"
    "Options:\r\n"
    "  -a        archives only (ZIP ARJ LZH ARC ZOO PAK)\r\n"
    "  -b        with -l: also plain files and directories\r\n"
    "  -c cmd    run cmd on every match, * = the match's path; -cDEL* deletes\r\n"
    "  -d f:t    dates from f to t (m-d-y, * today, *-N N days ago)\r\n"
    "  -e        show seconds\r\n"
    "  -g[n]     go to the n-th match's directory (-g: ask at each match)\r\n"
    "  -i        look inside disk and CD images found on the drives\r\n"
    "  -k        with -u: the CRC-32 of each file found in an image or archive\r\n"
    "  -l -ll    list archive members, -ll also archives inside archives\r\n"
    "  -m[n]     pause every n lines (-m: a screenful)\r\n"
    "  -n        skip network and substituted drives\r\n"
    "  -o dir    copy every matching file into the host directory dir\r\n"
    "  -p -pp    full paths only; -pp also no banner and no summary\r\n"
    "  -q path   only in directories ending in path; \\path only there,\r\n"
    "            \\path\\ below it, \\ only in roots\r\n"
    "  -s n:m    sizes from n to m bytes (no directories)\r\n"
    "  -t text   only files whose bytes hold text (any case); not with -4\r\n"
    "  -u -uu    write the duplicate-info file zorplist.tmp\r\n"
    "  -v        trace drives and directories\r\n"
    "  -w        long names: match them too, show long paths\r\n"
    "  -x        executables only (BAT COM EXE)\r\n"
    "  -4        search DESCRIPT.ION descriptions instead of names\r\n"
    "  -31 -32   always read the FAT / always use find-first\r\n"
    "  -??       more about drive lists\r\n"
    "\0"
    "Drive lists:\r\n"
    "  A drive list before the first : is searched in full; after a :, the\r\n"
    "  first drive that cannot be read ends it. A drive that does not exist\r\n"
    "  always ends it. The default list is AB:C-Z: words without a drive\r\n"
    "  search C-Z, and :*.TXT searches the diskettes too.\r\n"
    "  Set ZORP to a default list and aliases, e.g. ZORP=C-E 1=A:B: 2=F-H,\r\n"
    "  then 1:*.TXT searches A: and B:.\r\n"
    "\0";

constexpr std::uint8_t help_key = 0xA5;
constexpr std::size_t help_size = sizeof help_plain;
constexpr std::size_t help_storage_size =
    help_size > line_buffer_size + first_pool_chunk_size ? help_size
                                                         : line_buffer_size + first_pool_chunk_size;

constexpr std::array<char, help_storage_size> scramble_help() {
    std::array<char, help_storage_size> out{};
    for (std::size_t i = 0; i < help_size; ++i)
        out[i] = static_cast<char>(static_cast<std::uint8_t>(help_plain[i]) ^ help_key);
    return out;
}

}  // namespace

// The scrambled help; after the banner, the line buffer and the first pool chunk.
alignas(16) char help_storage[help_storage_size] = {};

namespace {

void load_help() {
    static constexpr auto scrambled = scramble_help();
    static bool loaded = false;
    if (!loaded) {
        std::memcpy(help_storage, scrambled.data(), help_storage_size);
        loaded = true;
    }
}

// Unscrambles the help in place once; its first byte tells whether done.
void unscramble_help() {
    load_help();
    if (help_storage[0] == help_plain[0]) {
        return;
    }
    for (std::size_t i = 0; i < help_size; ++i)
        help_storage[i] = static_cast<char>(static_cast<std::uint8_t>(help_storage[i]) ^ help_key);
}

// The n-th NUL-terminated piece of the unscrambled help.
const char* help_piece(int n) {
    const char* p = help_storage;
    for (int i = 0; i < n; ++i) p += std::strlen(p) + 1;
    return p;
}

void out(const char* text) { platform::dos_write_text(platform::stdout_handle, text); }
void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }

// Upper case by the code page's case table: "a".."z" and its own small letters.
char upper(char c) { return static_cast<char>(platform::cp_upper(static_cast<std::uint8_t>(c))); }
void to_upper(char* s) {
    for (; *s; ++s) *s = upper(*s);
}

char* copy_text(const char* s, std::size_t extra = 0) {
    std::size_t n = std::strlen(s);
    char* c = static_cast<char*>(std::malloc(n + extra + 1));
    if (!c) {
        err("Sorry, out of memory!!!\r\n");
        platform::dos_exit(255);
    }
    std::memcpy(c, s, n + 1);
    return c;
}

// Says under -v that a command-line word held a character the code page
// lacks (shown as "?"), so that what it names matches nothing.
void report_lacking(const char* what, const char* word) {
    if (options.verbosity <= 0) return;
    char number[8];
    format_count(platform::cp_number(), number);
    err(what);
    err(" `");
    err(word);
    err("' holds a character that code page ");
    err(number);
    err(" lacks: it matches nothing.\r\n");
}

// ---- Option parsing --------------------------------------------------------

// The -q value: see the location filter of the entry handler.
void set_location(const char* value) {
    char* p = copy_text(value, 1);
    options.location_lacking = !platform::cp_from_locale(p);
    if (options.location_lacking) report_lacking("The -q path", p);
    std::size_t n = std::strlen(p);
    options.location_length = static_cast<std::uint16_t>(n + 1);
    options.location_subtree = false;
    if (std::strcmp(p, "\\") == 0) {
        std::strcpy(p, ":");
        options.location_length = 1;
        options.location_rooted = 0;
        options.location_path = p;
        return;
    }
    if (n > 0 && p[n - 1] == '\\') {
        p[--n] = 0;
        --options.location_length;
        options.location_subtree = true;
    }
    if (p[0] != '\\') {
        std::memmove(p + 1, p, n + 1);
        p[0] = '\\';
        options.location_rooted = 0;
    }
    to_upper(p);
    options.location_path = p;
}

void set_command(const char* value) {
    options.command = Command::text;
    options.command_text = value;
    char probe[6] = {};
    std::size_t n = std::strlen(value);
    if (n == 4 || n == 5) {
        for (std::size_t i = 0; i < n; ++i) probe[i] = upper(value[i]);
        if (std::strcmp(probe, "DEL*") == 0 || std::strcmp(probe, "DEL *") == 0)
            options.command = Command::delete_action;
    }
}

void set_dates(const char* value) {
    const char* p = value;
    if (*p != ':') options.date_min = parse_date(p);
    if (*p == ':') {
        ++p;
        options.date_max = parse_date(p);
    }
}

void set_sizes(const char* value) {
    const char* p = value;
    options.size_filter = true;
    options.size_min = parse_number(p);
    options.dirs_can_match = 0;
    if (*p == ':') {
        ++p;
        options.size_max = parse_number(p);
    }
}

// The -t text, turned into the code page as a pattern is; an empty text,
// one longer than the search takes or one holding a line end (a line is
// what a match is shown with) is refused with the help.
void set_search_text(const char* value) {
    char* t = copy_text(value);
    options.search_text_lacking = !platform::cp_from_locale(t);
    if (options.search_text_lacking) report_lacking("The -t text", t);
    std::size_t n = std::strlen(t);
    if (n == 0 || n > text_limit || std::strpbrk(t, "\r\n")) show_help();
    options.search_text = t;
}

void set_page_length(const char*& p) {
    std::uint32_t n = parse_number(p);
    options.page_length = static_cast<std::uint8_t>(n % 256);
    if (options.page_length == 0) {
        std::uint8_t rows = platform::bios_peek(0x40, 0x84);
        options.page_length = rows < 24 ? 24 : rows;
    }
    options.lines_left = options.page_length;
}

// The value of -c, -o or -q: the rest of the argument, else the next argument
// (taken out of the list). Shows the help when there is none.
const char* option_value(const char* rest, int argc, char* argv[], int& i) {
    if (*rest) return rest;
    if (i + 1 >= argc || argv[i + 1][0] == '-') show_help();
    const char* v = copy_text(argv[i + 1]);
    argv[i + 1][0] = 0;
    ++i;
    return v;
}

// Reads every option argument, marks it empty, and returns the number of
// arguments left over; an empty word is one of them (it is passed over when
// the words are searched, so only a run with no word at all searches "*").
int parse_options(int argc, char* argv[]) {
    int left = 0;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (arg[0] != '-' && arg[0] != '/') {
            ++left;
            continue;
        }
        const char* p = arg + 1;
        int self = i;
        while (*p) {
            char letter = upper(*p++);
            switch (letter) {
            case '3': options.access_mode = static_cast<std::uint16_t>(parse_number(p)); break;
            case '4': options.description_search = true; break;
            case '?': ++options.help_level; break;
            case 'A': ++options.archives_only; break;
            case 'B': ++options.both; break;
            case 'C': set_command(option_value(p, argc, argv, i)); p += std::strlen(p); break;
            case 'D': set_dates(p); p += std::strlen(p); break;
            case 'E': options.seconds_shown = 3; break;
            case 'G': options.go_here_target = parse_number(p); break;
            case 'I': options.images = true; break;
            case 'K': options.dupinfo_crcs = true; break;
            case 'L': options.archive_state = ArchiveState::opened; ++options.archive_depth; break;
            case 'M': set_page_length(p); break;
            case 'N': options.skip_find_first = true; break;
            case 'O': options.copy_dir = option_value(p, argc, argv, i); p += std::strlen(p); break;
            case 'P': ++options.path_only; break;
            case 'Q': set_location(option_value(p, argc, argv, i)); p += std::strlen(p); break;
            case 'S': set_sizes(p); p += std::strlen(p); break;
            case 'T': set_search_text(option_value(p, argc, argv, i)); p += std::strlen(p); break;
            case 'U': ++options.dupinfo_mode; break;
            case 'V': ++options.verbosity; break;
            case 'W': options.long_names = true; break;
            case 'X': ++options.executables_only; break;
            default: show_help();
            }
        }
        argv[self][0] = 0;
    }
    return left;
}

// ---- Drive lists -----------------------------------------------------------

constexpr char default_drive_list[] = "AB:C-Z";

// The letter that a lone diskette drive does not answer to, or 0.
char skip_letter() {
    std::uint16_t equipment = platform::bios_peek16(0x40, 0x10);
    if ((equipment & 0xC1) != 0x01) return 0;
    return (platform::bios_peek(0, 0x504) & 1) ? 'A' : 'B';
}

const char* drive_list_source() {
    const char* z = std::getenv("ZORP");
    if (z && *z && *z != ' ' && *z != '\t' && *z != ':' && *z != '/') return z;
    return default_drive_list;
}

[[noreturn]] void invalid_drive() {
    err("Invalid drive\r\n");
    platform::dos_exit(255);
}

// Scans one drive letter of a list; false when the list ends here.
bool scan_letter(char letter, char skip, int groups) {
    if (letter < 'A' || letter > 'Z') invalid_drive();
    if (letter == skip) return true;
    drive.letter = letter;
    int r = scan_drive();
    return !(r < 0 || (r == 0 && groups != 0));
}

// Walks a drive list: ":" raises the group count, "-" steps through a range.
void scan_drive_list(char* list, int groups) {
    to_upper(list);
    char skip = skip_letter();
    char current = list[0];
    const char* p = list;
    while (*p) {
        if (*p == ':') {
            ++groups;
            ++p;
            continue;
        }
        if (*p == '-') {
            current = static_cast<char>(current + 1);
            if (static_cast<unsigned char>(p[1]) > static_cast<unsigned char>(current)) {
                if (!scan_letter(current, skip, groups)) return;
            } else {
                ++p;  // onto the range's end, taken as a letter of its own
            }
            continue;
        }
        current = *p++;
        if (!scan_letter(current, skip, groups)) return;
    }
}

void print_summary() {
    char n[32];
    auto count = [&](std::uint64_t v) {
        format_count(v, n);
        out(n);
    };
    out("Scanned ");
    count(totals.files_scanned);
    out(" files (");
    count(totals.bytes_scanned);
    out(" bytes) in ");
    count(totals.dirs_scanned);
    out(options.archive_state == ArchiveState::closed ? " directori" : options.both ? " dirs + archiv" : " archiv");
    out("es.\r\n   ");
    count(totals.names_matched);
    out(" filenames matched.");
    if (!options.description_search) {
        out(" (");
        count(totals.bytes_matched);
        out(" bytes).  ");
        if (options.archive_state == ArchiveState::closed) {
            count(totals.dirs_matched);
            out(" were directories.");
        }
    }
    if (options.search_text) {
        if (options.archive_state == ArchiveState::closed) out("  ");
        count(totals.bytes_searched);
        out(" bytes searched.");
    }
    out("\r\n");
}

}  // namespace

// ---- Exported -------------------------------------------------------------

std::uint32_t parse_number(const char*& text) {
    std::uint32_t v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10 + static_cast<std::uint32_t>(*text++ - '0');
    return v;
}

std::uint16_t parse_date(const char*& text) {
    static constexpr int month_length[12] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
    int year, month, day;
    if (*text == '*') {
        ++text;
        platform::DosDate today = platform::dos_get_date();
        year = today.year;
        month = today.month;
        day = today.day;
        if (*text == '-') {
            ++text;
            day -= static_cast<std::uint16_t>(parse_number(text));
            while (day < 1) {
                if (--month < 1) {
                    month = 12;
                    --year;
                }
                day += month_length[month % 12];
            }
        }
    } else {
        // Each wrong separator says so, and a value out of range once more.
        auto report = [] { out("Invalid date format!\a\r\n"); };
        auto separator = [&] {
            if (*text == '-' || *text == '/') {
                ++text;
                return;
            }
            report();
            if (*text) ++text;
        };
        month = static_cast<int>(parse_number(text));
        separator();
        day = static_cast<int>(parse_number(text));
        separator();
        year = static_cast<int>(parse_number(text) & 0xFFFF);
        if (year < 100) year += 1900;
        if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) report();
    }
    return static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + day);
}

void format_count(std::uint64_t value, char* text) {
    char digits[32];
    int n = 0;
    int group = 0;
    do {
        if (group == 3) {
            digits[n++] = ',';
            group = 0;
        }
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
        ++group;
    } while (value != 0);
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = 0;
}

void on_break() { platform::bios_poke(0x40, 0x71, 0x80); }

// Told to end (SIGTERM) or its terminal gone (SIGHUP): a duplicate-info file
// still being written is incomplete and goes, so that nothing takes it for
// a whole one; the platform then ends zorp by that signal.
void on_end() {
    if (options.dupinfo_file) platform::dos_delete(shared::dupinfo_file_name);
}

void show_help() {
    unscramble_help();
    out(help_piece(0));
    out(help_piece(1));
    if (options.help_level >= 0) out(help_piece(2));
    if (options.help_level >= 1) {
        if (ask_yes_no("Hit Y for more. ")) out(help_piece(3));
    }
    platform::dos_exit(2);
}

void scan_argument(char* word) {
    bool whole = platform::cp_from_locale(word);
    const char* source = drive_list_source();
    char* list = nullptr;
    char* pattern = nullptr;
    int groups = 0;
    const char* alias = nullptr;
    if (word[0] >= '0' && word[0] <= '9' && word[1] == ':') {
        const char* d = std::strchr(source, word[0]);
        if (d && d[1] == '=') alias = d + 2;
    }
    if (alias) {
        std::size_t n = std::strcspn(alias, " ");
        list = copy_text("");
        list = static_cast<char*>(std::realloc(list, n + 1));
        std::memcpy(list, alias, n);
        list[n] = 0;
        pattern = copy_text(word + 2, 2);
        groups = std::strchr(list, ':') ? 0 : 1;
    } else {
        std::size_t first_word = std::strcspn(source, " ");
        char* defaults = static_cast<char*>(std::malloc(first_word + 1));
        std::memcpy(defaults, source, first_word);
        defaults[first_word] = 0;
        char* colon = std::strchr(word, ':');
        if (colon) {
            *colon = 0;
            list = word[0] ? copy_text(word) : defaults;
            pattern = copy_text(colon + 1, 2);
            *colon = ':';
        } else {
            char* from = std::strchr(defaults, ':');
            list = from ? from : defaults;
            pattern = copy_text(word, 2);
        }
    }
    to_upper(pattern);
    pattern_over_text = options.description_search;
    if (!options.description_search) {
        bool dot = std::strchr(pattern, '.') != nullptr;
        pattern_has_no_dot = !dot;
        if (!dot && !std::strchr(pattern, '*') && !std::strchr(pattern, '?')) std::strcat(pattern, "*");
        if (std::strchr(pattern, '\\') || std::strchr(pattern, '/')) {
            err("Don't give a path!\r\n");
            platform::dos_exit(1);
        }
    } else if (!std::strchr(pattern, '*') && !std::strchr(pattern, '?')) {
        char* wrapped = copy_text("*", std::strlen(pattern) + 1);
        std::strcat(wrapped, pattern);
        std::strcat(wrapped, "*");
        pattern = wrapped;
    }
    compile_pattern(pattern);
    if (!whole) {
        report_lacking("The word", word);
        compile_unmatchable();
    }
    scan_drive_list(list, groups);
    if (options.path_only < 2) print_summary();
}

namespace {

// --help: the whole help on standard output, without the question before
// the last piece, and exit code 0; --version: one line. The DOS options
// (-?, -??) keep their own ways.
void answer_standard_option(platform::StandardOption asked) {
    if (asked == platform::StandardOption::none) return;
    if (asked == platform::StandardOption::version) {
        out("zorp " ZORP_VERSION "\r\n");
    } else {
        unscramble_help();
        for (int piece = 0; piece < 4; ++piece) out(help_piece(piece));
    }
    platform::dos_exit(0);
}

}  // namespace

int zorp_main(int argc, char* argv[]) {
    platform::bios_poke(0x40, 0x71, 0);
    answer_standard_option(platform::standard_option(argc, argv));
    if (argc < 2) show_help();
    int left = parse_options(argc, argv);
    unscramble_help();
    // -4 lists no files: -b has nothing to add. Archives stay opened with
    // -l, for the description files and images inside them.
    if (options.description_search) options.both = 0;
    if (options.help_level >= 0) show_help();
    // -t searches files' bytes, -4 descriptions instead of files: not both.
    if (options.search_text && options.description_search) show_help();
    if (options.search_text) content_search_prepare(options.search_text, std::strlen(options.search_text));
    if (options.images) platform::dos_examine_images_ahead(true);
    if (options.path_only < 2) out(help_piece(0));
    char star[] = "*";
    if (left == 0) argv[1] = star;
    platform::dos_set_break_handler(on_break);
    platform::dos_set_end_handler(on_end);
    // A status line on a terminal while the listing goes elsewhere (in
    // duplicate-info mode nothing is listed, so whenever there is one).
    platform::progress_begin(options.dupinfo_mode == 0);
    if (options.dupinfo_mode) {
        platform::Handle h = 0;
        platform::DosError e = platform::dos_create(shared::dupinfo_file_name, 0, &h);
        if (e != platform::err_none) {
            err("Can't open temp file for duplicate info.\r\n");
            platform::dos_exit(e);
        }
        options.dupinfo_file = h;
    }
    if (options.copy_dir) copy_out_start(options.copy_dir);
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (!word[0]) continue;
        std::size_t n = std::strlen(word);
        char* colon = std::strchr(word, ':');
        if (colon && colon == word + n - 1 && i + 1 < argc && argv[i + 1][0] &&
            !std::strchr(argv[i + 1], ':')) {
            char* joined = copy_text(word, std::strlen(argv[i + 1]));
            std::strcat(joined, argv[i + 1]);
            argv[i + 1][0] = 0;
            word = joined;
        }
        totals = ScanTotals{};
        pattern_has_no_dot = false;
        scan_argument(word);
        argv[i][0] = 0;
    }
    if (options.dupinfo_file) close_duplicate_info();
    return found_failures() ? found_failed_exit : 0;
}

}  // namespace zorp
