// Host drives: what a host directory presents to find-first and how DOS
// paths are turned back into host paths. Names are worked out per directory
// and kept for a while, since every path lookup walks its components.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unordered_map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/console/codepage.h"
#include "platform/volumes/host_drive.h"
#include "shared/bytes.h"
#include "shared/dostime.h"

namespace platform {
namespace {

// Listings of recently looked-up directories, each kept with the
// directory's identity and modification time, so that a directory changed
// since (by a command run on a match, say) is read again. Between two
// changes this process makes to host files (a command run, a file created,
// written or deleted) a listing once checked is trusted without a new stat:
// a walk looks every ancestor of every directory up again.
struct CachedDir {
    std::vector<HostEntry> entries;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec mtime {};
    std::uint32_t checked = 0;  // the change count at which the stamp was last compared
    std::size_t hint = 0;       // where the last lookup in it found its entry
    bool dirs_only = false;     // its files were let go (keep_dirs_only)
};
std::uint32_t host_changes = 1;
constexpr std::size_t max_cached_entries = 200000;  // bounds the memory the cache holds
// Never destroyed: the process's end gives its memory back at once, where
// freeing every listing one by one would be the last thing a walk waits for.
std::unordered_map<std::string, CachedDir>& dir_cache = *new std::unordered_map<std::string, CachedDir>;
std::size_t cached_entries = 0;

// The drive's root directory as presented (the "." of find-first's root
// and the start of every path lookup), looked at again only after a change
// this process made, as the listings are.
std::string root_seen;            // the root directory root_found is of
FoundEntry root_found;
std::uint32_t root_checked = 0;   // host_changes when it was stated; 0 not known

// Who this process is, for the write permission of presented files.
struct Credentials {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    std::vector<gid_t> groups;
    Credentials() {
        int n = ::getgroups(0, nullptr);
        if (n > 0) {
            groups.resize(static_cast<std::size_t>(n));
            n = ::getgroups(n, groups.data());
            groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }
    bool in_group(gid_t g) const {
        return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end();
    }
};
const Credentials me;  // taken once, at start

// The directories of the last path host_resolve looked up: the component
// asked for each and where its host path ends in resolved_path, valid for
// resolved_root while host_changes is resolved_changes.
struct ResolvedDir {
    std::string part;
    std::size_t path_end;
};
std::vector<ResolvedDir> resolved;
std::string resolved_root;
std::string resolved_path;
std::uint32_t resolved_changes = 0;

// Forgets the directories looked up in the listing of `dir`, which is
// being replaced (all of them when every listing goes).
void forget_resolved_in(const std::string* dir) {
    if (!dir || *dir == resolved_root) {
        resolved.clear();
        return;
    }
    for (std::size_t i = 0; i < resolved.size(); ++i)
        if (resolved[i].path_end == dir->size() && resolved_path.compare(0, dir->size(), *dir) == 0) {
            resolved.resize(i + 1);
            return;
        }
}

bool same_stamp(const CachedDir& c, const struct stat& st) {
    return c.device == st.st_dev && c.inode == st.st_ino && c.mtime.tv_sec == st.st_mtim.tv_sec &&
           c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

CachedDir& remember(const std::string& dir, std::vector<HostEntry> list, const struct stat& st) {
    forget_resolved_in(&dir);
    auto old = dir_cache.find(dir);
    std::size_t held = old != dir_cache.end() ? old->second.entries.size() : 0;
    if (cached_entries - held + list.size() > max_cached_entries) {
        forget_resolved_in(nullptr);
        dir_cache.clear();
        cached_entries = held = 0;
        old = dir_cache.end();
    }
    if (old == dir_cache.end()) old = dir_cache.try_emplace(dir).first;
    cached_entries = cached_entries - held + list.size();
    CachedDir& c = old->second;
    c = CachedDir{};  // a listing replaced starts over, as a new one does
    c.entries = std::move(list);
    c.device = st.st_dev;
    c.inode = st.st_ino;
    c.mtime = st.st_mtim;
    c.checked = host_changes;
    return c;
}

// A walk asks for a directory's files only while it is in that directory
// (opening them, looking inside them), but for its subdirectories until the
// walk has been through them all, since each of their paths is looked up
// from the top. So the listings find-first reads are held whole for the
// last few directories walked and keep only their directories after that:
// a tree's listings would otherwise hold every entry of it. A lookup that
// is not sure of its entry in such a listing reads the directory again,
// as it does one with no directories, which is let go whole.
constexpr std::size_t walked_whole = 4;
std::vector<std::string> recent_walked;  // the directories find-first read last, oldest first

void keep_dirs_only(CachedDir& c) {
    std::size_t dirs = 0;
    for (const HostEntry& e : c.entries) dirs += (e.found.attribute & attr_directory) != 0;
    std::vector<HostEntry> kept;
    kept.reserve(dirs);
    for (HostEntry& e : c.entries)
        if (e.found.attribute & attr_directory) kept.push_back(std::move(e));
    cached_entries -= c.entries.size() - kept.size();
    c.entries.swap(kept);
    c.hint = 0;
    c.dirs_only = true;
}

void walked(const std::string& dir) {
    if (recent_walked.size() == walked_whole) {
        auto old = dir_cache.find(recent_walked.front());
        if (old != dir_cache.end() && !old->second.dirs_only && recent_walked.front() != dir) {
            keep_dirs_only(old->second);
            // A directory with none below it is not looked in again.
            if (old->second.entries.empty()) dir_cache.erase(old);
        }
        recent_walked.erase(recent_walked.begin());
    }
    recent_walked.push_back(dir);
}

// A byte that an 8.3 name may hold once upper-cased: letters, digits, the
// few ASCII marks DOS allows, and every byte of the code page from 80h up.
bool is_83_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// The byte a host name's character becomes in a DOS name: ASCII upper-cased,
// any other character its code page byte upper-cased by the code page's
// case table; 0 when the code page lacks it.
unsigned char dos_byte(char32_t c) {
    if (c < 0x80) return cp_upper(static_cast<std::uint8_t>(c));
    std::uint8_t b = cp_from_unicode(c);
    return b ? cp_upper(b) : 0;
}

// A host name as DOS would see it, upper-cased in the code page, for the
// 8.3 test and for finding names that differ only in case. A character the
// code page lacks is a control byte, which no 8.3 name holds.
std::string dos_upper_form(const std::string& host_name) {
    std::string u(host_name.size(), '\0');  // a character takes at least a byte
    std::size_t n = 0;
    for (std::size_t i = 0; i < host_name.size();) {
        auto c = static_cast<unsigned char>(host_name[i]);
        unsigned char b;
        if (c < 0x80) {  // ASCII, as most names are: nothing to decode, and
                         // every code page upper-cases it alike
            b = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
            ++i;
        } else {
            b = dos_byte(cp_decode_utf8(host_name.data(), host_name.size(), &i));
        }
        u[n++] = static_cast<char>(b ? b : 0x01);
    }
    u.resize(n);
    return u;
}

// A name that DOS could hold as it is (already upper-cased): a base of 1 to
// 8 and an extension of 1 to 3 characters after the one dot, if any.
bool is_valid_83(const std::string& u) {
    std::size_t dot = u.find('.');
    std::size_t base = dot == std::string::npos ? u.size() : dot;
    std::size_t ext = dot == std::string::npos ? 0 : u.size() - dot - 1;
    if (base == 0 || base > 8 || ext > 3) return false;
    if (dot != std::string::npos && ext == 0) return false;
    for (std::size_t i = 0; i < u.size(); ++i)
        if (i != dot && !is_83_char(static_cast<unsigned char>(u[i]))) return false;
    return true;
}

// The byte an alias holds for one character; 0 for a character dropped.
unsigned char alias_byte(char32_t c) {
    if (c == ' ' || c == '.') return 0;
    unsigned char b = dos_byte(c);
    return b && is_83_char(b) ? b : '_';
}

std::string convert(const std::string& part) {
    std::string out;
    for (std::size_t i = 0; i < part.size();) {
        unsigned char b = alias_byte(cp_decode_utf8(part.data(), part.size(), &i));
        if (b) out += static_cast<char>(b);
    }
    return out;
}

// The long name of a host name: the name in the code page, a character it
// lacks (or a byte that is not UTF-8) as "_", and a backslash or a control
// byte as "_" too, so that a long path can always be taken apart again.
std::string host_long_name(const std::string& host_name) {
    // A name of printable ASCII, as most are, is its own long name.
    bool plain = true;
    for (char ch : host_name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) return host_name;
    std::string out(host_name.size(), '\0');
    out.resize(cp_from_utf8(host_name.data(), host_name.size(), out.data()));
    for (char& c : out)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return out;
}

std::uint16_t name_hash(const std::string& name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<std::uint16_t>(h ^ (h >> 16));
}

// A file's time as DOS shows it, in local time. Most go through the
// offsets learned per day, which helper threads share with the walk; a day
// on which the offset changes goes to localtime_r.
void set_time(FoundEntry& f, std::time_t mtime) {
    std::int32_t offset = 0;
    if (shared::local_offset_learned(mtime, &offset)) {
        shared::DosStamp stamp = shared::dos_stamp_at(mtime, offset);
        f.date = stamp.date;
        f.time = stamp.time;
        return;
    }
    std::tm t{};
    if (!localtime_r(&mtime, &t) || t.tm_year + 1900 < 1980) {
        f.date = shared::pack_date(1980, 1, 1);
        f.time = 0;
        return;
    }
    if (t.tm_year + 1900 > 2107) {
        f.date = shared::pack_date(2107, 12, 31);
        f.time = shared::pack_time(23, 59, 58);
        return;
    }
    f.date = shared::pack_date(static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                               static_cast<unsigned>(t.tm_mday));
    unsigned sec = t.tm_sec > 59 ? 59 : static_cast<unsigned>(t.tm_sec);  // a leap second
    f.time = shared::pack_time(static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min), sec);
}

void set_stat(FoundEntry& f, const struct stat& st, bool dir) {
    f.attribute = dir ? attr_directory : attr_archive;
    std::uint64_t size = dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    f.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    f.full_size = size > 0xFFFFFFFFu ? size : 0;
    set_time(f, st.st_mtime);
}

// Whether this process may write a file of the given owner and mode, worked
// out from the mode bits as the kernel's permission check does (the super
// user writes everything), so that listing a directory costs one stat per
// entry and no access check.
bool may_write(const struct stat& st) {
    if (me.uid == 0) return true;
    if (st.st_uid == me.uid) return (st.st_mode & S_IWUSR) != 0;
    if (me.in_group(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// What one directory entry presents (e's host name is the caller's to
// set), or false when it is not presented. On a file system mounted
// read-only nothing can be written.
bool present_stat(int dirfd, const char* name, struct stat& st, bool read_only_fs, HostEntry& e) {
    bool dir = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
        // A link stands for the file it leads to; links to anything else are left out.
        if (::fstatat(dirfd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    } else if (!dir && !S_ISREG(st.st_mode)) {
        return false;
    }
    set_stat(e.found, st, dir);
    if (read_only_fs || !may_write(st)) e.found.attribute |= attr_read_only;
    if (name[0] == '.') e.found.attribute |= attr_hidden;
    return true;
}

bool present(int dirfd, const char* name, bool read_only_fs, HostEntry& e) {
    struct stat st;  // filled by fstatat, or not used
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return present_stat(dirfd, name, st, read_only_fs, e);
}

bool stat_with_mount(int dirfd, const char* name, int flags, struct stat& st, bool& read_only_fs);

// The struct stat of what statx returned with at least the basic stats.
void stat_from_statx(const struct statx& sx, struct stat& st) {
    st = {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
}

// present() for an entry that the directory calls a directory, stated
// with statx in place of fstatat (one call all the same; as fstatat does,
// it neither follows a link nor sets off an automount), so that the stat
// names the entry's mount: the entry's stat and mount id are kept in
// `stats` for reading the directory later without a stat of its own. Not
// kept where the kernel cannot say the entry is no automount point (what
// it opens onto would not be what was stated) or names no mount.
bool present_dir(int dirfd, const char* name, bool read_only_fs, HostEntry& e, std::vector<HostDirStat>& stats) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS)
        return present(dirfd, name, read_only_fs, e);
    struct stat st;
    stat_from_statx(sx, st);
    if (!present_stat(dirfd, name, st, read_only_fs, e)) return false;
    bool keep = S_ISDIR(st.st_mode) && (sx.stx_mask & STATX_MNT_ID) &&
                (sx.stx_attributes_mask & STATX_ATTR_AUTOMOUNT) && !(sx.stx_attributes & STATX_ATTR_AUTOMOUNT);
    if (keep) {
        e.stated = static_cast<std::uint32_t>(stats.size());
        stats.push_back(HostDirStat{true, HostStamp::of(st), sx.stx_mnt_id});
    }
    return true;
}

// The rest of an entry known so far by name and kind only.
// False when it is no longer there or no longer presented.
bool complete_entry(const std::string& dir, HostEntry& e) {
    if (!e.unstated) return true;
    std::string path = dir + "/" + e.host_name;
    // One stat that names the entry's mount, whose read-only question is
    // asked once; a link's is its target's, asked of the target.
    struct stat st;
    bool read_only_fs = false;
    if (!stat_with_mount(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, st, read_only_fs)) return false;
    if (S_ISLNK(st.st_mode)) {
        struct statvfs fs {};
        read_only_fs = ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
    }
    HostEntry full;
    if (!present_stat(AT_FDCWD, path.c_str(), st, read_only_fs, full)) return false;
    // Hidden comes from the entry's own name, not from the path's first character.
    full.found.attribute = static_cast<std::uint8_t>(full.found.attribute & ~attr_hidden);
    if (e.host_name[0] == '.') full.found.attribute |= attr_hidden;
    std::memcpy(full.found.name, e.found.name, sizeof e.found.name);
    full.found.long_name = std::move(e.found.long_name);
    e.found = std::move(full.found);
    e.unstated = false;
    return true;
}

// A listing in the order the drive presents it: sorted by host name bytes,
// with the DOS names given out in that order.
// The entries are put in order through their positions, so that each is
// moved once rather than swapped along the way; host names within one
// directory are unique, which makes the order whole.
// Each name is compared first by its first eight bytes read as one number
// (the bytes in order, a shorter name padded with NULs, which no name
// holds), which tells most names apart at once, and by its whole bytes only
// where those are alike.
struct SortKey {
    std::uint64_t head;
    std::uint32_t index;
};

std::uint64_t name_head(const std::string& name) {
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, name.data(), std::min<std::size_t>(name.size(), 8));
    return shared::ld_be64(bytes);
}

// The keys are kept from one listing to the next, one set for each thread
// that lists.
void finish_listing(std::vector<HostEntry>& out) {
    static thread_local std::vector<SortKey> keys;
    keys.resize(out.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) keys[i] = SortKey{name_head(out[i].host_name), i};
    auto before = [&out](const SortKey& a, const SortKey& b) {
        if (a.head != b.head) return a.head < b.head;
        return out[a.index].host_name < out[b.index].host_name;
    };
    if (!std::is_sorted(keys.begin(), keys.end(), before)) {
        std::sort(keys.begin(), keys.end(), before);
        std::vector<HostEntry> sorted;
        sorted.reserve(out.size());
        for (const SortKey& k : keys) sorted.push_back(std::move(out[k.index]));
        out.swap(sorted);
    }
    host_assign_names(out);
}

// The directory no listing presents (host_leave_out); inode 0: none.
dev_t left_out_device = 0;
ino_t left_out_inode = 0;

// True for the left-out directory: its inode number, then its stat, agree.
bool is_left_out(int fd, const struct dirent64* de) {
    if (left_out_inode == 0 || de->d_ino != left_out_inode) return false;
    struct stat st {};
    return ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == left_out_inode &&
           st.st_dev == left_out_device;
}

// Calls take(name, d_type) for every entry of the open directory `fd` but
// "." and ".." (and the left-out directory), read a buffer of entries at a time, and before each buffer's
// entries coming(n) with how many of them it holds; a read that fails ends
// the listing there, as the end of the directory does. The buffer is on
// the stack: a thread-local one would be cleared at the start of every run
// and of every helper thread (for each instance of the template), whether
// any directory is listed or not, where the stack's pages are touched only
// as far as the entries reach.
template <class Coming, class Take>
void each_entry(int fd, Coming coming, Take take) {
    alignas(8) char buffer[32768];
    for (;;) {
        ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        auto dots = [](const char* name) {
            return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        };
        std::size_t n = 0;
        for (ssize_t at = 0; at < got;) {
            const auto* de = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += de->d_reclen;
            if (!dots(de->d_name)) ++n;
        }
        coming(n);
        for (ssize_t at = 0; at < got;) {
            const auto* de = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += de->d_reclen;
            if (!dots(de->d_name) && !is_left_out(fd, de)) take(de->d_name, de->d_type);
        }
    }
}

int open_dir(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether the mount that an open directory lies on is read-only, asked once
// per mount (told apart by its mount id) and thread, since the question
// costs the file system a count of its free space; with no mount id, asked
// every time.
bool read_only_mount(int dirfd, const char* name, bool have_mount, std::uint64_t mount) {
    struct Seen {
        std::uint64_t mount;
        bool read_only;
    };
    static thread_local std::vector<Seen> seen;
    if (have_mount)
        for (const Seen& m : seen)
            if (m.mount == mount) return m.read_only;
    struct statvfs fs {};
    bool read_only = (*name ? ::statvfs(name, &fs) : ::fstatvfs(dirfd, &fs)) == 0 && (fs.f_flag & ST_RDONLY);
    if (have_mount) seen.push_back(Seen{mount, read_only});
    return read_only;
}

// The stat of `name` at `dirfd` (an empty name: the open file `dirfd`
// itself; AT_FDCWD: a path), and whether its mount is read-only.
bool stat_with_mount(int dirfd, const char* name, int flags, struct stat& st, bool& read_only_fs) {
    struct statx sx {};
    if (!*name) flags |= AT_EMPTY_PATH;
    if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS) {
        if (::fstatat(dirfd, name, &st, flags) != 0) return false;
        read_only_fs = read_only_mount(dirfd, name, false, 0);
        return true;
    }
    stat_from_statx(sx, st);
    read_only_fs = read_only_mount(dirfd, name, (sx.stx_mask & STATX_MNT_ID) != 0, sx.stx_mnt_id);
    return true;
}

// The stat of an open directory, and whether its mount is read-only.
bool stat_open_dir(int fd, struct stat& st, bool& read_only_fs) { return stat_with_mount(fd, "", 0, st, read_only_fs); }

// The presented names of a directory, for looking a path up: the kind
// comes from the directory itself where it says, so that only links and
// entries of unknown kind are looked at one by one. The names (and so the
// aliases) are those that a whole listing gives.
bool list_names(const std::string& dir, std::vector<HostEntry>& out) {
    out.clear();
    int fd = open_dir(dir);
    if (fd < 0) return false;
    bool fs_checked = false, read_only_fs = false;
    auto coming = [&out](std::size_t n) { out.reserve(out.size() + n); };
    each_entry(fd, coming, [&](const char* name, unsigned char type) {
        HostEntry e;
        if (type == DT_REG || type == DT_DIR) {
            e.host_name = name;
            e.found.attribute = type == DT_DIR ? attr_directory : attr_archive;
            e.unstated = true;
            out.push_back(std::move(e));
            return;
        }
        if (!fs_checked) {
            read_only_fs = read_only_mount(fd, "", false, 0);
            fs_checked = true;
        }
        if (present(fd, name, read_only_fs, e)) {
            e.host_name = name;
            out.push_back(std::move(e));
        }
    });
    ::close(fd);
    finish_listing(out);
    return true;
}

// A host name that DOS holds exactly as it is: a valid 8.3 name of ASCII
// that upper-casing leaves alone (capitals, digits and the marks DOS
// allows). It is then its own upper-cased form, DOS name and long name.
enum : std::uint8_t { not_plain, plain_byte, plain_dot };
constexpr std::array<std::uint8_t, 256> make_plain_kinds() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = plain_byte;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = plain_byte;
    for (const char* m = "!#$%&'()-@^_`{}~"; *m; ++m) t[static_cast<unsigned char>(*m)] = plain_byte;
    t['.'] = plain_dot;
    return t;
}
constexpr std::array<std::uint8_t, 256> plain_kinds = make_plain_kinds();

// Gives an entry whose host name is such a name that name and its name
// fields (as dos_name_field makes them); false, with the entry as it was,
// for any other name. One pass over the name checks its bytes, finds its
// one dot and copies it into a blank-padded buffer, from which the fields
// are taken whole.
bool put_plain_name(HostEntry& e) {
    const std::string& host = e.host_name;
    std::size_t n = host.size(), dot = n;
    if (n == 0 || n > 12) return false;
    char padded[16], name[sizeof e.found.name];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(name, e.found.name, sizeof name);
    for (std::size_t i = 0; i < n; ++i) {
        char c = host[i];
        padded[i] = name[i] = c;
        std::uint8_t kind = plain_kinds[static_cast<unsigned char>(c)];
        if (kind != plain_byte) {
            if (kind == not_plain || dot != n) return false;
            dot = i;
        }
    }
    // A base of 1 to 8, an extension of 1 to 3 after a dot.
    if (dot == 0 || dot > 8 || (dot < n && (n - dot - 1 == 0 || n - dot - 1 > 3))) return false;
    name[n] = '\0';
    std::memcpy(e.found.name, name, sizeof name);
    // The base field: the first 8 bytes, with those from the dot on made
    // blanks, all 8 at once as one word.
    std::uint64_t base = 0;
    std::memcpy(&base, padded, sizeof base);
    if (dot < 8) {
        unsigned dropped = 8 * static_cast<unsigned>(8 - dot);
        std::uint64_t keep = std::endian::native == std::endian::little ? ~std::uint64_t{0} >> dropped
                                                                         : ~std::uint64_t{0} << dropped;
        base = (base & keep) | (0x2020202020202020u & ~keep);
    }
    std::memcpy(e.field, &base, sizeof base);
    std::memcpy(e.field + 8, padded + dot + 1, 3);  // blanks past the name's end
    return true;
}

void put_name(FoundEntry& f, const std::string& name) {
    std::size_t n = std::min<std::size_t>(name.size(), 12);
    std::memcpy(f.name, name.data(), n);
    f.name[n] = '\0';
}

// The presented entry that a path component names in a listing (by its
// short name, its long name or the short name DOS 6 cut it to), or null.
// The search starts where the last one in the same listing found its
// entry: a walk opens the files of a directory in its order (the images it
// looks inside, each more than once) and goes down into its subdirectories
// in their order, so that a lookup in a directory of thousands of entries
// costs one comparison, not thousands. Whole short names are unique, so the
// first one met is the one; anything less needs the whole list.
HostEntry* find_in(CachedDir& dir, const std::string& part, int* found_rank) {
    std::vector<HostEntry>& list = dir.entries;
    std::size_t& find_hint = dir.hint;
    PathComponent c = dos_component(part);
    HostEntry* best = nullptr;
    int best_rank = 0;
    std::size_t n = list.size();
    std::size_t start = find_hint < n ? find_hint : 0;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = start + k < n ? start + k : start + k - n;
        HostEntry& e = list[i];
        int rank = dos_component_rank(c, e.field, e.found.long_name);
        if (rank == 3) {
            find_hint = i;
            *found_rank = rank;
            return &e;
        }
        // Of equal lower ranks the first in the list's order is the one.
        if (rank > best_rank || (rank == best_rank && rank > 0 && &e < best)) {
            best = &e;
            best_rank = rank;
        }
    }
    *found_rank = best_rank;
    return best;
}

// The listing of a directory, read again where it was not checked since the
// last change and its stamp differs, or where `whole` is asked and the
// listing kept only its directories.
CachedDir* cached_dir(const std::string& dir, bool whole = false) {
    auto it = dir_cache.find(dir);
    bool usable = it != dir_cache.end() && !(whole && it->second.dirs_only);
    if (usable && it->second.checked == host_changes) return &it->second;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return nullptr;
    if (usable && same_stamp(it->second, st)) {
        it->second.checked = host_changes;
        return &it->second;
    }
    std::vector<HostEntry> list;
    if (!list_names(dir, list)) return nullptr;
    return &remember(dir, std::move(list), st);
}

bool stat_dir(const std::string& path, FoundEntry& f) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    set_stat(f, st, true);
    return true;
}

// The listing of an open directory, with the stats of its subdirectories.
// The names are put in order before any entry is made of them, so that
// each entry is made in its place and never moved: only a name's place in
// a buffer of the names and its first bytes are sorted. The buffers are
// kept from one listing to the next, one set for each thread that lists.
struct NameAt {
    std::uint64_t head;  // as name_head
    std::uint32_t at;    // where the name starts in the names read
    std::uint32_t size;
    unsigned char type;  // the directory's d_type for it
};

void read_open_dir(int fd, bool read_only_fs, std::vector<HostEntry>& out, std::vector<HostDirStat>& stats) {
    static thread_local std::vector<char> names;
    static thread_local std::vector<NameAt> order;
    names.clear();
    order.clear();
    auto coming = [](std::size_t n) { order.reserve(order.size() + n); };
    each_entry(fd, coming, [](const char* name, unsigned char type) {
        std::size_t size = std::strlen(name);
        std::uint8_t bytes[8] = {};
        std::memcpy(bytes, name, std::min<std::size_t>(size, 8));
        order.push_back(NameAt{shared::ld_be64(bytes), static_cast<std::uint32_t>(names.size()),
                               static_cast<std::uint32_t>(size), type});
        names.insert(names.end(), name, name + size + 1);
    });
    auto before = [](const NameAt& a, const NameAt& b) {
        if (a.head != b.head) return a.head < b.head;
        int c = std::memcmp(names.data() + a.at, names.data() + b.at, std::min(a.size, b.size));
        return c != 0 ? c < 0 : a.size < b.size;
    };
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    out.reserve(out.size() + order.size());
    for (const NameAt& n : order) {
        const char* name = names.data() + n.at;
        out.emplace_back(name, n.size);  // made in place, and taken back when not presented
        bool shown = n.type == DT_DIR ? present_dir(fd, name, read_only_fs, out.back(), stats)
                                      : present(fd, name, read_only_fs, out.back());
        if (!shown) out.pop_back();
    }
    host_assign_names(out);
}


// The drive's root directory as presented, looked at again only after a
// change this process made, as the listings are.
bool root_entry(const std::string& root, FoundEntry& out) {
    if (root_checked != host_changes || root_seen != root) {
        if (!stat_dir(root, root_found)) {
            root_checked = 0;
            return false;
        }
        root_seen = root;
        root_checked = host_changes;
    }
    out = root_found;
    return true;
}

}  // namespace

std::string host_alias(const std::string& host_name, unsigned n) {
    std::size_t start = host_name.find_first_not_of('.');
    std::string name = start == std::string::npos ? std::string() : host_name.substr(start);
    std::size_t dot = name.rfind('.');
    std::string base = convert(name.substr(0, dot));
    std::string ext = dot == std::string::npos ? std::string() : convert(name.substr(dot + 1));
    if (ext.size() > 3) ext.resize(3);
    static const char hex[] = "0123456789ABCDEF";
    std::uint16_t h = name_hash(host_name);
    std::string tail;
    for (int shift = 12; shift >= 0; shift -= 4) tail += hex[(h >> shift) & 15];
    tail += "~" + std::to_string(n);
    std::size_t room = tail.size() < 8 ? 8 - tail.size() : 0;
    std::string alias = base.substr(0, std::min<std::size_t>(room, 2)) + tail;
    if (alias.size() > 8) alias = alias.substr(alias.size() - 8);
    if (!ext.empty()) alias += "." + ext;
    return alias;
}

void host_assign_names(std::vector<HostEntry>& entries) {
    // Where every name is one DOS holds as it is, as on a tree copied from
    // DOS, no two differ only in case (host names within a directory are
    // unique), so each stands as it is and needs no long name beside it.
    bool all_plain = true;
    for (HostEntry& e : entries)
        if (!put_plain_name(e)) {
            all_plain = false;
            break;
        }
    if (all_plain) {
        for (HostEntry& e : entries) e.found.long_name.clear();
        return;
    }
    std::size_t count = entries.size();
    std::vector<std::string> upper(count);  // each host name upper-cased
    for (std::size_t i = 0; i < count; ++i) upper[i] = dos_upper_form(entries[i].host_name);
    // Names that differ only in case lie side by side once their upper-cased
    // forms are in order, which they mostly are already: the entries come
    // sorted by host name.
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    auto by_upper = [&upper](std::size_t a, std::size_t b) { return upper[a] < upper[b]; };
    if (!std::is_sorted(order.begin(), order.end(), by_upper)) std::sort(order.begin(), order.end(), by_upper);
    std::vector<bool> stands(count, true);
    for (std::size_t k = 1; k < count; ++k)
        if (upper[order[k]] == upper[order[k - 1]]) stands[order[k]] = stands[order[k - 1]] = false;
    bool all_stand = true;
    for (std::size_t i = 0; i < count; ++i) {
        stands[i] = stands[i] && is_valid_83(upper[i]);
        if (stands[i]) put_name(entries[i].found, upper[i]);
        else all_stand = false;
    }
    // Aliases, in the entries' order, each the first of its series that no
    // name standing and no alias given out before holds.
    if (!all_stand) {
        std::set<std::string> taken;
        for (std::size_t i = 0; i < count; ++i)
            if (stands[i]) taken.insert(upper[i]);
        for (std::size_t i = 0; i < count; ++i) {
            if (stands[i]) continue;
            for (unsigned n = 1; n < UINT_MAX; ++n) {
                std::string alias = host_alias(entries[i].host_name, n);
                if (taken.insert(alias).second) {
                    put_name(entries[i].found, alias);
                    break;
                }
            }
        }
    }
    // A long name that is the DOS name itself is left out: it says nothing more.
    for (HostEntry& e : entries) {
        dos_name_field(e.found.name, e.field);
        e.found.long_name = host_long_name(e.host_name);
        if (e.found.long_name == e.found.name) e.found.long_name.clear();
    }
}



// A walk looks each directory up below the one it looked up before: the
// directories of the last path looked up are kept (the components asked
// and where each one's host path ends), and a lookup takes the ones it
// shares with it as they were found, looking up only the rest. They hold
// while no change is made and the listings they were found in stay:
// replacing a listing cuts them off where it was looked in. The last
// component is always looked up afresh, since its entry is returned.
DosError host_resolve(const std::string& root, const std::vector<std::string>& parts,
                      std::string* host_path, FoundEntry* entry, bool stat_last) {
    shared::check_local_zone();  // for the times of the listings read from here on
    FoundEntry current;
    if (!root_entry(root, current)) return err_path_not_found;
    if (resolved_changes != host_changes || resolved_root != root) {
        resolved.clear();
        resolved_root = root;
        resolved_changes = host_changes;
    }
    std::size_t i = 0;
    while (i + 1 < parts.size() && i < resolved.size() && resolved[i].part == parts[i]) ++i;
    resolved.resize(i);
    std::string& path = resolved_path;
    if (i == 0) {
        path = root;
    } else {
        path.resize(resolved[i - 1].path_end);
        current.attribute = attr_directory;
    }
    const FoundEntry* found = &current;
    for (; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        DosError missing = last ? err_file_not_found : err_path_not_found;
        if (!(found->attribute & attr_directory)) return err_path_not_found;
        CachedDir* listing = cached_dir(path);
        if (!listing) return missing;
        int rank = 0;
        HostEntry* e = find_in(*listing, parts[i], &rank);
        if (listing->dirs_only && rank < 3) {
            listing = cached_dir(path, true);
            if (!listing) return missing;
            e = find_in(*listing, parts[i], &rank);
        }
        if (!e || (last && stat_last && !complete_entry(path, *e))) return missing;
        path += '/';
        path += e->host_name;
        if (e->found.attribute & attr_directory) resolved.push_back(ResolvedDir{parts[i], path.size()});
        found = &e->found;
    }
    if (host_path) *host_path = path;
    if (entry) *entry = *found;
    return err_none;
}

// The directory itself and its parent are looked at through the open
// directory, which spares walking the whole path twice, where the listing
// above has not stated them already.
void host_read_whole_dir(const std::string& path, HostDirRead& out, const HostStamp* parent,
                         const HostDirStat* self) {
    out.list.clear();
    out.subdir_stats.clear();
    out.ok = out.have_dotdot = false;
    int fd = open_dir(path);
    if (fd < 0) return;
    bool read_only_fs = false;
    if (self && self->known) {
        out.st = self->st.as_stat();
        read_only_fs = read_only_mount(fd, "", true, self->mount);
    } else if (!stat_open_dir(fd, out.st, read_only_fs)) {
        ::close(fd);
        return;
    }
    struct stat up {};
    if (parent) up = parent->as_stat();
    out.have_dotdot = (parent || ::fstatat(fd, "..", &up, 0) == 0) && S_ISDIR(up.st_mode);
    if (out.have_dotdot) set_stat(out.dotdot, up, true);
    read_open_dir(fd, read_only_fs, out.list, out.subdir_stats);
    ::close(fd);
    out.ok = true;
}

DosError host_find(const std::string& root, const std::vector<std::string>& dir,
                   std::vector<FoundEntry>& out) {
    out.clear();
    std::string path;
    FoundEntry d;
    if (host_resolve(root, dir, &path, &d) != err_none || !(d.attribute & attr_directory))
        return err_path_not_found;
    HostDirRead r;
    HostDirStat self;
    if (!host_take_read_ahead(path, r, &self)) host_read_whole_dir(path, r, nullptr, &self);
    if (!r.ok) return err_path_not_found;
    out.reserve(r.list.size() + 2);
    if (!dir.empty()) {
        FoundEntry dot;
        set_stat(dot, r.st, true);
        FoundEntry dotdot = r.have_dotdot ? r.dotdot : dot;
        put_name(dot, ".");
        put_name(dotdot, "..");
        out.push_back(dot);
        out.push_back(dotdot);
    }
    std::vector<HostSubdir> subdirs;
    for (const HostEntry& e : r.list) {
        out.push_back(e.found);
        if (!(e.found.attribute & attr_directory)) continue;
        HostSubdir& sub = subdirs.emplace_back();
        sub.path = path + "/" + e.host_name;
        if (e.stated < r.subdir_stats.size()) sub.self = r.subdir_stats[e.stated];
    }
    host_read_ahead(subdirs, HostStamp::of(r.st));
    host_examine_ahead(path, r.list);
    remember(path, std::move(r.list), r.st);
    walked(path);
    return err_none;
}

bool host_spelled_path(const std::vector<std::string>& parts, std::string* out) {
    if (left_out_inode != 0 || parts.empty()) return false;
    out->clear();
    for (const std::string& part : parts) {
        // A base of 1 to 8 plain bytes, and an extension of 1 to 3 after a dot.
        std::size_t n = part.size(), dot = n;
        if (n == 0 || n > 12) return false;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t kind = plain_kinds[static_cast<unsigned char>(part[i])];
            if (part[i] == '~' || kind == not_plain || (kind == plain_dot && dot != n)) return false;
            if (kind == plain_dot) dot = i;
        }
        if (dot == 0 || dot > 8 || (dot < n && (n - dot - 1 == 0 || n - dot - 1 > 3))) return false;
        if (!out->empty()) *out += '/';
        *out += part;
    }
    return true;
}

