// The directory walks of one drive: by the FAT in ascending cluster order
// (walk_fat) or breadth first with find-first (walk_find_first); the
// pending and continuation lists of DirNodes; the current directory and its
// path text; full paths; and pool_alloc, the small-block allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "platform/dos.h"

namespace zorp {

using Cluster = std::uint16_t;

constexpr std::uint8_t first_cluster_flag = 0x10;  // DirNode::flags: first cluster not yet read
constexpr std::uint8_t long_name_flag = 0x20;      // DirNode::flags: name holds the short
                                                   // name, its NUL, then the long name

struct DirNode {
    DirNode* next;          // next node on the list this node is on
    DirNode* parent;        // directory holding this one; null for a root
    Cluster cluster;        // cluster to read next; 0 = nothing to read
    std::uint8_t in_subtree;// location-filter state (-q) of the directory
    std::uint8_t flags;     // first_cluster_flag
    std::uint16_t path_len; // length of the directory's path (C:\DIR\SUB), long with -w
    Cluster first;          // the directory's first cluster, as its entry gave it
    char name[1];           // NUL-terminated, as long as pool_alloc gave room for
};
// Bytes to ask pool_alloc for a node whose name has name_len characters.
constexpr std::size_t dir_node_size(std::size_t name_len) {
    return offsetof(DirNode, name) + name_len + 1;
}

// cur_path holds a directory's path of at most cur_path_limit characters;
// the buffer has room behind it for the find-first pattern (\*.*) and for
// an archive's path and the names of archives nested in it.
constexpr std::size_t cur_path_limit = 89;
constexpr std::size_t cur_path_size = 128;
constexpr std::size_t cur_name_size = 14;   // 13 characters and the terminator
// With -w a directory's long path may hold up to long_path_limit characters
// (DOS 7's longest path), and cur_path's buffer is long_path_size bytes:
// room for such a path and an archive's long name behind it. Without -w
// every limit is that of the short paths above.
constexpr std::size_t long_path_limit = 259;
constexpr std::size_t long_path_size = 640;
constexpr std::size_t long_name_size = 256;  // 255 characters and the terminator
// A DOS path of a file: a long directory path and a long name.
constexpr std::size_t dos_path_size = long_path_size + long_name_size;
// The room of cur_path that the walk and the archive paths may use:
// cur_path_size, or long_path_size with -w; and the longest directory path.
std::size_t path_room();
std::size_t path_limit();
// True when paths are built from long names: -w, except in duplicate-info
// mode, whose records keep short names.
bool long_paths();

extern DirNode* cur_dir;          // directory whose entries are being handed over
extern std::uint8_t in_subtree;   // its current location-filter state
extern char cur_path[long_path_size];
extern char* cur_path_end;        // at cur_path's terminator
extern DirNode* path_node;        // node whose path cur_path holds; null otherwise
extern char cur_name[cur_name_size];
extern std::uint16_t cur_name_len;
// With -w: the long name of the entry being handled (its short name when it
// has none; an archive member's whole last component), in the code page.
extern char cur_long_name[long_name_size];
extern std::uint16_t cur_long_len;
// While an archive's members are handled: the stored folder of the member
// being handled as the archive gives it (DATA/, an LZH extended header's
// parts joined by '/'), its separator kept at the end; empty for a member
// at the archive's top. With cur_long_name (the whole last component) it
// is the member's whole stored name, which full paths, messages, commands
// and the duplicate-info file show.
constexpr std::size_t member_folder_size = 512;
extern char cur_member_folder[member_folder_size];
extern std::uint16_t cur_member_folder_len;
// The whole stored name of the member being handled (folder and last
// component) into out, cut to room - 1 bytes and 0-ended; its length.
std::size_t member_whole_name(char* out, std::size_t room);
// The name of a node that long paths are built from.
const char* node_long_name(const DirNode* node);
extern bool dir_changed;          // raised by refresh_path, lowered by the dupinfo writer
extern char* const line_buffer;   // line_buffer_size bytes of work space

// Writes one message naming a directory on standard error: text, the
// node's path between double quotes, then tail.
void report_directory(const char* text, const DirNode* node, const char* tail);

// A list of DirNodes through `next`, in ascending cluster order, nodes with
// equal clusters in the order queued: its first node and its last.
struct DirList {
    DirNode* head = nullptr;
    DirNode* last = nullptr;
};
extern DirList pending_list;
extern DirList continuation_list;
void queue_by_cluster(DirList* list, DirNode* node);
DirNode* take_first(DirList* list);  // the head, taken off; the list must not be empty

int read_dir_sectors(platform::Sector sector, std::uint16_t count, bool check);
int drain_pending();
int read_dir_cluster(DirNode* node);

// ---- Images entered during a walk (-i) -------------------------------------
//
// An image met on the walk is walked as a drive of its own while the walk
// that met it waits: everything the walk keeps is put aside and taken back
// as it was. The image's root node is named by the path it is shown with
// (C:\FLOPPY\DISK01.IMG@), so every listing, message and duplicate-info
// text shows that path; the one thing not to break is that DOS is asked
// with the drive's own letter instead (dir_dos_path below).

// The length of the shown name of the entered image's root, 0 outside
// entered images.
extern std::uint8_t entered_root_len;
inline bool in_entered_image() { return entered_root_len != 0; }

// The DOS path of a directory the walk met, and of the entry being handled
// in cur_dir (cur_name): built from the short names the walk read, each of
// which names one entry of its directory, never from the long names shown
// with -w, which may equal another entry's name (a host's case twins, a
// long name that is a sibling's short name) and would have DOS find that
// entry instead. Inside an entered image the root is the drive's letter.
// out holds dos_path_size bytes at least.
const char* dir_dos_path(const DirNode* node, char* out);
const char* match_dos_path(char* out);

// Long forms for copy-out, which writes long names wherever the drive holds
// them (a host's names, VFAT and Joliet names) with or without -w. The
// long form of a shown text whose first dir_len characters are the path of
// cur_dir (cur_path, or the directory of an archive being read): that path
// with every directory by its long name, then the component after it (a
// file, an archive, an image, up to a blank, an at sign or a number sign)
// by its long name, then the rest as it is. An entered image's root is put
// as long_root_enter noted it. A name the drive gives no long name for
// stays as it is.
std::string long_form(const char* text, std::size_t dir_len);
// While an image is walked: the long form of its root's shown name.
void long_root_enter(const std::string& root);
void long_root_leave();

struct PoolMark {
    char* next;
    std::uint16_t left;
    void* chunks;
};
struct WalkAside {
    DirNode* cur_dir;
    std::uint8_t in_subtree;
    char cur_path[long_path_size];
    std::size_t cur_path_len;
    DirNode* path_node;
    char cur_name[cur_name_size];
    std::uint16_t cur_name_len;
    char cur_long_name[long_name_size];
    std::uint16_t cur_long_len;
    DirList pending_list;
    DirList continuation_list;
    bool drain_mark;
    std::uint8_t entry[32];
    std::uint8_t* clusters_read;  // a copy, freed when taken back
    std::unordered_set<std::uint32_t> dirs_walked;
    std::uint8_t entered_root_len;
    PoolMark pool;
};
// Puts the walk aside and leaves a fresh one (empty lists, no cluster
// read); false when memory for the copy ran out.
bool walk_put_aside(WalkAside& aside);
// Takes it back; the DirNodes the walk in between took from the pool are
// given back too.
void walk_take_back(WalkAside& aside);

void walk_fat(DirNode* root, platform::Sector root_first, std::uint16_t root_sectors);
void walk_find_first(DirNode* root);
void build_path(const DirNode* node);
void refresh_path();
std::uint16_t full_path();
void* pool_alloc(std::uint16_t size);

}  // namespace zorp
