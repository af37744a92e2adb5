// The name index: a skip list of NameNodes in virtual memory, FileInfo
// records in pages of their own, directory texts in near memory.
//
// Design notes.
//   1. Every level ends at the sentinel, whose name (twelve FFh bytes) is
//      above every name read, so no search runs past it.
//   2. A new node goes behind every node whose keys (name; size under -i;
//      directory text) all equal its own: copies stand in arrival order.
//   3. Nodes are allocated at rising addresses, so the node of file 65536
//      (the second range mark) and those of every further multiple of 65,536
//      split them into ranges of 65,536 file numbers, which a node's 16-bit
//      number tells apart within. Files arrive directory by directory, so
//      a file's directory rises with its number: the number of the first
//      file of each 65,536th directory splits the FileInfo records likewise
//      for their 16-bit directory field. Below 65,536 of either nothing
//      differs from one range.
//   4. Only the new node's page is pinned during an insert. Every other node
//      is mapped afresh after each FileInfo look-up, and FileInfo records are
//      copied out at once, so no pointer outlives the pager's promise.
//   5. Names are 12 bytes in a node; a longer name keeps its first 12.
#include "quorl/name_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/services/rand.h"
#include "quorl/bulk_index.h"
#include "quorl/run.h"
#include "shared/bytes.h"
#include "shared/dupinfo.h"

