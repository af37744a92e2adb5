// SMARTDRV, the resident disk cache, as zorp reaches it: INT 2Fh function
// 4A10h with its registers, and the bytes of emulated memory at which the
// cache's memory control block names its owner. The emulated machine has
// no cache, so the call answers "not installed" and leaves the registers
// as they were. A stand-in cache that answers as installed can be switched
// on for tests with the environment variable ZQ_TEST_SMARTDRV: its value
// lists the caching that is on for every drive at start ("rw", "r", "w" or
// "-"), and every commit, reset and change of a drive's caching is traced
// on standard error as "SMARTDRV: " and what it did ("read off C:").
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace platform {

// The registers of one interrupt call, as the caller sets them and the
// interrupt leaves them.
struct Regs {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t bp = 0;
    Segment es = 0;
};

// INT 2Fh with AX = 4A10h. BX selects the call: 0000h installation check
// (CX = EBABh; AX = BABEh when installed), 0001h commit, 0002h reset,
// 0003h a drive's caching (BP = drive, 0 = A; DL = 0 get status into DL,
// bit 7 read caching off, bit 6 write caching off; DX = 1..4 read on, read
// off, write on, write off), 000Ah the resident code segment in ES.
void int2f_smartdrv(Regs& regs);

// Copies count bytes of emulated memory at segment:offset into out; bytes
// where nothing is resident read as 0.
void peek_memory(Segment segment, std::uint16_t offset, std::uint8_t* out, std::uint16_t count);

}  // namespace platform
