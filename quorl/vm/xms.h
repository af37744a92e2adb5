// quorl's access to the XMS driver: detection through INT 2Fh and the five
// functions the swap store uses, called through the driver's entry point.
// Each returns 1 for success or the driver's error code (its BL). With no
// driver found by xms_detect, every other call returns 1 and does nothing.
#pragma once

#include <cstdint>

#include "platform/services/xms_driver.h"

namespace vm {

constexpr std::uint8_t xms_ok = 1;

// INT 2Fh 4300h (installed when AL = 80h), then 4310h for the entry point.
// Returns 1 when a driver is present, else 0.
std::uint8_t xms_detect();
// Function 08h: largest free block and total free, in KB.
std::uint8_t xms_query_free(std::uint16_t* largest_kb, std::uint16_t* total_kb);
// Function 09h: a block of `kb` KB; *handle receives DX, also on failure.
std::uint8_t xms_alloc(std::uint16_t kb, std::uint16_t* handle);
// Function 0Fh: the block of `handle` to `kb` KB, same handle, contents kept.
std::uint8_t xms_realloc(std::uint16_t handle, std::uint16_t kb);
// Function 0Ah.
std::uint8_t xms_free(std::uint16_t handle);
// Function 0Bh: the 16-byte extended memory move structure at `descriptor`.
std::uint8_t xms_move(const std::uint8_t* descriptor);

// Forgets the driver found (for tests that change the emulated machine).
void xms_forget();

// The driver calls xms.cpp makes; tests replace entries to inject failures.
struct XmsCalls {
    std::uint16_t (*int2f)(std::uint16_t ax, platform::XmsEntry* es_bx);
    void (*call)(platform::XmsEntry entry, platform::XmsRegs* regs);
};
extern XmsCalls xms_calls;

}  // namespace vm
