// quorl's near memory: small records (directory texts) kept in 1024-byte
// chunks and named by 16-bit handles, as near pointers into a 64 KB data
// segment would name them under DOS. A handle is the chunk's number (1..63)
// in its top six bits and the byte offset in the low ten; 0 is no handle.
// Chunks are never freed or moved, so a handle stays valid until the end.
#pragma once

#include <cstdint>

namespace platform {

using NearHandle = std::uint16_t;  // 0: none

constexpr std::uint16_t near_chunk_size = 1024;
constexpr int near_chunk_limit = 63;  // chunks 1..63: the 64 KB of a near segment

// Makes a static area of the program (at most near_chunk_size bytes) a chunk
// of near memory; returns the handle of its first byte, 0 when the chunk
// numbers are used up.
NearHandle near_adopt(void* area, std::uint16_t size);

// A new chunk of near_chunk_size bytes from the process heap; the handle of
// its first byte, or 0 when the near memory or the heap is used up.
NearHandle near_chunk_alloc();

// The byte a handle names. The handle must come from one of the two calls
// above, plus an offset that stays inside its chunk.
std::uint8_t* near_pointer(NearHandle handle);

// Gives every heap chunk back and forgets every chunk; for tests, which set
// up the near memory afresh.
void near_heap_reset();

}  // namespace platform
