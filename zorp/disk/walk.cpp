// The directory walks of one drive, the DirNode lists, the current path and
// the pool from which DirNodes and pattern sets come.
#include <cstdlib>
#include <cstring>

#include "zorp/disk/walk.h"
#include "zorp/disk/drive.h"
#include "zorp/run.h"

namespace zorp {

DirNode* cur_dir = nullptr;
std::uint8_t in_subtree = 0;
char cur_path[cur_path_size];
char* cur_path_end = cur_path;
DirNode* path_node = nullptr;
char cur_name[cur_name_size];
std::uint16_t cur_name_len = 0;
bool dir_changed = false;
char* const line_buffer = help_storage;
DirNode* pending_list = nullptr;

namespace {
constexpr std::uint16_t pool_chunk_size = 1024;
char* pool_next = help_storage + line_buffer_size;
std::uint16_t pool_left = first_pool_chunk_size;
}  // namespace

void* pool_alloc(std::uint16_t size) {
    size = static_cast<std::uint16_t>((size + 1) & ~1u);
    // Keep blocks aligned for the pointers that DirNodes hold.
    std::uintptr_t misalign = reinterpret_cast<std::uintptr_t>(pool_next) % alignof(DirNode);
    if (misalign != 0) {
        std::uint16_t skip = static_cast<std::uint16_t>(alignof(DirNode) - misalign);
        if (pool_left < skip) pool_left = 0; else { pool_next += skip; pool_left = static_cast<std::uint16_t>(pool_left - skip); }
    }
    if (pool_left < size) {
        pool_next = static_cast<char*>(std::malloc(pool_chunk_size));
        if (!pool_next) {
            platform::dos_write_text(platform::stderr_handle, "Sorry, out of memory!!!\r\n");
            scan_exit(255);
        }
        pool_left = pool_chunk_size;
    }
    void* block = pool_next;
    pool_next += size;
    pool_left = static_cast<std::uint16_t>(pool_left - size);
    return block;
}

void walk_fat(DirNode*, platform::Sector, std::uint16_t) {}
void walk_find_first(DirNode*) {}
void queue_by_cluster(DirNode**, DirNode*) {}
void build_path(const DirNode*) {}
void refresh_path() {}
std::uint16_t full_path() { return 0; }

}  // namespace zorp
