// CD directories: records read into listings, names made as DOS showed
// them, and path look-ups through an index of subdirectories and a small
// cache of listings. What bounds every loop: a directory is read over its
// own bytes only, in chunks of whole sectors, and ends where the source
// ends; a record moves the position on by its length, at least 34 bytes;
// path look-ups walk the components given. A directory extent named by a
// second record (a loop back to an ancestor, or a directory that two
// parents share) is shown empty, so that no walk can go round for ever.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/volumes/cdrom/iso_records.h"
#include "platform/volumes/cdrom/iso_volume.h"
#include "platform/volumes/host_drive.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t max_cached_items = 1024;      // bounds the listings kept
constexpr std::size_t max_claimed_dirs = 1u << 20;  // bounds the directory extents remembered
constexpr std::uint64_t read_chunk = 256 * 1024;    // bytes of a directory read at once
constexpr std::size_t max_indexed_dirs = 1u << 18;  // bounds the subdirectories indexed

// The name DOS showed, before aliasing: the version (";1") and trailing
// dots dropped.
std::string_view clean_name(const IsoRecord& r) {
    const char* name = reinterpret_cast<const char*>(r.name);
    std::size_t length = 0;
    while (length < r.name_length && name[length] != ';') ++length;
    while (length > 0 && name[length - 1] == '.') --length;
    return std::string_view(name, length);
}

// Characters an 8.3 name holds as they are, as the host-name rules count them.
constexpr std::array<bool, 256> short_name_chars = [] {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : std::string_view("!#$%&'()-@^_`{}~")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// A name that stands as it is when it is unique: upper case and 8.3
// already. Fills `field` with its blank-padded name and extension fields
// and `shown` with the name itself when it is one (and leaves both in part
// filled when not).
bool plain_83_field(std::string_view n, char field[11], char shown[13]) {
    std::memset(field, ' ', 11);
    std::size_t base = 0;
    for (; base < n.size() && n[base] != '.'; ++base) {
        if (base == 8 || !short_name_chars[static_cast<unsigned char>(n[base])]) return false;
        field[base] = shown[base] = n[base];
    }
    if (base == 0) return false;
    shown[base] = '\0';
    if (base == n.size()) return true;
    std::size_t ext = n.size() - base - 1;
    if (ext == 0 || ext > 3) return false;
    shown[base] = '.';
    for (std::size_t k = 0; k < ext; ++k) {
        char c = n[base + 1 + k];
        if (!short_name_chars[static_cast<unsigned char>(c)]) return false;  // a second dot too
        field[8 + k] = shown[base + 1 + k] = c;
    }
    shown[n.size()] = '\0';
    return true;
}

void set_found(const CdVolume& v, const IsoRecord& r, FoundEntry& f, CdDayOffset& last_day) {
    bool dir = r.flags & iso_flag_directory;
    f.attribute = static_cast<std::uint8_t>(attr_read_only | (dir ? attr_directory : 0) |
                                            ((r.flags & iso_flag_hidden) ? attr_hidden : 0));
    f.size = dir ? 0 : r.extent.length;
    cd_record_stamp(r.date, v.high_sierra, &f.date, &f.time, &last_day);
}

void name_dot(FoundEntry& f, const char* name) {
    std::memset(f.name, 0, sizeof f.name);
    std::memcpy(f.name, name, std::strlen(name));
}

// Whether the name fields of items, each a plain 8.3 name, are unique. A
// directory's records are sorted by name and extension, blank-padded, which
// is the order of the fields: strictly rising fields are unique without a
// sort; other directories are sorted here to tell.
bool plain_fields_unique(const std::vector<CdItem>& items) {
    bool rising = true;
    for (std::size_t i = 1; i < items.size() && rising; ++i)
        rising = std::memcmp(items[i - 1].field, items[i].field, sizeof items[i].field) < 0;
    if (rising) return true;
    std::vector<std::array<char, 11>> fields(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) std::memcpy(fields[i].data(), items[i].field, 11);
    std::sort(fields.begin(), fields.end());
    return std::adjacent_find(fields.begin(), fields.end()) == fields.end();
}

// Gives every item its DOS name by the host-name rules, in directory
// order: the directories of a CD whose names are not all plain 8.3 ones
// and unique (the host drives' code decides those). `names` holds the
// cleaned names one after another, item i's at ends[i - 1] .. ends[i].
void assign_names(std::vector<CdItem>& items, const std::string& names, const std::vector<std::uint32_t>& ends) {
    auto name_of = [&](std::size_t i) {
        std::uint32_t from = i ? ends[i - 1] : 0;
        return std::string_view(names).substr(from, ends[i] - from);
    };
    std::vector<HostEntry> entries(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) entries[i].host_name = name_of(i);
    host_assign_names(entries);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::memcpy(items[i].found.name, entries[i].found.name, sizeof items[i].found.name);
        std::memcpy(items[i].field, entries[i].field, sizeof items[i].field);
    }
}

