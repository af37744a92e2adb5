// The name index: every file name read from the duplicate-info file, in a
// skip list kept in quorl's virtual memory, ordered by name, then size (-i),
// then directory text, so that all copies of one name stand side by side.
// A node holds the name, a 16-bit file number and its links; the file's
// other facts are a FileInfo record in pages of their own; directory texts
// live once each in near memory.
//
//   NameNode (4 * L + 18 bytes)           FileInfo (10 bytes, 409 a page)
//   +----------+--------+---------...     +-----+------+------+------+
//   | name(12) | number | link[0..L]      | dir | time | date | size |
//   +----------+--------+---------...     +-----+------+------+------+
//    0          12       14                0     2      4      6
#pragma once

#include <cstdint>
#include <vector>

#include "platform/services/near_heap.h"
#include "quorl/vm/pager.h"

namespace quorl {

constexpr int node_name = 0;
constexpr int name_size = 12;
constexpr int node_number = 12;
constexpr int node_links = 14;
constexpr int max_level = 7;
constexpr std::uint16_t node_size(int level) {
    return static_cast<std::uint16_t>(4 * level + 18);
}

constexpr int info_dir = 0;
constexpr int info_time = 2;
constexpr int info_date = 4;
constexpr int info_size = 6;
constexpr std::uint16_t info_record_size = 10;
constexpr std::uint16_t infos_per_page = 409;

// A file record as add_file takes it: the 8 fixed bytes, then the name.
constexpr int rec_time = 0;
constexpr int rec_date = 2;
constexpr int rec_size = 4;
constexpr int rec_name = 8;

// A node's 16-bit number and the range marks tell its file number: each mark
// is the address of the node of a multiple of 65,536, and nodes are
// allocated at rising addresses. A FileInfo record's 16-bit directory and
// the directory marks tell its directory in the same way, directories
// being numbered in the order their files arrive.
constexpr std::uint32_t number_range = 65536;

using DirRef = platform::NearHandle;  // a DirPath: NUL-terminated text in near memory

// A file's facts as its FileInfo record holds them, copied out of the page.
struct FileFacts {
    DirRef dir;
    std::uint16_t time;  // DOS packed
    std::uint16_t date;  // DOS packed
    std::uint32_t size;
};

// The index's state, for the report, the statistics and tests.
struct IndexState {
    vm::VirtAddr head;            // node-shaped, in the static data area (page 0)
    vm::VirtAddr sentinel;        // name of twelve FFh bytes, ends every level
    std::int16_t levels;          // max level in use, 0..7
    vm::VirtAddr second_range;    // address of the node of file 65536; FFFFFFFFh before
    std::vector<vm::VirtAddr> later_ranges;  // of files 131072, 196608, ... in turn
    std::vector<std::uint32_t> dir_marks;    // first file of directory 65536, 131072, ...
    std::uint32_t files_ignored;  // names on the ignore list
    DirRef current_dir;           // the DirPath stored last; 0 before any
    std::vector<vm::PageNumber> info_pages;  // FileInfo page of each 409 numbers
    std::int32_t info_last;       // last entry of info_pages in use, -1 before any
    std::uint16_t info_count;     // records in that page; 409 or more: none open
    bool bulk;                    // built in one piece (bulk_index.h): wide FileInfo records
};
extern IndexState index_state;

// Near memory for directory texts: chunks of 1024 bytes, the first being
// the static area whose banner has been printed; each text is named by its
// own handle. Stops the run with the out-of-memory report (exit code 255)
// when the heap gives no chunk or no handle.
void near_pool_init(void* first_chunk, std::uint16_t size);
DirRef near_alloc(std::uint16_t size);
const char* dir_text(DirRef dir);

// The empty index: the sentinel allocated and every head link on it.
void index_init();
// Stores a directory text and makes it the current directory.
DirRef add_directory(const std::uint8_t* text, std::uint16_t length);
// Takes a file record (time, date, size and the name) into the index, or
// counts it as ignored. `files_read` is the count of file records before it.
void add_file(const std::uint8_t* name, std::uint16_t length, const std::uint8_t* record,
              std::uint32_t files_read);

// True when the name (length bytes) is on the ignore list.
bool is_ignored(const std::uint8_t* name, std::uint16_t length);
int random_level();
void index_insert(vm::VirtAddr node, int level, std::uint32_t size);

// The 12-byte names of two nodes compared as unsigned bytes.
int compare_names(const std::uint8_t* a, const std::uint8_t* b);
vm::VirtAddr node_link(const std::uint8_t* node, int level);
void set_node_link(std::uint8_t* node, int level, vm::VirtAddr to);
// Both builds of the index lay nodes down through these two: the range
// mark of a node whose file number is a multiple of 65,536, and the next
// FileInfo record's bytes (wide ones when built in one piece), in the page
// in hand or a new one, marked dirty.
void note_range_mark(std::uint32_t number, vm::VirtAddr addr);
std::uint8_t* next_info_record();
// A node's file number, and its FileInfo record's contents.
std::uint32_t file_number(const std::uint8_t* node, vm::VirtAddr addr);
FileFacts file_facts(const std::uint8_t* node, vm::VirtAddr addr);

}  // namespace quorl
