// The emulated conventional memory from which allocate memory (48h) hands
// out blocks, named by emulated segments.
#include "platform/dos.h"

namespace platform {

DosError dos_alloc(std::uint16_t, Segment*) { return err_insufficient_memory; }
std::uint8_t* dos_pointer(Segment, std::uint16_t) { return nullptr; }

}  // namespace platform
