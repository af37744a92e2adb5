// quorl's near memory: 1024-byte chunks from the process heap (and static
// areas adopted as chunks) named by 16-bit handles. The chunk table holds at
// most 63 chunks, so everything handed out fits the 64 KB of a near segment.
#include "platform/near_heap.h"

#include <cstdlib>

namespace platform {
namespace {

constexpr int offset_bits = 10;  // near_chunk_size is 1 << offset_bits
static_assert(near_chunk_size == 1u << offset_bits);
static_assert(near_chunk_limit == (1 << (16 - offset_bits)) - 1);

std::uint8_t* chunks[near_chunk_limit + 1];  // index 0 is never used
int chunks_used = 0;

bool from_heap[near_chunk_limit + 1];

NearHandle add_chunk(std::uint8_t* area) {
    if (area == nullptr || chunks_used >= near_chunk_limit) return 0;
    chunks[++chunks_used] = area;
    return static_cast<NearHandle>(chunks_used << offset_bits);
}

}  // namespace

NearHandle near_adopt(void* area, std::uint16_t size) {
    if (size > near_chunk_size) return 0;
    return add_chunk(static_cast<std::uint8_t*>(area));
}

NearHandle near_chunk_alloc() {
    if (chunks_used >= near_chunk_limit) return 0;
    auto* area = static_cast<std::uint8_t*>(std::malloc(near_chunk_size));
    NearHandle h = add_chunk(area);
    if (h) from_heap[chunks_used] = true;
    return h;
}

void near_heap_reset() {
    for (int k = 1; k <= chunks_used; ++k) {
        if (from_heap[k]) std::free(chunks[k]);
        chunks[k] = nullptr;
        from_heap[k] = false;
    }
    chunks_used = 0;
}

std::uint8_t* near_pointer(NearHandle handle) {
    return chunks[handle >> offset_bits] + (handle & (near_chunk_size - 1));
}

}  // namespace platform
