// Entry handling and listing: what zorp does with every directory entry and
// archive member it meets. handle_entry skips, opens archives, filters,
// matches, counts, lists (or writes duplicate-info records), acts on a
// match and queues subdirectories for the walk, in that order.
#include <cstring>
#include <vector>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "platform/console/progress.h"
#include "shared/bytes.h"
#include "shared/dostime.h"
#include "shared/dupinfo.h"
#include "zorp/actions.h"
#include "zorp/content_search.h"
#include "zorp/copyout.h"
#include "zorp/descriptions.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/images.h"
#include "zorp/disk/walk.h"
#include "zorp/dupinfo_writer.h"
#include "zorp/entry.h"
#include "zorp/found_file.h"
#include "zorp/patterns.h"
#include "zorp/run.h"

namespace zorp {

std::uint16_t saved_dir_len = 0;

namespace {

constexpr std::uint8_t mark_char = 0x11;

void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }

bool is_member() { return handling_members(); }
bool find_first_walk() { return drive.find_first != 0; }

// Makes cur_path current for a directory entry; while archive members are
// handled it holds the archive's path and stays as it is.
void current_path() {
    if (!is_member()) refresh_path();
}

// The four-byte extension key (extension and the cleared attribute byte).
bool ext_is(const std::uint8_t* entry, const char* three) {
    return std::memcmp(entry + de_ext, three, 4) == 0;
}
bool name_is(const std::uint8_t* entry, const char* eight) {
    return std::memcmp(entry + de_name, eight, 8) == 0;
}

void drop_trailing_dot() {
    if (cur_name_len > 0 && cur_name[cur_name_len - 1] == '.') cur_name[--cur_name_len] = '\0';
}

// Up to three characters of the text after a dot into the extension field
// (blank already).
void copy_ext(std::uint8_t* entry, const char* after_dot) {
    for (int i = 0; i < 3 && after_dot[i]; ++i) entry[de_ext + i] = static_cast<std::uint8_t>(after_dot[i]);
}

// The extension field from the characters after the first "." of a name.
void fill_ext(std::uint8_t* entry, const char* name) {
    std::memset(entry + de_ext, ' ', 3);
    const char* dot = name;  // names are short: a loop costs less than a call to strchr
    while (*dot != '\0' && *dot != '.') ++dot;
    if (*dot != '\0') copy_ext(entry, dot + 1);
}

// With -w paths hold long names in the case their users gave them, and
// the location (upper case) is compared without regard to case; as
// strncmp otherwise.
bool same_text(const char* a, const char* b, std::size_t n) {
    if (!options.long_names) return std::strncmp(a, b, n) == 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (platform::cp_upper(static_cast<std::uint8_t>(a[i])) != platform::cp_upper(static_cast<std::uint8_t>(b[i])))
            return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

// The location filter for the entry being handled; on a pass with the
// subtree option the directory and all below it pass from now on.
bool location_passes() {
    if (options.location_lacking) return false;
    const char* p = options.location_path;
    std::size_t l = options.location_length;
    bool pass;
    if (options.location_rooted) {
        pass = same_text(p, cur_path + 2, l);
    } else {
        std::size_t n = is_member() ? saved_dir_len : std::strlen(cur_path);
        pass = n >= l && (options.long_names ? same_text(cur_path + n - l, p, l)
                                             : std::memcmp(cur_path + n - l, p, l) == 0);
    }
    if (pass && options.location_subtree) {
        in_subtree = 1;
        cur_dir->in_subtree = 1;
    }
    return pass;
}

// The walk restriction of a rooted location: a subdirectory is walked only
// when it lies on the way to the location or inside it.
bool on_way_to_location() {
    current_path();
    char sub[long_path_size + long_name_size + 4];
    std::size_t n = std::strlen(cur_path + 2);
    std::memcpy(sub, cur_path + 2, n);
    sub[n++] = '\\';
    const char* name = long_paths() ? cur_long_name : cur_name;
    std::size_t name_len = long_paths() ? cur_long_len : cur_name_len;
    std::memcpy(sub + n, name, name_len);
    n += name_len;
    sub[n++] = '\\';
    const char* p = options.location_path;
    std::size_t l = std::strlen(p);
    std::size_t common = n < l + 1 ? n : l + 1;
    for (std::size_t i = 0; i < common; ++i) {
        char want = i < l ? p[i] : '\\';
        if (sub[i] != want && !(options.long_names && same_text(sub + i, &want, 1))) return false;
    }
    return true;
}

bool is_trash_directory(const std::uint8_t* entry, std::uint8_t a) {
    return (a & 0x06) == 0x02 && cur_dir->parent == nullptr &&
           std::memcmp(entry + de_ext, "   ", 3) == 0 &&
           (name_is(entry, "TRASHCAN") || name_is(entry, "SENTRY  "));
}

bool is_compressed_volume(const std::uint8_t* entry, std::uint8_t a) {
    if ((a & 0x07) != 0x07) return false;
    return name_is(entry, "STACVOL ") || name_is(entry, "DUBLDISK") || name_is(entry, "DRVSPACE") ||
           (name_is(entry, "DBLSPACE") && entry[de_ext] == '0');
}

// A subdirectory onto the pending list; one whose path would be too long
// for the walk is named and left out.
void queue_subdirectory(const std::uint8_t* entry) {
    bool with_long = options.long_names;
    const char* shown = long_paths() ? cur_long_name : cur_name;
    std::size_t shown_len = long_paths() ? cur_long_len : cur_name_len;
    std::size_t len = std::size_t{cur_dir->path_len} + 1 + shown_len;
    if (len > path_limit()) {
        refresh_path();
        char line[long_path_size + long_name_size + 64];
        std::strcpy(line, "Path too long, not walked: \"");
        std::strcat(line, cur_path);
        std::strcat(line, "\\");
        std::strncat(line, shown, shown_len);
        std::strcat(line, "\"\r\n");
        err(line);
        return;
    }
    if (options.archive_state == ArchiveState::closed || options.both) ++totals.dirs_scanned;
    platform::progress_directory();
    std::size_t name_bytes = cur_name_len + (with_long ? 1u + cur_long_len : 0u);
    auto* node = static_cast<DirNode*>(pool_alloc(static_cast<std::uint16_t>(dir_node_size(name_bytes))));
    node->next = nullptr;
    node->parent = cur_dir;
    node->cluster = shared::ld16(entry + de_cluster);
    node->first = node->cluster;
    node->in_subtree = in_subtree;
    node->flags = with_long ? first_cluster_flag | long_name_flag : first_cluster_flag;
    node->path_len = static_cast<std::uint16_t>(len);
    std::memcpy(node->name, cur_name, cur_name_len);
    node->name[cur_name_len] = '\0';
    if (with_long) {
        std::memcpy(node->name + cur_name_len + 1, cur_long_name, cur_long_len);
        node->name[cur_name_len + 1 + cur_long_len] = '\0';
    }
    queue_by_cluster(&pending_list, node);
}

}  // namespace

// The cannot-recurse line of a compressed archive inside an archive.
void write_cannot_recurse() {
    char line[54 + long_path_size + 8];
    std::memset(line, ' ', 54);
    std::memcpy(line, cur_name, cur_name_len);
    std::memcpy(line + 13, "Can't recurse in this!", 22);
    std::size_t n = 36 + options.seconds_shown;
    std::size_t len = std::strlen(cur_path);
    std::memcpy(line + n, cur_path, len);
    n += len;
    std::memcpy(line + n, "\r\n", 3);
    err(line);
}

namespace {

// The member that step 4 hands on as itself before walking inside it: in
// that call it is handled as an ordinary member.
const ArchiveMember* nested_listing = nullptr;

// Step 4: an archive member that is an archive itself, walked in place when
// it is stored; a compressed one is unpacked into memory, within the bounds
// of inflated images, and walked from there. One beyond the bounds, or that
// cannot be unpacked (an unknown method, damaged data), is only reported.
void nested_archive(std::uint8_t* entry, int kind, const ArchiveMember& member) {
    std::size_t len = std::strlen(cur_path);  // the trailing blank included
    cur_path_end = cur_path + len;
    bool room = len + cur_name_size + 2 < path_room();
    // Unpacked archives nest at most as deep as images do: an archive that
    // holds itself (a quine) ends there.
    static int unpacked_depth = 0;
    std::uint64_t held = 0;
    std::vector<std::uint8_t> unpacked;
    if (room && !member.stored && !member.encrypted && unpacked_depth < image_depth_limit)
        held = unpack_member_whole(member, unpacked);
    if ((!member.stored && held == 0) || !room) {
        std::size_t saved = nested_path_enter(false);
        write_cannot_recurse();
        nested_path_restore(saved);
        return;
    }
    fill_ext(entry, cur_name);
    const ArchiveMember* outer = nested_listing;
    nested_listing = &member;
    handle_entry(entry);
    nested_listing = outer;
    std::size_t saved = nested_path_enter(true);
    if (member.stored) {
        // The open archive file is at most 2 GB less a byte: the offset fits.
        read_archive(nullptr, nullptr, kind, static_cast<std::uint32_t>(member.data_offset), shared::DosStamp{0, 0});
    } else {
        char shown[long_path_size];
        std::memcpy(shown, cur_path, std::strlen(cur_path) + 1);
        ++unpacked_depth;
        read_unpacked_archive(unpacked.data(), unpacked.size(), shown, kind);
        --unpacked_depth;
        unpacked_room_give(held);
    }
    nested_path_restore(saved);
}

// Step 5: an archive met on the walk has its members handed back here.
// The members come back with names of their own in cur_name; read_archive
// puts the archive's own name back for the rest of its handling.
void open_archive(const std::uint8_t* entry, int kind) {
    ++totals.dirs_scanned;
    refresh_path();
    std::uint16_t n = full_path();
    line_buffer[n] = '\0';
    saved_dir_len = static_cast<std::uint16_t>(std::strlen(cur_path));
    options.archive_state = ArchiveState::members;
    char dos[dos_path_size];
    read_archive(match_dos_path(dos), line_buffer, kind, 0,
                 shared::DosStamp{shared::ld16(entry + de_time), shared::ld16(entry + de_date)});
    options.archive_state = ArchiveState::opened;
}


// With -w an entry matches by its long name too, without regard to case
// (an archive member by its whole last component). The dot rule is the
// short name's: a long name without a dot is tried with the trailing dot
// that its short name is presented with.
bool long_name_matches() {
    std::size_t len = cur_long_len < long_name_size - 1 ? cur_long_len : long_name_size - 1;
    char name[long_name_size + 1];
    std::memcpy(name, cur_long_name, len);
    bool short_dotted = cur_name_len > 0 && cur_name[cur_name_len - 1] == '.';
    if (short_dotted && !std::memchr(name, '.', len)) name[len++] = '.';
    return match_folded_name(name, len);
}

// Archive members are matched without regard to case, as DOS matched every
// name: through a copy upper-cased by the code page's case table, while
// cur_name keeps the name as stored for the listing. Names met on drives are matched as they are.
bool name_matches() {
    bool short_match = is_member() ? match_folded_name(cur_name, cur_name_len) : match_name(cur_name);
    return short_match || (options.long_names && long_name_matches());
}

// After a listed match: go to its directory when it is the chosen match,
// or ask at every match with -g alone.
void go_here_decision(bool is_dir) {
    std::uint32_t target = options.go_here_target;
    if (std::uint32_t{totals.names_matched} != target && target != 0) return;
    std::size_t len = std::strlen(cur_path);
    const char* name = long_paths() ? cur_long_name : cur_name;
    std::size_t name_len = long_paths() ? cur_long_len : cur_name_len;
    std::size_t need = len + (is_dir ? 1 + name_len : 0);
    std::size_t limit = options.long_names ? go_here_path_size : go_here_short_limit;
    if (need >= limit) return;  // no directory this long can be changed to
    std::memcpy(go_here_path, cur_path, len + 1);
    if (is_dir) {
        go_here_path[len] = '\\';
        std::memcpy(go_here_path + len + 1, name, name_len);
        go_here_path[need] = '\0';
    }
    // With -w the directory is changed to by its short path: its long one
    // may name a twin (a host's sub/ beside SUB/).
    char dos[dos_path_size];
    const char* short_path = is_dir ? match_dos_path(dos) : dir_dos_path(cur_dir, dos);
    if (long_paths() && !in_entered_image() && !handling_members() && std::strlen(short_path) < go_here_path_size)
        std::strcpy(go_here_path, short_path);
    if (target != 0) go_here();
    if (ask_yes_no(" Go here? ")) go_here();
    err("\r\n");
}

// In duplicate-info mode: the file being handled is zorplist.tmp itself,
// which this run is writing (quorl run inside the folder it scans).
bool is_own_dupinfo_file(const std::uint8_t* entry, bool is_dir) {
    if (is_dir || is_member() || in_entered_image() || !name_is(entry, "ZORPLIST") || !ext_is(entry, "TMP"))
        return false;
    std::uint16_t n = full_path();
    line_buffer[n] = '\0';
    return platform::dos_is_local_file(line_buffer, shared::dupinfo_file_name);
}

// Step 13: count the match and list it (or write its records).
void matched(const std::uint8_t* entry, std::uint8_t a, bool is_dir) {
    if (options.dupinfo_mode >= 1 && is_own_dupinfo_file(entry, is_dir)) return;
    if (is_dir) ++totals.dirs_matched;
    else totals.bytes_matched += entry_size(entry);
    ++totals.names_matched;
    if (options.dupinfo_mode >= 1) {
        if (!is_dir) write_duplicate_info(entry);
        if (!is_dir && options.copy_dir) copy_out_match(entry);
        return;
    }
    std::uint16_t n = build_listing_line(entry, a);
    page_line();
    std::uint16_t written = 0;
    platform::dos_write(platform::stdout_handle, line_buffer, n, &written);
    if (options.search_text && options.path_only == 0) {
        page_line();
        content_write_line();
    }
    if (!is_dir && options.copy_dir) copy_out_match(entry);
    if (options.command != Command::none) act_on_match(entry, is_dir);
    go_here_decision(is_dir);
}

// A member named DESCRIPT.ION in any case (its name field is not filled).
bool is_description_member() {
    static constexpr char want[] = "DESCRIPT.ION";
    if (cur_name_len != sizeof want - 1) return false;
    for (std::size_t i = 0; i < sizeof want - 1; ++i)
        if (platform::cp_upper(static_cast<std::uint8_t>(cur_name[i])) != static_cast<std::uint8_t>(want[i]))
            return false;
    return true;
}

// Steps 2 to 11: returns false when the entry is done with (skipped, or an
// archive that is not itself to take part); sets eligible and trailing dot.
bool prepare(std::uint8_t* entry, std::uint8_t a, bool is_dir, bool& eligible, bool& dot) {
    if (entry[de_name] == '.' || entry[de_name] == 0xE5 || (a & platform::attr_volume)) return false;
    if (is_dir) {
        eligible = options.dirs_can_match != 0;
        if (options.path_only >= 1 || options.description_search || options.search_text) eligible = false;
        else if (options.archive_state == ArchiveState::opened && !options.both) eligible = false;
    } else {
        const ArchiveMember* member = is_member() ? current_member() : nullptr;
        // A member is looked at as an archive only where members are
        // listed nested (-ll): a listing's thousands of members need not be.
        if (member && member != nested_listing && options.archive_depth >= 2) {
            if (int kind = archive_kind(entry); kind != 0) {
                nested_archive(entry, kind, *member);
                return false;
            }
        }
        if (options.archive_state == ArchiveState::opened) {
            if (!find_first_walk()) build_entry_name(entry);
            int kind = archive_kind(entry);
            if (kind != 0) open_archive(entry, kind);
            // -4 looks for description files among the plain files too.
            if (!options.both && !options.description_search) return false;
        }
        if (options.description_search) {
            eligible = false;
            if (member && is_description_member()) {
                search_descriptions();
            } else if (!member && name_is(entry, "DESCRIPT") && ext_is(entry, "ION")) {
                if (!find_first_walk()) build_entry_name(entry);
                search_descriptions();
            }
        }
        std::uint64_t size = entry_size(entry);
        if (options.size_filter && (size < options.size_min || size > options.size_max)) eligible = false;
    }
    std::uint16_t date = shared::ld16(entry + de_date);
    if (date < options.date_min || date > options.date_max) eligible = false;
    if (!find_first_walk()) build_entry_name(entry);
    if (options.executables_only && !ext_is(entry, "BAT") && !ext_is(entry, "COM") && !ext_is(entry, "EXE"))
        eligible = false;
    if (options.archives_only && archive_kind(entry) == 0 && !ext_is(entry, "ARC") &&
        !ext_is(entry, "ZOO") && !ext_is(entry, "PAK"))
        eligible = false;
    // A directory without extension: blanks on a drive, zero bytes in an archive.
    if (is_dir && (entry[de_ext] == ' ' || (is_member() && entry[de_ext] == 0))) dot = true;
    if (dot && pattern_has_no_dot) {
        drop_trailing_dot();
        dot = false;
    }
    return true;
}

}  // namespace

void fill_name_fields(std::uint8_t* entry, const char* name) {
    std::memset(entry + de_name, ' ', 8);
    std::memset(entry + de_ext, ' ', 3);
    if (name[0] == '.') {  // the "." and ".." entries keep their dots
        for (int i = 0; i < 2 && name[i] == '.'; ++i) entry[de_name + i] = '.';
        return;
    }
    // The base up to the first dot (its first 8 characters kept) and the
    // extension after it, in one pass.
    std::size_t i = 0;
    for (; name[i] != '\0' && name[i] != '.'; ++i)
        if (i < 8) entry[de_name + i] = static_cast<std::uint8_t>(name[i]);
    if (name[i] != '\0') copy_ext(entry, name + i + 1);
}

void build_entry_name(const std::uint8_t* entry) {
    if (is_member()) return;
    int n = 8;
    while (n > 0 && entry[de_name + n - 1] == ' ') --n;
    // Whole fields are copied and then cut by what follows them: cheaper
    // than copies of a length known only now (cur_name has room for 8 + 1
    // + 3 and the terminator; nothing reads it past the terminator).
    std::memcpy(cur_name, entry + de_name, 8);
    cur_name[n++] = '.';
    int e = 3;
    while (e > 0 && entry[de_ext + e - 1] == ' ') --e;
    std::memcpy(cur_name + n, entry + de_ext, 3);
    n += e;
    cur_name[n] = '\0';
    cur_name_len = static_cast<std::uint16_t>(n);
}

namespace {

// The first len bytes of cur_path to out, 16 at a time: a copy of a length
// not known beforehand would otherwise be a string move whose start costs
// more than the short paths it copies. The last block may take bytes past
// the path, all inside cur_path, onto line-buffer bytes that the line then
// writes or does not send.
inline void copy_path(char* out, std::size_t len) {
    static_assert(cur_path_size % 16 == 0 && 40 + cur_path_size + 2 <= line_buffer_size,
                  "whole blocks of cur_path fit the line buffer behind the fields");
    for (std::size_t i = 0; i < len; i += 16) std::memcpy(out + i, cur_path + i, 16);
}

}  // namespace

std::uint16_t build_listing_line(const std::uint8_t* entry, std::uint8_t a) {
    char* line = line_buffer;
    std::size_t n;
    if (options.path_only >= 1) {
        n = full_path();
    } else {
        int s = options.seconds_shown;
        std::uint16_t date = shared::ld16(entry + de_date);
        std::uint16_t time = shared::ld16(entry + de_time);
        std::memset(line, ' ', 41);
        std::memcpy(line + 23, "-00-00  0:00 ", 13);
        std::memcpy(line, cur_name, cur_name_len);
        shared::put_below_100(line, shared::date_month(date), 22);
        shared::put_below_100(line, shared::date_day(date), 25);
        shared::put_below_100(line, shared::date_year2(date), 28);
        shared::put_below_100(line, shared::time_hours(time), 31);
        shared::put_below_100(line, shared::time_minutes(time), 34);
        if (s == 3) {
            line[35] = ':';
            line[36] = '0';
            shared::put_below_100(line, shared::time_seconds(time), 37);
        }
        if (a & platform::attr_directory) std::memcpy(line + 13, "<DIR>", 5);
        else shared::put_digits64(line, entry_size(entry), 19);
        if (a & 0x06) line[12] = static_cast<char>(mark_char);
        n = static_cast<std::size_t>(36 + s);
        std::size_t len = std::strlen(cur_path);
        copy_path(line + n, len);
        n += len;
        if (!is_member()) line[n++] = '\\';
        // With -w the path ends in the entry's own long name.
        if (long_paths()) {
            std::memcpy(line + n, cur_long_name, cur_long_len);
            n += cur_long_len;
        }
    }
    line[n++] = '\r';
    line[n++] = '\n';
    return static_cast<std::uint16_t>(n);
}

std::uint64_t entry_size(const std::uint8_t* entry) {
    std::uint32_t size = shared::ld32(entry + de_size);
    if (size != 0xFFFFFFFFu) return size;
    if (is_member()) {
        const ArchiveMember* m = current_member();
        return m ? m->uncompressed_size : size;
    }
    if (find_first_walk()) return shared::ld64(entry + de_reserved);
    return size;
}

void handle_entry(std::uint8_t* entry) {
    bool eligible = true;
    bool dot = false;
    std::uint8_t a = entry[de_attr];
    bool is_dir = (a & platform::attr_directory) != 0;
    entry[de_attr] = 0;
    if (find_first_walk() && !is_member()) {
        // Its giver filled the extension from cur_name already; a name that
        // starts with a dot ("..") takes the one after that dot.
        if (cur_name[0] == '.') fill_ext(entry, cur_name);
        shared::st16(entry + de_cluster, 0);
    }
    if (!prepare(entry, a, is_dir, eligible, dot)) {
        // A file that takes no part of its own (-l without -b) is still
        // looked inside when it is a disk image.
        if (options.images && !is_dir && !(a & platform::attr_volume)) look_inside_image(entry);
        return;
    }
    bool located = options.location_path != nullptr && in_subtree == 0;
    if (eligible && name_matches()) {
        drop_trailing_dot();
        dot = false;
        current_path();
        if ((!located || location_passes()) && (!options.search_text || content_holds(entry)))
            matched(entry, a, is_dir);
    } else {
        if (located) {
            current_path();
            location_passes();
        }
        if (dot) drop_trailing_dot();
    }
    if (is_dir && is_member()) return;  // a directory in an archive: nothing to walk
    if (is_dir) {
        if (options.location_path && options.location_rooted && !on_way_to_location()) return;
        if (is_trash_directory(entry, a)) return;
        queue_subdirectory(entry);
        return;
    }
    if (is_compressed_volume(entry, a)) return;
    ++totals.files_scanned;
    platform::progress_file();
    totals.bytes_scanned += entry_size(entry);
    if (options.images) look_inside_image(entry);
}

}  // namespace zorp
