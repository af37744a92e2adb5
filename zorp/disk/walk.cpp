// The directory walks of one drive, the DirNode lists, the current path and
// the pool from which DirNodes and pattern sets come.
//
// The FAT walk reads the root a chunk at a time, each chunk followed by a
// drain of the pending list (lowest cluster first); directories whose
// cluster was full wait on the continuation list and move on by one
// cluster per sweep. A run (a chunk of the root, a cluster) is read only as
// far as its entries go, the sectors behind its end mark only verified
// (read_dir_run). The find-first walk uses the same pending list with
// every cluster 0, which makes it a queue: breadth first.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/services/bios.h"
#include "shared/bytes.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/run.h"

namespace zorp {

DirNode* cur_dir = nullptr;
std::uint8_t in_subtree = 0;
char cur_path[long_path_size];
char* cur_path_end = cur_path;
DirNode* path_node = nullptr;
char cur_name[cur_name_size];
std::uint16_t cur_name_len = 0;
char cur_long_name[long_name_size];
std::uint16_t cur_long_len = 0;
bool dir_changed = false;
char* const line_buffer = help_storage;
DirList pending_list;
DirList continuation_list;

std::uint8_t entered_root_len = 0;

namespace {
constexpr std::uint16_t pool_chunk_size = 1024;
char* pool_next = help_storage + line_buffer_size;
std::uint16_t pool_left = first_pool_chunk_size;
// The chunks malloc gave, newest first, each starting with a pointer to the
// one before, so that the nodes of an entered image can be given back.
void* pool_chunks = nullptr;

bool drain_mark = false;
std::uint8_t find_first_entry[dir_entry_size];

// The directory clusters read on this drive, one bit each: a chain that
// comes back to one of them loops, or runs into another directory.
std::uint8_t clusters_read[65536 / 8];
// The directories the find-first walk has walked on this drive, as the drive
// tells them apart: a second entry for one of them is a cross link, and
// walking it again would walk its whole tree once more (doubling at every
// such level).
std::unordered_set<std::uint32_t> dirs_walked;

void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }

bool was_read(Cluster c) { return (clusters_read[c >> 3] >> (c & 7)) & 1; }
void mark_read(Cluster c) { clusters_read[c >> 3] = static_cast<std::uint8_t>(clusters_read[c >> 3] | (1 << (c & 7))); }

// What stands in the way of reading a node's next cluster: it lies outside
// the data area, or its chain has come back on itself (a later cluster read
// before), or the directory is one of those above it (its first cluster is
// theirs), which would walk the same directories for ever, or its first
// cluster was read already for another entry (a cross link: walking it
// again would walk that tree once more, doubling at every such level).
enum class ChainFault { none, broken, loops_back, cross_linked };

ChainFault chain_fault(const DirNode* node) {
    Cluster c = node->cluster;
    if (c < 2 || c > drive.highest_cluster) return ChainFault::broken;
    if (node->flags & first_cluster_flag) {
        for (const DirNode* up = node->parent; up; up = up->parent)
            if (up->first == c) return ChainFault::loops_back;
        return was_read(c) ? ChainFault::cross_linked : ChainFault::none;
    }
    return was_read(c) ? ChainFault::broken : ChainFault::none;
}

// A directory's first cluster starts with its "." and ".." entries.
bool starts_as_directory(const std::uint8_t* block) {
    const std::uint8_t* dot = block;
    const std::uint8_t* dotdot = block + dir_entry_size;
    return std::memcmp(dot, ".   ", 4) == 0 && std::memcmp(dotdot, "..  ", 4) == 0 &&
           (dot[de_attr] & 0x18) == 0x10 && (dotdot[de_attr] & 0x18) == 0x10;
}

// True when a run of whole entries holds the end mark.
bool holds_end_mark(const std::uint8_t* block, std::uint32_t size) {
    for (std::uint32_t at = 0; at + dir_entry_size <= size; at += dir_entry_size)
        if (block[at] == 0) return true;
    return false;
}

// Most directories end in their first few sectors, while a cluster may
// hold 64 of them: a directory run is read a piece at a time, the first of
// this many bytes, each further piece twice as long as the one before,
// until a piece holds the end mark. The sectors behind it are verified,
// not read, so that a run that cannot be read whole is still told.
constexpr std::uint32_t first_piece_bytes = 2048;

// Reads count sectors from `sector` into block as far as its entries go;
// returns how many were read. *whole: every sector of the run can be read
// (else those read are the ones before the first that cannot). Everything
// is read before an entry is handed over, as when the run is read at once.
std::uint16_t read_dir_run(platform::Sector sector, std::uint16_t count, std::uint8_t* block, bool* whole) {
    std::uint32_t piece = first_piece_bytes / drive.bytes_per_sector;
    if (piece == 0) piece = 1;
    std::uint16_t done = 0;
    *whole = true;
    while (done < count) {
        std::uint32_t left = std::uint32_t{count} - done;
        std::uint16_t n = static_cast<std::uint16_t>(left < piece ? left : piece);
        std::uint8_t* at = block + std::size_t{done} * drive.bytes_per_sector;
        if (!read_sectors(n, sector + done, at)) {
            std::uint16_t good = 0;
            while (good < n && read_sectors(1, sector + done + good, at + std::size_t{good} * drive.bytes_per_sector))
                ++good;
            *whole = false;
            return static_cast<std::uint16_t>(done + good);
        }
        done = static_cast<std::uint16_t>(done + n);
        if (done < count && holds_end_mark(at, std::uint32_t{n} * drive.bytes_per_sector)) {
            *whole = verify_sectors(static_cast<std::uint16_t>(count - done), sector + done);
            return done;
        }
        piece *= 2;
    }
    return done;
}

// Hands the entries of a run to handle_entry; true when the end mark was met.
bool hand_entries(std::uint8_t* block, std::uint32_t size) {
    for (std::uint32_t at = 0; at + dir_entry_size <= size; at += dir_entry_size) {
        if (block[at] == 0) return true;
        handle_entry(block + at);
    }
    return false;
}

void trace_dir(const char* name, bool more) {
    err("\tdir: ");
    err(name);
    if (more) err(" {+}");
    err("\r\n");
}

// True when find-first's answer `e` lists a directory that the drive tells
// as `id` and that was walked before under another entry: it is named, and
// not walked again.
bool walked_before(std::uint32_t id, platform::DosError e) {
    bool listed = e == platform::err_none || e == platform::err_chain_cut || e == platform::err_read_fault;
    if (!listed || id == 0 || dirs_walked.insert(id).second) return false;
    report_directory("Directory cross-linked, not walked: ", cur_dir, "\r\n");
    return true;
}

// One entry that find-first gave, as the entry handler takes it: its name
// in cur_name and a directory entry built in find_first_entry. `traced` is
// the name the -vv trace shows for a directory (null: the short name).
void hand_over_entry(const char* name, std::uint8_t attribute, std::uint16_t time, std::uint16_t date,
                     std::uint64_t size, const char* traced) {
    std::size_t len = strnlen(name, cur_name_size - 2);
    std::memcpy(cur_name, name, len);
    cur_name[len] = '\0';
    cur_name_len = static_cast<std::uint16_t>(len);
    std::uint8_t* entry = find_first_entry;
    std::memset(entry, 0, dir_entry_size);
    fill_name_fields(entry, cur_name);
    entry[de_attr] = attribute;
    shared::st16(entry + de_time, time);
    shared::st16(entry + de_date, date);
    // A size past 4 GiB: the field held to FFFFFFFFh, the whole size in
    // the reserved field (entry_size).
    shared::st32(entry + de_size, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    if (size >= 0xFFFFFFFFu) shared::st64(entry + de_reserved, size);
    if (drive.verbosity >= 2 && (attribute & platform::attr_directory) && cur_name[0] != '.')
        trace_dir(traced ? traced : cur_name, false);
    handle_entry(entry);
}

// With -t and -l on a host drive, a directory's entries are all listed
// before the first is handed over, and the files among them named as
// archives are told to archives_listed (dir: the directory's DOS path), so
// that the members of the archives further on are unpacked and searched
// while the walk is still on the ones before. Not with -c, whose command
// may change the files the walk has yet to come to.
bool lists_archives_ahead(const char* dir) {
    char host[4096];
    return archives_listed && options.archive_state == ArchiveState::opened && options.command == Command::none &&
           !in_entered_image() && platform::dos_host_path(dir, host, sizeof host);
}

void name_archives(const char* dir, const std::vector<platform::LongFindData>& listed) {
    std::vector<std::string> names;
    std::uint8_t entry[dir_entry_size];
    for (const platform::LongFindData& d : listed) {
        if (d.attribute & (platform::attr_directory | platform::attr_volume)) continue;
        fill_name_fields(entry, d.short_name);
        if (archive_kind_of_ext(entry + de_ext) != archive_none) names.emplace_back(d.short_name);
    }
    archives_listed(dir, names);
}

void hand_over_long_entry(const platform::LongFindData& d) {
    std::size_t long_len = strnlen(d.long_name, long_name_size - 1);
    std::memcpy(cur_long_name, d.long_name, long_len);
    cur_long_name[long_len] = '\0';
    cur_long_len = static_cast<std::uint16_t>(long_len);
    hand_over_entry(d.short_name, d.attribute, d.time, d.date, d.full_size, long_paths() ? cur_long_name : nullptr);
}

// With -w: one directory through the long-name find-first, every entry
// handed over with its short name in cur_name and its long name in
// cur_long_name.
platform::DosError long_name_directory(const char* pattern, const char* dir) {
    platform::LongFindData d{};
    platform::FindHandle h = 0;
    platform::DosError e = platform::dos_long_find_first(pattern, 0x17, &d, &h);
    if (e != platform::err_none && e != platform::err_chain_cut) return e;
    if (walked_before(d.dir_id, e)) {
        platform::dos_long_find_close(h);
        return platform::err_none;
    }
    if (lists_archives_ahead(dir)) {
        std::vector<platform::LongFindData> listed;
        for (; e == platform::err_none; e = platform::dos_long_find_next(h, &d)) listed.push_back(d);
        name_archives(dir, listed);
        for (const platform::LongFindData& x : listed) hand_over_long_entry(x);
    }
    for (; e == platform::err_none; e = platform::dos_long_find_next(h, &d)) hand_over_long_entry(d);
    platform::dos_long_find_close(h);
    return e;
}

bool is_dot_directory(const platform::FindData& d) {
    return (d.attribute & platform::attr_directory) && d.name[0] == '.' &&
           (d.name[1] == '\0' || (d.name[1] == '.' && d.name[2] == '\0'));
}

// One directory of the find-first walk: every entry that find-first and
// find-next return, handed over with its name in cur_name. A damaged
// directory that the drive cut short, or would not read because it loops
// back to one above it, or one walked already under another entry, is
// reported as the FAT walk reports it.
void find_first_directory(DirNode* node) {
    break_check();
    cur_dir = node;
    path_node = nullptr;
    cur_path[0] = '\0';
    cur_path_end = cur_path;
    build_path(node);
    // DOS is asked by the short path: a long name may name another entry.
    char dos[dos_path_size];
    const char* asked = dir_dos_path(node, dos);
    std::size_t asked_len = std::strlen(asked);
    std::string dir(asked, asked_len);
    if (asked_len + 5 <= dos_path_size) std::memcpy(dos + asked_len, "\\*.*", 5);
    platform::FindData dta{};
    platform::DosError e = options.long_names ? long_name_directory(asked, dir.c_str())
                                              : platform::dos_find_first(asked, 0x17, &dta);
    if (!options.long_names && walked_before(shared::ld32(dta.reserved + platform::find_dir_id_at), e)) return;
    if (!options.long_names && e == platform::err_none && lists_archives_ahead(dir.c_str())) {
        std::vector<platform::LongFindData> listed;
        for (; e == platform::err_none; e = platform::dos_find_next(&dta)) {
            platform::LongFindData& d = listed.emplace_back();
            d.attribute = dta.attribute;
            d.time = dta.time;
            d.date = dta.date;
            d.full_size = dta.size == 0xFFFFFFFFu ? platform::dos_find_size(&dta) : dta.size;
            std::memcpy(d.short_name, dta.name, sizeof dta.name);
        }
        name_archives(dir.c_str(), listed);
        for (const platform::LongFindData& d : listed)
            hand_over_entry(d.short_name, d.attribute, d.time, d.date, d.full_size, nullptr);
    }
    while (e == platform::err_none && !options.long_names) {
        // "." and "..", as directories, are passed over by the entry
        // handler whatever the options: they are not handed over.
        if (!is_dot_directory(dta)) {
            std::uint64_t size = dta.size == 0xFFFFFFFFu ? platform::dos_find_size(&dta) : dta.size;
            hand_over_entry(dta.name, dta.attribute, dta.time, dta.date, size, nullptr);
        }
        e = platform::dos_find_next(&dta);
    }
    if (e == platform::err_chain_cut)
        report_directory("Bad cluster chain, directory cut short: ", node, "\r\n");
    else if (e == platform::err_loops_back)
        report_directory("Directory loops back, not walked: ", node, "\r\n");
    else if (e == platform::err_read_fault)
        report_directory("Error reading directory: ", node, "\r\n");
}

}  // namespace

std::size_t path_room() { return options.long_names ? long_path_size : cur_path_size; }
std::size_t path_limit() { return long_paths() ? long_path_limit : cur_path_limit; }
bool long_paths() { return options.long_names && options.dupinfo_mode == 0; }

const char* node_long_name(const DirNode* node) {
    if (!(node->flags & long_name_flag)) return node->name;
    return node->name + std::strlen(node->name) + 1;
}

void report_directory(const char* text, const DirNode* node, const char* tail) {
    cur_path[0] = '\0';
    cur_path_end = cur_path;
    build_path(node);
    path_node = nullptr;  // built for the message only
    char line[long_path_size + 128];
    std::size_t n = 0;
    auto put = [&](const char* s) {
        std::size_t len = std::strlen(s);
        if (n + len >= sizeof line) len = sizeof line - 1 - n;
        std::memcpy(line + n, s, len);
        n += len;
    };
    put(text);
    put("\"");
    put(cur_path);
    put("\"");
    put(tail);
    line[n] = '\0';
    err(line);
}

void* pool_alloc(std::uint16_t size) {
    size = static_cast<std::uint16_t>((size + 1) & ~1u);
    // Keep blocks aligned for the pointers that DirNodes hold.
    std::uintptr_t misalign = reinterpret_cast<std::uintptr_t>(pool_next) % alignof(DirNode);
    if (misalign != 0) {
        std::uint16_t skip = static_cast<std::uint16_t>(alignof(DirNode) - misalign);
        if (pool_left < skip) pool_left = 0; else { pool_next += skip; pool_left = static_cast<std::uint16_t>(pool_left - skip); }
    }
    if (pool_left < size) {
        char* chunk = static_cast<char*>(std::malloc(pool_chunk_size));
        if (!chunk) {
            err("Sorry, out of memory!!!\r\n");
            scan_exit(255);
        }
        std::memcpy(chunk, &pool_chunks, sizeof pool_chunks);
        pool_chunks = chunk;
        constexpr std::uint16_t link = (sizeof(void*) + alignof(DirNode) - 1) / alignof(DirNode) * alignof(DirNode);
        pool_next = chunk + link;
        pool_left = pool_chunk_size - link;
    }
    void* block = pool_next;
    pool_next += size;
    pool_left = static_cast<std::uint16_t>(pool_left - size);
    return block;
}

// A node whose cluster is not below the last one's goes behind it at once:
// on find-first drives every cluster is 0 and the pending list grows long.
void queue_by_cluster(DirList* list, DirNode* node) {
    if (list->last && list->last->cluster <= node->cluster) {
        list->last->next = node;
        node->next = nullptr;
        list->last = node;
        return;
    }
    DirNode** at = &list->head;
    while (*at && (*at)->cluster <= node->cluster) at = &(*at)->next;
    node->next = *at;
    *at = node;
    if (node->next == nullptr) list->last = node;
}

DirNode* take_first(DirList* list) {
    DirNode* node = list->head;
    list->head = node->next;
    if (list->head == nullptr) list->last = nullptr;
    node->next = nullptr;
    return node;
}

void build_path(const DirNode* node) {
    if (node->parent) {
        build_path(node->parent);
        if (cur_path_end < cur_path + path_room() - 1) *cur_path_end++ = '\\';
    }
    std::size_t room = static_cast<std::size_t>(cur_path + path_room() - 1 - cur_path_end);
    const char* name = long_paths() ? node_long_name(node) : node->name;
    std::size_t len = strnlen(name, room);
    std::memcpy(cur_path_end, name, len);
    cur_path_end += len;
    *cur_path_end = '\0';
}

void refresh_path() {
    if (cur_dir == path_node) return;
    cur_path[0] = '\0';
    cur_path_end = cur_path;
    build_path(cur_dir);
    path_node = cur_dir;
    dir_changed = true;
}

std::uint16_t full_path() {
    std::size_t n = std::strlen(cur_path);
    std::memcpy(line_buffer, cur_path, n);
    if (handling_members()) {
        // A member by its whole stored name, folder included.
        n += member_whole_name(line_buffer + n, line_buffer_size - 3 - n);
        return static_cast<std::uint16_t>(n);
    }
    line_buffer[n++] = '\\';
    if (long_paths()) {
        std::memcpy(line_buffer + n, cur_long_name, cur_long_len);
        return static_cast<std::uint16_t>(n + cur_long_len);
    }
    std::memcpy(line_buffer + n, cur_name, cur_name_len);
    return static_cast<std::uint16_t>(n + cur_name_len);
}

int read_dir_sectors(platform::Sector sector, std::uint16_t count, bool check) {
    bool end = false;
    if (sector != 0) {
        std::uint32_t size = std::uint32_t{count} * drive.bytes_per_sector;
        // Not cleared: only the sectors that were read are looked at, and
        // those are filled whole.
        auto* block = static_cast<std::uint8_t*>(std::malloc(size));
        if (!block) {
            err("malloc failed for ");
            err("directory bfr!\r\n");
            scan_exit(255);
        }
        // A run that cannot be read whole (an image cut short inside it)
        // gives the sectors before the first that cannot, and says so.
        bool whole = true;
        std::uint16_t good = read_dir_run(sector, count, block, &whole);
        size = std::uint32_t{good} * drive.bytes_per_sector;
        if (check && good == 0) {
            report_directory("Error reading directory: ", cur_dir, "\r\n");
            std::free(block);
            return drain_mark || drain_pending() >= 0 ? 0 : -1;
        }
        if (check && !starts_as_directory(block)) {
            report_directory("INVALID directory: ", cur_dir,
                             "\r\nYou'd better run a disk fix program!!\r\n");
            std::free(block);
            return -1;
        }
        end = hand_entries(block, size);
        std::free(block);
        if (!whole) {
            report_directory("Error reading directory: ", cur_dir, "\r\n");
            end = true;
        }
    }
    if (!drain_mark && drain_pending() < 0) return -1;
    return end ? 0 : 1;
}

int drain_pending() {
    drain_mark = true;
    while (pending_list.head) {
        DirNode* node = take_first(&pending_list);
        in_subtree = node->in_subtree;
        if (drive.find_first != 0) {
            find_first_directory(node);
        } else if (read_dir_cluster(node) < 0) {
            pending_list = continuation_list = DirList{};
            drain_mark = false;
            return -1;
        }
    }
    drain_mark = false;
    return 0;
}

int read_dir_cluster(DirNode* node) {
    bool first = (node->flags & first_cluster_flag) != 0;
    if (drive.verbosity >= 2) trace_dir(node->name, !first);
    cur_dir = node;
    int r = 0;
    if (node->cluster != 0) {
        ChainFault fault = chain_fault(node);
        if (fault == ChainFault::broken) {
            report_directory("Bad cluster chain, directory cut short: ", node, "\r\n");
        } else if (fault == ChainFault::loops_back) {
            report_directory("Directory loops back, not walked: ", node, "\r\n");
        } else if (fault == ChainFault::cross_linked) {
            report_directory("Directory cross-linked, not walked: ", node, "\r\n");
        } else {
            mark_read(node->cluster);
            platform::Sector sector =
                ((std::uint32_t{node->cluster} - 2) << drive.cluster_shift) + drive.first_data_sector;
            r = read_dir_sectors(sector, drive.sectors_per_cluster, first);
            if (r > 0) queue_by_cluster(&continuation_list, node);
        }
    }
    node->flags = static_cast<std::uint8_t>(node->flags & ~first_cluster_flag);
    return r;
}

void walk_fat(DirNode* root, platform::Sector root_first, std::uint16_t root_sectors) {
    std::memset(clusters_read, 0, sizeof clusters_read);
    platform::Sector sector = root_first;
    std::uint16_t done = 0;
    std::uint16_t count = drive.sectors_per_cluster < root_sectors ? drive.sectors_per_cluster : root_sectors;
    while (count != 0) {
        cur_dir = root;
        in_subtree = root->in_subtree;
        if (read_dir_sectors(sector, count, false) <= 0) break;
        sector += count;
        done = static_cast<std::uint16_t>(done + count);
        std::uint16_t rest = static_cast<std::uint16_t>(root_sectors - done);
        if (rest < count) count = rest;
    }
    while (continuation_list.head) {
        DirNode* list = continuation_list.head;
        continuation_list = DirList{};
        while (list) {
            DirNode* node = list;
            list = node->next;
            node->cluster = next_cluster(node->cluster);
            queue_by_cluster(&pending_list, node);
        }
        drain_pending();
    }
}

void walk_find_first(DirNode* root) {
    dirs_walked.clear();
    queue_by_cluster(&pending_list, root);
    read_dir_sectors(0, 0, false);
}

namespace {
// Appends the short path of node to out at *n, within dos_path_size.
void put_dos_path(const DirNode* node, char* out, std::size_t* n) {
    const char* name = node->name;
    char root[3] = {drive.letter, ':', '\0'};
    if (node->parent) {
        put_dos_path(node->parent, out, n);
        if (*n < dos_path_size - 1) out[(*n)++] = '\\';
    } else if (entered_root_len != 0) {
        name = root;
    }
    std::size_t len = strnlen(name, dos_path_size - 1 - *n);
    std::memcpy(out + *n, name, len);
    *n += len;
    out[*n] = '\0';
}
}  // namespace

const char* dir_dos_path(const DirNode* node, char* out) {
    std::size_t n = 0;
    out[0] = '\0';
    put_dos_path(node, out, &n);
    return out;
}

namespace {

// Long names looked up: each directory asked about is listed once through
// the long-name find-first, its entries' long names kept by short name;
// forgotten as an image is entered or left (the drive letters of entered
// images are used again), and when many directories are kept.
struct LongDir {
    std::unordered_map<std::string, std::string> by_short;
};
std::unordered_map<std::string, LongDir> long_dirs_known;
std::vector<std::string> long_roots;
constexpr std::size_t long_dirs_kept = 256;

const LongDir& long_dir_listing(const std::string& dir) {
    auto found = long_dirs_known.find(dir);
    if (found != long_dirs_known.end()) return found->second;
    if (long_dirs_known.size() >= long_dirs_kept) long_dirs_known.clear();
    LongDir& listed = long_dirs_known[dir];
    std::string pattern = dir + "\\*.*";
    platform::LongFindData d{};
    platform::FindHandle h = 0;
    platform::DosError e = platform::dos_long_find_first(pattern.c_str(), 0x17, &d, &h);
    if (e != platform::err_none && e != platform::err_chain_cut && e != platform::err_read_fault) return listed;
    for (; e == platform::err_none; e = platform::dos_long_find_next(h, &d))
        if (d.long_name[0] != '\0') listed.by_short.emplace(d.short_name, d.long_name);
    platform::dos_long_find_close(h);
    return listed;
}

// The long name of the last component of dos_path (short_name), or the
// short name when the drive gives none.
std::string long_name_of(const char* dos_path, const char* short_name, std::size_t short_len) {
    std::string name(short_name, short_len);
    const char* cut = std::strrchr(dos_path, '\\');
    if (!cut) return name;
    const LongDir& dir = long_dir_listing(std::string(dos_path, static_cast<std::size_t>(cut - dos_path)));
    auto found = dir.by_short.find(name);
    return found != dir.by_short.end() ? found->second : name;
}

void put_long_dir(const DirNode* node, std::string& out) {
    if (!node->parent) {
        out += entered_root_len != 0 && !long_roots.empty() ? long_roots.back() : std::string(node->name);
        return;
    }
    put_long_dir(node->parent, out);
    out += '\\';
    if (node->flags & long_name_flag) {
        out += node_long_name(node);
        return;
    }
    char dos[dos_path_size];
    out += long_name_of(dir_dos_path(node, dos), node->name, std::strlen(node->name));
}

}  // namespace

std::string long_form(const char* text, std::size_t dir_len) {
    std::string out;
    put_long_dir(cur_dir, out);
    const char* rest = text + dir_len;
    if (*rest != '\\') return out + rest;
    ++rest;
    std::size_t n = 0;
    while (rest[n] != '\0' && rest[n] != ' ' && rest[n] != '@' && rest[n] != '#') ++n;
    char dos[dos_path_size];
    dir_dos_path(cur_dir, dos);
    std::size_t d = std::strlen(dos);
    if (n == 0 || d + 1 + n >= sizeof dos) return out + '\\' + rest;
    dos[d] = '\\';
    std::memcpy(dos + d + 1, rest, n);
    dos[d + 1 + n] = '\0';
    out += '\\';
    out += long_name_of(dos, rest, n);
    return out + (rest + n);
}

void long_root_enter(const std::string& root) {
    long_roots.push_back(root);
    long_dirs_known.clear();
}

void long_root_leave() {
    if (!long_roots.empty()) long_roots.pop_back();
    long_dirs_known.clear();
}

const char* match_dos_path(char* out) {
    std::size_t n = 0;
    out[0] = '\0';
    put_dos_path(cur_dir, out, &n);
    if (n + 1 + cur_name_len < dos_path_size) {
        out[n++] = '\\';
        std::memcpy(out + n, cur_name, cur_name_len);
        out[n + cur_name_len] = '\0';
    }
    return out;
}

bool walk_put_aside(WalkAside& a) {
    a.clusters_read = static_cast<std::uint8_t*>(std::malloc(sizeof clusters_read));
    if (!a.clusters_read) return false;
    std::memcpy(a.clusters_read, clusters_read, sizeof clusters_read);
    a.dirs_walked.swap(dirs_walked);
    a.cur_dir = cur_dir;
    a.in_subtree = in_subtree;
    std::memcpy(a.cur_path, cur_path, long_path_size);
    a.cur_path_len = static_cast<std::size_t>(cur_path_end - cur_path);
    a.path_node = path_node;
    std::memcpy(a.cur_name, cur_name, cur_name_size);
    a.cur_name_len = cur_name_len;
    std::memcpy(a.cur_long_name, cur_long_name, long_name_size);
    a.cur_long_len = cur_long_len;
    a.pending_list = pending_list;
    a.continuation_list = continuation_list;
    a.drain_mark = drain_mark;
    std::memcpy(a.entry, find_first_entry, sizeof a.entry);
    a.entered_root_len = entered_root_len;
    a.pool = PoolMark{pool_next, pool_left, pool_chunks};
    pending_list = continuation_list = DirList{};
    drain_mark = false;
    path_node = nullptr;
    return true;
}

void walk_take_back(WalkAside& a) {
    while (pool_chunks != a.pool.chunks) {
        void* chunk = pool_chunks;
        std::memcpy(&pool_chunks, chunk, sizeof pool_chunks);
        std::free(chunk);
    }
    pool_next = a.pool.next;
    pool_left = a.pool.left;
    std::memcpy(clusters_read, a.clusters_read, sizeof clusters_read);
    std::free(a.clusters_read);
    a.clusters_read = nullptr;
    dirs_walked.swap(a.dirs_walked);
    cur_dir = a.cur_dir;
    in_subtree = a.in_subtree;
    std::memcpy(cur_path, a.cur_path, long_path_size);
    cur_path_end = cur_path + a.cur_path_len;
    // The directory texts written since were the image's: the walk's own
    // directory is named again before its next entry.
    path_node = nullptr;
    std::memcpy(cur_name, a.cur_name, cur_name_size);
    cur_name_len = a.cur_name_len;
    std::memcpy(cur_long_name, a.cur_long_name, long_name_size);
    cur_long_len = a.cur_long_len;
    pending_list = a.pending_list;
    continuation_list = a.continuation_list;
    drain_mark = a.drain_mark;
    std::memcpy(find_first_entry, a.entry, sizeof a.entry);
    entered_root_len = a.entered_root_len;
}

}  // namespace zorp