// Decides whether a subdirectory item may be entered: its extent must be
// named by this record alone.
void claim(CdVolume& v, CdItem& item, std::uint64_t record_at) {
    auto it = v.claimed.find(item.extent.first);
    if (it != v.claimed.end()) {
        item.empty_dir = it->second != record_at;
        return;
    }
    if (v.claimed.size() >= max_claimed_dirs) {
        item.empty_dir = true;
        return;
    }
    v.claimed.emplace(item.extent.first, record_at);
}

// The item that a path component names: by its short name, its long
// name, or the short name DOS 6 cut the component to, in that order.
const CdItem* find_item(const CdListing& l, const std::string& part) {
    PathComponent c = dos_component(part);
    const CdItem* best = nullptr;
    int best_rank = 0;
    for (const CdItem& i : l.items) {
        int rank = dos_component_rank(c, i.field, i.found.long_name);
        if (rank > best_rank) {
            best = &i;
            best_rank = rank;
            if (rank == 3) break;
        }
    }
    return best;
}

// The listing of a directory extent, from the cache or read now. The
// reference lives until the next call. When the cache holds too many
// items, the listings used longest ago go first: a walk goes on asking for
// the listings of the ancestors of the directories it reads, not for the
// directories it has read.
// From the first call that asks for long names on (a long-name search, or
// a path with a component that is no whole 8.3 name), listings carry them:
// the ones read before are dropped, to be read again with them. Called
// before a path is followed from the root, never halfway down it, since a
// directory's Joliet counterpart is learnt from its parent's listing.
// The index of subdirectories: each one's extent by its parent's extent
// and its name field, and what the ones shown empty list.
using IndexedDir = std::pair<const CdDirKey, CdDirRef>;
const IndexedDir* index_dir(CdVolume& v, const CdDirKey& key, const CdItem& item, const FoundEntry& parent_dot) {
    auto it = v.dirs.insert_or_assign(key, CdDirRef{item.extent, item.empty_dir}).first;
    if (item.empty_dir) v.empty_dirs.insert_or_assign(key, CdEmptyDir{item.found, parent_dot});
    return &*it;
}
void forget_dirs(CdVolume& v) {
    v.dirs.clear();
    v.empty_dirs.clear();
}

// Components before `from` were looked at by an earlier call already.
void want_long_names(CdVolume& v, const std::vector<std::string>& parts, std::size_t from = 0) {
    if (v.long_names) return;
    bool asked = long_names_asked ||
                 std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(from), parts.end(),
                             [](const std::string& part) { return !dos_component(part).whole_83; });
    if (!asked) return;
    v.long_names = true;
    v.cache.clear();
    v.cached_items = 0;
    forget_dirs(v);
    v.last_path.clear();
}

