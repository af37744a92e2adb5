// The C library's rand as DOS compilers gave it: a 15-bit value (0..32767)
// from a linear congruential generator with a fixed starting state, so that
// an unseeded program draws the same sequence on every run and machine.
#pragma once

#include <cstdint>

namespace platform {

std::uint16_t dos_rand();
void dos_srand(std::uint32_t seed);  // seed 1 is the starting state

}  // namespace platform
