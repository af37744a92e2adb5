// quorl's run: the banner, the command line sorted into a disk parameter, a
// filename parameter and option letters, zorp run with "-upp", the
// duplicate-info file read back record by record into the name index (as
// zorp writes it, or under -v once zorp has ended), the report, the
// statistics. The clean-up (swap store released,
// "pagefile.tmp" and zorplist.tmp deleted) runs on every way out: from the
// atexit hook at a normal end and at each error exit, and from the break
// and end (SIGTERM, SIGHUP) handlers, which first end a zorp still running.
#include "quorl/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/services/getopt.h"
#include "platform/process.h"
#include "quorl/arrivals.h"
#include "quorl/bulk_index.h"
#include "quorl/early_crcs.h"
#include "quorl/found_crcs.h"
#include "quorl/name_index.h"
#include "quorl/report.h"
#include "quorl/vm/pager.h"
#include "quorl/vm/swap_store.h"
#include "shared/bytes.h"
#include "shared/dupinfo.h"

namespace quorl {

RunOptions run_options;
RunCounters run_counters;

namespace {

// The banner's storage, reused as the first chunk of the near pool once the
// banner has been printed.
// The version shows in the banner and in the --version line.
#define QUORL_VERSION "1.5"
#define QUORL_BANNER "QUORL v" QUORL_VERSION " - finds file names that occur in more than one place"
constexpr std::uint16_t banner_size = 69;
char banner_storage[banner_size] = QUORL_BANNER;
static_assert(sizeof QUORL_BANNER <= banner_size);

constexpr const char* usage_lines[] = {
    "Find duplicate filenames on disk(s).",
    "Usage: quorl [-dinqv] [disks:[filespec]] [filespec] [\"ZORP parameters\"]",
    "\t-d = Use disk for swapfile, not XMS",
    "\t-i = Show only files identical by size)",
    "\t-ii = Show only identical files (CRCs match)",
    "\t-n = Names only, no paths",
    "\t-q = quiet--don't print dup's",
    "\t-v = (debug) print paging info",
    "\t-vv = (debug) print files while reading",
};

constexpr const char* pattern_chars = " *?[]!.";  // characters that make an argument a name pattern

volatile platform::Handle dupinfo_handle = 0;  // zorplist.tmp while it is read

void write_formatted(platform::Handle h, const char* format, std::va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    platform::dos_write_text(h, line);
}

// The user's break: zorp (if still running) is ended first so that it
// cannot write the file again behind the clean-up. What standard output
// still holds is dropped: writing it could block on a full pipe.
void on_break() {
    platform::spawn_end_child();
    cleanup();
    std::_Exit(0);
}

void at_exit() { cleanup(); }

// Told to end (SIGTERM) or its terminal gone (SIGHUP): the same clean-up as
// a break, zorp first; the platform then ends quorl by that signal.
void on_end() {
    platform::spawn_end_child();
    cleanup();
}

void print_usage() {
    for (const char* line : usage_lines) out("%s\n", line);
}

[[noreturn]] void usage() {
    print_usage();
    platform::dos_exit(1);
}

[[noreturn]] void parameter_error(const char* format, const char* arg) {
    err(format, arg);
    platform::dos_exit(2);
}

// The parameters taken out of the command line, and where they stood.
struct Parameters {
    const char* disk = "";
    const char* file = "";  // null once moved into the disk parameter
    int disk_at = -1;
    int file_at = -1;
};

Parameters sort_parameters(int argc, char* argv[], std::vector<bool>& taken) {
    Parameters p;
    bool file_given = false;
    for (int k = 1; k < argc; ++k) {
        if (!std::strchr(argv[k], ':')) continue;
        if (*p.disk) parameter_error("more than one ZORP disk parameter: `%s'\n", argv[k]);
        p.disk = argv[k];
        p.disk_at = k;
        if (std::strpbrk(argv[k], pattern_chars)) file_given = true;
        taken[k] = true;
    }
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (taken[k] || a[0] == '-' || a[0] == '/' || !std::strpbrk(a, pattern_chars)) continue;
        if (file_given) parameter_error("more than one ZORP filename parameter: `%s'\n", a);
        p.file = a;
        p.file_at = k;
        file_given = true;
        taken[k] = true;
    }
    return p;
}

// Counts the option letters among the words not taken as parameters, then
// checks that the first word left over is no stray parameter.
// Under _POSIX_OPTION_ORDER the taken parameters keep their places in
// getopt's list, so that the first of them ends the options as any other
// non-option word does; otherwise getopt sees only the words left over.
void parse_options(int argc, char* argv[], const std::vector<bool>& taken, const Parameters& p) {
    const bool in_order = std::getenv("_POSIX_OPTION_ORDER") != nullptr;
    std::vector<char*> words{argv[0]};
    std::vector<int> origin{0};
    for (int k = 1; k < argc; ++k) {
        if (taken[k] && !(in_order && argv[k][0] != '-' && argv[k][0] != '/')) continue;
        words.push_back(argv[k]);
        origin.push_back(k);
    }
    std::vector<char*> order = words;  // getopt permutes its list
    int count = static_cast<int>(order.size());
    order.push_back(nullptr);
    int c;
    while ((c = platform::getopt(count, order.data(), "iqdvn?")) != -1) {
        switch (c) {
        case 'd': ++run_options.d; break;
        case 'i': ++run_options.i; break;
        case 'n': ++run_options.n; break;
        case 'q': ++run_options.q; break;
        case 'v': ++run_options.v; break;
        default: usage();
        }
    }
    if (platform::optind >= count) return;
    int at = 0;
    for (std::size_t k = 0; k < words.size(); ++k)
        if (words[k] == order[platform::optind]) at = origin[k];
    if (taken[at]) return;
    bool parameter_first = (p.disk_at > 0 && p.disk_at < at) || (p.file_at > 0 && p.file_at < at);
    if (!parameter_first) parameter_error("extra parameter: `%s'\n", order[platform::optind]);
}

// zorp's command line.
struct ScannerArgs {
    char zorp_name[5] = "zorp";
    char upp[5] = "-upp";
    char uppk[6] = "-uppk";
    char* args[5] = {};
};

// Under -ii zorp also hands over the CRC-32 of every file it finds inside
// an image or an archive (-k), which quorl cannot open by its path. A
// zorplist.tmp an earlier run left behind is deleted, so that the file read
// is the one this zorp makes.
void prepare_scanner(const Parameters& p, ScannerArgs& a) {
    const bool crcs = run_options.i >= 2;
    if (run_options.v)
        out("spawning: ZORP %s %s %s\n", crcs ? "-uppk" : "-upp", p.disk ? p.disk : "(null)",
            p.file ? p.file : "(null)");
    a.args[0] = a.zorp_name;
    a.args[1] = crcs ? a.uppk : a.upp;
    if (p.disk && *p.disk) {
        a.args[2] = const_cast<char*>(p.disk);
        if (p.file && *p.file) a.args[3] = const_cast<char*>(p.file);
    }
    platform::dos_delete(shared::dupinfo_file_name);
}

[[noreturn]] void scanner_aborted() {
    out("ZORP aborted, no report.\n");
    platform::dos_exit(2);
}

[[noreturn]] void no_dupinfo_file() {
    err("Can't open temp file for duplicate info.\r\n");
    platform::dos_exit(2);
}

void run_scanner(const Parameters& p) {
    ScannerArgs a;
    prepare_scanner(p, a);
    if (platform::spawn_wait("zorp", a.args) != 0) scanner_aborted();
}

// The duplicate-info file, read through a buffer of its own.
struct Reader {
    platform::Handle handle;
    std::uint8_t buffer[32768];
    std::uint16_t at;
    std::uint16_t end;
};
Reader reader;

// Reads up to `count` bytes; fewer only at the end of the file.
std::uint16_t read_bytes(std::uint8_t* to, std::uint16_t count) {
    std::uint16_t done = 0;
    while (done < count) {
        if (reader.at == reader.end) {
            std::uint16_t got = 0;
            platform::dos_read(reader.handle, reader.buffer, sizeof reader.buffer, &got);
            reader.at = 0;
            reader.end = got;
            if (got == 0) break;
        }
        std::uint16_t n = static_cast<std::uint16_t>(reader.end - reader.at);
        if (n > count - done) n = static_cast<std::uint16_t>(count - done);
        std::memcpy(to + done, reader.buffer + reader.at, n);
        reader.at = static_cast<std::uint16_t>(reader.at + n);
        done = static_cast<std::uint16_t>(done + n);
    }
    return done;
}

// The body of a record; a short one is reported, its missing bytes zero.
void read_body(std::uint8_t* to, std::uint16_t count) {
    std::uint16_t got = read_bytes(to, count);
    if (got == count) return;
    std::memset(to + got, 0, count - got);
    out("Some kind of read error!!\n");
}

// The swap store sized from the duplicate-info file's length; the file is
// left at its start.
void size_swap_store() {
    std::uint32_t length = 0;
    platform::dos_seek(reader.handle, platform::seek_from_end, 0, &length);
    platform::dos_seek(reader.handle, platform::seek_from_start, 0, nullptr);
    vm::swap_setup(length, run_options.d);
}

void open_dupinfo() {
    platform::Handle h = 0;
    if (platform::dos_open(shared::dupinfo_file_name, platform::open_read, &h) != platform::err_none)
        no_dupinfo_file();
    dupinfo_handle = h;
    reader.handle = h;
    size_swap_store();
}

// The counts of directory and file records choose the index build. Past
// the old limits of the index (131,072 files, 65,535 directories) it is
// built in one piece. Below them a run with -v builds it
// as it reads the records, so that its paging statistics stay what they
// always were; a run without -v, which gives the same report either way,
// takes the one-piece build when the swap store can hold every page that
// build could use, and swaps a fraction as often.
bool takes_one_piece(std::uint32_t files, std::uint32_t dirs) {
    return files > bulk_files_above || dirs > bulk_directories_above ||
           (!run_options.v && vm::swap_can_hold(bulk_pages_at_most(files)));
}

// The counts for takes_one_piece, from the file read through once.
void choose_index_build() {
    const bool contents = run_options.i >= 2;
    std::uint32_t dirs = 0, files = 0;
    std::uint32_t skip = 0;  // bytes of the record in hand not yet passed
    for (;;) {
        std::uint16_t got = 0;
        platform::dos_read(reader.handle, reader.buffer, sizeof reader.buffer, &got);
        if (got == 0) break;
        std::uint32_t at = skip;
        while (at < got) {
            std::uint8_t kind = reader.buffer[at];
            if (!contents || kind != shared::dupinfo_contents_kind) ++(kind & shared::dupinfo_file_flag ? files : dirs);
            at += shared::dupinfo_record_length(kind, contents);
        }
        skip = at - got;
    }
    platform::dos_seek(reader.handle, platform::seek_from_start, 0, nullptr);
    reader.at = reader.end = 0;
    if (takes_one_piece(files, dirs)) bulk_begin(files);
}

void read_records() {
    std::uint8_t text[shared::dupinfo_length_mask + 1];
    std::uint8_t record[rec_name + shared::dupinfo_length_mask + 1];
    std::uint8_t kind;
    while (read_bytes(&kind, 1) == 1) {
        auto length = static_cast<std::uint16_t>(kind & shared::dupinfo_length_mask);
        if (kind == shared::dupinfo_contents_kind && run_options.i >= 2) {
            std::uint8_t contents[shared::dupinfo_contents_size - 1];
            read_body(contents, sizeof contents);
            found_crc_pending(contents[shared::dupinfo_contents_read - 1] == 1,
                              shared::ld32(contents + shared::dupinfo_contents_crc - 1));
            continue;
        }
        if (!(kind & shared::dupinfo_file_flag)) {
            ++run_counters.dirs_read;
            read_body(text, length);
            if (run_options.v >= 2) out("%.*s\n", static_cast<int>(length), text);
            add_directory(text, length);
        } else {
            read_body(record, static_cast<std::uint16_t>(length + rec_name));
            if (run_options.v >= 2) out("\t\t%.*s\n", static_cast<int>(length), record + rec_name);
            add_file(record + rec_name, length, record, run_counters.files_read);
            if (!is_ignored(record + rec_name, length))
                found_crc_take(index_state.current_dir, record + rec_name, length, record);
            ++run_counters.files_read;
        }
    }
}

// The records as zorp writes them, for a run without -v.
Arrivals arrivals;

// What the records taken may hold in quorl's own memory, outside the
// emulated machine's (about 4 MB of files and 2 MB of directory texts): a
// larger collection is left to the paged index, read from the file once
// zorp has ended, as a run with -v reads it.
constexpr std::uint32_t arrivals_files_at_most = 131072;
constexpr std::size_t arrivals_texts_at_most = 2u << 20;
bool arrivals_given_up = false;

// zorp started and its file followed while it grows: each piece read is
// taken at once (arrivals.h; under -ii the files it names as repeats are
// begun reading, early_crcs.h), and between pieces quorl waits a moment
// for zorp to write more or to end. Once zorp has ended well and its file is read to the end, the run goes on as after
// spawn_wait and open_dupinfo: the same messages where it failed or left
// no file, the swap store sized from the file's length.
void follow_scanner(const Parameters& p) {
    ScannerArgs a;
    prepare_scanner(p, a);
    if (!platform::spawn_start("zorp", a.args)) scanner_aborted();
    int rc = platform::spawn_running;
    bool opened = false;
    arrivals.contents = run_options.i >= 2;
    for (;;) {
        // Once zorp has ended, every byte is in the file: it is read to its end.
        bool ended = rc != platform::spawn_running;
        if (!opened) {
            platform::Handle h = 0;
            if (platform::dos_open(shared::dupinfo_file_name, platform::open_read, &h) == platform::err_none) {
                opened = true;
                dupinfo_handle = h;
                reader.handle = h;
            }
        }
        std::uint16_t got = 0;
        if (opened && !arrivals_given_up)
            platform::dos_read(reader.handle, reader.buffer, sizeof reader.buffer, &got);
        if (got > 0) {
            arrivals_take(arrivals, reader.buffer, got);
            if (arrivals.files > arrivals_files_at_most || arrivals.texts.size() > arrivals_texts_at_most) {
                arrivals = Arrivals{};
                arrivals_given_up = true;
                early_crcs_stop_noting();
            }
            if (run_options.i >= 2) early_crcs_start();
            continue;
        }
        if (ended) break;
        rc = platform::spawn_wait_child(arrivals_given_up ? -1 : 2);
    }
    if (rc != 0) scanner_aborted();
    if (!opened) no_dupinfo_file();
    reader.at = reader.end = 0;
    if (arrivals_given_up) {
        size_swap_store();
        return;
    }
    arrivals_end(arrivals);
    vm::swap_setup(arrivals.bytes, run_options.d);
}

// The index from the records taken: built in one piece where
// choose_index_build would take that build, from the directories stored
// in near memory in their order (the counters standing as they did when
// each was read, for the report of a failed store) and the sorted runs;
// else from the file read once more, as the records are read. Without -d
// (whose swap file the index fills) the one-piece build lays nothing down:
// the report is made from the records taken themselves, which give the
// same groups in the same order.
std::vector<DirRef> arrival_dirs;
bool report_from_arrivals = false;

void build_from_arrivals() {
    Arrivals& a = arrivals;
    if (!takes_one_piece(a.file_records, a.dir_records)) {
        a = Arrivals{};
        platform::dos_seek(reader.handle, platform::seek_from_start, 0, nullptr);
        read_records();
        return;
    }
    report_from_arrivals = !run_options.d;
    if (!report_from_arrivals) bulk_begin(a.file_records);
    std::vector<DirRef>& dirs = arrival_dirs;
    dirs.resize(a.dirs.size());
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        if (a.cut && k == a.cut_at_dir) out("Some kind of read error!!\n");
        run_counters.dirs_read = a.dirs[k].dirs_read;
        run_counters.files_read = a.dirs[k].files_read;
        dirs[k] = add_directory(reinterpret_cast<const std::uint8_t*>(a.texts.data() + a.dirs[k].text),
                                a.dirs[k].length);
    }
    for (const ArrivedCrc& c : a.crcs) found_crc_add(dirs[c.dir], c.name, c.time, c.date, c.size, c.crc, c.readable);
    if (a.cut && a.cut_at_dir >= dirs.size()) out("Some kind of read error!!\n");
    run_counters.dirs_read = a.dir_records;
    run_counters.files_read = a.file_records;
    index_state.files_ignored = a.ignored;
    if (report_from_arrivals) return;
    bulk_lay_down_arrivals(a, dirs);
    a = Arrivals{};
}

