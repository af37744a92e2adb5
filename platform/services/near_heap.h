// quorl's near memory: small records (directory texts) kept in 1024-byte
// chunks from the process heap, each record named by a handle that the
// layer turns into a pointer, as a near pointer names a byte of the data
// segment under DOS. Handles are given out in order from 1; 0 is no
// handle. Records are never freed or moved, so a handle stays valid until
// the end. The handle names the record, not its bytes' place, so the texts
// are not held to the 64 KB a segment would give them: only the host's
// memory bounds them. quorl keeps the low 16 bits of a handle in a record
// and tells the rest from the order in which handles are given out.
#pragma once

#include <cstdint>

namespace platform {

using NearHandle = std::uint32_t;  // 0: none

constexpr std::uint16_t near_chunk_size = 1024;
constexpr std::uint32_t near_handle_limit = 0xFFFFFFFF;  // handles 1..FFFFFFFEh

// A new chunk of near_chunk_size bytes from the process heap, or null when
// the heap is used up.
std::uint8_t* near_chunk_alloc();

// Names a record that starts at `record` (in a chunk or in a static area of
// the program) with the next handle; 0 when the table of handles cannot
// grow.
NearHandle near_name(std::uint8_t* record);

// The first byte of the record a handle names.
std::uint8_t* near_pointer(NearHandle handle);

// Gives every heap chunk back and forgets every handle; for tests, which
// set up the near memory afresh.
void near_heap_reset();

}  // namespace platform
