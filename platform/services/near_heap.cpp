// quorl's near memory: 1024-byte chunks from the process heap, and the
// table that turns a record's 16-bit handle into its pointer.
#include "platform/services/near_heap.h"

#include <cstdlib>

namespace platform {
namespace {

// Grows by doubling, from malloc, so that a refusal is a plain answer.
template <class T>
struct Table {
    T* items = nullptr;
    std::uint32_t count = 0;
    std::uint32_t room = 0;

    bool push(T item) {
        if (count == room) {
            std::uint32_t more = room ? room * 2 : 256;
            void* grown = std::realloc(items, more * sizeof(T));
            if (!grown) return false;
            items = static_cast<T*>(grown);
            room = more;
        }
        items[count++] = item;
        return true;
    }
    void clear() {
        std::free(items);
        *this = Table{};
    }
};

Table<std::uint8_t*> records;  // records.items[h - 1] is the record of handle h
Table<std::uint8_t*> chunks;   // heap chunks, for near_heap_reset

}  // namespace

std::uint8_t* near_chunk_alloc() {
    auto* chunk = static_cast<std::uint8_t*>(std::malloc(near_chunk_size));
    if (chunk && !chunks.push(chunk)) {
        std::free(chunk);
        return nullptr;
    }
    return chunk;
}

NearHandle near_name(std::uint8_t* record) {
    if (records.count >= near_handle_limit || !records.push(record)) return 0;
    return static_cast<NearHandle>(records.count);
}

std::uint8_t* near_pointer(NearHandle handle) { return records.items[handle - 1]; }

void near_heap_reset() {
    for (std::uint32_t k = 0; k < chunks.count; ++k) std::free(chunks.items[k]);
    chunks.clear();
    records.clear();
}

}  // namespace platform
