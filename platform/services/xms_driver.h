// The emulated XMS driver: found through INT 2Fh 4300h/4310h, it manages
// XMSMEM kilobytes of extended memory (none when XMSMEM is 0) and answers
// query free (08h), allocate (09h), free (0Ah), move (0Bh) and reallocate
// (0Fh) through its entry point with the driver's own error codes. Every
// move is checked against its blocks as a real driver checks it.
#pragma once

#include <cstdint>

namespace platform {

// A far code address, segment in the high word, offset in the low word.
using XmsEntry = std::uint32_t;

// The registers of a call through the entry point. AH holds the function;
// on return AX = 1 for success, AX = 0 and BL = the error code for failure.
// ds_si points at a move structure (function 0Bh).
struct XmsRegs {
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t dx;
    const std::uint8_t* ds_si;
};

// Error codes (BL).
constexpr std::uint8_t xms_err_not_implemented = 0x80;
constexpr std::uint8_t xms_err_all_allocated = 0xA0;
constexpr std::uint8_t xms_err_no_handles = 0xA1;
constexpr std::uint8_t xms_err_bad_handle = 0xA2;
constexpr std::uint8_t xms_err_bad_source_handle = 0xA3;
constexpr std::uint8_t xms_err_bad_source_offset = 0xA4;
constexpr std::uint8_t xms_err_bad_dest_handle = 0xA5;
constexpr std::uint8_t xms_err_bad_dest_offset = 0xA6;
constexpr std::uint8_t xms_err_bad_length = 0xA7;
constexpr std::uint8_t xms_err_block_locked = 0xAB;

// INT 2Fh: AX = 4300h returns AL = 80h in the low byte when the driver is
// installed; AX = 4310h writes the entry point to *es_bx. Other values are
// returned unchanged.
std::uint16_t xms_int2f(std::uint16_t ax, XmsEntry* es_bx);

// A call through the entry point that 4310h returned.
void xms_call(XmsEntry entry, XmsRegs* regs);

// Sets the emulated driver up afresh with `kilobytes` of extended memory,
// every block freed (0: no driver). Start-up takes XMSMEM; tests call it.
void xms_driver_reset(std::uint32_t kilobytes);

}  // namespace platform