CdListing& listing_of(CdVolume& v, const CdExtent& dir) {
    ++v.use_clock;
    auto it = v.cache.find(dir.first);
    if (it != v.cache.end()) {
        it->second.used = v.use_clock;
        return it->second;
    }
    CdListing l;
    cd_read_dir(v, dir, l);
    l.used = v.use_clock;
    // A listing counts one more than its items, so that empty directories
    // are bounded too.
    auto weight = [](const CdListing& listing) { return listing.items.size() + 1; };
    if (v.cached_items + weight(l) > max_cached_items) {
        std::vector<std::pair<std::uint64_t, CdBlock>> by_use;
        for (const auto& [block, listing] : v.cache) by_use.emplace_back(listing.used, block);
        std::sort(by_use.begin(), by_use.end());
        for (const auto& [used, block] : by_use) {
            if (v.cached_items + weight(l) <= max_cached_items / 2) break;
            auto gone = v.cache.find(block);
            v.cached_items -= weight(gone->second);
            v.cache.erase(gone);
        }
    }
    v.cached_items += weight(l);
    if (v.dirs.size() + l.items.size() > max_indexed_dirs) forget_dirs(v);
    for (const CdItem& item : l.items) {
        if (!(item.found.attribute & attr_directory)) continue;
        CdDirKey key;
        key.parent = dir.first;
        std::memcpy(key.field, item.field, sizeof key.field);
        index_dir(v, key, item, l.dot);
    }
    return v.cache[dir.first] = std::move(l);
}

// The subdirectory `part` of the directory at `parent`, or null.
// A component that is no whole 8.3 name is looked for among the long
// names of the parent's listing first.
const IndexedDir* find_subdir(CdVolume& v, const CdExtent& parent, const std::string& part) {
    CdDirKey key;
    key.parent = parent.first;
    PathComponent c = dos_component(part);
    std::memcpy(key.field, c.field, sizeof key.field);
    auto it = v.dirs.find(key);
    if (c.whole_83 && it != v.dirs.end()) return &*it;
    const CdListing& l = listing_of(v, parent);  // indexes its subdirectories
    if (!c.whole_83) {
        for (const CdItem& item : l.items) {
            if (!(item.found.attribute & attr_directory) || !dos_names_equal(part, item.found.long_name)) continue;
            CdDirKey by_long;
            by_long.parent = parent.first;
            std::memcpy(by_long.field, item.field, sizeof by_long.field);
            auto found = v.dirs.find(by_long);
            return found != v.dirs.end() ? &*found : index_dir(v, by_long, item, l.dot);
        }
    }
    it = v.dirs.find(key);
    return it != v.dirs.end() ? &*it : nullptr;
}

}  // namespace

bool iso_parse_record(const std::uint8_t* rec, std::size_t room, bool high_sierra, IsoRecord* out) {
    if (room < iso_min_record) return false;
    std::uint8_t len = rec[rec_length];
    if (len < iso_min_record || len > room) return false;
    std::uint8_t nlen = rec[rec_name_length];
    if (nlen == 0 || rec_name + nlen > len) return false;
    out->length = len;
    out->extent.first = shared::ld32(rec + rec_extent) + rec[rec_xar];
    out->extent.length = shared::ld32(rec + rec_size);
    out->extent.unit = rec[rec_unit];
    out->extent.gap = rec[rec_gap];
    out->date = rec + rec_date;
    out->flags = rec[high_sierra ? rec_flags_hs : rec_flags_iso];
    out->name = rec + rec_name;
    out->name_length = nlen;
    return true;
}

namespace {

// The cleaned name of the last item read: its name as shown while every
// name is a plain one, else the last of `names`.
std::string_view last_name(const std::vector<CdItem>& items, bool all_plain, const std::string& names,
                           const std::vector<std::uint32_t>& ends) {
    if (all_plain) return items.back().found.name;
    std::uint32_t from = ends.size() > 1 ? ends[ends.size() - 2] : 0;
    return std::string_view(names).substr(from);
}

}  // namespace