void print_statistics() {
    out("# of duplicated filenames: %lu.   %lu `extra' files.\n",
        static_cast<unsigned long>(report_counts.duplicated_names),
        static_cast<unsigned long>(report_counts.extra_files));
    out("# of unique filenames: %lu.\n", static_cast<unsigned long>(report_counts.unique_names));
    if (!run_options.v) return;
    out("Examined %lu files in %d directories. (%lu files ignored)\n",
        static_cast<unsigned long>(run_counters.files_read), vm::shown_directories(run_counters.dirs_read),
        static_cast<unsigned long>(index_state.files_ignored));
    vm::vm_print_stats();
}

}  // namespace

void out(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_formatted(platform::stdout_handle, format, args);
    va_end(args);
}

void err(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_formatted(platform::stderr_handle, format, args);
    va_end(args);
}

void cleanup() {
    vm::swap_release();
    platform::Handle h = dupinfo_handle;
    dupinfo_handle = 0;
    if (h) platform::dos_close(h);
    platform::dos_delete(shared::dupinfo_file_name);
}

int quorl_main(int argc, char* argv[]) {
    // --help and --version answer as on any Linux tool: on standard output,
    // with no banner and no scan, and exit code 0.
    switch (platform::standard_option(argc, argv)) {
    case platform::StandardOption::help: print_usage(); return 0;
    case platform::StandardOption::version: out("quorl %s\n", QUORL_VERSION); return 0;
    case platform::StandardOption::none: break;
    }
    platform::dos_set_break_handler(on_break);
    platform::dos_set_end_handler(on_end);
    std::atexit(at_exit);
    err("%s\n", banner_storage);
    near_pool_init(banner_storage, banner_size);

    std::vector<bool> taken(static_cast<std::size_t>(argc), false);
    Parameters p = sort_parameters(argc, argv, taken);
    parse_options(argc, argv, taken, p);
    if (!*p.disk) {
        p.disk = p.file;
        p.file = nullptr;
    }
    // Without -v (whose statistics tell how the index was built as the
    // records were read), quorl takes the records while zorp writes them.
    const bool follow = !run_options.v;
    if (follow) {
        follow_scanner(p);
    } else {
        run_scanner(p);
        open_dupinfo();
    }
    vm::vm_set_progress(&run_counters.dirs_read, &run_counters.files_read);
    // The index takes as many pages as the collection needs: a run that
    // stays within the first 999 pages cannot tell the difference.
    vm::vm_set_page_limit(vm::page_table_size);
    vm::vm_init();
    index_init();
    const bool staged = follow && !arrivals_given_up;
    if (staged) {
        build_from_arrivals();
    } else {
        choose_index_build();
        read_records();
    }
    platform::dos_close(reader.handle);
    dupinfo_handle = 0;
    if (!staged) bulk_finish();
    if (report_from_arrivals) report_arrivals(arrivals, arrival_dirs);
    else report_duplicates();
    print_statistics();
    return 0;
}

}  // namespace quorl
