// quorl's swap store: one 4096-byte slot per page ever evicted, in one XMS
// block or in "pagefile.tmp" (slot n at byte n * 4096). Slots go out in
// order at a page's first swap-out and are never freed; a clean page gives
// up its frame without a write. The block is sized from the duplicate-info
// file at the first swap-out and grown 16 KB at a time. Every failure ends
// the run through vm_exit with its report; swap_release undoes everything.
// With no XMS driver the store keeps its slots in the swap file, as with -d.
// A run that has passed the 999 pages of an ordinary page table goes on when
// its block can grow no more: the slots from the one being written on live
// in the swap file (slot s at byte (s - spill_slot) * 4096), those below stay
// in the block. Before that point every XMS failure is reported as ever.
#include "quorl/vm/swap_store.h"

#include <array>

#include "quorl/vm/xms.h"
#include "shared/bytes.h"

namespace vm {

SwapState swap_state = {0, 0, 0, -1, 0, 0, slot_none};
StoreCalls store_calls = {platform::dos_create, platform::dos_close, platform::dos_read,
                          platform::dos_write,  platform::dos_seek,  platform::dos_delete};

namespace {

constexpr std::uint32_t bytes_per_page_estimate = 2730;  // input bytes per page
constexpr std::int32_t growth_pages = 4;                 // 16 KB per reallocation

// An extended memory move structure, 16 bytes:
//   +0 length (32) | +4 source handle (16) | +6 source offset (32)
//   +10 destination handle (16) | +12 destination offset (32)
// Handle 0 is conventional memory, its offset a far pointer segment:offset.
constexpr std::size_t move_length = 0;
constexpr std::size_t move_src_handle = 4;
constexpr std::size_t move_src_offset = 6;
constexpr std::size_t move_dst_handle = 10;
constexpr std::size_t move_dst_offset = 12;
using MoveDescriptor = std::array<std::uint8_t, 16>;

MoveDescriptor write_move{};  // frame to block
MoveDescriptor read_move{};   // block to frame

std::uint32_t far_pointer(platform::Segment frame) { return static_cast<std::uint32_t>(frame) << 16; }
std::uint32_t slot_offset(std::uint16_t slot) { return static_cast<std::uint32_t>(slot) * page_size; }

// True when the slot's bytes are in the swap file rather than the block.
bool slot_in_file(std::uint16_t slot) {
    return swap_state.xms_handle == 0 || slot >= swap_state.spill_slot;
}

// The slot's place in the swap file.
std::uint32_t file_offset(std::uint16_t slot) {
    std::uint16_t base = swap_state.xms_handle == 0 ? 0 : swap_state.spill_slot;
    return slot_offset(static_cast<std::uint16_t>(slot - base));
}

// The error-report form: "message: system text\n" on standard error.
[[noreturn]] void file_failure(const char* message, platform::DosError error) {
    vm_report(platform::stderr_handle, "%s: %s\n", message, dos_error_text(error));
    vm_exit(1);
}

void open_swap_file() {
    platform::Handle h = 0;
    platform::DosError e = store_calls.create(swap_file_name, 0, &h);
    if (e != platform::err_none) file_failure("Open failure `PAGEFILE.TMP'", e);
    swap_state.file = h;
}

[[noreturn]] void xms_failure(const char* what, std::uint32_t requested_kb, bool hint) {
    vm_report(platform::stderr_handle, "XMS %s error status: %02x\n", what,
              static_cast<unsigned>(swap_state.xms_status));
    if (swap_state.xms_status == platform::xms_err_all_allocated)
        vm_report(platform::stderr_handle, "Out of extended memory. Requested: %uKB\n",
                  static_cast<unsigned>(requested_kb));
    if (hint) vm_report(platform::stderr_handle, "Try adding the '-d' option.\n");
    vm_exit(99);
}

void fill_descriptors() {
    shared::st32(write_move.data() + move_length, page_size);
    shared::st16(write_move.data() + move_src_handle, 0);
    shared::st16(write_move.data() + move_dst_handle, swap_state.xms_handle);
    shared::st32(read_move.data() + move_length, page_size);
    shared::st16(read_move.data() + move_src_handle, swap_state.xms_handle);
    shared::st16(read_move.data() + move_dst_handle, 0);
}

// A byte count short of a whole page, with no error reported (a full disk),
// would leave the slot without the page's bytes: it is a failure too.
constexpr platform::DosError err_short_transfer = 39;  // insufficient disk space

void write_to_file(std::uint16_t slot, platform::Segment frame) {
    const auto h = static_cast<platform::Handle>(swap_state.file);
    std::uint16_t written = 0;
    platform::DosError e = store_calls.seek(h, platform::seek_from_start,
                                            static_cast<std::int32_t>(file_offset(slot)), nullptr);
    if (e == platform::err_none) e = store_calls.write(h, platform::dos_pointer(frame, 0), page_size, &written);
    if (e == platform::err_none && written != page_size) e = err_short_transfer;
    if (e != platform::err_none) file_failure("Write error to swapfile", e);
}

void read_from_file(std::uint16_t slot, platform::Segment frame) {
    const auto h = static_cast<platform::Handle>(swap_state.file);
    std::uint16_t got = 0;
    platform::DosError e = store_calls.seek(h, platform::seek_from_start,
                                            static_cast<std::int32_t>(file_offset(slot)), nullptr);
    if (e == platform::err_none) e = store_calls.read(h, platform::dos_pointer(frame, 0), page_size, &got);
    if (e == platform::err_none && got != page_size) e = platform::err_read_fault;
    if (e != platform::err_none) file_failure("Read error in swapfile", e);
}

// A run past the first 999 pages goes on in the swap file when the block
// cannot grow: false then, and the slot is the first one in the file.
bool grow_block(std::uint16_t slot) {
    bool beyond = vm_stats.pages_out >= page_limit;
    std::uint32_t kb = static_cast<std::uint32_t>(swap_state.capacity + growth_pages) * 4;
    if (beyond && kb > 0xFFFF) {
        swap_state.spill_slot = slot;
        return false;
    }
    swap_state.capacity += growth_pages;
    swap_state.xms_status = xms_realloc(swap_state.xms_handle, static_cast<std::uint16_t>(kb));
    if (swap_state.xms_status == xms_ok) return true;
    if (!beyond) xms_failure("realloc", static_cast<std::uint16_t>(kb), true);
    swap_state.capacity -= growth_pages;
    swap_state.spill_slot = slot;
    return false;
}

// Opens the swap file for the slots beyond the block's.
void spill_to_file(std::uint16_t slot, platform::Segment frame) {
    if (swap_state.file == -1) open_swap_file();
    write_to_file(slot, frame);
}

void write_to_block(std::uint16_t slot, platform::Segment frame) {
    if (static_cast<std::int32_t>(slot) >= swap_state.capacity && !grow_block(slot))
        return spill_to_file(slot, frame);
    shared::st32(write_move.data() + move_src_offset, far_pointer(frame));
    shared::st32(write_move.data() + move_dst_offset, slot_offset(slot));
    swap_state.xms_status = xms_move(write_move.data());
    if (swap_state.xms_status != xms_ok) {
        vm_report(platform::stderr_handle, "XMS write error status: %02x\n",
                  static_cast<unsigned>(swap_state.xms_status));
        vm_report(platform::stderr_handle, "Offset: %luKB, size: %luKB\n",
                  static_cast<unsigned long>(slot) * 4, 4ul);
        vm_exit(99);
    }
}

}  // namespace

void swap_setup(std::uint32_t dupinfo_length, std::uint16_t use_file) {
    swap_state.dupinfo_length = dupinfo_length;
    swap_state.use_file = use_file;
}

void swap_open() {
    swap_state.capacity = static_cast<std::int32_t>(swap_state.dupinfo_length / bytes_per_page_estimate);
    std::uint32_t request = static_cast<std::uint32_t>(swap_state.capacity) * 4;
    if (swap_state.use_file) return open_swap_file();
    bool present = xms_detect() != 0;
    std::uint16_t largest = 0;
    std::uint16_t total = 0;
    xms_query_free(&largest, &total);
    if (largest < request) {
        swap_state.capacity = largest / 4;
        request = static_cast<std::uint32_t>(swap_state.capacity) * 4;
    }
    swap_state.xms_status = xms_alloc(static_cast<std::uint16_t>(request), &swap_state.xms_handle);
    if (swap_state.xms_status != xms_ok) xms_failure("alloc", request, false);
    if (!present) {
        swap_state.xms_handle = 0;
        return open_swap_file();
    }
    fill_descriptors();
}

bool swap_can_hold(std::uint32_t pages) {
    if (swap_state.use_file || xms_detect() == 0) return true;
    std::uint16_t largest = 0;
    std::uint16_t total = 0;
    xms_query_free(&largest, &total);
    return (pages + static_cast<std::uint32_t>(growth_pages)) * 4 <= largest;
}

void swap_out(PageEntry* entry, platform::Segment frame) {
    if (vm_stats.pfloc == 0) swap_open();
    if (entry->slot == slot_none) entry->slot = vm_stats.pfloc++;
    ++vm_stats.swap_outs;
    if (entry->dirty == 0) {
        ++vm_stats.clean_swap_outs;
    } else if (!slot_in_file(entry->slot)) {
        write_to_block(entry->slot, frame);
    } else {
        write_to_file(entry->slot, frame);
    }
    entry->frame = frame_none;
}

void swap_in(PageEntry* entry, platform::Segment frame) {
    ++vm_stats.page_swaps;
    entry->dirty = 0;
    if (slot_in_file(entry->slot)) return read_from_file(entry->slot, frame);
    shared::st32(read_move.data() + move_src_offset, slot_offset(entry->slot));
    shared::st32(read_move.data() + move_dst_offset, far_pointer(frame));
    swap_state.xms_status = xms_move(read_move.data());
    if (swap_state.xms_status != xms_ok) {
        vm_report(platform::stderr_handle, "XMS read error status: %02x\n",
                  static_cast<unsigned>(swap_state.xms_status));
        vm_exit(99);
    }
}

void swap_release() {
    if (swap_state.file != -1) {
        store_calls.close(static_cast<platform::Handle>(swap_state.file));
        swap_state.file = -1;
    }
    if (swap_state.xms_handle != 0) {
        xms_free(swap_state.xms_handle);
        swap_state.xms_handle = 0;
    }
    swap_state.capacity = 0;
    swap_state.spill_slot = slot_none;
    store_calls.remove(swap_file_name);
}

const char* dos_error_text(platform::DosError error) {
    switch (error) {
    case 1: return "Invalid function number";
    case 2: return "No such file or directory";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "Permission denied";
    case 6: return "Bad file number";
    case 8: return "Not enough memory";
    case 12: return "Invalid access code";
    case 15: return "Invalid drive specified";
    case 19: return "Write protected";
    case 21: return "Drive not ready";
    case 25: return "Seek error";
    case 29: return "Write fault";
    case 30: return "Read fault";
    case 39: return "No space left on device";
    default: return "Unknown error";
    }
}

}  // namespace vm
