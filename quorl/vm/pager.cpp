// Maps the virtual addresses of quorl's name index onto 4096-byte frames of
// conventional memory. When DOS has no more frames to give, the least
// recently mapped unpinned page gives up its frame to the swap store. Page 0
// is the static data area and never moves. A pointer from vm_map lives
// until the next pager call unless its page is pinned.
//
// Design notes.
//   Page states and the calls that move a page between them:
//     unused (frame FFFFh, pins 99)
//       --vm_new_page--> resident dirty (frame = segment, dirty 1, pins 0)
//     resident (dirty or clean)
//       --vm_evict + swap_out--> swapped (frame 0, slot assigned)
//     swapped --vm_map: swap_in--> resident clean (dirty 0)
//     resident clean --user sets dirty--> resident dirty
//   Invariants:
//     1. page_table[0] is the static data area: resident, pinned, never
//        looked at by vm_evict.
//     2. Pages 1..pages_out are in use; every page above is unused.
//     3. A page with pins > 0 is never chosen by vm_evict.
//     4. A swapped page always has a slot, and that slot holds its bytes.
//     5. Each resident frame belongs to exactly one page.
//   The use clock counts vm_map calls from 256; on wrap to 0 every stamp is
//   divided by 4096, so pages mapped after the wrap (257 and up) rank newer
//   than every page mapped before it (0..15).
#include "quorl/vm/pager.h"

#include <cassert>
#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "quorl/vm/swap_store.h"

