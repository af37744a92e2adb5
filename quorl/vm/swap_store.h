// quorl's swap store: the pages the pager evicts, one 4096-byte slot each,
// kept in one XMS block or in the file "pagefile.tmp" of the current
// directory (slot n at byte n * 4096). Prepared at the first swap-out, sized
// from the duplicate-info file's length, grown in 16 KB steps, released by
// swap_release at every exit. Every failure stops the run with its report,
// but for one: a run past the first 999 pages whose XMS block cannot grow
// keeps its further slots in the swap file, after those in the block.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "quorl/vm/pager.h"

namespace vm {

// The store's inputs from quorl's command line, set before vm_init: the
// length in bytes of the duplicate-info file, and the count of -d options
// (non-zero: use the swap file, never XMS).
void swap_setup(std::uint32_t dupinfo_length, std::uint16_t use_file);

// Prepares the XMS block or the swap file; called by swap_out at the first
// swap-out of a run.
void swap_open();

// True when the store can take `pages` slots without running short of room:
// it keeps them in the swap file (-d, or no XMS driver), or the largest free
// XMS block holds them. quorl asks before it takes a build that may need
// more pages than the one it replaces.
bool swap_can_hold(std::uint32_t pages);

// `entry` gives up `frame`: it gets a slot if it has none, its 4096 bytes
// are written there when dirty, and its frame becomes frame_none.
void swap_out(PageEntry* entry, platform::Segment frame);

// Reads the slot of `entry` into `frame`, counts a page swap and marks the
// entry clean. The caller stores the frame in the entry.
void swap_in(PageEntry* entry, platform::Segment frame);

// Closes the swap file, frees the XMS block and deletes "pagefile.tmp"
// (also when it was never created), ignoring failures. Idempotent; safe from
// an atexit hook and from the break handler. Leaves the store unprepared.
void swap_release();

// The store's state, for the statistics and for tests.
struct SwapState {
    std::uint32_t dupinfo_length; // from swap_setup
    std::uint16_t use_file;       // count of -d options
    std::uint16_t xms_handle;     // 0: no XMS block held
    std::int32_t file;            // swap-file handle, -1: not open
    std::int32_t capacity;        // XMS block size in pages (KB / 4)
    std::uint8_t xms_status;      // status of the last XMS call
    std::uint16_t spill_slot;     // with a block: first slot in the swap file; slot_none: none
};
extern SwapState swap_state;

constexpr const char* swap_file_name = "pagefile.tmp";

// The text a DOS error stands for, as the error report prints it after
// "message: ".
const char* dos_error_text(platform::DosError error);

// The file services the store calls; tests replace entries to inject
// failures.
struct StoreCalls {
    platform::DosError (*create)(const char* path, std::uint8_t attributes, platform::Handle* h);
    platform::DosError (*close)(platform::Handle h);
    platform::DosError (*read)(platform::Handle h, void* buffer, std::uint16_t count,
                               std::uint16_t* got);
    platform::DosError (*write)(platform::Handle h, const void* data, std::uint16_t count,
                                std::uint16_t* written);
    platform::DosError (*seek)(platform::Handle h, std::uint8_t whence, std::int32_t offset,
                               std::uint32_t* position);
    platform::DosError (*remove)(const char* path);
};
extern StoreCalls store_calls;

}  // namespace vm
