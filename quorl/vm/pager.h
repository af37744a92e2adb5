// quorl's virtual memory: 4096-byte pages addressed by VirtAddr, held in
// frames of emulated conventional memory and evicted, least recently mapped
// first, to the swap store (swap_store.h) when DOS has no more frames.
// Page 0 is the program's static data area and never moves. A pointer from
// vm_map lives until the next vm_map, vm_alloc or vm_new_page unless its
// page is pinned (PageEntry::pins) for that time.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace vm {

// Page number in bits 31..16, byte offset in bits 15..0. 0 is the null
// address; page 0 offset k is byte k of the static data area.
using VirtAddr = std::uint32_t;
using PageNumber = std::uint16_t;

// Page 0 stands for the static data area (platform::dos_data_segment):
// make_addr(0, k) is its byte k, k from 1 to 65535; 0 is the null address.
// Its users place their objects there at offsets of their own choosing.
constexpr std::uint32_t static_data_size = 0x10000;

constexpr std::uint16_t page_size = 4096;
constexpr std::uint16_t page_paragraphs = page_size / 16;
constexpr PageNumber page_limit = 1000;          // page numbers run 0..999 unless raised
constexpr PageNumber page_table_size = 0xFFFF;   // the most a raised limit allows: 0..65534
constexpr std::uint16_t frame_none = 0;          // not resident: bytes in the swap slot
constexpr std::uint16_t frame_unused = 0xFFFF;   // page number not in use
constexpr std::uint16_t slot_none = 0xFFFF;      // no swap slot assigned yet
constexpr std::uint8_t pins_unused = 99;         // keeps eviction away from unused entries
constexpr std::uint16_t clock_start = 256;       // use clock at start and after a wrap

constexpr VirtAddr make_addr(PageNumber page, std::uint16_t offset) {
    return (static_cast<VirtAddr>(page) << 16) | offset;
}
constexpr PageNumber addr_page(VirtAddr a) { return static_cast<PageNumber>(a >> 16); }
constexpr std::uint16_t addr_offset(VirtAddr a) { return static_cast<std::uint16_t>(a); }

// One page-table entry (8 bytes). Users raise and lower `pins` and set
// `dirty` directly.
struct PageEntry {
    std::uint16_t frame;  // emulated segment of the frame; frame_none, frame_unused
    std::uint16_t stamp;  // use clock at the last vm_map; lowest is evicted first
    std::uint16_t slot;   // swap slot, slot_none until the first swap-out
    std::uint8_t dirty;   // non-zero: the frame holds bytes its slot does not
    std::uint8_t pins;    // > 0: never evicted
};
static_assert(sizeof(PageEntry) == 8);

// The page table, indexed by page number; entries from the page limit up
// are never used.
extern PageEntry page_table[page_table_size];

// Paging statistics; swap_in and swap_out update the first three.
struct VmStats {
    std::int32_t page_swaps;      // pages read back from the swap store
    std::int32_t swap_outs;       // pages that gave up their frame, written or not
    std::int32_t clean_swap_outs; // swap-outs that needed no write
    std::uint16_t pfloc;          // swap slots handed out = next slot number
    std::uint16_t pages_out;      // highest page number in use
};
extern VmStats vm_stats;

// The page limit: page numbers run from 0 to one below it. page_limit
// (1000) until raised, at most page_table_size; set before vm_init. quorl
// raises it so that a collection of any size finds its pages.
void vm_set_page_limit(PageNumber limit);
PageNumber vm_page_limit();

// Fills the page table (no page in use, page 0 on the static data area),
// resets the clock, the allocation cursor and the statistics. Once per run,
// after swap_setup and before any other pager call.
void vm_init();

// The next `size` bytes (rounded up to even, size <= 4096) of the current
// allocation page, opening a new page when they do not fit. Not cleared,
// not mapped.
VirtAddr vm_alloc(std::uint16_t size);

// Brings a new page into use with a frame, dirty and unpinned. Stops with
// the out-of-pages report when the page number would reach the page limit.
PageNumber vm_new_page();

// Pointer to the byte `addr` denotes; pages the page in when needed and
// stamps it most recently used. Stops with the bad-address report for a
// page number at or above the page limit or a page not in use.
std::uint8_t* vm_map(VirtAddr addr);

// The least recently mapped unpinned resident page (lowest page number among
// equal stamps); stops with the panic report when every one is pinned.
PageEntry* vm_evict();

// The pager keeps its resident pages in eviction order as vm_map stamps
// them; after stamps were written from outside (tests set up orders so),
// this sorts that order again.
void vm_stamps_written();

// Pins a page for the life of a scope: pins + 1 now, pins - 1 at the end.
struct PagePin {
    explicit PagePin(PageNumber page) : entry(&page_table[page]) { ++entry->pins; }
    ~PagePin() { --entry->pins; }
    PagePin(const PagePin&) = delete;
    PagePin& operator=(const PagePin&) = delete;
    PageEntry* entry;
};

// Checks the page table's invariants (see pager.cpp); for assert and tests.
bool vm_table_sane();
// Writes every page in use to standard error, for the debugger.
void vm_dump_table();

// The run's counters that the out-of-pages and bad-address reports show:
// directory records and file records read so far. quorl's run hands in
// pointers to its own counters; null reads as 0.
void vm_set_progress(const std::uint32_t* directories_read, const std::uint32_t* files_read);

// A count of directories as quorl's reports print it ("%d"): up to 65,535
// the 16-bit signed value of an ordinary run, past that the whole count.
constexpr int shown_directories(std::uint32_t count) {
    return count <= 0xFFFF ? static_cast<std::int16_t>(count) : static_cast<int>(count);
}

// "# of page swaps: ...  swapouts: ...  clean: ...\n" and
// "High pfloc: ...  high page: ...\n" on standard output (quorl -v).
void vm_print_stats();

// Formatted text to handle 1 or 2 through the platform's console, so that
// it keeps its place among everything else the program writes.
void vm_report(platform::Handle h, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The one way the pager and the swap store end the run: quorl's clean-up
// (registered with atexit) runs, then the process ends with `code`.
[[noreturn]] void vm_exit(int code);

// The DOS call the pager takes frames from; tests replace it to count
// requests or to refuse them.
struct PagerCalls {
    platform::DosError (*alloc)(std::uint16_t paragraphs, platform::Segment* segment);
};
extern PagerCalls pager_calls;

}  // namespace vm
