// Test support for the virtual memory: a fresh emulated machine with a
// given number of frames and kilobytes of XMS, and counting wrappers around
// the XMS and file calls that can refuse the Nth call of a kind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"
#include "platform/services/xms_driver.h"
#include "quorl/vm/pager.h"
#include "quorl/vm/swap_store.h"
#include "quorl/vm/xms.h"

namespace vmtest {

// What the wrappers saw and what they are to refuse. A fail_* count of N
// refuses the Nth call of that kind (1 = the first); 0 refuses none.
struct CallLog {
    int dos_allocs = 0;      // 48h requests from the pager
    int refuse_alloc_from = 0, refuse_alloc_to = 0;  // refused request numbers, inclusive
    int block_writes = 0;    // moves frame to XMS block
    int block_reads = 0;     // moves XMS block to frame
    int file_writes = 0;
    int file_reads = 0;
    int fail_block_write = 0, fail_block_read = 0;
    std::uint8_t move_status = 0xA7;
    int fail_xms_function = -1;  // function (AH) refused on every call, -1 none
    std::uint8_t xms_function_status = 0xA0;
    int largest_free_kb = -1;    // answer to query free, -1: the driver's
    int alloc_requests = 0;      // XMS allocate calls
    int last_alloc_kb = -1;      // DX of the last one
    int fail_file_write = 0, fail_file_read = 0, fail_file_seek = 0, fail_create = 0;
    platform::DosError file_error = platform::err_access_denied;
    bool short_write = false;    // the failing write moves fewer bytes, no error
    bool short_read = false;     // the failing read moves fewer bytes, no error
};
extern CallLog calls;

// A machine with `frames` 4096-byte frames of conventional memory and
// `xms_kb` KB of XMS (0: no driver), the store set up for a duplicate-info
// file of `length` bytes with `use_file` -d options, the pager initialised,
// the wrappers installed and the log cleared. The store of the machine
// before is released first.
void fresh_machine(std::uint32_t frames, std::uint32_t xms_kb, std::uint32_t length = 0,
                   std::uint16_t use_file = 0);

// The same without releasing the store first: for a process's first
// machine, where nothing in the directory is to be removed.
void prepare_machine(std::uint32_t frames, std::uint32_t xms_kb, std::uint32_t length,
                     std::uint16_t use_file);

// Changes to a scratch directory of its own (once per process, removed at
// exit), so that "pagefile.tmp" of concurrent tests never meet.
void enter_scratch_directory();

bool swap_file_exists();
std::string read_swap_file();

// Free XMS (KB) as the driver reports it, asked directly.
std::uint16_t xms_free_kb();

// The bytes of a page as mapped now.
std::uint8_t* page_bytes(vm::PageNumber page);

}  // namespace vmtest
