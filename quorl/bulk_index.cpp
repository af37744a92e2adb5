// The name index built in one piece: files staged in virtual memory as they
// arrive, sorted in runs once every directory text is known, merged, and
// laid down as the skip list in key order.
//
// Design notes.
//   1. The keys and their order are the incremental index's: name, size
//      under -i, directory text, and arrival among equal keys. Directory
//      texts are compared through their ranks, worked out once after the
//      last record (equal texts share a rank, so their files keep their
//      arrival order).
//   2. A run is sorted in a buffer of the heap, as a CRC is read into one,
//      and written back to its pages; at most merge_fan_in runs are merged,
//      so that each keeps its page in hand resident while the merge takes
//      from it.
//   3. Files are numbered in key order as their nodes are laid down, at
//      rising addresses: the range marks tell their numbers as ever, and
//      each FileInfo record (wide: its directory whole) follows the one
//      before it. A node's links are set when the next node of its level
//      comes; the last of each level links to the sentinel.
#include "quorl/bulk_index.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "quorl/arrivals.h"
#include "quorl/run.h"
#include "shared/bytes.h"

namespace quorl {

namespace {

constexpr std::uint32_t run_length_least = 16384;  // staged files sorted at once
constexpr std::uint32_t merge_fan_in = 64;          // runs merged at once, at most

struct Staged {
    std::uint8_t bytes[staged_record_size];
};

// A staged file with its sort key: name as two big-endian words, size (0
// without -i), directory rank, and its place (within a run, or the run).
struct Keyed {
    std::uint64_t name_high;
    std::uint32_t name_low;
    std::uint32_t size;
    std::uint32_t dir_rank;
    std::uint32_t place;
    Staged file;
};

bool key_below(const Keyed& a, const Keyed& b) {
    if (a.name_high != b.name_high) return a.name_high < b.name_high;
    if (a.name_low != b.name_low) return a.name_low < b.name_low;
    if (a.size != b.size) return a.size < b.size;
    if (a.dir_rank != b.dir_rank) return a.dir_rank < b.dir_rank;
    return a.place < b.place;
}

struct Bulk {
    std::uint32_t staged = 0;                    // files staged so far
    std::vector<vm::PageNumber> pages;           // staging pages, 170 files each
    std::vector<std::uint32_t> dir_rank;         // by DirRef; 0 unused
    vm::VirtAddr last[max_level + 1];            // last node laid down per level
    std::uint32_t laid = 0;                      // nodes laid down so far
};
Bulk bulk;

vm::VirtAddr staged_addr(std::uint32_t k) {
    return vm::make_addr(bulk.pages[k / staged_per_page],
                         static_cast<std::uint16_t>((k % staged_per_page) * staged_record_size));
}

Keyed keyed(const std::uint8_t* bytes, std::uint32_t place) {
    Keyed e;
    std::memcpy(e.file.bytes, bytes, staged_record_size);
    e.name_high = shared::ld_be64(e.file.bytes + staged_name);
    e.name_low = shared::ld_be32(e.file.bytes + staged_name + 8);
    e.size = run_options.i ? shared::ld32(e.file.bytes + staged_size) : 0;
    e.dir_rank = bulk.dir_rank[shared::ld32(e.file.bytes + staged_dir)];
    e.place = place;
    return e;
}

Keyed load(std::uint32_t k, std::uint32_t place) { return keyed(vm::vm_map(staged_addr(k)), place); }

// The ranks of `count` texts: equal texts share one, ranks rise with the
// texts.
template <class Text>
std::vector<std::uint32_t> rank_texts(std::uint32_t count, Text text) {
    std::vector<std::uint32_t> order(count), rank(count);
    for (std::uint32_t k = 0; k < count; ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) { return std::strcmp(text(x), text(y)) < 0; });
    for (std::uint32_t k = 0, r = 0; k < count; ++k) {
        if (k > 0 && std::strcmp(text(order[k - 1]), text(order[k])) != 0) ++r;
        rank[order[k]] = r;
    }
    return rank;
}

// The ranks of the stored directories, by DirRef.
void rank_directories() {
    auto count = static_cast<std::uint32_t>(index_state.current_dir);
    std::vector<std::uint32_t> rank = rank_texts(count, [](std::uint32_t k) { return dir_text(k + 1); });
    bulk.dir_rank.assign(count + 1, 0);
    for (std::uint32_t k = 0; k < count; ++k) bulk.dir_rank[k + 1] = rank[k];
}

// Each run is read and written back a page at a time, one vm_map a page.
void sort_runs(std::uint32_t run_length) {
    std::vector<Keyed> buffer;
    for (std::uint32_t first = 0; first < bulk.staged; first += run_length) {
        std::uint32_t end = std::min(bulk.staged, first + run_length);
        buffer.clear();
        for (std::uint32_t k = first; k < end;) {
            const std::uint8_t* at = vm::vm_map(staged_addr(k));
            std::uint32_t in_page = std::min(end - k, staged_per_page - k % staged_per_page);
            for (std::uint32_t j = 0; j < in_page; ++j, at += staged_record_size)
                buffer.push_back(keyed(at, k + j - first));
            k += in_page;
        }
        std::sort(buffer.begin(), buffer.end(), [](const Keyed& a, const Keyed& b) { return key_below(a, b); });
        for (std::uint32_t k = first; k < end;) {
            vm::VirtAddr addr = staged_addr(k);
            std::uint8_t* at = vm::vm_map(addr);
            std::uint32_t in_page = std::min(end - k, staged_per_page - k % staged_per_page);
            for (std::uint32_t j = 0; j < in_page; ++j, at += staged_record_size)
                std::memcpy(at, buffer[k + j - first].file.bytes, staged_record_size);
            vm::page_table[vm::addr_page(addr)].dirty = 1;
            k += in_page;
        }
    }
}

// Lays the next node of the key order down, with its FileInfo record.
void lay_down(const std::uint8_t* name, DirRef dir, std::uint16_t time, std::uint16_t date, std::uint32_t size) {
    IndexState& s = index_state;
    std::uint32_t number = bulk.laid++;
    int level = random_level();
    if (level > s.levels) level = ++s.levels;
    vm::VirtAddr addr = vm::vm_alloc(node_size(level));
    {
        vm::PagePin pin(vm::addr_page(addr));
        std::uint8_t* node = vm::vm_map(addr);
        std::memcpy(node + node_name, name, name_size);
        shared::st16(node + node_number, static_cast<std::uint16_t>(number));
        for (int lv = 0; lv <= level; ++lv) set_node_link(node, lv, 0);
        vm::page_table[vm::addr_page(addr)].dirty = 1;
        for (int lv = 0; lv <= level; ++lv) {
            std::uint8_t* before = vm::vm_map(bulk.last[lv]);
            set_node_link(before, lv, addr);
            vm::page_table[vm::addr_page(bulk.last[lv])].dirty = 1;
            bulk.last[lv] = addr;
        }
    }
    note_range_mark(number, addr);
    std::uint8_t* info = next_info_record();
    shared::st32(info + wide_info_dir, dir);
    shared::st16(info + wide_info_time, time);
    shared::st16(info + wide_info_date, date);
    shared::st32(info + wide_info_size, size);
}

void lay_down(const Staged& file) {
    lay_down(file.bytes + staged_name, shared::ld32(file.bytes + staged_dir), shared::ld16(file.bytes + staged_time),
             shared::ld16(file.bytes + staged_date), shared::ld32(file.bytes + staged_size));
}

// Every level's last node links to the sentinel.
void close_levels() {
    for (int lv = 0; lv <= max_level; ++lv) {
        std::uint8_t* before = vm::vm_map(bulk.last[lv]);
        set_node_link(before, lv, index_state.sentinel);
        vm::page_table[vm::addr_page(bulk.last[lv])].dirty = 1;
    }
}

// The run on top of a heap of run numbers (lowest head on top, `below`
// comparing two runs' heads), its head just changed, sunk as far as it
// must: one pass down the heap a file merged.
template <class Below>
void sink_top(std::vector<std::uint32_t>& heap, Below below) {
    std::uint32_t moving = heap.front();
    std::size_t at = 0;
    for (std::size_t child = 1; child < heap.size(); child = 2 * at + 1) {
        if (child + 1 < heap.size() && below(heap[child + 1], heap[child])) ++child;
        if (!below(heap[child], moving)) break;
        heap[at] = heap[child];
        at = child;
    }
    heap[at] = moving;
}

// The runs are merged through a heap of run numbers, lowest head on top;
// the top run's next file takes its head's place and sinks as far as it
// must, one pass down the heap a file.
void merge_runs(std::uint32_t run_length) {
    std::uint32_t runs = (bulk.staged + run_length - 1) / run_length;
    std::vector<std::uint32_t> next(runs), end(runs);
    std::vector<Keyed> head(runs);
    std::vector<std::uint32_t> heap;
    for (std::uint32_t r = 0; r < runs; ++r) {
        next[r] = r * run_length;
        end[r] = std::min(bulk.staged, next[r] + run_length);
        head[r] = load(next[r]++, r);
        heap.push_back(r);
    }
    auto below = [&](std::uint32_t a, std::uint32_t b) { return key_below(head[a], head[b]); };
    std::make_heap(heap.begin(), heap.end(), [&](std::uint32_t a, std::uint32_t b) { return below(b, a); });
    while (!heap.empty()) {
        std::uint32_t r = heap.front();
        lay_down(head[r].file);
        if (next[r] < end[r]) {
            head[r] = load(next[r]++, r);
        } else {
            heap.front() = heap.back();
            heap.pop_back();
            if (heap.empty()) break;
        }
        sink_top(heap, below);
    }
}

}  // namespace