namespace quorl {

IndexState index_state;

namespace {

constexpr std::uint16_t head_offset = 16;  // the head's place in the static data area

// Names that describe files rather than being duplicates worth showing; in
// ascending byte order, which the search relies on.
constexpr std::array<const char*, 13> ignore_list = {
    "DESC.SDI",   "DESCRIPT.ION", "FILE_ID.DIZ", "MAKEFILE.",  "MAKEFILE.BAK",
    "READ.ME",    "README.",      "README.1ST",  "README.COM", "README.DOC",
    "README.EXE", "README.TXT",   "WHATS.NEW"};

constexpr bool ignore_list_sorted() {
    for (std::size_t k = 1; k < ignore_list.size(); ++k) {
        const char* a = ignore_list[k - 1];
        const char* b = ignore_list[k];
        while (*a && *a == *b) ++a, ++b;
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
static_assert(ignore_list_sorted());

// The first letters of the listed names: any other name is not on the list,
// which the look-up tells at once for most files.
constexpr std::array<bool, 256> make_ignore_first_letters() {
    std::array<bool, 256> first{};
    for (const char* entry : ignore_list) first[static_cast<unsigned char>(entry[0])] = true;
    return first;
}
constexpr std::array<bool, 256> ignore_first_letters = make_ignore_first_letters();

// The near pool: the next free byte of the chunk in hand and the bytes
// left in it.
std::uint8_t* pool_next = nullptr;
std::uint16_t pool_left = 0;

// The level generator: random bits and the draws they still serve.
std::uint16_t level_bits = 0;
std::uint16_t draws_left = 0;

vm::VirtAddr update[max_level + 1];

[[noreturn]] void out_of_near_memory() {
    err("Sorry, out of memory!!!\r\n");
    err("Processed %d directories, %lu files.\n", vm::shown_directories(run_counters.dirs_read),
        static_cast<unsigned long>(run_counters.files_read));
    err("# of page swaps: %ld  swapouts: %0ld\n", static_cast<long>(vm::vm_stats.page_swaps),
        static_cast<long>(vm::vm_stats.swap_outs));
    platform::dos_exit(255);
}

// The directory of files that came before any directory record: an empty
// text, stored once.
DirRef current_or_empty_dir() {
    if (index_state.current_dir == 0) add_directory(nullptr, 0);
    return index_state.current_dir;
}

// Notes file `number` as the first of each 65,536th directory it reaches.
void mark_directory(DirRef dir, std::uint32_t number) {
    while (dir / number_range > index_state.dir_marks.size()) index_state.dir_marks.push_back(number);
}

void store_file_info(DirRef dir, const std::uint8_t* record, std::uint32_t number) {
    mark_directory(dir, number);
    std::uint8_t* info = next_info_record();
    shared::st16(info + info_dir, static_cast<std::uint16_t>(dir));
    shared::st16(info + info_time, shared::ld16(record + rec_time));
    shared::st16(info + info_date, shared::ld16(record + rec_date));
    shared::st32(info + info_size, shared::ld32(record + rec_size));
}

// The keys of the node being inserted.
struct NewKeys {
    const std::uint8_t* name;  // in the pinned new node
    std::uint32_t size;
    DirRef dir_ref;
    const char* dir;
};

// True when the new node goes behind the node at `addr` (mapped at `node`).
// May map that node's FileInfo, after which `node` is no longer used.
bool goes_behind(const std::uint8_t* node, vm::VirtAddr addr, const NewKeys& keys) {
    int by_name = compare_names(node, keys.name);
    if (by_name != 0) return by_name < 0;
    FileFacts other = file_facts(node, addr);
    if (run_options.i >= 1 && other.size != keys.size) return other.size < keys.size;
    // Files arrive directory by directory: a copy from the current
    // directory shares its text.
    if (other.dir == keys.dir_ref) return true;
    return std::strcmp(dir_text(other.dir), keys.dir) <= 0;
}

}  // namespace

void near_pool_init(void* first_chunk, std::uint16_t size) {
    pool_next = static_cast<std::uint8_t*>(first_chunk);
    pool_left = pool_next ? size : 0;
}

DirRef near_alloc(std::uint16_t size) {
    if (size & 1) ++size;
    if (pool_left < size) {
        std::uint8_t* chunk = size <= platform::near_chunk_size ? platform::near_chunk_alloc() : nullptr;
        if (!chunk) out_of_near_memory();
        pool_next = chunk;
        pool_left = platform::near_chunk_size;
    }
    DirRef at = platform::near_name(pool_next);
    if (at == 0) out_of_near_memory();
    pool_next += size;
    pool_left = static_cast<std::uint16_t>(pool_left - size);
    return at;
}

const char* dir_text(DirRef dir) {
    return reinterpret_cast<const char*>(platform::near_pointer(dir));
}

void index_init() {
    IndexState& s = index_state;
    s.head = vm::make_addr(0, head_offset);
    s.sentinel = vm::vm_alloc(node_size(max_level));
    std::uint8_t* sentinel = vm::vm_map(s.sentinel);
    std::memset(sentinel + node_name, 0xFF, name_size);
    set_node_link(sentinel, 0, 0);
    vm::page_table[vm::addr_page(s.sentinel)].dirty = 1;
    std::uint8_t* head = vm::vm_map(s.head);
    for (int level = 0; level <= max_level; ++level) set_node_link(head, level, s.sentinel);
    s.levels = 0;
    s.second_range = 0xFFFFFFFF;
    s.later_ranges.clear();
    s.dir_marks.clear();
    s.info_pages.clear();
    s.files_ignored = 0;
    s.current_dir = 0;
    s.info_last = -1;
    s.info_count = infos_per_page;
    s.bulk = false;
    level_bits = static_cast<std::uint16_t>(platform::dos_rand());
    draws_left = 7;
}

DirRef add_directory(const std::uint8_t* text, std::uint16_t length) {
    DirRef dir = near_alloc(static_cast<std::uint16_t>(length + 1));
    std::uint8_t* at = platform::near_pointer(dir);
    if (length) std::memcpy(at, text, length);
    at[length] = 0;
    index_state.current_dir = dir;
    return dir;
}

bool is_ignored(const std::uint8_t* name, std::uint16_t length) {
    if (length == 0 || !ignore_first_letters[name[0]]) return false;
    // strncmp stops at the list entry's NUL, so a long name reads no further.
    char text[shared::dupinfo_length_mask + 1];
    std::memcpy(text, name, length);
    text[length] = 0;
    // An entry ending in a dot ("README.") stands for the name without an
    // extension, which the scanner writes without the dot ("README").
    for (const char* entry : ignore_list) {
        int c = std::strncmp(text, entry, length);
        if (c < 0) return false;
        std::size_t n = std::strlen(entry);
        if (c == 0 && (n == length || (n == length + 1u && entry[length] == '.'))) return true;
    }
    return false;
}

int random_level() {
    int level = 0;
    for (;;) {
        bool up = (level_bits & 3) == 0;
        level_bits = static_cast<std::uint16_t>(level_bits >> 2);
        if (--draws_left == 0) {
            level_bits = static_cast<std::uint16_t>(platform::dos_rand());
            draws_left = 7;
        }
        if (!up) break;
        ++level;
    }
    return level > max_level ? max_level : level;
}

void add_file(const std::uint8_t* name, std::uint16_t length, const std::uint8_t* record,
              std::uint32_t files_read) {
    IndexState& s = index_state;
    if (is_ignored(name, length)) {
        ++s.files_ignored;
        return;
    }
    if (s.bulk) return bulk_stage(name, length, record, current_or_empty_dir());
    std::uint32_t number = files_read - s.files_ignored;
    int level = random_level();
    if (level > s.levels) level = ++s.levels;
    vm::VirtAddr addr = vm::vm_alloc(node_size(level));
    std::uint8_t* node = vm::vm_map(addr);
    std::uint16_t kept = length < name_size ? length : name_size;
    std::memset(node + node_name, 0, name_size);
    std::memcpy(node + node_name, name, kept);
    shared::st16(node + node_number, static_cast<std::uint16_t>(number));
    vm::page_table[vm::addr_page(addr)].dirty = 1;
    note_range_mark(number, addr);
    DirRef dir = current_or_empty_dir();
    index_insert(addr, level, shared::ld32(record + rec_size));
    store_file_info(dir, record, number);
}

void index_insert(vm::VirtAddr addr, int level, std::uint32_t size) {
    IndexState& s = index_state;
    vm::PagePin pin(vm::addr_page(addr));
    std::uint8_t* node = vm::vm_map(addr);  // stays valid: its page is pinned
    DirRef dir = current_or_empty_dir();
    NewKeys keys{node + node_name, size, dir, dir_text(dir)};
    vm::VirtAddr at = s.head;
    // The node a level stopped at is often the next one a level lower as
    // well; it is not compared again.
    vm::VirtAddr stopped_at = s.sentinel;
    for (int lv = s.levels; lv >= 0; --lv) {
        for (;;) {
            vm::VirtAddr next = node_link(vm::vm_map(at), lv);
            // A name of FFh bytes compares like the sentinel's: the sentinel
            // itself is never stepped over.
            if (next == stopped_at) break;
            if (!goes_behind(vm::vm_map(next), next, keys)) {
                stopped_at = next;
                break;
            }
            at = next;
        }
        update[lv] = at;
    }
    for (int lv = level; lv >= 0; --lv) {
        std::uint8_t* before = vm::vm_map(update[lv]);
        set_node_link(node, lv, node_link(before, lv));
        set_node_link(before, lv, addr);
        vm::page_table[vm::addr_page(addr)].dirty = 1;
        vm::page_table[vm::addr_page(update[lv])].dirty = 1;
    }
}

// The 12 bytes as two big-endian words (8 and 4 bytes): comparing the words
// orders the names as comparing their bytes from the first on does. Every
// insert compares some thirty names, so this stays out of the C library.
int compare_names(const std::uint8_t* a, const std::uint8_t* b) {
    static_assert(name_size == 12);
    std::uint64_t a8 = shared::ld_be64(a + node_name), b8 = shared::ld_be64(b + node_name);
    if (a8 != b8) return a8 < b8 ? -1 : 1;
    std::uint32_t a4 = shared::ld_be32(a + node_name + 8), b4 = shared::ld_be32(b + node_name + 8);
    return a4 == b4 ? 0 : a4 < b4 ? -1 : 1;
}

vm::VirtAddr node_link(const std::uint8_t* node, int level) {
    return shared::ld32(node + node_links + 4 * level);
}

void set_node_link(std::uint8_t* node, int level, vm::VirtAddr to) {
    shared::st32(node + node_links + 4 * level, to);
}

namespace {

// FileInfo records as the index holds them: 10 bytes, 409 a page, or the
// wide ones of the index built in one piece.
std::uint16_t infos_a_page() { return index_state.bulk ? wide_infos_per_page : infos_per_page; }
std::uint16_t info_bytes() { return index_state.bulk ? wide_info_record_size : info_record_size; }

vm::VirtAddr info_of_number(std::uint32_t n) {
    std::uint16_t per_page = infos_a_page();
    std::uint32_t entry = n / per_page;
    vm::PageNumber page = entry < index_state.info_pages.size() ? index_state.info_pages[entry] : 0;
    return vm::make_addr(page, static_cast<std::uint16_t>((n % per_page) * info_bytes()));
}

}  // namespace

void note_range_mark(std::uint32_t number, vm::VirtAddr addr) {
    IndexState& s = index_state;
    if (number == number_range) s.second_range = addr;
    if (number > number_range && number % number_range == 0) s.later_ranges.push_back(addr);
}

std::uint8_t* next_info_record() {
    IndexState& s = index_state;
    if (s.info_count >= infos_a_page()) {
        ++s.info_last;
        s.info_pages.push_back(vm::vm_new_page());
        s.info_count = 0;
    }
    vm::PageNumber page = s.info_pages[static_cast<std::size_t>(s.info_last)];
    std::uint8_t* info = vm::vm_map(vm::make_addr(page, static_cast<std::uint16_t>(s.info_count * info_bytes())));
    vm::page_table[page].dirty = 1;
    ++s.info_count;
    return info;
}

std::uint32_t file_number(const std::uint8_t* node, vm::VirtAddr addr) {
    const IndexState& s = index_state;
    std::uint32_t n = shared::ld16(node + node_number);
    if (addr < s.second_range) return n;
    auto later = std::upper_bound(s.later_ranges.begin(), s.later_ranges.end(), addr);
    return n + number_range * static_cast<std::uint32_t>(1 + (later - s.later_ranges.begin()));
}

FileFacts file_facts(const std::uint8_t* node, vm::VirtAddr addr) {
    const IndexState& s = index_state;
    std::uint32_t n = file_number(node, addr);
    const std::uint8_t* info = vm::vm_map(info_of_number(n));
    if (s.bulk)
        return FileFacts{shared::ld32(info + wide_info_dir), shared::ld16(info + wide_info_time),
                         shared::ld16(info + wide_info_date), shared::ld32(info + wide_info_size)};
    DirRef dir = shared::ld16(info + info_dir);
    if (!s.dir_marks.empty()) {
        auto above = std::upper_bound(s.dir_marks.begin(), s.dir_marks.end(), n);
        dir += number_range * static_cast<DirRef>(above - s.dir_marks.begin());
    }
    return FileFacts{dir, shared::ld16(info + info_time), shared::ld16(info + info_date),
                     shared::ld32(info + info_size)};
}

}  // namespace quorl
