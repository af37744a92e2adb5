// The PC BIOS as the programs see it: the bytes of the BIOS data area that
// they read and write, and the speaker. On Linux the data area is an array
// filled from the drive table, the terminal and the host clock.
#pragma once

#include <cstdint>

namespace platform {

// Absolute addresses (segment * 16 + offset) of the data-area bytes in use.
constexpr std::uint32_t bda_equipment = 0x410;      // word: bit 0 diskettes, bits 6-7 count - 1
constexpr std::uint32_t bda_timer_ticks = 0x46C;    // dword: ticks since midnight, 18.2065/s
constexpr std::uint32_t bda_break_flag = 0x471;     // byte: bit 7 set after Ctrl-Break
constexpr std::uint32_t bda_screen_rows = 0x484;    // byte: rows on screen - 1
constexpr std::uint32_t bda_single_drive = 0x504;   // byte: bit 0 set when B: is the lone diskette

// Reads and writes bytes of the low memory; the timer ticks are fresh from
// the host clock at every read.
std::uint8_t bios_peek(std::uint16_t segment, std::uint16_t offset);
std::uint16_t bios_peek16(std::uint16_t segment, std::uint16_t offset);
std::uint32_t bios_peek32(std::uint16_t segment, std::uint16_t offset);
void bios_poke(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

// Sounds a tone of `hertz` through timer channel 2 until bios_speaker_off;
// here the terminal bell rings when standard error is a terminal.
void bios_speaker_on(std::uint16_t hertz);
void bios_speaker_off();

}  // namespace platform