std::uint32_t bulk_pages_at_most(std::uint32_t files) {
    std::uint32_t nodes_a_page = vm::page_size / node_size(max_level);
    return (files + staged_per_page - 1) / staged_per_page + (files + wide_infos_per_page - 1) / wide_infos_per_page +
           (files + nodes_a_page - 1) / nodes_a_page + 1;
}

void bulk_begin(std::uint32_t files) {
    index_state.bulk = true;
    index_state.info_count = wide_infos_per_page;
    bulk = Bulk{};
    bulk.pages.reserve(files / staged_per_page + 1);
}

void bulk_stage(const std::uint8_t* name, std::uint16_t length, const std::uint8_t* record, DirRef dir) {
    if (bulk.staged % staged_per_page == 0) bulk.pages.push_back(vm::vm_new_page());
    vm::VirtAddr at = staged_addr(bulk.staged++);
    std::uint8_t* file = vm::vm_map(at);
    std::uint16_t kept = length < name_size ? length : name_size;
    std::memset(file + staged_name, 0, name_size);
    std::memcpy(file + staged_name, name, kept);
    shared::st32(file + staged_size, shared::ld32(record + rec_size));
    shared::st32(file + staged_dir, dir);
    shared::st16(file + staged_time, shared::ld16(record + rec_time));
    shared::st16(file + staged_date, shared::ld16(record + rec_date));
    vm::page_table[vm::addr_page(at)].dirty = 1;
}

