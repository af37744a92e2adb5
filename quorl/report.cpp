// The duplicate report over the name index, or over the groups of the
// records taken (a run built in one piece from them), and the CRC-32 of
// file contents.
// The walk goes along level 0 once. Without -ii it takes pairs (P, Q), from
// (first, second) to (last, sentinel): neighbours with equal names (and
// under -i equal sizes) are copies, and the sentinel, which never matches,
// closes the last group. Under -ii it takes each run of neighbours with
// equal names and sizes whole, reads every file of a run of two or more
// once for its CRC-32, and groups the copies with equal CRCs wherever they
// stand in the run. The files of the next few runs are read together, on
// several threads, before those runs are reported (CRCs read ahead); a file
// that cannot be opened stops the reading ahead, so that it is met, and
// named, where the report reaches it. Nodes are pinned while a pointer to
// them is needed across the FileInfo look-ups, whose records are copied
// out at once.
#include "quorl/report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "quorl/arrivals.h"
#include "quorl/bulk_index.h"
#include "quorl/early_crcs.h"
#include "quorl/found_crcs.h"
#include "quorl/name_index.h"
#include "quorl/run.h"
#include "shared/crc32.h"
#include "shared/dostime.h"

namespace quorl {

ReportCounts report_counts;

namespace {

constexpr char line_template[] = "-00-00  0:00 ";  // positions 24 to 36

// Buffer of last resort for a CRC when the heap cannot give even 2 bytes.
std::uint8_t spare_buffer[512];

void entry_path(char* path, const std::uint8_t* node, const FileFacts& facts) {
    entry_path_of(path, dir_text(facts.dir), node + node_name);
}

std::uint32_t entry_crc(const std::uint8_t* node, const FileFacts& facts) {
    char path[path_size];
    entry_path(path, node, facts);
    return file_crc(path);
}

// P and Q count as copies of one another (names; under -i sizes too).
bool entries_match(const std::uint8_t* p, vm::VirtAddr p_addr, const std::uint8_t* q,
                   vm::VirtAddr q_addr) {
    if (compare_names(p, q) != 0) return false;
    if (run_options.i == 0) return true;
    return file_facts(p, p_addr).size == file_facts(q, q_addr).size;
}

// CRCs read ahead: the entries whose files were read together, and theirs,
// in report order; `next` is where the report's next look-up is expected.
struct ReadAhead {
    std::vector<vm::VirtAddr> entries;
    std::vector<std::uint32_t> crcs;
    std::size_t next = 0;
};
ReadAhead read_ahead;

bool read_ahead_crc(vm::VirtAddr addr, std::uint32_t* crc) {
    std::size_t n = read_ahead.entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t k = read_ahead.next + i < n ? read_ahead.next + i : read_ahead.next + i - n;
        if (read_ahead.entries[k] == addr) {
            *crc = read_ahead.crcs[k];
            read_ahead.next = k + 1;
            return true;
        }
    }
    return false;
}

// The entry's CRC-32 as a key of its group: the CRC zorp handed over for a
// file found inside an image or archive, the one read ahead, or the one read
// from its file now.
// A file zorp could not read is a copy of nothing: its key (above every
// CRC, told apart by its place) matches no other.
std::uint64_t crc_key_of(vm::VirtAddr addr, std::uint32_t place) {
    vm::PagePin pin(vm::addr_page(addr));
    const std::uint8_t* node = vm::vm_map(addr);
    FileFacts facts = file_facts(node, addr);
    std::uint32_t crc = 0;
    bool readable = true;
    if (found_crc_of(facts, node + node_name, &crc, &readable))
        return readable ? crc : (std::uint64_t{1} << 32) + place;
    if (read_ahead_crc(addr, &crc)) return crc;
    return entry_crc(node, facts);
}

void print_at(vm::VirtAddr addr) {
    vm::PagePin pin(vm::addr_page(addr));
    print_entry(vm::vm_map(addr), addr);
}

// One run of neighbours with equal names and sizes under -ii: every file's
// CRC once, in index order; the copies of each CRC form a group, the groups
// printed in the order of their first copies, each copy in index order. A
// run whose copies with equal CRCs stand side by side prints and counts as
// the pairs of neighbours did.
// `crc_key(entry, place)` gives an entry's key, `print(entry)` its line;
// entries are the index's nodes or the files taken (report_arrivals).
template <class Entry, class CrcKey, class Print>
void report_identical_run(const std::vector<Entry>& run, CrcKey crc_key, Print print) {
    ReportCounts& c = report_counts;
    if (run.size() == 1) {
        ++c.unique_names;
        return;
    }
    // (CRC, place in the run), sorted: each group's places in rising order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_crc(run.size());
    for (std::uint32_t k = 0; k < run.size(); ++k) by_crc[k] = {crc_key(run[k], k), k};
    std::sort(by_crc.begin(), by_crc.end());
    // Groups as [first, end) ranges of by_crc, put in the order of their
    // first copies.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;
    for (std::uint32_t k = 0; k < by_crc.size();) {
        std::uint32_t e = k + 1;
        while (e < by_crc.size() && by_crc[e].first == by_crc[k].first) ++e;
        groups.emplace_back(k, e);
        k = e;
    }
    std::sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        return by_crc[a.first].second < by_crc[b.first].second;
    });
    for (const auto& [first, end] : groups) {
        if (end - first == 1) {
            ++c.unique_names;
            continue;
        }
        ++c.duplicated_names;
        c.extra_files += end - first - 1;
        print(run[by_crc[first].second]);
        if (run_options.n) continue;
        for (std::uint32_t k = first + 1; k < end; ++k) print(run[by_crc[k].second]);
    }
}