void cd_read_dir(CdVolume& v, const CdExtent& dir, CdListing& out) {
    out = CdListing{};
    out.dot = v.root_found;
    out.dotdot = v.root_found;
    // Every name a plain 8.3 one so far: each was given out as read, and
    // is its item's name as shown. Only from the first other name on, or
    // when the host-name rules or the Joliet names need them, are the
    // cleaned names kept one after another in `names` (item i's ending at
    // ends[i]), the plain ones before it copied in from their items.
    bool all_plain = true;
    std::string names;
    std::vector<std::uint32_t> ends;
    auto keep_names = [&](std::size_t count) {
        for (std::size_t i = ends.size(); i < count; ++i) {
            names.append(out.items[i].found.name);
            ends.push_back(static_cast<std::uint32_t>(names.size()));
        }
    };
    std::vector<std::uint64_t> record_at;
    bool continuing = false, have_dot = false, have_dotdot = false;
    CdDayOffset last_day;  // the zone does not change while one directory is read
    std::uint64_t pos = std::uint64_t{dir.first} * v.block_bytes;
    std::uint64_t size = source_size(v.source);
    std::uint64_t end = pos >= size ? pos : pos + std::min<std::uint64_t>(dir.length, size - pos);
    auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(end - pos, read_chunk) / 48);
    out.items.reserve(expected);
    record_at.reserve(expected);
    std::vector<std::uint8_t>& buffer = v.dir_bytes;
    while (pos < end) {
        // A chunk of whole sectors (the first and last may be parts).
        std::uint64_t chunk_end = std::min(end, (pos / cd_sector_bytes) * cd_sector_bytes + read_chunk);
        auto length = static_cast<std::size_t>(chunk_end - pos);
        if (buffer.size() < length) buffer.resize(length);
        if (!source_read(v.source, pos, buffer.data(), length)) break;
        const std::uint8_t* chunk = buffer.data();
        for (std::size_t s_at = 0; s_at < length;) {
            std::size_t piece = static_cast<std::size_t>(
                std::min<std::uint64_t>(cd_sector_bytes - (pos + s_at) % cd_sector_bytes, length - s_at));
            const std::uint8_t* sector = chunk + s_at;
            for (std::size_t p = 0; p < piece;) {
                IsoRecord r;
                // Length 0 is the rest of the sector left empty; a record that
                // runs past the sector or cannot hold its name ends it too.
                if (!iso_parse_record(sector + p, piece - p, v.high_sierra, &r)) break;
                std::uint64_t at = pos + s_at + p;
                p += r.length;
                if (r.name_length == 1 && (r.name[0] == 0 || r.name[0] == 1)) {
                    bool self = r.name[0] == 0;
                    FoundEntry& f = self ? out.dot : out.dotdot;
                    bool& seen = self ? have_dot : have_dotdot;
                    if (!seen) set_found(v, r, f, last_day);
                    seen = true;
                    continuing = false;
                    continue;
                }
                if (r.flags & iso_flag_associated) continue;
                std::string_view name = clean_name(r);
                bool is_dir = r.flags & iso_flag_directory;
                bool not_final = (r.flags & iso_flag_not_final) && !is_dir;
                if (continuing && !is_dir && name == last_name(out.items, all_plain, names, ends)) {
                    CdItem& item = out.items.back();
                    if (item.more_count == 0) item.more = static_cast<std::uint32_t>(out.extra.size());
                    out.extra.push_back(r.extent);
                    ++item.more_count;
                    std::uint64_t sum = std::uint64_t{item.found.size} + r.extent.length;
                    item.found.size = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
                    continuing = not_final;
                    continue;
                }
                // A copy of a blank item: cheaper than one made in place,
                // which the compiler clears with a slow string store.
                static const CdItem blank_item;
                CdItem& item = out.items.emplace_back(blank_item);
                set_found(v, r, item.found, last_day);
                item.extent = r.extent;
                if (!all_plain || !(all_plain = plain_83_field(name, item.field, item.found.name))) {
                    keep_names(out.items.size() - 1);
                    names.append(name);
                    ends.push_back(static_cast<std::uint32_t>(names.size()));
                }
                record_at.push_back(at);
                continuing = not_final;
            }
            s_at += piece;
        }
        pos = chunk_end;
    }
    bool by_rules = !all_plain || !plain_fields_unique(out.items);
    if (by_rules || v.long_names) keep_names(out.items.size());
    if (by_rules) assign_names(out.items, names, ends);
    if (v.long_names) cd_name_from_joliet(v, dir, out.items, names, ends);
    for (std::size_t i = 0; i < out.items.size(); ++i)
        if (out.items[i].found.attribute & attr_directory) claim(v, out.items[i], record_at[i]);
    name_dot(out.dot, ".");
    name_dot(out.dotdot, "..");
}

