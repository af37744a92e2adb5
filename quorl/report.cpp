// The duplicate report over the name index, and the CRC-32 of file contents.
// Only neighbours are compared: the walk takes pairs (P, Q) along level 0,
// from (first, second) to (last, sentinel); the sentinel never matches, so
// it closes the last group. Both nodes of a pair are pinned while the pair
// is handled, so their pointers survive the FileInfo look-ups, whose
// records are copied out at once.
#include "quorl/report.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "quorl/name_index.h"
#include "quorl/run.h"
#include "shared/dostime.h"

namespace quorl {

ReportCounts report_counts;

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();
static_assert(crc_table[1] == 0x77073096u && crc_table[255] == 0x2D02EF8Du);

constexpr char line_template[] = "-00-00  0:00 ";  // positions 24 to 36
constexpr int path_size = 160;  // a directory text, a backslash, a name, a NUL

// Buffer of last resort for a CRC when the heap cannot give even 2 bytes.
std::uint8_t spare_buffer[512];

// The entry's path: its directory text, a backslash and its name.
void entry_path(char* path, const std::uint8_t* node, const FileFacts& facts) {
    const char* dir = dir_text(facts.dir);
    std::size_t n = std::strlen(dir);
    if (n > path_size - name_size - 2) n = path_size - name_size - 2;
    std::memcpy(path, dir, n);
    path[n++] = '\\';
    for (int k = 0; k < name_size && node[node_name + k]; ++k)
        path[n++] = static_cast<char>(node[node_name + k]);
    path[n] = 0;
}

std::uint32_t entry_crc(const std::uint8_t* node, const FileFacts& facts) {
    char path[path_size];
    entry_path(path, node, facts);
    return file_crc(path);
}

// P and Q count as copies of one another.
bool entries_match(const std::uint8_t* p, vm::VirtAddr p_addr, const std::uint8_t* q,
                   vm::VirtAddr q_addr) {
    if (compare_names(p, q) != 0) return false;
    if (run_options.i == 0) return true;
    FileFacts pf = file_facts(p, p_addr);
    FileFacts qf = file_facts(q, q_addr);
    if (pf.size != qf.size) return false;
    if (run_options.i < 2) return true;
    std::uint32_t p_crc = entry_crc(p, pf);
    return p_crc == entry_crc(q, qf);
}

}  // namespace

void format_entry(char* line, const std::uint8_t* name, std::uint32_t size, std::uint16_t date,
                  std::uint16_t time) {
    std::memset(line, ' ', 25);
    for (int k = 0; k < name_size && name[k]; ++k) line[k] = static_cast<char>(name[k]);
    std::memcpy(line + 23, line_template, 13);
    line[36] = 0;
    shared::put_digits(line, size, 19);
    shared::put_digits(line, shared::date_month(date), 22);
    shared::put_digits(line, shared::date_day(date), 25);
    shared::put_digits(line, shared::date_year2(date), 28);
    shared::put_digits(line, shared::time_hours(time), 31);
    shared::put_digits(line, shared::time_minutes(time), 34);
}

void print_entry(const std::uint8_t* node, vm::VirtAddr addr) {
    if (run_options.q) return;
    FileFacts facts = file_facts(node, addr);
    // The line is made here and written at once: one per copy found.
    char line[entry_line_size + 1 + 256 + 1];
    format_entry(line, node + node_name, facts.size, facts.date, facts.time);
    std::size_t n = entry_line_size - 1;
    if (run_options.n) {
        n = name_size;
    } else {
        const char* dir = dir_text(facts.dir);
        std::size_t len = std::strlen(dir);
        if (len > 256) len = 256;
        line[n++] = ' ';
        std::memcpy(line + n, dir, len);
        n += len;
    }
    line[n++] = '\n';
    platform::dos_write(platform::stdout_handle, line, static_cast<std::uint16_t>(n), nullptr);
}

void report_duplicates() {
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

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) crc = crc_table[(crc ^ bytes[k]) & 0xFF] ^ (crc >> 8);
    return crc;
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
        if (e != platform::err_none || got == 0) break;
    }
    if (!spare) std::free(buffer);
    platform::dos_close(h);
    return ~crc;
}

}  // namespace quorl