namespace vm {

PageEntry page_table[page_table_size];
VmStats vm_stats;
PagerCalls pager_calls = {platform::dos_alloc};

namespace {

std::uint16_t use_clock = clock_start;
PageNumber limit = page_limit;

// The pages that hold a frame, page 0 left out, kept in eviction order:
// ascending (stamp, page number), the order in which vm_evict takes them.
// A doubly linked list through page numbers whose anchor is index 0 (page 0
// is never in it): older[0] is the newest page, newer[0] the oldest. vm_map
// gives a page the highest stamp, so it moves to the newest end; only a
// clock wrap, which makes stamps equal, or stamps written from outside the
// pager (vm_stamps_written) call for sorting again.
PageNumber newer[page_table_size];
PageNumber older[page_table_size];
std::uint16_t resident_count = 0;

bool evicted_before(PageNumber a, PageNumber b) {
    std::uint16_t sa = page_table[a].stamp, sb = page_table[b].stamp;
    return sa != sb ? sa < sb : a < b;
}

void unlink_page(PageNumber p) {
    newer[older[p]] = newer[p];
    older[newer[p]] = older[p];
}

void link_before(PageNumber p, PageNumber next) {
    PageNumber prev = older[next];
    newer[prev] = p;
    older[p] = prev;
    newer[p] = next;
    older[next] = p;
}

// A page that has just got a frame, at its place by its stamp.
void note_resident(PageNumber p) {
    PageNumber at = newer[0];
    while (at != 0 && evicted_before(at, p)) at = newer[at];
    link_before(p, at);
    ++resident_count;
}

// A page read back for vm_map, which stamps it newest at once.
void note_paged_in(PageNumber p) {
    link_before(p, 0);
    ++resident_count;
}

void note_swapped(PageNumber p) {
    unlink_page(p);
    --resident_count;
}

// Page 0, the static area, is stamped like any page but never listed.
void note_mapped(PageNumber p) {
    if (older[0] == p || p == 0) return;
    unlink_page(p);
    link_before(p, 0);
}

void sort_resident() {
    std::vector<PageNumber> pages;
    pages.reserve(resident_count);
    for (PageNumber q = newer[0]; q != 0; q = newer[q]) pages.push_back(q);
    std::sort(pages.begin(), pages.end(), evicted_before);
    newer[0] = older[0] = 0;
    for (PageNumber q : pages) link_before(q, 0);
}

// The bump allocator of vm_alloc.
struct AllocCursor {
    PageNumber page;         // current allocation page
    std::uint16_t offset;    // next free byte in it
    std::uint16_t remaining; // bytes left in it; 0 at start
};
AllocCursor cursor;

const std::uint32_t* progress_directories = nullptr;
const std::uint32_t* progress_files = nullptr;

int directories_read() { return progress_directories ? shown_directories(*progress_directories) : 0; }
unsigned long files_read() { return progress_files ? *progress_files : 0; }

[[noreturn]] void out_of_pages() {
    vm_report(platform::stderr_handle, "Sorry, out of virtual memory pages!!!\r\n");
    vm_report(platform::stderr_handle, "Processed %d directories, %lu files.\n",
              directories_read(), files_read());
    vm_report(platform::stderr_handle, "# of page swaps: %ld  swapouts: %0ld\n",
              static_cast<long>(vm_stats.page_swaps), static_cast<long>(vm_stats.swap_outs));
    vm_report(platform::stderr_handle, "High pfloc: %u  high page: %u\n",
              static_cast<unsigned>(vm_stats.pfloc), static_cast<unsigned>(vm_stats.pages_out));
    vm_exit(255);
}

// For a page number at or above the limit, which has no entry in use, the
// frame shown is FFFFh, as for a page not in use.
[[noreturn]] void bad_address(VirtAddr addr) {
    PageNumber p = addr_page(addr);
    unsigned long frame = p < limit ? page_table[p].frame : frame_unused;
    vm_report(platform::stderr_handle, "BAD virtual address: %08lx  phadr: %08lx\n",
              static_cast<unsigned long>(addr), frame);
    vm_report(platform::stdout_handle, "dir#%3d\n", directories_read());
    vm_exit(1);
}

// Takes the frame of the evicted page for `entry`, which needs one.
platform::Segment take_frame() {
    PageEntry* victim = vm_evict();
    platform::Segment frame = victim->frame;
    swap_out(victim, frame);
    victim->frame = frame_none;
    note_swapped(static_cast<PageNumber>(victim - page_table));
    return frame;
}

}  // namespace

void vm_report(platform::Handle h, const char* format, ...) {
    char line[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    platform::dos_write_text(h, line);
}

void vm_exit(int code) { platform::dos_exit(code); }

void vm_set_progress(const std::uint32_t* directories, const std::uint32_t* files) {
    progress_directories = directories;
    progress_files = files;
}

void vm_print_stats() {
    vm_report(platform::stdout_handle, "# of page swaps: %ld  swapouts: %ld  clean: %ld\n",
              static_cast<long>(vm_stats.page_swaps), static_cast<long>(vm_stats.swap_outs),
              static_cast<long>(vm_stats.clean_swap_outs));
    vm_report(platform::stdout_handle, "High pfloc: %u  high page: %u\n",
              static_cast<unsigned>(vm_stats.pfloc), static_cast<unsigned>(vm_stats.pages_out));
}

void vm_set_page_limit(PageNumber pages) {
    limit = pages < page_table_size ? pages : page_table_size;
}

PageNumber vm_page_limit() { return limit; }

void vm_init() {
    for (PageEntry& e : page_table) e = PageEntry{frame_unused, 0, slot_none, 0, pins_unused};
    page_table[0].frame = platform::dos_data_segment();
    page_table[0].pins = 1;
    vm_stats = VmStats{};
    use_clock = clock_start;
    cursor = AllocCursor{};
    resident_count = 0;
    newer[0] = older[0] = 0;
}

VirtAddr vm_alloc(std::uint16_t size) {
    assert(size <= page_size);
    if (size & 1) ++size;
    if (cursor.remaining < size) {
        cursor.remaining = page_size;
        cursor.page = vm_new_page();
        cursor.offset = 0;
    }
    VirtAddr result = make_addr(cursor.page, cursor.offset);
    cursor.offset = static_cast<std::uint16_t>(cursor.offset + size);
    cursor.remaining = static_cast<std::uint16_t>(cursor.remaining - size);
    return result;
}

PageNumber vm_new_page() {
    platform::Segment block = 0;
    bool got = false;
    if (vm_stats.pages_out < limit)
        got = pager_calls.alloc(page_paragraphs, &block) == platform::err_none;
    PageNumber page = ++vm_stats.pages_out;
    if (page >= limit) out_of_pages();
    platform::Segment frame = got ? block : take_frame();
    PageEntry& e = page_table[page];
    e.frame = frame;
    e.dirty = 1;
    e.pins = 0;
    note_resident(page);
    return page;
}

std::uint8_t* vm_map(VirtAddr addr) {
    PageNumber p = addr_page(addr);
    if (p >= limit || page_table[p].frame == frame_unused) bad_address(addr);
    PageEntry& e = page_table[p];
    if (e.frame == frame_none) {
        platform::Segment frame = take_frame();
        swap_in(&e, frame);
        e.frame = frame;
        note_paged_in(p);
    }
    e.stamp = ++use_clock;
    if (use_clock == 0) {
        for (PageNumber q = vm_stats.pages_out; q >= 1; --q) page_table[q].stamp >>= 12;
        e.stamp = use_clock = clock_start;
        sort_resident();
    } else {
        note_mapped(p);
    }
    return platform::dos_pointer(e.frame, addr_offset(addr));
}

// The least recently mapped unpinned resident page, the lowest page number
// among equal stamps: the first unpinned page of the eviction order.
PageEntry* vm_evict() {
    for (PageNumber q = newer[0]; q != 0; q = newer[q])
        if (page_table[q].pins == 0) return &page_table[q];
    vm_report(platform::stdout_handle, "Panic--can't eject any pages.\n");
    vm_exit(99);
}

void vm_stamps_written() { sort_resident(); }

bool vm_table_sane() {
    const PageEntry& zero = page_table[0];
    if (zero.frame != platform::dos_data_segment() || zero.pins == 0) return false;
    if (vm_stats.pages_out >= limit) return false;
    std::vector<bool> frame_taken(0x10000), slot_taken(0x10000);
    for (PageNumber p = 1; p < limit; ++p) {
        const PageEntry& e = page_table[p];
        if (p > vm_stats.pages_out) {
            if (e.frame != frame_unused || e.pins != pins_unused) return false;  // 2
            continue;
        }
        if (e.frame == frame_unused) return false;                              // 2
        if (e.slot != slot_none && (e.slot >= vm_stats.pfloc || slot_taken[e.slot])) return false;
        if (e.slot != slot_none) slot_taken[e.slot] = true;
        if (e.frame == frame_none) {
            if (e.slot == slot_none) return false;                              // 4
        } else {
            if (frame_taken[e.frame]) return false;                             // 5
            frame_taken[e.frame] = true;
        }
    }
    // The eviction order names exactly the pages that hold a frame, each
    // once, in ascending (stamp, page number).
    std::uint16_t holding = 0;
    for (PageNumber p = 1; p <= vm_stats.pages_out && p < limit; ++p)
        holding = static_cast<std::uint16_t>(holding + (page_table[p].frame != frame_none));
    if (holding != resident_count) return false;
    std::uint16_t listed = 0;
    for (PageNumber q = newer[0], prev = 0; q != 0; prev = q, q = newer[q]) {
        if (++listed > resident_count || q > vm_stats.pages_out) return false;
        if (older[q] != prev || page_table[q].frame == frame_none) return false;
        if (prev != 0 && !evicted_before(prev, q)) return false;
    }
    return listed == resident_count;
}

void vm_dump_table() {
    vm_report(platform::stderr_handle, "page frame stamp slot dirty pins (clock %u)\n",
              static_cast<unsigned>(use_clock));
    for (PageNumber p = 0; p <= vm_stats.pages_out && p < limit; ++p) {
        const PageEntry& e = page_table[p];
        vm_report(platform::stderr_handle, "%4u %04x %5u %04x %u %u\n", static_cast<unsigned>(p),
                  static_cast<unsigned>(e.frame), static_cast<unsigned>(e.stamp),
                  static_cast<unsigned>(e.slot), static_cast<unsigned>(e.dirty),
                  static_cast<unsigned>(e.pins));
    }
}

}  // namespace vm
