// The emulated first megabyte: the program's static data area and the
// conventional memory from which allocate memory (48h) hands out blocks,
// both named by real-mode segments. segment:offset is linear byte
// segment * 16 + offset, so every segment and offset names a byte here.
// Blocks are never given back while the program runs (DOS programs of this
// kind keep theirs until exit); dos_memory_reset starts afresh.
#include <algorithm>
#include <cstdint>

#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {

namespace {

constexpr Segment data_segment = 0x0800;   // 64 KB static data area
constexpr Segment pool_first = 0x1800;     // first segment 48h can hand out
constexpr Segment pool_end_limit = 0xFFFF; // no block reaches segment FFFFh
constexpr std::uint32_t memory_bytes = emulated_memory_bytes;

// Linear bytes 0 to FFFFh:FFFFh. Static, so zeroed and only touched pages
// cost host memory. Page-aligned, so that each 4096-byte block stands on a
// host page and copies to and from it run aligned.
alignas(4096) std::uint8_t memory[memory_bytes];

bool initialised = false;
Segment pool_next = pool_first;  // first segment not yet handed out
Segment pool_end = pool_first;   // first segment beyond the pool

}  // namespace

void dos_memory_reset(std::uint32_t kilobytes) {
    std::uint32_t paragraphs = std::min<std::uint32_t>(kilobytes, 0xFFFF) * 64;
    paragraphs = std::min<std::uint32_t>(paragraphs, pool_end_limit - pool_first);
    pool_next = pool_first;
    pool_end = static_cast<Segment>(pool_first + paragraphs);
    initialised = true;
}

DosError dos_alloc(std::uint16_t paragraphs, Segment* segment) {
    if (!initialised) dos_memory_reset(settings.dosmem_kb);
    if (paragraphs == 0 || paragraphs > pool_end - pool_next) return err_insufficient_memory;
    *segment = pool_next;
    pool_next = static_cast<Segment>(pool_next + paragraphs);
    return err_none;
}

std::uint8_t* dos_pointer(Segment segment, std::uint16_t offset) {
    return memory + (static_cast<std::uint32_t>(segment) * 16 + offset);
}

Segment dos_data_segment() { return data_segment; }

}  // namespace platform