void host_leave_out(dev_t device, ino_t inode) {
    left_out_device = device;
    left_out_inode = inode;
}

void host_files_changed() {
    ++host_changes;
    host_drop_read_ahead();
    host_drop_examined();
}

DosError host_delete(const std::string& root, const std::vector<std::string>& parts) {
    std::string path;
    FoundEntry e;
    DosError err = host_resolve(root, parts, &path, &e);
    if (err != err_none) return err;
    if (parts.empty() || (e.attribute & (attr_directory | attr_read_only))) return err_access_denied;
    host_files_changed();
    if (::unlink(path.c_str()) != 0) return errno == ENOENT ? err_file_not_found : err_access_denied;
    std::string dir = path.substr(0, path.rfind('/'));
    forget_resolved_in(&dir);
    auto parent = dir_cache.find(dir);
    if (parent != dir_cache.end()) {
        cached_entries -= parent->second.entries.size();
        dir_cache.erase(parent);
    }
    return err_none;
}

std::string host_absolute(const std::string& path) {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return path;
        p = std::string(cwd) + "/" + p;
    }
    // "/./" and a trailing "/." say nothing; doubled slashes neither.
    std::string out;
    for (std::size_t i = 0; i < p.size();) {
        if (p[i] == '/' && !out.empty() && out.back() == '/') { ++i; continue; }
        if (p[i] == '.' && !out.empty() && out.back() == '/' && (i + 1 == p.size() || p[i + 1] == '/')) {
            ++i;
            continue;
        }
        out += p[i++];
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace platform