// How many files are read ahead at once: enough that the threads seldom
// wait for one another at a batch's end, few enough that their paths take
// little memory. Under -v, whose statistics count the index's page swaps,
// the 14 they have always been taken with (the index is visited in the
// same order as before), since every batch size visits its pages in an
// order of its own.
constexpr std::size_t read_ahead_files = 2048;
constexpr std::size_t read_ahead_files_counted = 14;

void crc_piece(void* context, std::size_t k, const std::uint8_t* bytes, std::size_t n) {
    auto& crcs = *static_cast<std::vector<std::uint32_t>*>(context);
    crcs[k] = crc32_update(crcs[k], bytes, static_cast<std::uint32_t>(n));
}

// Reads the files of `runs` that need reading together for their CRCs,
// but those read while the scan went on (early_crcs.h). A file that cannot
// be read gets none here: the report opens it itself and names it when it
// gets there.
void read_runs_ahead(const std::vector<std::vector<vm::VirtAddr>>& runs) {
    read_ahead.entries.clear();
    read_ahead.crcs.clear();
    read_ahead.next = 0;
    std::vector<vm::VirtAddr> entries;
    std::vector<char> text;  // the paths, each ended by a NUL
    std::vector<std::size_t> starts;
    for (const auto& run : runs) {
        if (run.size() < 2) continue;
        for (vm::VirtAddr addr : run) {
            vm::PagePin pin(vm::addr_page(addr));
            const std::uint8_t* node = vm::vm_map(addr);
            FileFacts facts = file_facts(node, addr);
            if (found_crc_handed(facts, node + node_name)) continue;
            char path[path_size];
            entry_path(path, node, facts);
            std::uint32_t crc = 0;
            if (early_crc_of(path, &crc)) {
                read_ahead.entries.push_back(addr);
                read_ahead.crcs.push_back(crc);
                continue;
            }
            starts.push_back(text.size());
            text.insert(text.end(), path, path + std::strlen(path) + 1);
            entries.push_back(addr);
        }
    }
    if (entries.empty()) return;
    std::vector<const char*> paths(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) paths[k] = text.data() + starts[k];
    std::vector<std::uint32_t> crcs(entries.size(), 0xFFFFFFFF);
    std::vector<platform::DosError> results(entries.size());
    platform::dos_read_each_file(paths.data(), paths.size(), crc_piece, &crcs, results.data());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (results[k] != platform::err_none) continue;
        read_ahead.entries.push_back(entries[k]);
        read_ahead.crcs.push_back(~crcs[k]);
    }
}

// The run of neighbours with equal names and sizes that starts at `at`;
// `at` moves past it.
void next_run(vm::VirtAddr& at, std::vector<vm::VirtAddr>& run) {
    std::uint8_t name[name_size];
    const std::uint8_t* first = vm::vm_map(at);
    std::memcpy(name, first + node_name, name_size);
    vm::VirtAddr next = node_link(first, 0);
    std::uint32_t size = file_facts(first, at).size;
    run.assign(1, at);
    // The end mark's name (FFh bytes) may equal a real one: never a copy.
    while (next != 0 && next != index_state.sentinel) {
        const std::uint8_t* q = vm::vm_map(next);
        if (compare_names(q, name) != 0) break;
        vm::VirtAddr after = node_link(q, 0);
        if (file_facts(q, next).size != size) break;
        run.push_back(next);
        next = after;
    }
    at = next;
}