const CdListing* cd_find_dir(CdVolume& v, const std::vector<std::string>& parts, DosError* error) {
    std::size_t known = 0;  // leading components the last look-up followed too
    while (known < parts.size() && known < v.last_path.size() && v.last_path[known].part == parts[known]) ++known;
    want_long_names(v, parts, known);
    if (known > v.last_path.size()) known = v.last_path.size();  // forgotten as long names came in
    v.last_path.resize(known);
    CdExtent at = known ? v.last_path.back().extent : v.root;
    for (std::size_t k = known; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        const IndexedDir* sub = find_subdir(v, at, part);
        if (!sub) {
            *error = err_path_not_found;
            return nullptr;
        }
        if (sub->second.empty_dir) {
            // Its extent is that of a directory on the way to it: it loops back.
            bool loops = sub->second.extent.first == v.root.first;
            for (const CdPathStep& step : v.last_path) loops = loops || step.extent.first == sub->second.extent.first;
            if (loops) {
                *error = err_loops_back;
                return nullptr;
            }
            auto shown = v.empty_dirs.find(sub->first);  // indexed beside it
            if (&part != &parts.back() || shown == v.empty_dirs.end()) {
                *error = err_path_not_found;
                return nullptr;
            }
            v.empty = CdListing{};
            v.empty.dot = shown->second.dot;
            v.empty.dotdot = shown->second.dotdot;
            name_dot(v.empty.dot, ".");
            name_dot(v.empty.dotdot, "..");
            // Told as the directory whose extent it shares: a cross link.
            v.empty.dot.dir_id = v.empty.dotdot.dir_id = sub->second.extent.first;
            return &v.empty;
        }
        at = sub->second.extent;
        v.last_path.push_back(CdPathStep{part, at});
    }
    return &listing_of(v, at);
}

DosError cd_find(CdVolume& v, const std::vector<std::string>& dir, std::vector<FoundEntry>& out) {
    out.clear();
    DosError e = err_none;
    const CdListing* l = cd_find_dir(v, dir, &e);
    if (!l) return e;
    out.reserve((dir.empty() ? 0 : 2) + l->items.size());
    if (!dir.empty()) {
        out.push_back(l->dot);
        out.push_back(l->dotdot);
    }
    for (const CdItem& i : l->items) out.push_back(i.found);
    // Directories are told apart by their extents, as a FAT drive tells
    // them by their first clusters.
    std::uint32_t id = l == &v.empty ? l->dot.dir_id : dir.empty() ? v.root.first
                                     : v.last_path.empty() ? 0 : v.last_path.back().extent.first;
    for (FoundEntry& f : out) f.dir_id = id;
    return err_none;
}

DosError cd_lookup(CdVolume& v, const std::vector<std::string>& parts, CdLookup* out) {
    *out = CdLookup{};
    if (parts.empty()) {
        out->is_root = true;
        out->item.found = v.root_found;
        out->item.extent = v.root;
        return err_none;
    }
    want_long_names(v, parts);
    std::vector<std::string> dir(parts.begin(), parts.end() - 1);
    DosError e = err_none;
    const CdListing* l = cd_find_dir(v, dir, &e);
    if (!l) return e;
    const CdItem* item = find_item(*l, parts.back());
    if (!item) return err_file_not_found;
    out->item = *item;
    out->extents.push_back(item->extent);
    for (std::uint32_t k = 0; k < item->more_count; ++k) out->extents.push_back(l->extra[item->more + k]);
    return err_none;
}

}  // namespace platform
