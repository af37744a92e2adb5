// rand and srand of the emulated C library: state * 214013 + 2531011, the
// value being bits 16..30 of the state.
#include "platform/services/rand.h"

namespace platform {
namespace {
std::uint32_t state = 1;
}

std::uint16_t dos_rand() {
    state = state * 214013u + 2531011u;
    return static_cast<std::uint16_t>((state >> 16) & 0x7FFF);
}

void dos_srand(std::uint32_t seed) { state = seed; }

}  // namespace platform