void bulk_finish() {
    if (!index_state.bulk) return;
    for (vm::VirtAddr& at : bulk.last) at = index_state.head;
    if (bulk.staged > 0) {
        std::uint32_t run_length = std::max(run_length_least, (bulk.staged + merge_fan_in - 1) / merge_fan_in);
        rank_directories();
        sort_runs(run_length);
        merge_runs(run_length);
    }
    close_levels();
    bulk.dir_rank = {};
}

void arrival_groups(const Arrivals& a, const std::function<void(const std::vector<const ArrivedFile*>&)>& take) {
    std::vector<std::uint32_t> rank = rank_texts(static_cast<std::uint32_t>(a.dirs.size()),
                                                 [&a](std::uint32_t k) { return a.texts.data() + a.dirs[k].text; });
    // The runs merged through a heap of run numbers, lowest head on top.
    auto runs = static_cast<std::uint32_t>(a.runs.size());
    std::vector<const ArrivedFile*> at(runs), end(runs);
    std::vector<std::uint32_t> heap;
    for (std::uint32_t r = 0; r < runs; ++r) {
        at[r] = a.runs[r].data();
        end[r] = at[r] + a.runs[r].size();
        if (at[r] != end[r]) heap.push_back(r);
    }
    auto below = [&](std::uint32_t x, std::uint32_t y) { return arrival_below(*at[x], *at[y]); };
    std::make_heap(heap.begin(), heap.end(), [&](std::uint32_t x, std::uint32_t y) { return below(y, x); });
    // Each group in the order of its directories' ranks, arrival order
    // kept among equal ones (a group comes in arrival order).
    std::vector<const ArrivedFile*> group;
    auto hand_over = [&]() {
        if (group.size() > 1)
            std::sort(group.begin(), group.end(), [&rank](const ArrivedFile* x, const ArrivedFile* y) {
                return rank[x->dir] < rank[y->dir] || (rank[x->dir] == rank[y->dir] && x->place < y->place);
            });
        take(group);
        group.clear();
    };
    while (!heap.empty()) {
        std::uint32_t r = heap.front();
        const ArrivedFile* f = at[r]++;
        if (at[r] == end[r]) {
            heap.front() = heap.back();
            heap.pop_back();
        }
        if (!heap.empty()) sink_top(heap, below);
        if (!group.empty() && group.front()->key != f->key) hand_over();
        group.push_back(f);
    }
    if (!group.empty()) hand_over();
}

void bulk_lay_down_arrivals(const Arrivals& a, const std::vector<DirRef>& dirs) {
    for (vm::VirtAddr& at : bulk.last) at = index_state.head;
    arrival_groups(a, [&dirs](const std::vector<const ArrivedFile*>& group) {
        for (const ArrivedFile* f : group) {
            std::uint8_t name[name_size];
            arrival_name(*f, name);
            lay_down(name, dirs[f->dir], f->time, f->date, f->size);
        }
    });
    close_levels();
}

}  // namespace quorl