// Under -ii: the index cut into runs of equal names and sizes, taken a few
// runs at a time so that their files are read together.
void report_identical() {
    early_crcs_end();
    std::vector<std::vector<vm::VirtAddr>> runs;
    const std::size_t batch = run_options.v ? read_ahead_files_counted : read_ahead_files;
    vm::VirtAddr at = node_link(vm::vm_map(index_state.head), 0);
    while (at != 0 && at != index_state.sentinel) {
        runs.clear();
        std::size_t files = 0;
        while (at != 0 && at != index_state.sentinel && files < batch) {
            runs.emplace_back();
            next_run(at, runs.back());
            if (runs.back().size() > 1) files += runs.back().size();
        }
        read_runs_ahead(runs);
        for (const auto& run : runs) report_identical_run(run, crc_key_of, print_at);
    }
    read_ahead.entries.clear();
}

}  // namespace

// A directory text, a backslash, a name, a NUL.
void entry_path_of(char* path, const char* dir, const std::uint8_t* name) {
    std::size_t n = std::strlen(dir);
    if (n > path_size - name_size - 2) n = path_size - name_size - 2;
    std::memcpy(path, dir, n);
    path[n++] = '\\';
    for (int k = 0; k < name_size && name[k]; ++k) path[n++] = static_cast<char>(name[k]);
    path[n] = 0;
}

void format_entry(char* line, const std::uint8_t* name, std::uint32_t size, std::uint16_t date,
                  std::uint16_t time) {
    std::memset(line, ' ', 25);
    for (int k = 0; k < name_size && name[k]; ++k) line[k] = static_cast<char>(name[k]);
    std::memcpy(line + 23, line_template, 13);
    line[36] = 0;
    shared::put_digits(line, size, 19);
    shared::put_below_100(line, shared::date_month(date), 22);
    shared::put_below_100(line, shared::date_day(date), 25);
    shared::put_below_100(line, shared::date_year2(date), 28);
    shared::put_below_100(line, shared::time_hours(time), 31);
    shared::put_below_100(line, shared::time_minutes(time), 34);
}

// The line of a file with this 12-byte name and these facts, made here
// and written at once: one per copy found.
// `dir` is the text of facts.dir, `length` its length.
static void print_file(const std::uint8_t* name, const FileFacts& facts, const char* dir, std::size_t length) {
    char line[entry_line_size + 1 + 256 + 1];
    format_entry(line, name, facts.size, facts.date, facts.time);
    std::size_t n = entry_line_size - 1;
    if (run_options.n) {
        n = name_size;
    } else {
        std::size_t len = length > 256 ? 256 : length;
        line[n++] = ' ';
        std::memcpy(line + n, dir, len);
        n += len;
    }
    line[n++] = '\n';
    platform::dos_write(platform::stdout_handle, line, static_cast<std::uint16_t>(n), nullptr);
}

void print_entry(const std::uint8_t* node, vm::VirtAddr addr) {
    if (run_options.q) return;
    FileFacts facts = file_facts(node, addr);
    const char* dir = dir_text(facts.dir);
    print_file(node + node_name, facts, dir, std::strlen(dir));
}

namespace {

// Under -ii each group is a run of one name and size: its files' keys are
// the CRCs zorp handed over, those read early, or those read now, as the
// walk over the index takes them.
void report_identical_arrivals(const Arrivals& a, const std::vector<DirRef>& dirs,
                               const std::vector<std::uint16_t>& lengths) {
    early_crcs_end();
    auto facts_of = [&](const ArrivedFile* f) { return FileFacts{dirs[f->dir], f->time, f->date, f->size}; };
    auto crc_key = [&](const ArrivedFile* f, std::uint32_t place) -> std::uint64_t {
        FileFacts facts = facts_of(f);
        std::uint8_t name[name_size];
        arrival_name(*f, name);
        std::uint32_t crc = 0;
        bool readable = true;
        if (found_crc_of(facts, name, &crc, &readable)) return readable ? crc : (std::uint64_t{1} << 32) + place;
        if (early_crc_of(f->place, &crc)) return crc;
        char path[path_size];
        entry_path_of(path, dir_text(facts.dir), name);
        return file_crc(path);
    };
    auto print = [&](const ArrivedFile* f) {
        if (run_options.q) return;
        std::uint8_t name[name_size];
        arrival_name(*f, name);
        FileFacts facts = facts_of(f);
        print_file(name, facts, dir_text(facts.dir), lengths[f->dir]);
    };
    arrival_groups(a, [&](const std::vector<const ArrivedFile*>& group) { report_identical_run(group, crc_key, print); });
}

}  // namespace

void report_arrivals(const Arrivals& a, const std::vector<DirRef>& dirs) {
    ReportCounts& c = report_counts;
    std::vector<std::uint16_t> lengths(dirs.size());  // of the directory texts, each measured once
    for (std::size_t k = 0; k < dirs.size(); ++k)
        lengths[k] = static_cast<std::uint16_t>(std::strlen(dir_text(dirs[k])));
    if (run_options.i >= 2) return report_identical_arrivals(a, dirs, lengths);
    arrival_groups(a, [&](const std::vector<const ArrivedFile*>& group) {
        if (group.size() == 1) {
            ++c.unique_names;
            return;
        }
        ++c.duplicated_names;
        c.extra_files += static_cast<std::uint32_t>(group.size() - 1);
        if (run_options.q) return;
        for (const ArrivedFile* f : group) {
            std::uint8_t name[name_size];
            arrival_name(*f, name);
            print_file(name, FileFacts{dirs[f->dir], f->time, f->date, f->size}, dir_text(dirs[f->dir]),
                       lengths[f->dir]);
            if (run_options.n) break;
        }
    });
}

void report_duplicates() {
    if (run_options.i >= 2) return report_identical();
    ReportCounts& c = report_counts;
    vm::VirtAddr p_addr = node_link(vm::vm_map(index_state.head), 0);
    if (p_addr == index_state.sentinel) return;
    bool group_start = true;
    while (p_addr != 0 && p_addr != index_state.sentinel) {
        vm::PagePin p_pin(vm::addr_page(p_addr));
        const std::uint8_t* p = vm::vm_map(p_addr);
        vm::VirtAddr q_addr = node_link(p, 0);
        vm::PagePin q_pin(vm::addr_page(q_addr));
        const std::uint8_t* q = vm::vm_map(q_addr);
        // The end mark's name (FFh bytes) may equal a real one: never a copy.
        if (q_addr != index_state.sentinel && entries_match(p, p_addr, q, q_addr)) {
            ++c.extra_files;
            if (group_start) {
                ++c.duplicated_names;
                print_entry(p, p_addr);
            }
            if (!run_options.n) print_entry(q, q_addr);
            group_start = false;
        } else {
            if (group_start) ++c.unique_names;
            group_start = true;
        }
        p_addr = q_addr;
    }
}

// shared::crc32_add keeps the register complemented between calls, as zlib
// does; its result is the byte-at-a-time table's (reflected, polynomial
// EDB88320h), many bytes a step.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) return crc;
    return ~shared::crc32_add(~crc, bytes, count);
}

std::uint32_t file_crc(const char* path) {
    std::uint16_t size = 32768;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(size));
    while (!buffer && size > 2) {
        size = static_cast<std::uint16_t>(size / 4);
        buffer = static_cast<std::uint8_t*>(std::malloc(size));
    }
    bool spare = buffer == nullptr;
    if (spare) {
        buffer = spare_buffer;
        size = sizeof spare_buffer;
    }
    platform::Handle h = 0;
    if (platform::dos_open(path, platform::open_read, &h) != platform::err_none) {
        err("Can't open input file:%s\n", path);
        platform::dos_exit(255);
    }
    std::uint32_t crc = 0xFFFFFFFF;
    for (;;) {
        std::uint16_t got = 0;
        platform::DosError e = platform::dos_read(h, buffer, size, &got);
        crc = crc32_update(crc, buffer, got);
        // A read short of the count is the end of the file.
        if (e != platform::err_none || got < size) break;
    }
    if (!spare) std::free(buffer);
    platform::dos_close(h);
    return ~crc;
}

}  // namespace quorl
